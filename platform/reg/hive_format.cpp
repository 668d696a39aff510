#include "platform/reg/hive_format.h"

#include <cstring>

#include "platform/base/byte_order.h"

namespace platform::hive {

namespace {

constexpr char kMagic[8] = {'V', 'X', 'H', 'I', 'V', 'E', '1', '\0'};

class Reader {
 public:
  Reader(const std::string& bytes) : m_p(bytes.data()), m_left(bytes.size()) {}
  bool Take(void* out, size_t n) {
    if (n > m_left) return false;
    std::memcpy(out, m_p, n);
    m_p += n;
    m_left -= n;
    return true;
  }
  bool U16(uint32_t* v) {
    uint8_t b[2];
    if (!Take(b, 2)) return false;
    *v = byte_order::GetU16(b);
    return true;
  }
  bool U32(uint32_t* v) {
    uint8_t b[4];
    if (!Take(b, 4)) return false;
    *v = byte_order::GetU32(b);
    return true;
  }
  bool Name(size_t limit, std::u16string* out) {
    uint32_t n;
    if (!U16(&n) || n > limit || size_t(n) * 2 > m_left) return false;
    out->resize(n);
    for (uint32_t i = 0; i < n; ++i) {
      uint32_t c = 0;
      U16(&c);
      (*out)[i] = char16_t(c);
    }
    return true;
  }
  size_t Left() const { return m_left; }

 private:
  const char* m_p;
  size_t m_left;
};

void PutU16(std::string& out, uint32_t v) {
  uint8_t b[2];
  byte_order::PutU16(b, uint16_t(v));
  out.append(reinterpret_cast<const char*>(b), 2);
}
void PutU32(std::string& out, uint32_t v) {
  uint8_t b[4];
  byte_order::PutU32(b, v);
  out.append(reinterpret_cast<const char*>(b), 4);
}
void PutName(std::string& out, const std::u16string& name) {
  PutU16(out, uint32_t(name.size()));
  for (char16_t c : name) PutU16(out, c);
}

bool ParseKey(Reader& r, size_t depth, RegNode* node) {
  if (depth > kMaxDepth) return false;
  if (!r.Name(kMaxKeyName, &node->name)) return false;
  if (depth > 0 && (node->name.empty() || !ValidName(node->name, kMaxKeyName))) return false;
  uint32_t count;
  // Each value takes at least 10 bytes, each key at least 10: a count beyond what is left
  // is refused before anything is reserved.
  if (!r.U32(&count) || count > r.Left() / 10) return false;
  for (uint32_t i = 0; i < count; ++i) {
    RegValue v;
    uint32_t size;
    if (!r.Name(kMaxValueName, &v.name) || !r.U32(&v.type) || !r.U32(&size)) return false;
    if (size > kMaxValueBytes || size > r.Left()) return false;
    if (node->FindValue(v.name)) return false;
    v.data.resize(size);
    if (!r.Take(v.data.data(), size)) return false;
    node->values.push_back(std::move(v));
  }
  if (!r.U32(&count) || count > r.Left() / 10) return false;
  for (uint32_t i = 0; i < count; ++i) {
    auto child = std::make_unique<RegNode>();
    if (!ParseKey(r, depth + 1, child.get())) return false;
    if (node->Find(child->name)) return false;
    node->keys.push_back(std::move(child));
  }
  return true;
}

void WriteKey(std::string& out, const RegNode& node) {
  PutName(out, node.name);
  PutU32(out, uint32_t(node.values.size()));
  for (const RegValue& v : node.values) {
    PutName(out, v.name);
    PutU32(out, v.type);
    PutU32(out, uint32_t(v.data.size()));
    out += v.data;
  }
  PutU32(out, uint32_t(node.keys.size()));
  for (const auto& k : node.keys) WriteKey(out, *k);
}

}  // namespace

bool ValidName(std::u16string_view name, size_t limit) {
  return name.size() <= limit && name.find(u'\\') == std::u16string_view::npos;
}

bool ParseHive(const std::string& bytes, RegNode* root) {
  Reader r(bytes);
  char magic[8];
  if (!r.Take(magic, 8) || std::memcmp(magic, kMagic, 8) != 0) return false;
  return ParseKey(r, 0, root) && r.Left() == 0 && root->name.empty();
}

std::string EncodeHive(const RegNode& root) {
  std::string bytes(kMagic, 8);
  WriteKey(bytes, root);
  return bytes;
}

}  // namespace platform::hive

/*
 * Encodes a registry tree as bytes and parses it back. The layout is an eight-byte magic, then
 * each key depth first as its name, its values (name, type, data size, data) and its sub-keys. A
 * name is a 16-bit unit count followed by 16-bit units, and counts and sizes are 32-bit. Parsing
 * checks every count against the bytes and entries left before reserving, and bounds depth and
 * name lengths. It also refuses two names at one level that are equal with A-Z folded, found
 * through a keyed hash of the parse's own.
 */
#include "platform/reg/hive_format.h"

#include <sys/random.h>

#include <chrono>
#include <cstring>
#include <unordered_set>

#include "platform/base/byte_order.h"

namespace platform::hive {

namespace {

constexpr char kMagic[8] = {'V', 'X', 'H', 'I', 'V', 'E', '1', '\0'};

class Reader {
 public:
  Reader(const std::string& bytes) : m_p(bytes.data()), m_left(bytes.size()) {}
  // Fails without moving when fewer than n bytes are left, so a truncated field ends the parse.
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
    // The unit count is checked against the bytes left first, so the U16 reads below cannot run
    // short and their results are not checked.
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

// bits must lie in 1 to 63; every call here passes a constant in that range.
uint64_t RotateLeft(uint64_t v, int bits) { return (v << bits) | (v >> (64 - bits)); }

// SipHash-2-4 of a name's A-Z-folded UTF-16LE units under a key of the parse's own, so
// that no file can be made whose names all fall together.
class NameHash {
 public:
  NameHash() {
    // Each NameHash draws its own key, and ParseState holds one per parse.
    if (::getrandom(m_key, sizeof(m_key), GRND_NONBLOCK) != ssize_t(sizeof(m_key))) {
      // Too early in boot for the random pool: the clock still differs from run to run.
      const uint64_t now = uint64_t(std::chrono::steady_clock::now().time_since_epoch().count());
      m_key[0] = now ^ 0x9E3779B97F4A7C15ull;
      m_key[1] = RotateLeft(now, 29) ^ uint64_t(reinterpret_cast<uintptr_t>(this));
    }
  }

  uint64_t operator()(std::u16string_view name) const {
    uint64_t v[4] = {m_key[0] ^ 0x736f6d6570736575ull, m_key[1] ^ 0x646f72616e646f6dull,
                     m_key[0] ^ 0x6c7967656e657261ull, m_key[1] ^ 0x7465646279746573ull};
    size_t i = 0;
    // Four 16-bit units fill one 64-bit word, unit k at bits 16k upward.
    for (; i + 4 <= name.size(); i += 4) {
      uint64_t m = 0;
      for (size_t k = 0; k < 4; ++k) m |= uint64_t(FoldLower(name[i + k])) << (16 * k);
      Compress(v, m, 2);
    }
    // The tail word carries the byte length in its top byte and the 0 to 3 leftover units below
    // it. For example, a 5-unit name compresses units 0-3 first, then unit 4 together with 10 <<
    // 56.
    uint64_t last = uint64_t(name.size() * 2) << 56;
    for (size_t k = 0; i + k < name.size(); ++k) last |= uint64_t(FoldLower(name[i + k])) << (16 * k);
    Compress(v, last, 2);
    v[2] ^= 0xff;
    for (int round = 0; round < 4; ++round) Round(v);
    return v[0] ^ v[1] ^ v[2] ^ v[3];
  }

 private:
  static void Round(uint64_t* v) {
    v[0] += v[1];
    v[1] = RotateLeft(v[1], 13) ^ v[0];
    v[0] = RotateLeft(v[0], 32);
    v[2] += v[3];
    v[3] = RotateLeft(v[3], 16) ^ v[2];
    v[0] += v[3];
    v[3] = RotateLeft(v[3], 21) ^ v[0];
    v[2] += v[1];
    v[1] = RotateLeft(v[1], 17) ^ v[2];
    v[2] = RotateLeft(v[2], 32);
  }
  static void Compress(uint64_t* v, uint64_t m, int rounds) {
    v[3] ^= m;
    for (int round = 0; round < rounds; ++round) Round(v);
    v[0] ^= m;
  }

  uint64_t m_key[2] = {};
};

// The names met so far at one level of a key (its values, or its sub-keys). Names with
// the same hash only are compared. Each name must stay where it is while the set lives.
class LevelNames {
 public:
  // Buckets are sized for count names up front; a count of 0 or 1 leaves the default.
  LevelNames(const NameHash& hash, size_t count, uint64_t* comparisons)
      : m_hash(hash), m_seen(count > 1 ? count : 0, ByHash(), Same{comparisons}) {}

  // False when a name equal to it (A-Z folded) came before.
  bool Add(std::u16string_view name) { return m_seen.insert(Seen{m_hash(name), name}).second; }

 private:
  struct Seen {
    uint64_t hash;
    std::u16string_view name;
  };
  struct ByHash {
    size_t operator()(const Seen& s) const { return size_t(s.hash); }
  };
  struct Same {
    uint64_t* comparisons;
    bool operator()(const Seen& a, const Seen& b) const {
      // Names whose hashes differ are never compared; comparisons counts only the full compares,
      // which ParseHive adds to ParseCounts.
      if (a.hash != b.hash) return false;
      ++*comparisons;
      return IEquals(a.name, b.name);
    }
  };

  const NameHash& m_hash;
  std::unordered_set<Seen, ByHash, Same> m_seen;
};

struct ParseState {
  explicit ParseState(Reader& reader) : r(reader) {}

  Reader& r;
  NameHash hash;
  size_t entriesLeft = kMaxEntries;
  uint64_t comparisons = 0;
};

// A count of values or sub-keys, refused before anything is reserved when it is more than
// what is left of the file (each takes at least 10 bytes) or of the hive's entries.
bool Count(ParseState& p, uint32_t* count) {
  // Each value takes at least 10 bytes (2 for name length, 4 for type, 4 for size), and so does
  // each key (2 for name length plus two 4-byte counts). With 95 bytes left, a count above 9
  // fails. entriesLeft is shared by the whole parse, so all values and keys of the hive together
  // stay within kMaxEntries.
  if (!p.r.U32(count) || *count > p.r.Left() / 10 || *count > p.entriesLeft) return false;
  p.entriesLeft -= *count;
  return true;
}

bool ParseKey(ParseState& p, size_t depth, RegNode* node) {
  Reader& r = p.r;
  if (depth > kMaxDepth) return false;
  if (!r.Name(kMaxKeyName, &node->name)) return false;
  // Only the root may have an empty name, and ParseHive then requires the root's to be empty.
  if (depth > 0 && (node->name.empty() || !ValidName(node->name, kMaxKeyName))) return false;
  uint32_t count;
  if (!Count(p, &count)) return false;
  // A reallocation during the pushes would move the strings and leave the views held by names
  // pointing at buffers no longer theirs.
  node->values.reserve(count);  // the names stay in place for `names`
  LevelNames names(p.hash, count, &p.comparisons);
  for (uint32_t i = 0; i < count; ++i) {
    RegValue v;
    uint32_t size;
    if (!r.Name(kMaxValueName, &v.name) || !r.U32(&v.type) || !r.U32(&size)) return false;
    // The size is checked against the bytes left before resize, so a forged size cannot allocate
    // beyond what the file holds.
    if (size > kMaxValueBytes || size > r.Left()) return false;
    v.data.resize(size);
    if (!r.Take(v.data.data(), size)) return false;
    node->values.push_back(std::move(v));
    // The name is added after the push so the view points into the vector's element, not into v,
    // which was moved from.
    if (!names.Add(node->values.back().name)) return false;
  }
  if (!Count(p, &count)) return false;
  node->keys.reserve(count);
  LevelNames keyNames(p.hash, count, &p.comparisons);
  for (uint32_t i = 0; i < count; ++i) {
    auto child = std::make_unique<RegNode>();
    // Recursion stays bounded because depth is checked against kMaxDepth on entry.
    if (!ParseKey(p, depth + 1, child.get())) return false;
    node->keys.push_back(std::move(child));
    if (!keyNames.Add(node->keys.back()->name)) return false;
  }
  return true;
}

// Writes fields in the order ParseKey reads them and checks no limits; SaveHive checks the encoded
// size against kMaxHiveBytes.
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

// Refuses names longer than limit units or holding a backslash; an empty name passes here.
bool ValidName(std::u16string_view name, size_t limit) {
  return name.size() <= limit && name.find(u'\\') == std::u16string_view::npos;
}

bool ParseHive(const std::string& bytes, RegNode* root) { return ParseHive(bytes, root, nullptr); }

bool ParseHive(const std::string& bytes, RegNode* root, ParseCounts* counts) {
  Reader r(bytes);
  char magic[8];
  if (!r.Take(magic, 8) || std::memcmp(magic, kMagic, 8) != 0) return false;
  ParseState state(r);
  // Trailing bytes or a named root fail the parse, and root may then hold a partly filled tree.
  const bool whole = ParseKey(state, 0, root) && r.Left() == 0 && root->name.empty();
  // Comparisons are added even when the parse fails.
  if (counts) counts->nameComparisons += state.comparisons;
  return whole;
}

std::string EncodeHive(const RegNode& root) {
  // An empty RegNode encodes as 18 bytes: 8 of magic, 2 of name length and two 4-byte counts,
  // which is what HoldsOwnEmptyHive compares against.
  std::string bytes(kMagic, 8);
  WriteKey(bytes, root);
  return bytes;
}

}  // namespace platform::hive

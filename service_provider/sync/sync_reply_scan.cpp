#include "service_provider/sync/sync_reply_scan.h"

#include <cstdint>
#include <cstring>
#include <string>

#include "service_provider/sync/sync_servlet.h"

namespace {

// Every false below declines: the document reader decides.
class CReplyScanner {
 public:
  CReplyScanner(const char* begin, const char* end) : m_p(begin), m_end(end) {}

  bool Envelope(const std::string_view* names, size_t nameCount,
                const std::function<void(DWORD, const SYNC_REPLY_VALUE*)>& take, DWORD* itemCount) {
    if (!Eat('[') || !SkipValue(2) || !Eat(',') || !Eat('{')) return false;
    bool params = false;
    if (!Eat('}')) {
      do {
        std::string_view key;
        if (!String(&m_key, &key) || !Eat(':')) return false;
        if (key != "params") {
          if (!SkipValue(3)) return false;
          continue;
        }
        if (params || !Eat('[') || !Items(names, nameCount, take, itemCount)) return false;
        params = true;
      } while (Eat(','));
      if (!Eat('}')) return false;
    }
    if (!params) return false;
    while (Eat(',')) {
      if (!SkipValue(2)) return false;
    }
    if (!Eat(']')) return false;
    Blank();
    return m_p == m_end;
  }

 private:
  void Blank() {
    while (m_p != m_end && (*m_p == ' ' || *m_p == '\t' || *m_p == '\n' || *m_p == '\r')) ++m_p;
  }
  bool Eat(char c) {
    Blank();
    if (m_p == m_end || *m_p != c) return false;
    ++m_p;
    return true;
  }
  // The next significant character, 0 at the end.
  char Next() {
    Blank();
    return m_p == m_end ? '\0' : *m_p;
  }

  // The array's items, its '[' eaten.
  bool Items(const std::string_view* names, size_t nameCount,
             const std::function<void(DWORD, const SYNC_REPLY_VALUE*)>& take, DWORD* itemCount) {
    DWORD index = 0;
    if (!Eat(']')) {
      do {
        if (index >= kSyncReplyMaxItems) return false;
        if (Next() == '{') {
          SYNC_REPLY_VALUE values[kSyncScanMaxMembers];
          if (!Item(names, nameCount, values)) return false;
          take(index, values);
        } else if (!SkipValue(4)) {
          return false;
        }
        ++index;
      } while (Eat(','));
      if (!Eat(']')) return false;
    }
    *itemCount = index;
    return true;
  }

  bool Item(const std::string_view* names, size_t nameCount, SYNC_REPLY_VALUE* values) {
    ++m_p;  // '{'
    unsigned seen = 0;
    if (Eat('}')) return true;
    do {
      std::string_view key;
      if (!String(&m_key, &key) || !Eat(':')) return false;
      size_t k = 0;
      while (k < nameCount && names[k] != key) ++k;
      if (k == nameCount) {
        if (!SkipValue(5)) return false;
        continue;
      }
      if (seen & (1u << k)) return false;  // the document keeps the last one
      seen |= 1u << k;
      if (!Member(k, &values[k])) return false;
    } while (Eat(','));
    return Eat('}');
  }

  bool Member(size_t k, SYNC_REPLY_VALUE* value) {
    const char c = Next();
    if (c == '"') {
      value->kind = SYNC_REPLY_VALUE::Kind::String;
      return String(&m_texts[k], &value->text);
    }
    if (c == 'n') {
      value->kind = SYNC_REPLY_VALUE::Kind::Null;
      return Literal("null");
    }
    if (c == '-' || (c >= '0' && c <= '9')) {
      value->kind = SYNC_REPLY_VALUE::Kind::Integer;
      return Integer(&value->integer);
    }
    value->kind = SYNC_REPLY_VALUE::Kind::Other;
    return SkipValue(5);
  }

  bool SkipValue(int depth) {
    if (depth > kSyncScanMaxDepth) return false;
    const char c = Next();
    switch (c) {
      case '{':
        ++m_p;
        if (Eat('}')) return true;
        do {
          std::string_view key;
          if (!String(&m_key, &key) || !Eat(':') || !SkipValue(depth + 1)) return false;
        } while (Eat(','));
        return Eat('}');
      case '[':
        ++m_p;
        if (Eat(']')) return true;
        do {
          if (!SkipValue(depth + 1)) return false;
        } while (Eat(','));
        return Eat(']');
      case '"': {
        std::string_view text;
        return String(&m_skipped, &text);
      }
      case 't': return Literal("true");
      case 'f': return Literal("false");
      case 'n': return Literal("null");
      default: {
        INT64 ignored = 0;
        return (c == '-' || (c >= '0' && c <= '9')) && Integer(&ignored);
      }
    }
  }

  bool Literal(std::string_view word) {
    if (size_t(m_end - m_p) < word.size() || std::memcmp(m_p, word.data(), word.size()) != 0) return false;
    m_p += word.size();
    return true;
  }

  // -?(0|[1-9][0-9]*) of at most 18 digits, not followed by a fraction or an exponent.
  bool Integer(INT64* out) {
    const bool negative = *m_p == '-';
    if (negative) ++m_p;
    const char* digits = m_p;
    uint64_t value = 0;  // wraps harmlessly past 18 digits, which are refused
    while (m_p != m_end && *m_p >= '0' && *m_p <= '9') value = value * 10 + uint64_t(*m_p++ - '0');
    const size_t count = size_t(m_p - digits);
    if (count == 0 || count > 18 || (count > 1 && *digits == '0')) return false;
    if (m_p != m_end && (*m_p == '.' || *m_p == 'e' || *m_p == 'E')) return false;
    *out = negative ? -INT64(value) : INT64(value);
    return true;
  }

  // A string at the cursor: a view of the reply when it holds no escape, else its
  // decoded text in `room`.
  bool String(std::string* room, std::string_view* out) {
    if (Next() != '"') return false;
    const char* begin = ++m_p;
    const void* quote = std::memchr(begin, '"', size_t(m_end - begin));
    if (!quote) return false;
    const char* close = static_cast<const char*>(quote);
    if (!std::memchr(begin, '\\', size_t(close - begin))) {
      *out = std::string_view(begin, size_t(close - begin));
      m_p = close + 1;
      return true;
    }
    room->clear();
    while (m_p != m_end && *m_p != '"') {
      if (*m_p != '\\') {
        room->push_back(*m_p++);
        continue;
      }
      if (++m_p == m_end || !Escape(room)) return false;
    }
    if (m_p == m_end) return false;
    ++m_p;
    *out = *room;
    return true;
  }

  // The escape after a '\\'.
  bool Escape(std::string* room) {
    const char c = *m_p++;
    switch (c) {
      case '"': case '\\': case '/': room->push_back(c); return true;
      case 'b': room->push_back('\b'); return true;
      case 'f': room->push_back('\f'); return true;
      case 'n': room->push_back('\n'); return true;
      case 'r': room->push_back('\r'); return true;
      case 't': room->push_back('\t'); return true;
      case 'u': break;
      default: return false;
    }
    if (m_end - m_p < 4) return false;
    unsigned point = 0;
    for (int i = 0; i < 4; ++i) {
      const char h = *m_p++;
      const unsigned digit = h >= '0' && h <= '9'   ? unsigned(h - '0')
                             : h >= 'a' && h <= 'f' ? unsigned(h - 'a' + 10)
                             : h >= 'A' && h <= 'F' ? unsigned(h - 'A' + 10)
                                                    : 16u;
      if (digit == 16) return false;
      point = point * 16 + digit;
    }
    if (point >= 0xD800 && point <= 0xDFFF) return false;
    if (point < 0x80) {
      room->push_back(char(point));
    } else if (point < 0x800) {
      room->push_back(char(0xC0 | (point >> 6)));
      room->push_back(char(0x80 | (point & 0x3F)));
    } else {
      room->push_back(char(0xE0 | (point >> 12)));
      room->push_back(char(0x80 | ((point >> 6) & 0x3F)));
      room->push_back(char(0x80 | (point & 0x3F)));
    }
    return true;
  }

  const char* m_p;
  const char* const m_end;
  std::string m_key;
  std::string m_skipped;
  std::string m_texts[kSyncScanMaxMembers];
};

}  // namespace

bool ScanSyncReply(const void* bytes, size_t size, const std::string_view* names, size_t nameCount,
                   const std::function<void(DWORD, const SYNC_REPLY_VALUE*)>& take, DWORD* itemCount) {
  if (!bytes || !itemCount || nameCount > kSyncScanMaxMembers) return false;
  const char* begin = static_cast<const char*>(bytes);
  CReplyScanner scanner(begin, begin + size);
  return scanner.Envelope(names, nameCount, take, itemCount);
}

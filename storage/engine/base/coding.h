// Little-endian encoding of everything the database file holds: fixed-width unsigned
// integers, the fixed-size values of typed keys, and UTF-16 text (two bytes per code
// unit, low byte first). Every engine unit encodes and decodes through these helpers;
// no structure is copied to or from the file as a whole.
#pragma once

#include <cassert>
#include <cstring>
#include <string>
#include <string_view>

#include "platform/base/byte_order.h"
#include "platform/base/types.h"

namespace coding {

using byte_order::GetU16;
using byte_order::GetU32;
using byte_order::GetU64;
using byte_order::PutU16;
using byte_order::PutU32;
using byte_order::PutU64;

// Fixed-size key values (2, 4 or 8 bytes) between the key's own memory and the file.
inline bool IsFixedWidth(DWORD size) { return size == 2 || size == 4 || size == 8; }

inline void PutFixed(BYTE* p, const void* value, DWORD size) {
  assert(IsFixedWidth(size));
  switch (size) {
    case 2: {
      WORD v;
      std::memcpy(&v, value, 2);
      PutU16(p, v);
      break;
    }
    case 4: {
      DWORD v;
      std::memcpy(&v, value, 4);
      PutU32(p, v);
      break;
    }
    default: {
      UINT64 v;
      std::memcpy(&v, value, 8);
      PutU64(p, v);
      break;
    }
  }
}

inline void GetFixed(const BYTE* p, void* value, DWORD size) {
  assert(IsFixedWidth(size));
  switch (size) {
    case 2: {
      WORD v = GetU16(p);
      std::memcpy(value, &v, 2);
      break;
    }
    case 4: {
      DWORD v = GetU32(p);
      std::memcpy(value, &v, 4);
      break;
    }
    default: {
      UINT64 v = GetU64(p);
      std::memcpy(value, &v, 8);
      break;
    }
  }
}

// UTF-16 text: 2 × text.size() bytes, no terminator.
inline void PutUtf16(BYTE* p, std::u16string_view text) {
  for (size_t i = 0; i < text.size(); ++i) PutU16(p + 2 * i, text[i]);
}

inline std::u16string GetUtf16(const BYTE* p, size_t units) {
  std::u16string text(units, u'\0');
  for (size_t i = 0; i < units; ++i) text[i] = static_cast<char16_t>(GetU16(p + 2 * i));
  return text;
}

}  // namespace coding

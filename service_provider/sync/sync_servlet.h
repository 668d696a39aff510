// The synchronisation servlet's request and replies.
//
// Request body: "data=" and the compact JSON text of a two-element array, a line feed at
// its end (object members in ascending order of their names):
//   [{"function":"login","password":<MD5 hex of the password>,"username":<e-mail>},
//    {"function":<"sms"|"calllog">,"method":4,"time":<mark time>}]
// The servlet form-decodes the body, so the three characters that form decoding would
// change ("%", "+", "&") are sent percent-encoded; every other byte goes as written.
//
// Reply: a JSON array whose element 1 is an object whose member "params" is the array of
// items. SMS items: "address", "body", "displayName" (base64 of UTF-8), "time" (text),
// "type" (1 received, 2 sent). Call-log items: "number", "name" (base64 of UTF-8),
// "duration", "type" (integers: 1 received, 2 placed, 3 missed), "time" (text).
//
// The reply is outside input: its size and every member's size are capped and every
// member's type is checked. An item that is not an object, or has a member of the wrong
// type or over its cap, is left out; a missing member reads as empty (or 0).
#pragma once

#include <cstddef>
#include <string>
#include <string_view>
#include <vector>

#include "platform/base/types.h"

namespace Json {
class Value;
}

inline constexpr size_t kSyncReplyMaxBytes = 32u << 20;
inline constexpr size_t kSyncReplyMaxItems = 200000;
inline constexpr size_t kSyncReplyMaxBase64Chars = 256u << 10;  // one text member
inline constexpr size_t kSyncReplyMaxTimeChars = 64;

struct SYNC_SMS_ITEM {
  INT64 time = 0;
  std::u16string displayName;  // kept, not stored
  std::u16string body;
  std::u16string address;
  const WCHAR* direction = nullptr;  // u"R" or u"S"
};

struct SYNC_CALL_ITEM {
  INT64 time = 0;
  std::u16string name;  // kept, not stored
  std::u16string number;
  DWORD duration = 0;  // a negative duration is 0
  const WCHAR* typeText = nullptr;
};

// "data=" and the form-encoded compact text of [login object, data object]; the login
// object carries the e-mail and the MD5 hex of the password's UTF-8 bytes.
std::string MakeSyncBody(std::u16string_view email, std::u16string_view password, const Json::Value& data);

// Parses a reply of at most kSyncReplyMaxBytes with the nesting capped. False for
// anything that is not JSON.
bool ReadSyncJson(const void* bytes, size_t size, Json::Value* root);

// A text member: the string, or false for another type or one over `cap` bytes; missing
// reads as empty.
bool ReadSyncText(const Json::Value& item, const char* name, size_t cap, std::string* out);

// The request body for the data object's function ("sms", "calllog").
std::string MakeSyncRequest(std::string_view function, std::u16string_view email, std::u16string_view password,
                            std::u16string_view markTime);

// The items of a reply, and in `mark` the time text of item 1 when the reply holds at
// least two items and that item's time is valid (empty otherwise). `count` receives the
// number of items the reply holds, left-out ones included. S_OK; E_FAIL for a reply that
// is not JSON, is over its cap or has not the envelope's shape (no items then);
// E_OUTOFMEMORY. A reply in plain JSON is read in one pass (sync_reply_scan.h), any other
// as a document; both give the same items.
HRESULT ParseSmsReply(const void* bytes, size_t size, std::vector<SYNC_SMS_ITEM>* items, std::u16string* mark,
                      DWORD* count);
HRESULT ParseCallLogReply(const void* bytes, size_t size, std::vector<SYNC_CALL_ITEM>* items, std::u16string* mark,
                          DWORD* count);

// A time text with every ":", " " and "-" removed, read as a decimal number from its
// leading digits (an optional sign first; saturating); 0 when there are none.
INT64 ParseSyncTime(std::string_view text);

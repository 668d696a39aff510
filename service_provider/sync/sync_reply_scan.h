// One pass over a synchronisation reply that hands out the members of each item without
// building a document: the reply's usual form read in place, for the replies of thousands
// of items a first synchronisation brings.
//
// It reads the envelope (an array whose element 1 is an object with one member "params",
// an array) in plain JSON only, where the document reader gives the same values: white
// space is blank, tab, line feed and carriage return; numbers are integers of at most 18
// digits; escapes are the two-character ones and \u of a code point outside the
// surrogates; nesting is at most kSyncScanMaxDepth deep; nothing follows the array. For
// anything else (comments, trailing commas, fractions, surrogate escapes, a member it
// reads given twice in one item, another shape, more than kSyncReplyMaxItems items) it
// declines: the caller then reads the reply as a document, whose answer stands.
#pragma once

#include <cstddef>
#include <functional>
#include <string_view>

#include "platform/base/types.h"

inline constexpr int kSyncScanMaxDepth = 16;
inline constexpr size_t kSyncScanMaxMembers = 8;

// One member of an item as the reply gives it.
struct SYNC_REPLY_VALUE {
  enum class Kind : BYTE { Missing, Null, String, Integer, Other };
  Kind kind = Kind::Missing;
  std::string_view text;  // String: the decoded text, valid until the next item
  INT64 integer = 0;      // Integer
};

// Calls `take(index, values)` for each item that is an object, `values` holding the
// members named by `names` (at most kSyncScanMaxMembers) in that order; *itemCount gets
// the number of items, objects or not. False when it declined (after calls to `take`
// that the caller must then forget).
bool ScanSyncReply(const void* bytes, size_t size, const std::string_view* names, size_t nameCount,
                   const std::function<void(DWORD, const SYNC_REPLY_VALUE*)>& take, DWORD* itemCount);

// The fields of one CSV record as RFC 4180 has them, which is how spreadsheets and phones
// write them as well as how the export does:
//   record:   field { separator field }            (without its line end)
//   field:    [blanks] '"' { unit | '""' } '"' [blanks]   a quoted field, which may hold
//                                                     separators, CR and LF
//           | { unit but '"', CR and LF }           an unquoted field, blanks at both ends
//                                                     dropped
// The separator is compared with A-Z case folded. A quote inside an unquoted field, or
// anything but blanks between a closing quote and the next separator, is a stray quote; a
// quote that is never closed leaves the record open. Neither record is read.
#pragma once

#include <string_view>
#include <vector>

#include "platform/base/types.h"

namespace csv {

// Where one field's value lies in its record: [start, end). A quoted field's value still
// has its doubled quotes (UndoDoubledQuotes).
struct FieldSpan {
  size_t start = 0;
  size_t end = 0;
  bool bQuoted = false;
};

// Whether `separator` stands at `pos` of `text`, A-Z case folded.
bool SeparatorAt(std::u16string_view text, size_t pos, std::u16string_view separator);

enum class RecordError { kNone, kStrayQuote, kOpenQuote };

// Splits `record`: the first `keep` fields' spans into *spans (cleared first), the number
// of fields into *count. Every field is looked at, those past `keep` too.
RecordError SplitRecord(std::u16string_view record, std::u16string_view separator, size_t keep,
                        std::vector<FieldSpan>* spans, size_t* count);

// Makes each pair of quotes in the `length` units at `value` one quote, in place; the new
// length.
size_t UndoDoubledQuotes(WCHAR* value, size_t length);

}  // namespace csv

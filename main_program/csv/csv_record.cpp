/*
 * Splits one CSV record into the spans of its fields and undoes doubled quotes in place.
 * SplitRecord walks the record field by field, taking a quoted field up to its closing quote
 * (passing doubled pairs) or an unquoted one up to the next separator, and keeps offsets into the
 * record rather than copies. UndoDoubledQuotes then shrinks a quoted span's value where it lies.
 */
#include "main_program/csv/csv_record.h"

#include <algorithm>

#include "main_program/csv/csv_text.h"
#include "platform/base/wstr.h"

namespace csv {

namespace {

bool IsBlank(WCHAR c) { return c == u' ' || c == u'\t'; }

size_t SkipBlanks(std::u16string_view text, size_t pos) {
  while (pos < text.size() && IsBlank(text[pos])) ++pos;
  return pos;
}

// The next separator at or after `from`, or npos.
size_t FindSeparator(std::u16string_view text, size_t from, std::u16string_view separator) {
  // An empty separator is never found, so an unquoted field then runs to the record's end.
  if (separator.empty()) return std::u16string_view::npos;
  const WCHAR first = separator[0];
  // A letter may stand in either case, so every position is tried; any other first unit lets
  // FindUnit jump to its next exact match.
  const bool folds = (first >= u'A' && first <= u'Z') || (first >= u'a' && first <= u'z');
  for (size_t at = from; at < text.size(); ++at) {
    if (!folds) {
      at = FindUnit(text, first, at);
      if (at == std::u16string_view::npos) break;
    }
    if (SeparatorAt(text, at, separator)) return at;
  }
  return std::u16string_view::npos;
}

}  // namespace

bool SeparatorAt(std::u16string_view text, size_t pos, std::u16string_view separator) {
  const std::u16string_view after = text.substr(pos, separator.size());
  return after.size() == separator.size() && (after == separator || platform::IEquals(after, separator));
}

RecordError SplitRecord(std::u16string_view record, std::u16string_view separator, size_t keep,
                        std::vector<FieldSpan>* spans, size_t* count) {
  spans->clear();
  *count = 0;
  constexpr size_t npos = std::u16string_view::npos;
  for (size_t pos = 0;;) {
    FieldSpan span;
    size_t next = npos;  // where the next field starts; npos: this one is the last
    const size_t first = SkipBlanks(record, pos);
    if (first < record.size() && record[first] == u'"') {
      span.bQuoted = true;
      span.start = first + 1;
      size_t close = span.start;
      // A quote followed by another is a doubled quote inside the value, and the search goes on
      // after the pair: in "a""b", the pair at 2 and 3 is passed and the quote at 5 closes a""b.
      for (;; close += 2) {
        close = FindUnit(record, u'"', close);
        if (close == npos) return RecordError::kOpenQuote;
        if (close + 1 >= record.size() || record[close + 1] != u'"') break;
      }
      span.end = close;
      const size_t after = SkipBlanks(record, close + 1);
      // Only blanks follow up to the record's end, so this field is the last.
      if (after < record.size()) {
        if (!SeparatorAt(record, after, separator)) return RecordError::kStrayQuote;
        next = after + separator.size();
      }
    } else {
      // The value starts at pos, not first, so its leading blanks are trimmed together with the
      // trailing ones.
      const size_t end = FindSeparator(record, pos, separator);
      const std::u16string_view value = record.substr(pos, end == npos ? npos : end - pos);
      // A quote, or a line end that only mismatched quotes could have let in.
      if (value.find_first_of(u"\"\r\n") != npos) return RecordError::kStrayQuote;
      const std::u16string_view trimmed = TrimBlanks(value);
      span.start = size_t(trimmed.data() - record.data());
      span.end = span.start + trimmed.size();
      // A separator at the record's end is followed by one more, empty field: "a," counts 2.
      if (end != npos) next = end + separator.size();
    }
    if (*count < keep) spans->push_back(span);
    ++*count;
    if (next == npos) return RecordError::kNone;
    pos = next;
  }
}

// Every quote must belong to a pair, as in a quoted span from SplitRecord; writes stay behind the
// reading position because each pair shortens the text by one. Example: a""b (4 units) becomes a"b
// and 3 is returned.
size_t UndoDoubledQuotes(WCHAR* value, size_t length) {
  const std::u16string_view text(value, length);
  size_t out = FindUnit(text, u'"');
  if (out == std::u16string_view::npos) return length;
  // Each pair's second quote is dropped; the units up to the next pair move down.
  for (size_t from = out; from < length;) {
    value[out++] = u'"';
    from += 2;
    const size_t quote = std::min(FindUnit(text, u'"', from), length);
    for (; from < quote; ++from) value[out++] = value[from];
  }
  return out;
}

}  // namespace csv

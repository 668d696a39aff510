// The text forms of setting values: number conversions and the date-and-time text.
// Conversions never wrap: a value outside the target range, or a text that converts
// nothing, is refused.
#pragma once

#include <string>
#include <string_view>

#include "platform/base/types.h"
#include "platform/sync/clock.h"

namespace setting_text {

// Reads the leading number of a text as the runtime's decimal conversions do: white space,
// an optional sign, digits, and the rest ignored. False when no digit is read or the value
// does not fit (a "-" before a non-zero unsigned value does not fit).
bool ParseLeadingInt32(std::u16string_view text, INT* value);
bool ParseLeadingUInt32(std::u16string_view text, UINT* value);
// White space, then a decimal floating-point number; false when none is read or it is out
// of the range of a double.
bool ParseLeadingDouble(std::u16string_view text, double* value);

// "%d-%02d-%02d %02d:%02d:%02d" of year, month, day, hour, minute and second.
std::u16string FormatDateTime(const SYSTEMTIME& time);
// Reads year-month-day[ hour[:minute[:second]]]. Month 1 to 12 and day 1 to 31, else no
// date; the time starts at 00:00:00 and reading stops after an hour of 24 or more or a
// minute of 60 or more. Day of week and milliseconds are left as they are. A part that is
// no number or does not fit a 16-bit field makes the text no date.
bool ParseDateTime(std::u16string_view text, SYSTEMTIME* time);

}  // namespace setting_text

/*
 * Parses decimal text strictly within a caller's limit, and reads a leading integer the way atoi
 * does, clamped to 32 bits.
 */
#include "transfer_program/chat/file_job.h"

#include <climits>

bool ParseDecimalText(const std::string& text, uint64_t limit, uint64_t* value) {
  if (text.empty() || text.size() > 20) return false;
  uint64_t n = 0;
  for (char c : text) {
    if (c < '0' || c > '9') return false;
    const uint64_t digit = uint64_t(c - '0');
    // The bound is checked before multiplying: with limit 4294967295, 429496729 then digit 6 fails
    // (bound 429496728), while digit 5 passes.
    if (n > (limit - digit) / 10) return false;
    n = n * 10 + digit;
  }
  *value = n;
  return true;
}

LONG LeadingInteger(const std::string& text) {
  size_t i = 0;
  while (i < text.size() && (text[i] == ' ' || (text[i] >= '\t' && text[i] <= '\r'))) ++i;
  bool negative = false;
  if (i < text.size() && (text[i] == '+' || text[i] == '-')) negative = text[i++] == '-';
  int64_t n = 0;
  for (; i < text.size() && text[i] >= '0' && text[i] <= '9'; ++i) {
    n = n * 10 + (text[i] - '0');
    // Stopping once n passes 2147483648 keeps n small, so "-2147483648" gives INT_MIN and longer
    // digit runs saturate.
    if (n > int64_t(INT_MAX) + 1) break;
  }
  if (negative) n = -n;
  if (n > INT_MAX) return INT_MAX;
  if (n < INT_MIN) return INT_MIN;
  return LONG(n);
}

// The record import's readers of one column: what a duration, as users write it, stores.
#include <gtest/gtest.h>

#include <optional>
#include <string>

#include "main_program/views/record_import.h"
#include "platform/base/convert.h"

namespace {

TEST(CallDurationReadTest, OnlyAPlausibleCallLengthIsRead) {
  const struct {
    std::u16string text;
    std::optional<INT64> seconds;  // none: the line is left out
  } cases[] = {
      {u"0", 0},
      {u"83", 83},
      {u" 60 ", 60},
      {u"00000083", 83},
      {u"86400", 86400},  // a whole day, the longest call read
      {u"00:01:23", 83},
      {u"1:02:03", 3723},
      {u"24:00:00", 86400},
      {u"86401", std::nullopt},
      {u"24:00:01", std::nullopt},
      {u"100:00:00", std::nullopt},
      {u"1000000:00:00", std::nullopt},
      {u"-5", std::nullopt},
      {u"+5", std::nullopt},
      {u"4294967296", std::nullopt},
      {u"12345678901234567890", std::nullopt},
      {u"1:23", std::nullopt},
      {u"1.5", std::nullopt},
      {u"1分23秒", std::nullopt},
      {u"83s", std::nullopt},
      {u"00:60:00", std::nullopt},
      {u"00:00:60", std::nullopt},
      {u"::", std::nullopt},
      {u"", std::nullopt},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(platform::Utf16ToUtf8(c.text));
    INT64 seconds = -1;
    const bool read = ReadCallDuration(c.text, &seconds);
    EXPECT_EQ(read ? std::optional<INT64>(seconds) : std::nullopt, c.seconds);
  }
}

}  // namespace

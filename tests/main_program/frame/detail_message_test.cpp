// The SMS detail pane's header line and message.
#include "main_program/frame/detail_message.h"

#include <gtest/gtest.h>

namespace {

// Fills with blanks up to the width, then always adds one separating blank, so a text at or past
// the width only gains that blank: Pad(u"ab", 4) gives "ab" followed by three blanks.
std::u16string Pad(std::u16string text, size_t width) {
  if (text.size() < width) text.append(width - text.size(), u' ');
  return text + u' ';
}

// Widths are 25, 15, 15 and 25; "电话: " plus 30 digits is 34 units, past 25, so it stays whole with
// one blank, and "姓名: 张三丰" is 7 units, padded by 8 to reach 15.
TEST(DetailHeaderTest, FieldsArePaddedToTheirWidths) {
  const std::u16string longNumber(30, u'8');
  struct Case {
    const char* name;
    std::u16string number, contact, direction, time, expected;
  } cases[] = {
      {"short texts", u"13800138000", u"Tom", u"接收", u"2013-06-09 08:05:03",
       Pad(u"电话: 13800138000", 25) + Pad(u"姓名: Tom", 15) + Pad(u"类型: 接收", 15) + Pad(u"时间: 2013-06-09 08:05:03", 25)},
      {"a 30-character number stays whole", longNumber, u"", u"发送", u"",
       u"电话: " + longNumber + u" " + Pad(u"姓名: ", 15) + Pad(u"类型: 发送", 15) + Pad(u"时间: ", 25)},
      {"a CJK character counts as one", u"1", u"张三丰", u"接收", u"t",
       Pad(u"电话: 1", 25) + u"姓名: 张三丰" + std::u16string(8, u' ') + u" " + Pad(u"类型: 接收", 15) + Pad(u"时间: t", 25)},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(BuildDetailHeader(c.number, c.contact, c.direction, c.time), c.expected);
  }
}

// A refused SetMessage leaves the previous header in place, and Close clears the header but keeps
// the message text.
TEST(DetailMessageTest, NullArgumentsAreRefusedAndCloseDropsTheHeader) {
  CDetailMessage message;
  EXPECT_EQ(message.HeaderLine(), u"");
  ASSERT_EQ(message.SetMessage(u"10086", u"接收", u"客服", u"2013-06-09", u"余额不足"), S_OK);
  const std::u16string header = message.HeaderLine();
  EXPECT_EQ(header.substr(0, 9), u"电话: 10086");
  EXPECT_EQ(message.SetMessage(u"1", nullptr, u"", u"", u""), E_INVALIDARG);
  EXPECT_EQ(message.HeaderLine(), header);
  ASSERT_EQ(message.SetMessage(u"95588", u"发送", u"银行", u"2014-01-01", u"第二条"), S_OK);
  EXPECT_EQ(message.Text(), u"第二条");
  EXPECT_EQ(message.HeaderLine().find(u"10086"), std::u16string::npos);
  message.Close();
  EXPECT_EQ(message.HeaderLine(), u"");
  EXPECT_EQ(message.Text(), u"第二条");
}

}  // namespace

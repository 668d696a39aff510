// Decimal texts beyond the range of a double: too large gives infinity, too small gives
// zero, as the runtime's conversion does.
#include <gtest/gtest.h>

#include <cmath>
#include <string>

#include "common/xml/xml_node_readers.h"
#include "platform/xml/xml_document.h"

namespace {

TEST(ReadNodeDoubleRange, OverflowIsInfiniteAndUnderflowIsZero) {
  const std::u16string zeros(400, u'0');
  const std::u16string tiny = u"0." + zeros + u"1";
  const std::u16string large = u"1" + zeros;
  platform::XmlDocument doc;
  ASSERT_EQ(doc.LoadXml(u"<r tiny=\"" + tiny + u"\" ntiny=\"-" + tiny + u"\" large=\"" + large + u"\" nlarge=\"-" +
                        large + u"\" zlarge=\"000" + large + u"\" ztiny=\"000" + tiny + u"\"/>"),
            S_OK);
  const platform::XmlNode r = doc.DocumentElement();
  ASSERT_FALSE(r.IsNull());
  struct {
    const char16_t* path;
    double value;
  } cases[] = {
      {u"@tiny", 0.0},
      {u"@ntiny", -0.0},
      {u"@large", HUGE_VAL},
      {u"@nlarge", -HUGE_VAL},
      {u"@zlarge", HUGE_VAL},  // leading zeros do not make a number small
      {u"@ztiny", 0.0},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(std::string(c.path, c.path + std::char_traits<char16_t>::length(c.path)));
    double d = 1;
    ASSERT_EQ(ReadNodeDouble(c.path, r, &d), S_OK);
    EXPECT_EQ(d, c.value);
    EXPECT_EQ(std::signbit(d), std::signbit(c.value));
  }
}

}  // namespace

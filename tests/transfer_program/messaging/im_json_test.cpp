/*
 * Tests the JSON helpers the messaging code shares: reading the fn code, writing compact bodies,
 * parsing with a depth limit, and escaping text for literal templates.
 */
#include "transfer_program/messaging/im_json.h"

#include <gtest/gtest.h>

#include <climits>
#include <string>

namespace {

// fn counts when it is an integer, clamped to the int32 range, or text read like atoi and also
// clamped. Any other type, a missing fn or a non-object does not count. fn starts at 12345 and is
// checked only when it counts.
TEST(ImJson, FunctionCodeTakesIntegersAndDecimalTextOnly) {
  struct Case {
    const char* element;
    bool counts;
    int32_t fn;
  };
  const Case cases[] = {
      {R"({"fn":4})", true, 4},
      {R"({"fn":"6"})", true, 6},
      {R"({"fn":" \t-7x"})", true, -7},  // atoi: blanks, sign, digits up to the first other
      {R"({"fn":"+12"})", true, 12},
      {R"({"fn":"abc"})", true, 0},  // text without a number counts as 0
      {R"({"fn":""})", true, 0},
      {R"({"fn":3000000000})", true, INT32_MAX},  // a uint, saturated
      {R"({"fn":-3000000000})", true, INT32_MIN},
      {R"({"fn":"99999999999999999999"})", true, INT32_MAX},
      {R"({"fn":"-99999999999999999999"})", true, INT32_MIN},
      {R"({"fn":4.0})", false, 0},  // a real, although jsoncpp's isInt() says yes
      {R"({"fn":true})", false, 0},
      {R"({"fn":null})", false, 0},
      {R"({"fn":[4]})", false, 0},
      {R"({"fn":{"x":4}})", false, 0},
      {R"({"code":"0"})", false, 0},
      {R"([{"fn":4}])", false, 0},  // not an object
  };
  for (const Case& c : cases) {
    Json::Value element;
    ASSERT_TRUE(ReadJson(c.element, &element)) << c.element;
    int32_t fn = 12345;
    EXPECT_EQ(ReadFunctionCode(element, &fn), c.counts) << c.element;
    if (c.counts) {
      EXPECT_EQ(fn, c.fn) << c.element;
    }
  }
}

TEST(ImJson, WriterIsCompactSortedWithEscapedCjkAndOneLineFeed) {
  Json::Value content(Json::objectValue);
  content["value"] = "\xE4\xB8\xAD\xE6\x96\x87";  // 中文
  content["type"] = "1";
  Json::Value message(Json::objectValue);
  message["receiver"] = "42";
  message["fn"] = 3;
  message["content"].append(content);
  Json::Value body(Json::arrayValue);
  body.append(message);
  EXPECT_EQ(WriteJson(body),
            "[{\"content\":[{\"type\":\"1\",\"value\":\"\\u4e2d\\u6587\"}],\"fn\":3,\"receiver\":\"42\"}]\n");
}

// A failed parse leaves the output null. A body of 100000 nested brackets is refused, while one of
// 50 parses.
TEST(ImJson, ReaderRefusesBrokenAndTooDeepDocuments) {
  Json::Value root;
  EXPECT_FALSE(ReadJson("[{\"fn\":4", &root));
  EXPECT_TRUE(root.isNull());
  EXPECT_FALSE(ReadJson(std::string(100000, '['), &root));
  EXPECT_TRUE(root.isNull());
  EXPECT_TRUE(ReadJson(std::string(50, '[') + std::string(50, ']'), &root));
}

TEST(ImJson, EscapedValuesKeepALiteralTemplateValidJson) {
  const std::string values[] = {
      "plain",
      "say \"hi\"",
      "back\\slash",
      "tab\tline\nfeed\r\x01\x1f",
      "\xE5\xBC\xA0\xE4\xB8\x89",  // 张三, kept as UTF-8
  };
  for (const std::string& value : values) {
    const std::string literal = "[{\"fn\":1,\"mt\":\"" + JsonEscape(value) + "\"}]";
    Json::Value root;
    ASSERT_TRUE(ReadJson(literal, &root)) << literal;
    EXPECT_EQ(root[0]["mt"].asString(), value);
  }
  EXPECT_EQ(JsonEscape("\xE5\xBC\xA0\"\x01"), "\xE5\xBC\xA0\\\"\\u0001");
}

}  // namespace

/*
 * Checks the form-post parsers against hand-written queries and multipart bodies, covering
 * decoding, the body's end and a near-delimiter inside data.
 */
#include "tests/fakes/fake_form_parts.h"

#include <gtest/gtest.h>

namespace testing_support {
namespace {

TEST(FakeFormParts, QueryIsSplitAndDecoded) {
  std::vector<std::pair<std::string, std::string>> pairs;
  // The pieces decode to "x y%", the three bytes of %E4%B8%AD, and a name c with an empty value.
  ASSERT_TRUE(ParseTargetQuery("/p?a=x+y%25&b=%E4%B8%AD&c", &pairs));
  ASSERT_EQ(pairs.size(), 3u);
  EXPECT_EQ(pairs[0], std::make_pair(std::string("a"), std::string("x y%")));
  EXPECT_EQ(pairs[1].second, "\xE4\xB8\xAD");
  EXPECT_EQ(pairs[2].first, "c");
  EXPECT_EQ(TargetPath("/p?a=1"), "/p");
  // A single hex digit after '%' is malformed.
  EXPECT_FALSE(ParseTargetQuery("/p?a=%4", &pairs));
}

TEST(FakeFormParts, MultipartPartsAndTheirEnd) {
  const std::string body =
      "--XY\r\nContent-Disposition: form-data; name=\"a\"\r\n\r\n1\r\n"
      "--XY\r\nContent-Disposition: form-data; name=\"f\"; filename=\"a+b.txt\"\r\nContent-Type: x/y\r\n\r\n"
      "\r\n--X\r\n--XY--\r\n";
  EXPECT_EQ(MultipartBoundary("multipart/form-data; boundary=XY"), "XY");
  std::vector<FakeFormPart> parts;
  ASSERT_TRUE(ParseMultipartBody("XY", body, &parts));
  ASSERT_EQ(parts.size(), 2u);
  EXPECT_EQ(parts[0].name, "a");
  EXPECT_EQ(parts[0].data, "1");
  EXPECT_FALSE(parts[0].hasFileName);
  EXPECT_EQ(parts[1].fileName, "a+b.txt");
  EXPECT_EQ(parts[1].data, "\r\n--X");  // a near-delimiter inside the data stays data
  // A byte after the closing delimiter fails, and so does a closing delimiter cut short of its CR
  // LF.
  EXPECT_FALSE(ParseMultipartBody("XY", body + "x", &parts));
  EXPECT_FALSE(ParseMultipartBody("XY", body.substr(0, body.size() - 2), &parts));
}

}  // namespace
}  // namespace testing_support

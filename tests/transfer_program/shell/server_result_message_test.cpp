// The file transfer program shows the web service's result codes through the account
// prompt, as the main program does.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "account/server_message.h"

namespace {

// Records each text and icon shown, so a test can check that exactly one box appeared.
class RecordingPrompt : public IAccountPrompt {
 public:
  void ShowMessage(const std::u16string& text, UINT icon) override { shown.push_back({text, icon}); }
  std::vector<std::pair<std::u16string, UINT>> shown;
};

// A known code fills the pattern's %1 with that code's own text, shows it once with the error icon
// and returns TRUE. The codes 404 and 0 return FALSE and show nothing.
TEST(ServerResultMessage, KnownCodesShowABoxOthersNothing) {
  const char16_t kPattern[] = u"\u767b\u5f55\u5931\u8d25 - %1 \uff01";
  const struct {
    DWORD code;
    BOOL result;
    std::u16string text;
  } cases[] = {
      {0xFFFFFFFFu, TRUE, u"\u767b\u5f55\u5931\u8d25 - \u6ce8\u518c\u65b0\u7528\u6237\u51fa\u9519 \uff01"},
      {403, TRUE, u"\u767b\u5f55\u5931\u8d25 - \u9519\u8bef\u7684\u5bc6\u7801 \uff01"},
      {507, TRUE, u"\u767b\u5f55\u5931\u8d25 - \u540c\u6b65\u7535\u8111\u4e0d\u5f97\u5c11\u4e8e1\u53f0 \uff01"},
      {404, FALSE, u""},
      {0, FALSE, u""},
  };
  for (const auto& c : cases) {
    RecordingPrompt prompt;
    EXPECT_EQ(ShowServerResultMessage(&prompt, c.code, kPattern), c.result) << c.code;
    if (c.result) {
      ASSERT_EQ(prompt.shown.size(), 1u) << c.code;
      EXPECT_EQ(prompt.shown[0].first, c.text) << c.code;
      EXPECT_EQ(prompt.shown[0].second, UINT(ACCOUNT_PROMPT_ERROR)) << c.code;
    } else {
      EXPECT_TRUE(prompt.shown.empty()) << c.code;
    }
  }
}

}  // namespace

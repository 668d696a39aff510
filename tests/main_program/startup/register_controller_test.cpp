/*
 * Tests PostRegistration, which posts a NewUserPage to the fake web service and reports the
 * outcome through an IAccountPrompt. Each test queues a canned reply on m_server from StartupTest
 * and builds a page with Page. It then checks the returned flag (1 on success, 0 otherwise) and
 * the recorded prompt texts. Where it matters, it also checks the request the server received or
 * the account storage that success leaves behind.
 */
#include "main_program/startup/register_controller.h"

#include "tests/main_program/startup/startup_fixture.h"

namespace {

using namespace startup_test;
using testing_support::FakeHttpResponse;

// Fixes every field besides the three credentials, so ErrorShowsTheServersMessage can write out
// the expected form body in full; there the display name appears percent-encoded as its UTF-8
// bytes.
NewUserPage Page(std::u16string account, std::u16string password, std::u16string confirmation) {
  NewUserPage page;
  page.account = std::move(account);
  page.password = std::move(password);
  page.confirmation = std::move(confirmation);
  page.displayName = u"\u5f20\u4e09";
  page.computerName = u"PC-1";
  page.serial = u"SN-7";
  page.macs = u"00-1A-2B-3C-4D-5E";
  return page;
}

class RecordingAccountPrompt : public IAccountPrompt {
 public:
  void ShowMessage(const std::u16string& text, UINT icon) override {
    // Appends the icon kind so one string comparison tells an error box from an information box.
    shown.push_back(platform::Utf16ToUtf8(text) + (icon == ACCOUNT_PROMPT_ERROR ? " (error)" : " (information)"));
  }
  std::vector<std::string> shown;
};

using RegistrationTest = StartupTest;

TEST_F(RegistrationTest, ErrorShowsTheServersMessage) {
  m_server.Enqueue(FakeHttpResponse::WithStatus(200, Reply("error", "402")));
  RecordingAccountPrompt prompt;
  EXPECT_EQ(PostRegistration(Page(u"user@example.cn", u"secret1", u"secret1"), &prompt), 0);
  EXPECT_EQ(prompt.shown, std::vector<std::string>{"新用户注册失败 - 用户已经注册! (error)"});
  ASSERT_EQ(m_server.Requests().size(), 1u);
  EXPECT_EQ(m_server.Requests()[0].target, "/pc/register");
  // The body is URL-encoded in field order, with "@" sent as %40; the language field does not come
  // from the page.
  EXPECT_EQ(m_server.Requests()[0].body,
            "email=user%40example.cn&passwd=secret1&confirmPasswd=secret1&name=%E5%BC%A0%E4%B8%89&computerName=PC-1"
            "&macs=00-1A-2B-3C-4D-5E&sn=SN-7&language=zh_CN");
}

TEST_F(RegistrationTest, SuccessCreatesTheAccount) {
  // Called only for its side effect: the data folder must exist before a successful registration
  // creates the account storage.
  DataFolder();  // made by the login dialog that opens the sheet
  m_server.Enqueue(FakeHttpResponse::WithStatus(200, Reply("success")));
  RecordingAccountPrompt prompt;
  EXPECT_EQ(PostRegistration(Page(u"user@example.cn", u"secret1", u"secret1"), &prompt), 1);
  EXPECT_EQ(prompt.shown, std::vector<std::string>{"新用户已经成功注册! (information)"});
  EXPECT_EQ(Text(u"user@example.cn", 0x10002), u"secret1");
  EXPECT_EQ(Text(u"user@example.cn", 0x10008), u"SN-7");
}

TEST_F(RegistrationTest, OtherRepliesFailQuietly) {
  // Three bodies that must all return 0 with no message: a bare result document not built by
  // Reply, text that is not XML, and an unknown result type.
  const std::string replies[] = {"<result><resultType>success</resultType></result>", "not xml", Reply("other")};
  for (const auto& reply : replies) {
    m_server.Enqueue(FakeHttpResponse::WithStatus(200, reply));
    RecordingAccountPrompt prompt;
    EXPECT_EQ(PostRegistration(Page(u"user@example.cn", u"secret1", u"secret1"), &prompt), 0) << reply;
    EXPECT_TRUE(prompt.shown.empty());
  }
  // With the server stopped, the request itself fails, and that must also return 0 without showing
  // anything.
  m_server.Stop();
  RecordingAccountPrompt prompt;
  EXPECT_EQ(PostRegistration(Page(u"user@example.cn", u"secret1", u"secret1"), &prompt), 0);
  EXPECT_TRUE(prompt.shown.empty());
}

}  // namespace

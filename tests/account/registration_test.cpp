// The registration sheet's work over a recording host.
#include "account/registration.h"

#include "tests/account/support/account_fixture.h"

namespace {

using namespace account_test;

// Each test drives PostRegistration against the fixture's fake server and reads what the recording
// host was shown and asked to do.
class RegistrationTest : public AccountTest {
 protected:
  RecordingHost m_host;
};

TEST_F(RegistrationTest, SuccessCreatesTheAccountAndSaysSo) {
  DataFolder();  // made by the login dialog that opens the sheet
  m_server.Enqueue(FakeHttpResponse::WithStatus(200, Reply("success")));
  // 1 means the server answered with a success type and the account storage was created locally
  // from the page.
  EXPECT_EQ(PostRegistration(m_host, FilledNewUserPage()), 1);
  ASSERT_EQ(Requests(), 1u);
  const auto request = m_server.Requests()[0];
  EXPECT_EQ(request.target, "/pc/register");
  // The form fields go in a fixed order, URL-encoded as UTF-8, followed by the platform's language
  // code.
  EXPECT_EQ(request.body,
            "email=user%40example.cn&passwd=secret1&confirmPasswd=secret1&name=%E5%BC%A0%E4%B8%89&computerName=PC-1"
            "&macs=00-1A-2B-3C-4D-5E&sn=SN-7&language=zh_CN");
  EXPECT_EQ(m_host.shown, std::vector<std::string>{"新用户已经成功注册! (information)"});
  EXPECT_EQ(m_host.steps, std::vector<std::string>{"create"});  // no local access password
  EXPECT_EQ(Text(kAccount, 0x10002), u"secret1");
  EXPECT_EQ(Text(kAccount, 0x10008), u"SN-7");
  EXPECT_EQ(Text(kAccount, 0x20003), u"/receive");
}

// An error code of 402 returns 0 and shows the server's text for an existing user, without any
// local create step.
TEST_F(RegistrationTest, AnAlreadyRegisteredAccountShowsTheServersText) {
  m_server.Enqueue(FakeHttpResponse::WithStatus(200, Reply("error", "402")));
  EXPECT_EQ(PostRegistration(m_host, FilledNewUserPage()), 0);
  EXPECT_EQ(m_host.shown, std::vector<std::string>{"新用户注册失败 - 用户已经注册! (error)"});
  EXPECT_TRUE(m_host.steps.empty());
}

// None of these replies shows a message: an HTTP 500 even with a success body, a body that is not
// XML, XML missing either the error code or the result type, and an unknown result type.
TEST_F(RegistrationTest, NetworkFailuresAndOddRepliesShowNothing) {
  const struct {
    const char* name;
    FakeHttpResponse response;
  } cases[] = {
      {"server error", FakeHttpResponse::WithStatus(500, Reply("success"))},
      {"not XML", FakeHttpResponse::WithStatus(200, "hello")},
      {"no error code", FakeHttpResponse::WithStatus(200, "<result><resultType>success</resultType></result>")},
      {"no result type", FakeHttpResponse::WithStatus(200, "<result><errorCode>0</errorCode></result>")},
      {"other type", FakeHttpResponse::WithStatus(200, Reply("later"))},
  };
  for (const auto& c : cases) {
    m_server.Enqueue(c.response);
    EXPECT_EQ(PostRegistration(m_host, FilledNewUserPage()), 0) << c.name;
  }
  // With the server stopped no reply comes at all, and that is quiet too.
  m_server.Stop();
  EXPECT_EQ(PostRegistration(m_host, FilledNewUserPage()), 0);
  EXPECT_TRUE(m_host.shown.empty());
  EXPECT_TRUE(m_host.steps.empty());
}

}  // namespace

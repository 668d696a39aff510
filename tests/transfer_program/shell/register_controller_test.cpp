#include "transfer_program/shell/register_controller.h"

#include "tests/transfer_program/shell/account_fixture.h"

namespace {

using namespace pw_test;
using testing_support::FakeHttpResponse;

NewUserPage Page() {
  NewUserPage page;
  page.account = kAccount;
  page.password = u"secret1";
  page.confirmation = u"secret1";
  page.displayName = kMember;
  page.computerName = u"PC-1";
  page.serial = u"SN-7";
  page.macs = u"00-1A-2B-3C-4D-5E";
  return page;
}

using PwRegisterTest = PwAccountTest;

TEST_F(PwRegisterTest, SuccessCreatesTheAccountAndSaysSo) {
  m_state.SetAutoLoginChoice(0);
  m_server.Enqueue(FakeHttpResponse::WithStatus(200, Reply("success")));
  EXPECT_EQ(PostRegistration(m_state, Page(), &m_prompt), 1);
  ASSERT_EQ(Requests(), 1u);
  const auto request = m_server.Requests()[0];
  EXPECT_EQ(request.target, "/pc/register");
  EXPECT_EQ(request.body,
            "email=user%40example.cn&passwd=secret1&confirmPasswd=secret1&name=%E5%BC%A0%E4%B8%89&computerName=PC-1"
            "&macs=00-1A-2B-3C-4D-5E&sn=SN-7&language=zh_CN");
  EXPECT_EQ(m_prompt.shown,
            std::vector<std::string>{"\xE6\x96\xB0\xE7\x94\xA8\xE6\x88\xB7\xE5\xB7\xB2\xE7\xBB\x8F\xE6\x88\x90\xE5\x8A\x9F"
                                     "\xE6\xB3\xA8\xE5\x86\x8C! (information)"});
  EXPECT_EQ(Text(kAccount, 0x10002), u"secret1");
  EXPECT_EQ(Text(kAccount, 0x10008), u"SN-7");
  EXPECT_EQ(Text(kAccount, 0x20003), u"/receive");
  EXPECT_EQ(Text(kAccount, 0x10012), u"");  // no local access password
}

TEST_F(PwRegisterTest, AnAlreadyRegisteredAccountShowsTheServersText) {
  m_server.Enqueue(FakeHttpResponse::WithStatus(200, Reply("error", "402")));
  EXPECT_EQ(PostRegistration(m_state, Page(), &m_prompt), 0);
  EXPECT_EQ(m_prompt.shown,
            std::vector<std::string>{"\xE6\x96\xB0\xE7\x94\xA8\xE6\x88\xB7\xE6\xB3\xA8\xE5\x86\x8C\xE5\xA4\xB1\xE8\xB4\xA5 - "
                                     "\xE7\x94\xA8\xE6\x88\xB7\xE5\xB7\xB2\xE7\xBB\x8F\xE6\xB3\xA8\xE5\x86\x8C! (error)"});
}

TEST_F(PwRegisterTest, NetworkFailuresAndOddRepliesShowNothing) {
  const struct {
    const char* name;
    FakeHttpResponse response;
  } cases[] = {
      {"server error", FakeHttpResponse::WithStatus(500, Reply("success"))},
      {"not XML", FakeHttpResponse::WithStatus(200, "hello")},
      {"no error code", FakeHttpResponse::WithStatus(200, "<result><resultType>success</resultType></result>")},
      {"other type", FakeHttpResponse::WithStatus(200, Reply("later"))},
  };
  for (const auto& c : cases) {
    m_server.Enqueue(c.response);
    EXPECT_EQ(PostRegistration(m_state, Page(), &m_prompt), 0) << c.name;
  }
  m_server.Stop();
  EXPECT_EQ(PostRegistration(m_state, Page(), &m_prompt), 0);
  EXPECT_TRUE(m_prompt.shown.empty());
}

}  // namespace

// The file transfer program's new account from the registration sheet: in the program's
// receive folder, with its login flags. The registration itself is tested with the account
// layer (tests/account).
#include "account/registration.h"

#include "tests/transfer_program/shell/account_fixture.h"
#include "transfer_program/shell/parcelwing_account_host.h"

namespace {

using namespace pw_test;
using testing_support::FakeHttpResponse;

using PwRegisterTest = PwAccountTest;

TEST_F(PwRegisterTest, ARegisteredAccountReceivesIntoTheProgramsFolder) {
  m_state.SetAutoLoginChoice(1);
  m_server.Enqueue(FakeHttpResponse::WithStatus(200, Reply("success")));
  ParcelwingAccountHost host(m_state, m_prompt);
  EXPECT_EQ(PostRegistration(host, account_test::FilledNewUserPage()), 1);
  EXPECT_EQ(m_prompt.shown,
            std::vector<std::string>{"\xE6\x96\xB0\xE7\x94\xA8\xE6\x88\xB7\xE5\xB7\xB2\xE7\xBB\x8F\xE6\x88\x90\xE5\x8A\x9F"
                                     "\xE6\xB3\xA8\xE5\x86\x8C! (information)"});
  EXPECT_EQ(Text(kAccount, 0x20003), u"/receive");
  EXPECT_EQ(Text(kAccount, 0x10012), u"");  // no local access password
  // The default account, with the automatic login chosen, but not logged in: no one typed
  // its password into the login dialog yet.
  EXPECT_EQ(LoginFlags(kAccount), "1/0/1");
}

}  // namespace

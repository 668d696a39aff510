// The session's account seam over AppState: the signed-in name picks the user's own folder,
// which holds logsts.json; without a login there is no folder.
#include "transfer_program/messaging/app_state_account.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <string>
#include <vector>

#include "platform/fs/user_folders.h"
#include "tests/support/temp_root.h"

namespace {

class OneAdapter : public AdapterSource {
 public:
  bool ListAdapters(std::vector<platform::InterfaceAddresses>& adapters) override {
    adapters = {{"eth0", 2, false, {0x00, 0x1a, 0x2b, 0x3c, 0x4d, 0x5e}, {"192.168.1.7"}}};
    return true;
  }
};

TEST(AppStateMessagingAccount, TheSignedInNameNamesTheUserFolder) {
  testing_support::TempRoot root;
  AppState state;
  OneAdapter adapters;
  AppStateMessagingAccount account(state, adapters);

  std::string folder;
  EXPECT_EQ(account.UserDataFolder(&folder), E_INVALIDARG);

  state.SetLogin(u"a.b.c", u"secret");
  EXPECT_EQ(account.UserNameUtf8(), "a.b.c");
  EXPECT_EQ(account.PasswordUtf8(), "secret");
  EXPECT_EQ(account.DeviceId(), "00-1a-2b-3c-4d-5e");
  ASSERT_EQ(account.UserDataFolder(&folder), S_OK);
  EXPECT_EQ(folder, platform::UserHomeFolder() + "/.local/share/Parcelwing/a_b_c");
  EXPECT_TRUE(std::filesystem::is_directory(folder));

  state.ResetLogin();
  EXPECT_EQ(account.UserDataFolder(&folder), E_INVALIDARG);
}

}  // namespace

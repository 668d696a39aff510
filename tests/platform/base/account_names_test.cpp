// Names derived from an account name, for every length of account name the account forms
// take, in ASCII and in CJK: each named object, registry key and file is made, met again
// by its name through another handle (and, for named objects, from another process), and
// two accounts that differ only in their last character never share one.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <unistd.h>

#include <climits>
#include <string>
#include <vector>

#include "platform/base/convert.h"
#include "platform/base/last_error.h"
#include "platform/base/wstr.h"
#include "platform/fs/fit_name.h"
#include "platform/kobj/named_event.h"
#include "platform/kobj/named_mutex.h"
#include "platform/reg/registry.h"
#include "tests/support/child_process.h"
#include "tests/support/helper_protocol.h"
#include "tests/support/temp_root.h"

namespace {

using platform::NamedEvent;
using platform::NamedMutex;
using platform::RegistryKey;
using testing_support::Ask;

struct AccountCase {
  const char* what;
  std::u16string name;
};

std::vector<AccountCase> Accounts() {
  return {
      {"1 ASCII", u"a"},
      {"200 ASCII", std::u16string(189, u'a') + u"@example.cn"},
      {"256 ASCII", std::u16string(245, u'a') + u"@example.cn"},
      {"40 CJK", std::u16string(40, u'\u5c9a')},
      {"256 CJK", std::u16string(256, u'\u5c9a')},
  };
}

// The same account with its last character changed.
std::u16string Twin(std::u16string account) {
  account.back() = char16_t(account.back() + 1);
  return account;
}

// The named objects of an account, as the storage, the service and the dispatcher name
// them; the event with the longest event name.
std::u16string StorageMutex(const std::u16string& account) { return u"Global\\ServiceStorage-Vantyx-" + account; }
std::u16string RunningMutex(const std::u16string& account) {
  return u"Global\\ServiceStorageAccount-Running-" + account;
}
std::u16string AccountEvent(const std::u16string& account) {
  return u"Global\\EventDistacher-" + account + u"-ServiceStorageEventPasswordChangeNotification";
}
// The account's profile section in the current user's hive, as the service looks for it.
std::u16string LoginKey(const std::u16string& account) {
  return u"Software\\Vantyx\\\u5c9a\u5c7f\u574a\\Login\\" + account;
}

std::u16string UpperAscii(std::u16string text) {
  for (char16_t& c : text) c = platform::FoldUpper(c);
  return text;
}

std::u16string StringValue(const RegistryKey& key, const WCHAR* name) {
  DWORD type = 0;
  DWORD size = 0;
  if (key.QueryValue(name, &type, nullptr, &size) != 0 || type != platform::REG_SZ) return u"<none>";
  std::u16string text(size / 2, u'\0');
  if (key.QueryValue(name, &type, reinterpret_cast<BYTE*>(text.data()), &size) != 0) return u"<failed>";
  if (!text.empty() && text.back() == u'\0') text.pop_back();
  return text;
}

class AccountNamesTest : public ::testing::Test {
 protected:
  testing_support::TempRoot m_root;
};

TEST_F(AccountNamesTest, MutexesOfEveryAccountName) {
  testing_support::ChildProcess child = testing_support::StartReadyHelper("kobj_helper");
  for (const AccountCase& a : Accounts()) {
    for (auto nameOf : {StorageMutex, RunningMutex}) {
      const std::u16string name = nameOf(a.name);
      SCOPED_TRACE(std::string(a.what) + " " + platform::Utf16ToUtf8(name.substr(0, 40)));
      auto mutex = NamedMutex::OpenOrCreate(name);
      ASSERT_TRUE(mutex) << platform::GetLastError();
      EXPECT_EQ(platform::GetLastError(), platform::ERROR_SUCCESS);
      // The twin's mutex is not this one.
      EXPECT_FALSE(NamedMutex::OpenExisting(nameOf(Twin(a.name))));
      auto twin = NamedMutex::OpenOrCreate(nameOf(Twin(a.name)));
      ASSERT_TRUE(twin);
      EXPECT_EQ(platform::GetLastError(), platform::ERROR_SUCCESS);
      EXPECT_TRUE(NamedMutex::OpenExisting(name));
      EXPECT_EQ(Ask(child, "mutex " + platform::Utf16ToUtf8(name)), "opened");
      EXPECT_EQ(Ask(child, "close"), "closed");
    }
  }
}

TEST_F(AccountNamesTest, EventsOfEveryAccountName) {
  testing_support::ChildProcess child = testing_support::StartReadyHelper("kobj_helper");
  for (const AccountCase& a : Accounts()) {
    SCOPED_TRACE(a.what);
    const std::u16string name = AccountEvent(a.name);
    auto event = NamedEvent::OpenOrCreate(name);
    ASSERT_TRUE(event) << platform::GetLastError();
    EXPECT_EQ(platform::GetLastError(), platform::ERROR_SUCCESS);
    EXPECT_FALSE(NamedEvent::OpenExisting(AccountEvent(Twin(a.name))));
    auto twin = NamedEvent::OpenOrCreate(AccountEvent(Twin(a.name)));
    ASSERT_TRUE(twin);
    EXPECT_EQ(platform::GetLastError(), platform::ERROR_SUCCESS);
    auto again = NamedEvent::OpenExisting(name);
    ASSERT_TRUE(again);
    EXPECT_EQ(Ask(child, "event " + platform::Utf16ToUtf8(name)), "opened");
    // A raise in the other process reaches both handles here, and not the twin.
    EXPECT_EQ(Ask(child, "set"), "done");
    EXPECT_EQ(event->Wait(0), platform::WAIT_OBJECT_0);
    EXPECT_EQ(again->Wait(0), platform::WAIT_OBJECT_0);
    EXPECT_EQ(twin->Wait(0), platform::WAIT_TIMEOUT);
    EXPECT_EQ(Ask(child, "close"), "closed");
  }
}

TEST_F(AccountNamesTest, RegistryKeysOfEveryAccountName) {
  for (const AccountCase& a : Accounts()) {
    SCOPED_TRACE(a.what);
    for (const std::u16string& account : {a.name, Twin(a.name)}) {
      RegistryKey key;
      DWORD disposition = 0;
      ASSERT_EQ(RegistryKey::CurrentUser().Create(LoginKey(account).c_str(), platform::KEY_ALL_ACCESS, &key,
                                                  &disposition),
                0);
      EXPECT_EQ(disposition, platform::REG_CREATED_NEW_KEY);
      EXPECT_EQ(key.SetString(u"PasswordCached", account.c_str()), 0);
    }
    for (const std::u16string& account : {a.name, Twin(a.name)}) {
      RegistryKey again;
      ASSERT_EQ(RegistryKey::CurrentUser().Open(LoginKey(account).c_str(), platform::KEY_READ, &again), 0);
      EXPECT_EQ(StringValue(again, u"PasswordCached"), account);
      // The service's way: through the user's hive below HKEY_USERS.
      RegistryKey users;
      const std::u16string hive = platform::Utf8ToUtf16(platform::CurrentRegistryUser());
      ASSERT_EQ(RegistryKey::Users().Open((hive + u"\\" + LoginKey(account)).c_str(), platform::KEY_READ, &users),
                0);
      EXPECT_EQ(StringValue(users, u"PasswordCached"), account);
      // The user whose hive holds the key owns the account (a user the passwd database knows).
      if (platform::CurrentRegistryUser() != "uid" + std::to_string(geteuid())) {
        std::vector<uint32_t> holders;
        EXPECT_EQ(platform::FindKeyHolders(LoginKey(account).c_str(), &holders), 0);
        EXPECT_EQ(holders, std::vector<uint32_t>{uint32_t(geteuid())});
      }
    }
    // Key names compare without regard to A-Z case, long ones too.
    RegistryKey upper;
    EXPECT_EQ(RegistryKey::CurrentUser().Open(UpperAscii(LoginKey(a.name)).c_str(), platform::KEY_READ,
                                              &upper),
              0);
    EXPECT_EQ(StringValue(upper, u"PasswordCached"), a.name);
  }
  // Every account has a key of its own below "Login".
  RegistryKey login;
  ASSERT_EQ(RegistryKey::CurrentUser().Open(LoginKey(u"").c_str(), platform::KEY_READ, &login), 0);
  std::u16string name;
  EXPECT_EQ(login.EnumKey(DWORD(2 * Accounts().size() - 1), &name), 0);
  EXPECT_EQ(login.EnumKey(DWORD(2 * Accounts().size()), &name), platform::ERROR_NO_MORE_ITEMS);
}

TEST_F(AccountNamesTest, FileNamesOfEveryAccountName) {
  const std::string folder = m_root.Path();
  for (const AccountCase& a : Accounts()) {
    SCOPED_TRACE(a.what);
    for (const std::u16string& account : {a.name, Twin(a.name)}) {
      const std::string name = platform::FitUtf8Name(platform::Utf16ToUtf8(account), NAME_MAX);
      const std::string path = folder + "/" + name;
      const int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0600);
      ASSERT_GE(fd, 0) << name.size();
      const std::string text = platform::Utf16ToUtf8(account);
      EXPECT_EQ(::write(fd, text.data(), text.size()), ssize_t(text.size()));
      ::close(fd);
    }
    for (const std::u16string& account : {a.name, Twin(a.name)}) {
      const std::string path = folder + "/" + platform::FitUtf8Name(platform::Utf16ToUtf8(account), NAME_MAX);
      const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
      ASSERT_GE(fd, 0);
      std::string text(2048, '\0');
      const ssize_t got = ::read(fd, text.data(), text.size());
      ::close(fd);
      EXPECT_EQ(text.substr(0, got > 0 ? size_t(got) : 0), platform::Utf16ToUtf8(account));
    }
  }
}

}  // namespace

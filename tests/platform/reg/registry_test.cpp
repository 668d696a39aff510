/*
 * Exercises the registry of platform/reg, whose keys live in per-user hive files reached through
 * CurrentUser or the Users root, against the temporary root each test gets from the fixture. Each
 * test drives the public RegistryKey calls and then checks the hive files directly with stat,
 * lstat and std::filesystem. The tests cover case-blind names, which keys may be deleted,
 * enumeration order, owner-only writes by rename, refusal of damaged hives and the bounded wait of
 * root on a held hive lock.
 */
#include "platform/reg/registry.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <string>

#include "platform/base/last_error.h"
#include "platform/sync/root_wait.h"
#include "platform/fs/roots.h"
#include "tests/support/file_contents.h"
#include "tests/support/temp_root.h"

namespace {

using platform::RegistryKey;

std::u16string StringValue(const RegistryKey& key, const WCHAR* name) {
  DWORD type = 0;
  DWORD size = 0;
  if (key.QueryValue(name, &type, nullptr, &size) != 0 || type != platform::REG_SZ) return u"<none>";
  std::u16string text(size / 2, u'\0');
  if (key.QueryValue(name, &type, reinterpret_cast<BYTE*>(text.data()), &size) != 0) return u"<failed>";
  if (!text.empty() && text.back() == u'\0') text.pop_back();
  return text;
}

// Each test gets a new fixture and so its own TempRoot, starting with no hive.
class RegistryTest : public ::testing::Test {
 protected:
  std::string HivePath() const { return platform::RegistryHivePath(platform::CurrentRegistryUser()); }
  // A failed Create is a non-fatal expectation; the key is returned as Create left it, so later
  // calls in the test report their own failures.
  RegistryKey CreateKey(const WCHAR* path) {
    RegistryKey key;
    EXPECT_EQ(RegistryKey::CurrentUser().Create(path, platform::KEY_ALL_ACCESS, &key), 0);
    return key;
  }

  testing_support::TempRoot m_root;
};

// Neither Open nor EnumKey on either root may create the var folder. With no hives, Users
// enumerates nothing, while CurrentUser itself reports ERROR_FILE_NOT_FOUND.
TEST_F(RegistryTest, OpeningCreatesNothing) {
  RegistryKey key;
  EXPECT_EQ(RegistryKey::CurrentUser().Open(u"Software\\Vantyx", platform::KEY_READ, &key),
            LONG(platform::ERROR_FILE_NOT_FOUND));
  EXPECT_FALSE(key.IsOpen());
  EXPECT_FALSE(std::filesystem::exists(m_root / "var"));
  std::u16string name;
  EXPECT_EQ(RegistryKey::Users().EnumKey(0, &name), platform::ERROR_NO_MORE_ITEMS);
  EXPECT_EQ(RegistryKey::CurrentUser().EnumKey(0, &name), LONG(platform::ERROR_FILE_NOT_FOUND));
  EXPECT_FALSE(std::filesystem::exists(m_root / "var"));
}

TEST_F(RegistryTest, ValuesAndNamesWithoutRegardToCase) {
  DWORD disposition = 0;
  RegistryKey key;
  ASSERT_EQ(RegistryKey::CurrentUser().Create(u"Software\\Vantyx\\Login", platform::KEY_ALL_ACCESS, &key, &disposition),
            0);
  EXPECT_EQ(disposition, platform::REG_CREATED_NEW_KEY);
  EXPECT_EQ(key.SetString(u"IsPassWordChange", u"N"), 0);
  EXPECT_EQ(key.SetDWord(u"Count", 0x12345678), 0);

  RegistryKey again;
  // The key path and both value names are written in other cases than at creation and must still
  // match.
  ASSERT_EQ(RegistryKey::CurrentUser().Open(u"SOFTWARE\\vantyx\\LOGIN", platform::KEY_READ, &again), 0);
  EXPECT_EQ(StringValue(again, u"ispasswordchange"), u"N");
  DWORD type = 0, value = 0, size = sizeof(value);
  EXPECT_EQ(again.QueryValue(u"COUNT", &type, reinterpret_cast<BYTE*>(&value), &size), 0);
  EXPECT_EQ(type, platform::REG_DWORD);
  EXPECT_EQ(value, 0x12345678u);
  // Too small a buffer gives the size needed.
  BYTE small[2];
  size = sizeof(small);
  EXPECT_EQ(again.QueryValue(u"IsPassWordChange", &type, small, &size), platform::ERROR_MORE_DATA);
  // "N" and its terminator are two UTF-16 units, 4 bytes, which do not fit in the 2-byte buffer,
  // so the needed size is written back along with ERROR_MORE_DATA.
  EXPECT_EQ(size, 4u);
  // A key opened for reading refuses changes.
  EXPECT_EQ(again.SetString(u"x", u"y"), LONG(platform::ERROR_ACCESS_DENIED));

  // Creating an existing path in other case opens it and says so through the disposition.
  ASSERT_EQ(RegistryKey::CurrentUser().Create(u"software\\VANTYX", platform::KEY_ALL_ACCESS, &key, &disposition), 0);
  EXPECT_EQ(disposition, platform::REG_OPENED_EXISTING_KEY);
}

// DeleteKey refuses a key that still has sub-keys, accepts a two-level relative path in any case,
// and a handle still open on the deleted key then fails writes with ERROR_KEY_DELETED.
TEST_F(RegistryTest, DeletesValuesAndOnlyKeysWithoutSubKeys) {
  RegistryKey login = CreateKey(u"Software\\Vantyx\\Login\\a@example.com");
  EXPECT_EQ(login.SetString(u"PasswordCached", u"x"), 0);
  EXPECT_EQ(login.DeleteValue(u"passwordcached"), 0);
  EXPECT_EQ(StringValue(login, u"PasswordCached"), u"<none>");
  EXPECT_EQ(login.DeleteValue(u"PasswordCached"), LONG(platform::ERROR_FILE_NOT_FOUND));

  RegistryKey vantyx = CreateKey(u"Software\\Vantyx");
  EXPECT_EQ(vantyx.DeleteKey(u"Login"), platform::ERROR_KEY_HAS_CHILDREN);
  EXPECT_EQ(vantyx.DeleteKey(u"LOGIN\\A@EXAMPLE.COM"), 0);
  EXPECT_EQ(login.SetString(u"x", u"y"), platform::ERROR_KEY_DELETED);
  EXPECT_EQ(vantyx.DeleteKey(u"Login"), 0);
  EXPECT_EQ(vantyx.DeleteKey(u"Login"), LONG(platform::ERROR_FILE_NOT_FOUND));
  std::u16string name;
  EXPECT_EQ(vantyx.EnumKey(0, &name), platform::ERROR_NO_MORE_ITEMS);
}

TEST_F(RegistryTest, EnumeratesSubKeysAndEveryUserHive) {
  RegistryKey software = CreateKey(u"Software");
  CreateKey(u"Software\\Beta");
  CreateKey(u"Software\\Alpha");
  std::u16string name;
  // Beta was created before Alpha and comes first: sub-keys enumerate in creation order, not by
  // name.
  ASSERT_EQ(software.EnumKey(0, &name), 0);
  EXPECT_EQ(name, u"Beta");
  ASSERT_EQ(software.EnumKey(1, &name), 0);
  EXPECT_EQ(name, u"Alpha");
  EXPECT_EQ(software.EnumKey(2, &name), platform::ERROR_NO_MORE_ITEMS);

  // A second user's hive: a copy of this one under another name.
  std::filesystem::copy_file(HivePath(), platform::RegistryHivePath("zz-other"));
  RegistryKey users = RegistryKey::Users();
  std::vector<std::u16string> hives;
  // Enumeration stops at the first nonzero result; the current user's hive and the copy make two
  // entries.
  for (DWORD i = 0; users.EnumKey(i, &name) == 0; ++i) hives.push_back(name);
  ASSERT_EQ(hives.size(), 2u);
  EXPECT_EQ(hives[1], u"zz-other");
  RegistryKey other;
  ASSERT_EQ(users.Open(u"zz-other\\Software\\Alpha", platform::KEY_ALL_ACCESS, &other), 0);
  RegistryKey created;
  // A key created through Users lands in the copied hive only, seen through the already open
  // handle on Alpha.
  EXPECT_EQ(users.Create(u"zz-other\\Software\\Alpha\\New", platform::KEY_ALL_ACCESS, &created), 0);
  EXPECT_EQ(other.EnumKey(0, &name), 0);
  EXPECT_EQ(name, u"New");
  // The current user's hive is untouched; no hive is made through HKEY_USERS.
  RegistryKey missing;
  EXPECT_EQ(RegistryKey::CurrentUser().Open(u"Software\\Alpha\\New", platform::KEY_READ, &missing),
            LONG(platform::ERROR_FILE_NOT_FOUND));
  // Create through Users does not make a hive for a name that has none.
  EXPECT_EQ(users.Create(u"nobody-here\\Software", platform::KEY_ALL_ACCESS, &created),
            LONG(platform::ERROR_FILE_NOT_FOUND));
  EXPECT_FALSE(std::filesystem::exists(platform::RegistryHivePath("nobody-here")));
}

TEST_F(RegistryTest, HiveIsWrittenAtomicallyOwnerOnlyAndNotThroughLinks) {
  RegistryKey key = CreateKey(u"Software");
  EXPECT_EQ(key.SetString(u"v", u"1"), 0);
  struct stat before;
  ASSERT_EQ(stat(HivePath().c_str(), &before), 0);
  EXPECT_EQ(before.st_mode & 0777, 0600u);
  EXPECT_EQ(key.SetString(u"v", u"2"), 0);
  struct stat after;
  ASSERT_EQ(stat(HivePath().c_str(), &after), 0);
  // The second write gives a new inode, so the hive is replaced by rename rather than rewritten in
  // place; its mode stays 0600.
  EXPECT_NE(after.st_ino, before.st_ino);  // a new file renamed into place
  EXPECT_EQ(after.st_mode & 0777, 0600u);
  // No temporary file is left beside the hive.
  for (const auto& entry : std::filesystem::directory_iterator(platform::RegistryFolder())) {
    EXPECT_TRUE(entry.path() == HivePath() || entry.path() == HivePath() + ".lock") << entry.path();
  }

  // A link at the hive's name is no hive of the user's: not read, and a write puts a new
  // hive in its place without following it.
  const std::string target = m_root / "elsewhere.hive";
  // The real hive moves aside and a symlink takes its name; the target's bytes are kept to show at
  // the end that the write did not go through the link.
  std::filesystem::rename(HivePath(), target);
  const std::string kept = testing_support::GetFile(target);
  ASSERT_EQ(symlink(target.c_str(), HivePath().c_str()), 0);
  RegistryKey linked;
  EXPECT_EQ(RegistryKey::CurrentUser().Open(u"Software", platform::KEY_READ, &linked),
            LONG(platform::ERROR_FILE_NOT_FOUND));
  RegistryKey made = CreateKey(u"Software\\Other");
  EXPECT_EQ(made.SetString(u"v", u"3"), 0);
  struct stat now;
  // lstat, not stat, so the check sees the entry at the hive's name itself: it must now be a
  // regular file.
  ASSERT_EQ(lstat(HivePath().c_str(), &now), 0);
  EXPECT_TRUE(S_ISREG(now.st_mode));
  EXPECT_EQ(testing_support::GetFile(target), kept);
}

// Needs root: the copied hive belongs to uid and gid 4321, and a write by root through Users must
// leave that owner and mode 0600 on the replaced file.
TEST_F(RegistryTest, TheServiceWritingAUsersHiveKeepsItsOwner) {
  if (geteuid() != 0) GTEST_SKIP() << "needs root to hand a hive to another user";
  CreateKey(u"Software\\Vantyx");
  const std::string other = platform::RegistryHivePath("someone");
  std::filesystem::copy_file(HivePath(), other);
  ASSERT_EQ(chown(other.c_str(), 4321, 4321), 0);
  RegistryKey key;
  ASSERT_EQ(RegistryKey::Users().Open(u"someone\\Software\\Vantyx", platform::KEY_ALL_ACCESS, &key), 0);
  EXPECT_EQ(key.SetString(u"IsPassWordChange", u"N"), 0);
  struct stat st;
  ASSERT_EQ(stat(other.c_str(), &st), 0);
  EXPECT_EQ(st.st_uid, 4321u);
  EXPECT_EQ(st.st_gid, 4321u);
  EXPECT_EQ(st.st_mode & 0777, 0600u);
  EXPECT_EQ(StringValue(key, u"IsPassWordChange"), u"N");
}

TEST_F(RegistryTest, DamagedHivesAreRefused) {
  CreateKey(u"Software\\Vantyx");
  const std::string good = testing_support::GetFile(HivePath());
  // More than 20 bytes keeps the edits at offsets 10 and 13 and the substr calls inside the file.
  ASSERT_GT(good.size(), 20u);
  struct Case {
    const char* what;
    std::string bytes;
  };
  std::string hugeCount = good;
  hugeCount[8 + 2] = '\xFF';  // the root's value count
  hugeCount[8 + 5] = '\x7F';
  const Case cases[] = {
      {"empty", ""},
      {"bad magic", "XXHIVE1" + good.substr(7)},
      {"truncated", good.substr(0, good.size() - 3)},
      {"trailing bytes", good + "x"},
      {"count beyond the file", hugeCount},
  };
  // Each case overwrites the hive with its bytes; Open must answer ERROR_BADDB instead of reading
  // any part of it.
  for (const Case& c : cases) {
    testing_support::PutFile(HivePath(), c.bytes);
    RegistryKey key;
    EXPECT_EQ(RegistryKey::CurrentUser().Open(u"Software", platform::KEY_READ, &key), platform::ERROR_BADDB) << c.what;
  }
}

}  // namespace

namespace {

// A user holds its own hive's lock for as long as it likes: root's service and commands
// give up their write after their bound instead of waiting for ever; a user's program
// waits as before.
TEST_F(RegistryTest, RootsWriteGivesUpOnAHiveLockItsUserHolds) {
  if (::geteuid() != 0) GTEST_SKIP() << "needs root: only root's waits are bounded";
  RegistryKey key = CreateKey(u"Software\\Vantyx\\Login");
  ASSERT_EQ(key.SetString(u"before", u"1"), 0);
  // The exclusive flock is taken without blocking on the hive's lock file, held the way the hive's
  // user would hold it.
  const int held = ::open((HivePath() + ".lock").c_str(), O_RDONLY | O_CLOEXEC);
  ASSERT_GE(held, 0);
  ASSERT_EQ(::flock(held, LOCK_EX | LOCK_NB), 0);
  // The bound rides on kRootCommandVariable in the environment; the test clears it right after the
  // timed write so the later writes wait as usual.
  platform::BoundThisRootCommandsWaits();
  const auto start = std::chrono::steady_clock::now();
  EXPECT_NE(key.SetString(u"during", u"2"), 0);
  const auto waited = std::chrono::steady_clock::now() - start;
  ::unsetenv(platform::kRootCommandVariable);
  // The failed write must have waited at least 9 seconds and given up before 20.
  EXPECT_GE(waited, std::chrono::seconds(9));
  EXPECT_LT(waited, std::chrono::seconds(20));
  ::close(held);
  // Once the lock is released writes succeed; "before" survived and "during" never reached the
  // hive.
  EXPECT_EQ(key.SetString(u"after", u"3"), 0);
  EXPECT_EQ(StringValue(key, u"before"), u"1");
  EXPECT_EQ(StringValue(key, u"during"), u"<none>");
}

}  // namespace

/*
 * Checks AppState's login record, its wiping of text buffers, and the values other threads read. A
 * login holds a wide user name and password plus UTF-8 copies of both; ResetLogin drops all four,
 * while SetLoginUserName sets only the wide name. WipeText must zero the characters in their own
 * buffer before emptying the string. The last test runs readers against a writer to show that each
 * copy Login() returns is one whole snapshot.
 */
#include "transfer_program/shell/app_state.h"

#include <gtest/gtest.h>

#include <atomic>
#include <string>
#include <thread>
#include <vector>

#include "tests/support/thread_sync.h"

namespace {

TEST(AppState, LoginKeepsBothFormsAndResetDropsThem) {
  AppState state;
  EXPECT_FALSE(state.LoginUserName());
  EXPECT_EQ(state.IsLoggedIn(), 0);
  // Both texts carry non-ASCII characters, so the UTF-8 forms below are real conversions: a
  // three-byte sequence in the name and a two-byte one in the password.
  state.SetLogin(u"\u5f20@example.cn", u"p\u00e9w");
  EXPECT_EQ(state.LoginUserName().value_or(u"(none)"), u"\u5f20@example.cn");
  EXPECT_EQ(state.LoginPassword().value_or(u"(none)"), u"p\u00e9w");
  EXPECT_EQ(state.LoginUserNameUtf8(), "\xE5\xBC\xA0@example.cn");
  EXPECT_EQ(state.LoginPasswordUtf8(), "p\xC3\xA9w");

  state.ResetLogin();
  EXPECT_FALSE(state.LoginUserName());
  EXPECT_FALSE(state.LoginPassword());
  EXPECT_EQ(state.LoginUserNameUtf8(), "");
  EXPECT_EQ(state.LoginPasswordUtf8(), "");

  // Offline: only the wide name is set.
  state.SetLoginUserName(u"\u672a\u767b\u9646");
  // The UTF-8 name stays empty here because only SetLogin fills the UTF-8 forms.
  const AppLogin login = state.Login();
  EXPECT_EQ(login.userName.value_or(u"(none)"), u"\u672a\u767b\u9646");
  EXPECT_FALSE(login.password);
  EXPECT_EQ(login.userNameUtf8, "");
}

TEST(AppState, WipeZeroesTheBufferItKeeps) {
  // Long enough to live outside the string objects; a cleared string keeps its buffer.
  std::u16string wide(40, u'S');
  std::string narrow(40, 'S');
  // The pointers are taken before wiping so the same memory can be read afterwards; the ASSERTs
  // stop the test if the buffer moved, since the old pointer would then be invalid.
  const char16_t* wideBuffer = wide.data();
  const char* narrowBuffer = narrow.data();
  WipeText(wide);
  WipeText(narrow);
  EXPECT_TRUE(wide.empty());
  EXPECT_TRUE(narrow.empty());
  ASSERT_EQ(wide.data(), wideBuffer);
  ASSERT_EQ(narrow.data(), narrowBuffer);
  // All 40 characters must be zero, not only the first, so the wipe covered the whole length
  // before clearing.
  EXPECT_EQ(std::u16string(wideBuffer, 40), std::u16string(40, u'\0'));
  EXPECT_EQ(std::string(narrowBuffer, 40), std::string(40, '\0'));
}

TEST(AppState, ValuesOtherThreadsRead) {
  AppState state;
  state.SetComputerDisplayName(u"PC-\u4e00");
  state.SetReceiveFolder(u"/srv/in");
  state.SetLoggedIn(1);
  state.SetAutoLoginChoice(1);
  EXPECT_EQ(state.ComputerDisplayName(), u"PC-\u4e00");
  EXPECT_EQ(state.ReceiveFolder(), u"/srv/in");
  EXPECT_EQ(state.IsLoggedIn(), 1);
  EXPECT_EQ(state.AutoLoginChoice(), 1u);
}

// Four readers while a fifth thread logs in and out: every login a reader copies is whole,
// never a mix of two (the sanitisers watch the memory).
TEST(AppState, ReadersSeeWholeLogins) {
  AppState state;
  std::atomic<bool> stop{false};
  std::atomic<int> bad{0};
  std::atomic<int> reads{0};
  std::vector<std::thread> readers;
  for (int i = 0; i < 4; ++i) {
    readers.emplace_back([&] {
      while (!stop.load()) {
        // The flag is set apart from the names; the four texts change together.
        const AppLogin login = state.Login();
        // A reader may see a login either wholly absent or wholly set; any other mix of the four
        // texts counts as bad.
        const bool none =
            !login.userName && !login.password && login.userNameUtf8.empty() && login.passwordUtf8.empty();
        const bool in = login.userName == u"reader@example.cn" && login.password == std::u16string(64, u'x') &&
                        login.userNameUtf8 == "reader@example.cn" && login.passwordUtf8 == std::string(64, 'x');
        if (!none && !in) bad.fetch_add(1);
        (void)state.LoginUserNameUtf8();
        (void)state.ComputerDisplayName();
        reads.fetch_add(1);
      }
    });
  }
  // 2000 rounds of set then reset; the logged-in flag and the display name change in between, so
  // readers also race on those values.
  std::thread writer([&] {
    for (int i = 0; i < 2000; ++i) {
      state.SetLogin(u"reader@example.cn", std::u16string(64, u'x'));
      state.SetLoggedIn(1);
      state.SetComputerDisplayName(i % 2 ? u"PC-A" : u"PC-B");
      state.ResetLogin();
      state.SetLoggedIn(0);
    }
  });
  writer.join();
  // Waiting for 400 reads makes sure the readers really ran, since the writer may finish before
  // any reader has started its loop.
  EXPECT_TRUE(testing_support::Eventually([&] { return reads.load() >= 400; }));
  stop.store(true);
  for (std::thread& t : readers) t.join();
  EXPECT_EQ(bad.load(), 0);
}

}  // namespace

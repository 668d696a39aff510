/*
 * Checks ValidateNewUser against a table of account, password and confirmation triples, each built
 * by a helper into a page whose other fields are filled with fixed values, and then checks that
 * those other fields never change the result. The table's passing rows expect 0; account
 * rejections expect 1, a password outside 6 to 16 characters expects 6, and a confirmation that
 * differs expects 4. Length is checked before the match, so "12345" against "54321" gives 6, not
 * 4.
 */
#include "account/new_user.h"

#include <gtest/gtest.h>

namespace {

// Fills the display name, computer name, serial and MAC list with plausible values, so only the
// three arguments decide the outcome of each row.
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

TEST(ValidateNewUser, Table) {
  // Account rows: exactly 11 ASCII digits pass and 10 or 12 fail. A leading blank in front of 11
  // digits fails, yet blanks between the digits pass. Any ASCII letter passes, even among CJK,
  // while CJK alone, punctuation, blanks and full-width digits fail.
  const struct {
    const char* name;
    const char16_t* account;
    const char16_t* password;
    const char16_t* confirmation;
    int result;
  } cases[] = {
      {"11 digits", u"13800138000", u"secret", u"secret", 0},
      {"10 digits", u"1380013800", u"secret", u"secret", 1},
      {"12 digits", u"138001380001", u"secret", u"secret", 1},
      {"blank and 11 digits", u" 13800138000", u"secret", u"secret", 1},
      {"blank and 10 digits", u" 1380013800", u"secret", u"secret", 1},
      {"blank inside digits", u"138 0013 8000", u"secret", u"secret", 0},
      {"three letters", u"abc", u"secret", u"secret", 0},
      {"one letter among CJK", u"\u5f20a\u4e09", u"secret", u"secret", 0},
      {"e-mail", u"user@example.cn", u"secret", u"secret", 0},
      {"punctuation only", u"!!!", u"secret", u"secret", 1},
      {"blanks only", u"   ", u"secret", u"secret", 1},
      {"empty", u"", u"secret", u"secret", 1},
      {"CJK only", u"\u5f20\u4e09", u"secret", u"secret", 1},
      {"full-width digits", u"\uff11\uff12\uff13", u"secret", u"secret", 1},
      {"password 5", u"abc", u"12345", u"12345", 6},
      {"password 6", u"abc", u"123456", u"123456", 0},
      {"password 16", u"abc", u"1234567890123456", u"1234567890123456", 0},
      {"password 17", u"abc", u"12345678901234567", u"12345678901234567", 6},
      {"mismatch", u"abc", u"secret", u"Secret", 4},
      {"length before mismatch", u"abc", u"12345", u"54321", 6},
  };
  // The row name is streamed into the failure message so a broken row can be told apart.
  for (const auto& c : cases) EXPECT_EQ(ValidateNewUser(Page(c.account, c.password, c.confirmation)), c.result) << c.name;
}

// The display names and the serial are never checked.
TEST(ValidateNewUser, OnlyAccountAndPasswordCount) {
  NewUserPage page = Page(u"abc", u"secret", u"secret");
  page.displayName.clear();
  page.computerName.clear();
  // A lone ideographic space as the serial, which would be a blank or bad value if the serial were
  // checked.
  page.serial = u"\u3000";
  EXPECT_EQ(ValidateNewUser(page), NEW_USER_VALID);
}

}  // namespace

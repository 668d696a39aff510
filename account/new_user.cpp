/*
 * Fills and checks the registration page. FillNewUserPage takes the user's name from the password
 * database, then the computer name from the host name, then the MAC list, and stops at the first
 * empty result. ValidateNewUser tests the account, then the password's length, then the
 * confirmation, and returns the code of the first test that fails.
 */
#include "account/new_user.h"

#include <pwd.h>
#include <unistd.h>

#include <vector>

#include "common/net/mac_addresses.h"
#include "common/settings/out_text.h"
#include "platform/base/convert.h"

namespace {

// The host name's first label is cut to this length.
constexpr size_t kComputerNameMax = 15;
constexpr size_t kPhoneLength = 11;
constexpr size_t kPasswordMin = 6;
constexpr size_t kPasswordMax = 16;

bool IsAsciiAlnum(char16_t c) {
  return (c >= u'a' && c <= u'z') || (c >= u'A' && c <= u'Z') || (c >= u'0' && c <= u'9');
}

// The account expression "({[a-zA-Z0-9]|[^\?]@[a-zA-Z0-9]+[.][a-zA-Z0-9]+[.]?[a-zA-Z0-9]+})"
// matches anywhere in the text, and its first alternative is one ASCII letter or digit;
// the second needs such characters too. So it matches exactly the texts that hold one.
bool MatchesAccountExpression(const std::u16string& text) {
  for (char16_t c : text)
    if (IsAsciiAlnum(c)) return true;
  return false;
}

}  // namespace

void FillNewUserPage(NewUserPage* page) {
  page->displayName = GetUserNameText();
  if (page->displayName.empty()) return;
  page->computerName = GetComputerNameText();
  if (page->computerName.empty()) return;
  OutText macs;
  if (SUCCEEDED(GetMacAddresses(&macs.pszText)) && macs.pszText) page->macs = macs.pszText;
}

int ValidateNewUser(const NewUserPage& page) {
  const std::u16string& account = page.account;
  size_t i = 0;
  while (i < account.size() && account[i] == u' ') ++i;
  size_t digits = i;
  while (digits < account.size() && account[digits] >= u'0' && account[digits] <= u'9') ++digits;
  // A non-blank followed only by digits is a phone number: both the text without blanks and the
  // raw text must be 11 characters, so " 1234567890" fails (10 without blanks) and "12345678901"
  // passes.
  if (i < account.size() && digits == account.size()) {
    std::u16string compact;
    for (char16_t c : account)
      if (c != u' ') compact += c;
    if (compact.size() != kPhoneLength || account.size() != kPhoneLength) return NEW_USER_BAD_ACCOUNT;
  } else if (!MatchesAccountExpression(account)) {
    return NEW_USER_BAD_ACCOUNT;
  }
  // Lengths are counted in UTF-16 units.
  if (page.password.size() < kPasswordMin || page.password.size() > kPasswordMax) return NEW_USER_PASSWORD_LENGTH;
  if (page.confirmation != page.password) return NEW_USER_CONFIRMATION_DIFFERS;
  return NEW_USER_VALID;
}

std::u16string GetComputerNameText() {
  char host[256] = {};
  // One byte is held back, so the zero-filled buffer stays terminated even when the name fills the
  // rest.
  if (gethostname(host, sizeof(host) - 1) != 0) return {};
  std::string name(host);
  // For "pc.local" this keeps "pc".
  name = name.substr(0, name.find('.'));
  if (name.size() > kComputerNameMax) name.resize(kComputerNameMax);
  return platform::Utf8ToUtf16(name);
}

std::u16string GetUserNameText() {
  std::vector<char> buffer(16384);
  passwd entry{};
  passwd* found = nullptr;
  // A name that does not fit the buffer makes getpwuid_r fail, and the name comes back empty.
  if (getpwuid_r(getuid(), &entry, buffer.data(), buffer.size(), &found) != 0 || !found || !found->pw_name) return {};
  return platform::Utf8ToUtf16(found->pw_name);
}

/*
 * AppState's locked getters and setters, and the zeroing of login text: every access holds m_lock,
 * and the login strings are zeroed with WipeText before they are dropped or replaced. AppLogin's
 * destructor wipes its password copies, so a Login() copy zeroes them once it goes out of scope.
 */
#include "transfer_program/shell/app_state.h"

#include "platform/base/convert.h"

namespace {

// Zeroes the text in place if there is any, then leaves the optional empty.
void Wipe(std::optional<std::u16string>& text) {
  if (text) WipeText(*text);
  text.reset();
}

}  // namespace

AppLogin::~AppLogin() {
  Wipe(password);
  WipeText(passwordUtf8);
}

// Wipes the login before the members are freed; it does not take the lock.
AppState::~AppState() { ResetLoginLocked(); }

std::u16string AppState::ComputerDisplayName() const {
  std::lock_guard<std::mutex> guard(m_lock);
  return m_strComputerDisplayName;
}

void AppState::SetComputerDisplayName(std::u16string_view name) {
  std::lock_guard<std::mutex> guard(m_lock);
  m_strComputerDisplayName.assign(name);
}

std::u16string AppState::ReceiveFolder() const {
  std::lock_guard<std::mutex> guard(m_lock);
  return m_strReceiveFolder;
}

void AppState::SetReceiveFolder(std::u16string_view folder) {
  std::lock_guard<std::mutex> guard(m_lock);
  m_strReceiveFolder.assign(folder);
}

std::optional<std::u16string> AppState::LoginUserName() const {
  std::lock_guard<std::mutex> guard(m_lock);
  return m_strLoginUserName;
}

std::optional<std::u16string> AppState::LoginPassword() const {
  std::lock_guard<std::mutex> guard(m_lock);
  return m_strLoginPassword;
}

std::string AppState::LoginUserNameUtf8() const {
  std::lock_guard<std::mutex> guard(m_lock);
  return m_strLoginUserNameUtf8;
}

std::string AppState::LoginPasswordUtf8() const {
  std::lock_guard<std::mutex> guard(m_lock);
  return m_strLoginPasswordUtf8;
}

// All five fields are copied in one lock hold, so the returned copy matches a single state.
AppLogin AppState::Login() const {
  AppLogin login;
  std::lock_guard<std::mutex> guard(m_lock);
  login.userName = m_strLoginUserName;
  login.password = m_strLoginPassword;
  login.userNameUtf8 = m_strLoginUserNameUtf8;
  login.passwordUtf8 = m_strLoginPasswordUtf8;
  login.isLoggedIn = m_nIsLoggedIn;
  return login;
}

void AppState::SetLogin(std::u16string_view userName, std::u16string_view password) {
  // Converted outside the lock; the temporary password copy is wiped like the members.
  std::string userNameUtf8 = platform::Utf16ToUtf8(userName);
  std::string passwordUtf8 = platform::Utf16ToUtf8(password);
  {
    std::lock_guard<std::mutex> guard(m_lock);
    // The old values are zeroed before the new ones are written.
    ResetLoginLocked();
    m_strLoginUserName.emplace(userName);
    m_strLoginPassword.emplace(password);
    m_strLoginUserNameUtf8 = userNameUtf8;
    m_strLoginPasswordUtf8 = passwordUtf8;
  }
  // Only the local copy is zeroed; m_strLoginPasswordUtf8 keeps its own.
  WipeText(passwordUtf8);
}

void AppState::SetLoginUserName(std::u16string_view userName) {
  std::lock_guard<std::mutex> guard(m_lock);
  m_strLoginUserName.emplace(userName);
}

void AppState::ResetLogin() {
  std::lock_guard<std::mutex> guard(m_lock);
  ResetLoginLocked();
}

// The caller must hold m_lock; the destructor is the one caller that does not.
void AppState::ResetLoginLocked() {
  Wipe(m_strLoginUserName);
  Wipe(m_strLoginPassword);
  WipeText(m_strLoginUserNameUtf8);
  WipeText(m_strLoginPasswordUtf8);
}

// Whatever INT SetLoggedIn stored, returned as is.
INT AppState::IsLoggedIn() const {
  std::lock_guard<std::mutex> guard(m_lock);
  return m_nIsLoggedIn;
}

void AppState::SetLoggedIn(INT loggedIn) {
  std::lock_guard<std::mutex> guard(m_lock);
  m_nIsLoggedIn = loggedIn;
}

UINT AppState::AutoLoginChoice() const {
  std::lock_guard<std::mutex> guard(m_lock);
  return m_uAutoLoginChoice;
}

void AppState::SetAutoLoginChoice(UINT choice) {
  std::lock_guard<std::mutex> guard(m_lock);
  m_uAutoLoginChoice = choice;
}

// AppState: the file transfer program's login state and the values that its other threads
// read: the discovery and transfer threads, the messaging client and the chat windows. One
// object, owned by the application object and handed to whoever needs it. One mutex guards
// every member and every getter hands out a copy, so a reader never sees a value half
// replaced. The password buffers are zeroed when they are replaced or reset; a copy handed
// out is its receiver's to keep or wipe. The own messaging id and nickname are the
// messaging client's (MessagingPart::OwnUserId, OwnNickname).
#pragma once

#include <mutex>
#include <optional>
#include <string>
#include <string_view>

#include "account/secret_text.h"
#include "platform/base/types.h"

// The login as one consistent copy. Its destructor zeroes the password copies.
struct AppLogin {
  AppLogin() = default;
  ~AppLogin();
  AppLogin(const AppLogin&) = default;
  AppLogin& operator=(const AppLogin&) = default;

  std::optional<std::u16string> userName;  // none: reset (no login, or after ResetLogin)
  std::optional<std::u16string> password;
  std::string userNameUtf8;
  std::string passwordUtf8;
  INT isLoggedIn = 0;
};

// The login state.
inline constexpr INT kLoggedOut = 0;
inline constexpr INT kLoggedIn = 1;

class AppState {
 public:
  AppState() = default;
  ~AppState();
  AppState(const AppState&) = delete;
  AppState& operator=(const AppState&) = delete;

  // The PC's name as shown in the caption and announced on the local network.
  std::u16string ComputerDisplayName() const;
  void SetComputerDisplayName(std::u16string_view name);
  // The folder incoming files are written to.
  std::u16string ReceiveFolder() const;
  void SetReceiveFolder(std::u16string_view folder);

  // The account name and password as typed at login, and their UTF-8 forms.
  std::optional<std::u16string> LoginUserName() const;
  std::optional<std::u16string> LoginPassword() const;
  std::string LoginUserNameUtf8() const;
  std::string LoginPasswordUtf8() const;
  AppLogin Login() const;
  // Replaces all four (the wide forms and their UTF-8 copies).
  void SetLogin(std::u16string_view userName, std::u16string_view password);
  // Only the wide account name (the offline mode's "未登陆"); the other three stay.
  void SetLoginUserName(std::u16string_view userName);
  // Zeroes and drops the name and the password (wide forms none, UTF-8 forms empty).
  void ResetLogin();

  // kLoggedIn after an online login, kLoggedOut offline.
  INT IsLoggedIn() const;
  void SetLoggedIn(INT loggedIn);
  // The login dialog's automatic-login choice, written into a new account.
  UINT AutoLoginChoice() const;
  void SetAutoLoginChoice(UINT choice);


 private:
  void ResetLoginLocked();

  mutable std::mutex m_lock;
  std::u16string m_strComputerDisplayName;
  std::u16string m_strReceiveFolder;
  std::optional<std::u16string> m_strLoginUserName;
  std::optional<std::u16string> m_strLoginPassword;
  std::string m_strLoginUserNameUtf8;
  std::string m_strLoginPasswordUtf8;
  INT m_nIsLoggedIn = 0;
  UINT m_uAutoLoginChoice = 0;
};

// The login handler: writes the LOGIN document that the session sends right after it
// connects, and keeps the account's password current while the session lives.
#pragma once

#include <string>

#include "service_provider/commands/service_command_handler.h"

class CServiceCommandLogin : public CServiceCommandHandler {
 public:
  // Null for a null session; InitHandler's result is ignored.
  static IServiceCommandHandler* Create(IServicesProvider* owner);

  DWORD GetHandlerType() override;
  DWORD GetCommandNames(const WCHAR* const** names) override;
  // "LOGIN" or "LOGOUT" (A-Z case folded) into the send buffer, action 1; E_FAIL for any
  // other name, E_INVALIDARG for a null name or buffer.
  HRESULT SendCommand(const WCHAR* name, DWORD* action, CStreamBuffer* sendBuffer) override;

  // Reads the e-mail, password and MAC-list settings and follows password changes.
  HRESULT InitHandler();

 private:
  explicit CServiceCommandLogin(IServicesProvider* owner) : CServiceCommandHandler(owner) {}
  ~CServiceCommandLogin() override;

  HRESULT SendLogin(CStreamBuffer* sendBuffer);
  HRESULT SendLogout(CStreamBuffer* sendBuffer);
  // Both documents: `name` on the command, EMAIL and MACS; PASSWORD only when given.
  HRESULT WriteDocument(UINT templateId, const WCHAR* name, const std::u16string* password, CStreamBuffer* sendBuffer);
  static HRESULT PasswordChangeHandler(void* context, IEvent* event);
  HRESULT ReloadPassword();
  void StopFollowingPassword();

  static const WCHAR* const s_pszCommandNames[2];

  // Read on the session thread, the password replaced on the storage's listener thread:
  // all three under m_cs.
  std::u16string m_strEmail;
  std::u16string m_strPassword;
  std::u16string m_strMacs;
  // The storage whose dispatcher calls PasswordChangeHandler; the registration ends with
  // the handler.
  platform::ComPtr<IServiceStorage> m_pEventStorage;
};

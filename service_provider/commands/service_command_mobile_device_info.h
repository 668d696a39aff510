// The device-information handler: records a phone's maker and model in the account
// settings, and tells listeners when a phone is seen for the first time.
#pragma once

#include "service_provider/commands/service_command_handler.h"

class CServiceCommandMobileDeviceInfo : public CServiceCommandHandler {
 public:
  static IServiceCommandHandler* Create(IServicesProvider* owner);

  DWORD GetHandlerType() override;
  DWORD GetCommandNames(const WCHAR* const** names) override;
  // "MOBILE_DEVICE_INFO": MANUFACTURER and DNAME stored for the phone DID, a new phone
  // raises kServiceStorageEventMobileInfo; no reply. Other names: S_OK, nothing done.
  HRESULT RecieveCommand(const WCHAR* name, IServiceProtocol* document, CStreamBuffer* receiveBuffer, DWORD* action,
                         CStreamBuffer* sendBuffer) override;

 private:
  explicit CServiceCommandMobileDeviceInfo(IServicesProvider* owner) : CServiceCommandHandler(owner) {}

  static const WCHAR* const s_pszCommandNames[1];
};

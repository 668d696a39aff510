// CServiceCommandContactDownload: "PICK_CONTACTFULL" and "PICK_CONTACTINCR" fetch a full
// or an incremental contact file from the sync service into the account's download
// folder, by the download handler's steps unchanged. The file is kept as a file: nothing
// reads it into the contact database (the contact synchronisation keeps that), and no
// reply is sent.
#pragma once

#include "service_provider/commands/service_command_file_download.h"

class CServiceCommandContactDownload final : public CServiceCommandFileDownload {
 public:
  // The handler with one reference after InitHandler (whose result is not looked at), or null.
  static IServiceCommandHandler* Create(IServicesProvider* owner);

  DWORD GetHandlerType() override;
  DWORD GetCommandNames(const WCHAR* const** names) override;
  // Downloads the file the command names; `*action` becomes 1 when it is stored. The send
  // buffer stays empty, so the session sends nothing. Other names: S_OK, nothing done.
  HRESULT RecieveCommand(const WCHAR* name, IServiceProtocol* document, CStreamBuffer* receiveBuffer, DWORD* action,
                         CStreamBuffer* sendBuffer) override;

 private:
  explicit CServiceCommandContactDownload(IServicesProvider* owner);
  ~CServiceCommandContactDownload() override;

  static const WCHAR* const s_pszCommandNames[2];
};

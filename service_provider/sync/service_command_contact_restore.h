// CServiceCommandContactRestoreUpload: "CONTACT_RESTORE" sends the contacts kept on the PC
// back to the sync service. The command builds a body document of every contact that is
// neither in the recycle bin nor deleted, marks those records as sent, and queues an
// upload job that carries the document; the upload worker sends it to the upload port as
//   "<uuid>|contact|<length>|" (UTF-8), then the document as UTF-8 XML.
// Deleted contacts are left out and their flags cleared.
#pragma once

#include <utility>
#include <vector>

#include "service_provider/base/service_contact.h"
#include "service_provider/commands/service_command_file_upload.h"

class CServiceCommandContactRestoreUpload final : public CServiceCommandFileUpload {
 public:
  static IServiceCommandHandler* Create(IServicesProvider* owner);

  DWORD GetHandlerType() override;
  DWORD GetCommandNames(const WCHAR* const** names) override;
  // ContactUpdated, then FileUpload; 0 (the command gets no reply).
  HRESULT RecieveCommand(const WCHAR* name, IServiceProtocol* document, CStreamBuffer* receiveBuffer, DWORD* action,
                         CStreamBuffer* sendBuffer) override;
  BOOL OnIdle(DWORD* action, CStreamBuffer* sendBuffer) override;
  // Queues the restore job with the body the last ContactUpdated built (handed over under
  // the job lock; a job without one sends nothing).
  HRESULT FileUpload(const WCHAR* name, IServiceProtocol* document, CStreamBuffer* sendBuffer) override;

  // Builds the restore body under Lock(kWrite) and marks the records it holds. 1 when the
  // account has no contact database (no body then).
  HRESULT ContactUpdated();

 protected:
  HRESULT UploadFile(UPLOAD_JOB* job) override;

 private:
  explicit CServiceCommandContactRestoreUpload(IServicesProvider* owner);
  ~CServiceCommandContactRestoreUpload() override;

  // Both under m_jobLock.
  platform::ComPtr<CServiceContact> m_pRestoreBody;  // built, not yet queued
  std::vector<std::pair<UPLOAD_JOB*, platform::ComPtr<CServiceContact>>> m_queuedBodies;

  static const WCHAR* const s_pszCommandNames[1];
};

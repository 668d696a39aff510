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
#include "service_provider/commands/record_slices.h"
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

  // Builds the restore body and marks the records it holds, walking the contacts under
  // Lock(kWrite) in slices (record_slices.h). 1 when the account has no contact database
  // (no body then).
  HRESULT ContactUpdated();
  // How the walks slice their lock (tests make the slices small).
  void SetSlices(const RECORD_SLICES& slices) { m_slices = slices; }

 protected:
  HRESULT UploadFile(UPLOAD_JOB* job) override;

 private:
  explicit CServiceCommandContactRestoreUpload(IServicesProvider* owner);
  ~CServiceCommandContactRestoreUpload() override;

  // Adds every contact neither in the recycle bin nor deleted to `body` and marks it as
  // sent under a key of its own.
  HRESULT AddRestoreItems(IServiceStorage* storage, CServiceContact* body, DWORD* count);
  // What tells the record at `record` from its neighbours: its name and its key.
  static std::u16string RecordMark(IDataBase* database, DWORD record);
  // Clears the flags of deleted contacts, which the restore leaves out.
  HRESULT ClearDeletedFlags(IServiceStorage* storage);

  RECORD_SLICES m_slices;
  // Both under m_jobLock.
  platform::ComPtr<CServiceContact> m_pRestoreBody;  // built, not yet queued
  std::vector<std::pair<UPLOAD_JOB*, platform::ComPtr<CServiceContact>>> m_queuedBodies;

  static const WCHAR* const s_pszCommandNames[1];
};

// CServiceCommandContactUpload: "SYNC_CONTACTS" and the account's contact events keep the
// account's contacts in step with the synchronisation servlet. A pass sends every contact
// added, deleted or modified on the PC, marks them as sent, and once the servlet has
// answered clears the sent marks, applies the contacts the reply names and moves the
// contact mark time.
//
// Passes come from the session thread (the phone's command) and from the account
// storage's listener thread (the events); the handler lock keeps them apart, and a
// request that finds a pass running is dropped. Only passes an event started report
// "Running" and "Finish"; every failed pass reports kServiceStorageEventSynchronzeCONTACTFail.
//
// No account lock is held across a pass: its walks over the contacts (the request, the
// clean-up, the check of a contact event) take it one slice at a time (record_slices.h),
// the post takes none, and the reply is applied in slices too. A contact the user changes
// while the request is out keeps its marks and goes with the next pass (contact_sent.h).
#pragma once

#include <atomic>
#include <string>

#include "common/db/database.h"
#include "service_provider/commands/service_command_handler.h"
#include "service_provider/commands/record_slices.h"
#include "service_provider/sync/contact_reply.h"
#include "service_provider/sync/contact_sent.h"

namespace Json {
class Value;
}

class CServiceCommandContactUpload final : public CServiceCommandHandler {
 public:
  // The handler with one reference after InitHandler (whose result is not looked at), or null.
  static IServiceCommandHandler* Create(IServicesProvider* owner);

  DWORD GetHandlerType() override;
  DWORD GetCommandNames(const WCHAR* const** names) override;
  HRESULT RecieveCommand(const WCHAR* name, IServiceProtocol* document, CStreamBuffer* receiveBuffer, DWORD* action,
                         CStreamBuffer* sendBuffer) override;
  HRESULT ReceiveNotification(const WCHAR* name, IServiceProtocol* document, CStreamBuffer* receiveBuffer,
                              INT* returnCode, DWORD* action, CStreamBuffer* sendBuffer) override;
  BOOL OnIdle(DWORD* action, CStreamBuffer* sendBuffer) override;

  // Registers for the contact events on the account storage. E_UNEXPECTED without a session.
  HRESULT InitHandler();
  // One pass under the handler lock; `byPhone` passes raise neither "Running" nor "Finish".
  // Fails when the post fails (before anything is cleared) and when the request cannot
  // be built; the caller raises the fail event.
  HRESULT ContactSynchronize(bool byPhone);
  // Writes the request into the stream, marks the contacts it carries as sent and lists
  // them in `sent` as it left them. Reads the contacts in slices (record_slices.h).
  HRESULT ContactUpdate(CStreamBuffer* request, CSentContacts* sent);
  // Applies the servlet's reply: deletions, additions and updates in slices, then the
  // contact version under one Lock(kWrite) once they are all in place. -1 for a reply
  // that cannot be read (nothing is applied).
  HRESULT SaveFile(CStreamBuffer* reply);
  // 1 when a contact record carries a change flag.
  BOOL IsUpdateNeeded();
  // How the walks over the contacts slice their lock (tests make the slices small).
  void SetSlices(const RECORD_SLICES& slices) { m_slices = slices; }

 private:
  explicit CServiceCommandContactUpload(IServicesProvider* owner);
  ~CServiceCommandContactUpload() override;

  static HRESULT ContactUpdateHandler(void* context, IEvent* event);
  void OnContactEvent(IEvent* event);
  // The busy rule around a pass, and the fail event.
  HRESULT RunPass(bool byPhone);
  // Adds the record to the request when it carries a change, and marks it as sent.
  static HRESULT ReadChangedContact(IDataBase* database, DWORD record, Json::Value* contacts, CSentContacts* sent);
  // Makes the contact database when the account has none.
  static HRESULT MakeContacts(IServiceStorage* storage);
  // The reply's deletions, additions and updates, in that order, written in slices.
  HRESULT ApplyReply(IServiceStorage* storage, const CONTACT_REPLY& reply, bool* changed);
  static HRESULT DeleteContact(IDataBase* database, const CONTACT_REPLY_CHANGE& change, DWORD record, bool* changed);
  // Writes `columns` of the change into the record `found`, or into a new one without it.
  static HRESULT WriteContact(IDataBase* database, const CONTACT_REPLY_CHANGE& change, size_t columns, bool update,
                              const DWORD* found, bool* changed);
  void StopListening();

  static const WCHAR* const s_pszCommandNames[1];
  std::atomic<DWORD> m_busy{0};
  RECORD_SLICES m_slices;
  platform::ComPtr<IServiceStorage> m_pListening;  // where the callbacks are registered
};

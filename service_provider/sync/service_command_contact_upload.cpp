#include "service_provider/sync/service_command_contact_upload.h"

#include <json/json.h>

#include <new>
#include <vector>

#include "common/db/field_text.h"
#include "common/settings/out_text.h"
#include "common/trace/trace.h"
#include "common/vocabulary/account_setting_ids.h"
#include "common/vocabulary/record_fields.h"
#include "common/vocabulary/storage_event_names.h"
#include "platform/base/wstr.h"
#include "service_provider/commands/record_index.h"
#include "service_provider/sync/contact_json.h"
#include "service_provider/sync/contact_sent.h"
#include "service_provider/sync/service_command_sync.h"
#include "service_provider/sync/sync_servlet.h"

using platform::ComPtr;

namespace {

constexpr DWORD kTraceMask = TRACE_LOGFILE | TRACE_DEBUGGER | TRACE_TIME;
constexpr const WCHAR* kServletObject = u"servlet/SyncJson";
constexpr const WCHAR* kTraceName = u"CServiceCommandContactUpload";

// In registration order.
const WCHAR* const kWatchedEvents[] = {
    kServiceStorageEventContact,
    kServiceStorageEventContactReupload,
    kServiceStorageEventSynchronzeContact,
    kServiceStorageEventSynchronzeAll,
};

// Columns an addition writes, in order; an update stops after the further e-mails.
struct REPLY_COLUMN {
  RECORD_FIELD column;
  DWORD text;  // CT_TEXT_COUNT: the display name
};
constexpr REPLY_COLUMN kAddColumns[] = {
    {CONTACT_FIELD_URL, CT_URL},
    {CONTACT_FIELD_NAME_GIVEN, CT_TEXT_COUNT},
    {CONTACT_FIELD_EMAIL, CT_EMAIL},
    {CONTACT_FIELD_TITLE, CT_TITLE},
    {CONTACT_FIELD_COMPANY, CT_ORG},
    {CONTACT_FIELD_WORK, CT_WORK},
    {CONTACT_FIELD_HOME, CT_HOME},
    {CONTACT_FIELD_MOBILE, CT_MOBILE},
    {CONTACT_FIELD_FAX, CT_FAX},
    {CONTACT_FIELD_HOME_LOCALITY, CT_CITY},
    {CONTACT_FIELD_HOME_REGION, CT_REGION},
    {CONTACT_FIELD_HOME_POSTALCODE, CT_POSTCODE},
    {CONTACT_FIELD_HOME_STREET, CT_STREET},
    {CONTACT_FIELD_DATE, CT_DATE},
    {CONTACT_FIELD_NOTE, CT_NOTE},
    {CONTACT_FIELD_MORE_IM, CT_IM},
    {CONTACT_FIELD_PHOTO_CRC, CT_PHOTO_CRC},
    {CONTACT_FIELD_PHOTO_LENGTH, CT_PHOTO_LENGTH},
    {CONTACT_FIELD_POBOX, CT_POBOX},
    {CONTACT_FIELD_LABEL, CT_LABEL},
    {CONTACT_FIELD_NOTE2, CT_NOTE2},
    {CONTACT_FIELD_SHORT_NAME, CT_NICKNAME},
    {CONTACT_FIELD_MORE_ORGS, CT_MORE_ORGS},
    {CONTACT_FIELD_DEPARTMENT, CT_DEPARTMENT},
    {CONTACT_FIELD_MORE_NUMBERS, CT_MORE_NUMBERS},
    {CONTACT_FIELD_MORE_EMAILS, CT_MORE_EMAILS},
    {CONTACT_FIELD_MORE_ADDRESSES, CT_MORE_ADDRESSES},
    {CONTACT_FIELD_MORE_URLS, CT_MORE_URLS},
};
constexpr size_t kUpdateColumns = 26;  // through CONTACT_FIELD_MORE_EMAILS
static_assert(kAddColumns[kUpdateColumns - 1].column == CONTACT_FIELD_MORE_EMAILS);

// Columns a deletion empties, in order, each when its text is present.
constexpr REPLY_COLUMN kDeleteColumns[] = {
    {CONTACT_FIELD_URL, CT_URL},
    {CONTACT_FIELD_EMAIL, CT_EMAIL},
    {CONTACT_FIELD_TITLE, CT_TITLE},
    {CONTACT_FIELD_COMPANY, CT_ORG},
    {CONTACT_FIELD_WORK, CT_WORK},
    {CONTACT_FIELD_HOME, CT_HOME},
    {CONTACT_FIELD_MOBILE, CT_MOBILE},
    {CONTACT_FIELD_FAX, CT_FAX},
    {CONTACT_FIELD_HOME_LOCALITY, CT_CITY},
    {CONTACT_FIELD_HOME_REGION, CT_REGION},
    {CONTACT_FIELD_HOME_POSTALCODE, CT_POSTCODE},
    {CONTACT_FIELD_HOME_STREET, CT_STREET},
};

// The contact database, made when the account has none.
HRESULT OpenContacts(IServiceStorage* storage, ComPtr<IDataBase>* database) {
  if (storage->GetDataBase(RECORD_KIND_CONTACT, RECORD_DATABASE_INDEX, database->Put(), 0) && *database) return S_OK;
  const HRESULT hr = storage->CreateDataBase(RECORD_KIND_CONTACT, RECORD_DATABASE_INDEX);
  if (FAILED(hr)) return hr;
  if (!storage->GetDataBase(RECORD_KIND_CONTACT, RECORD_DATABASE_INDEX, database->Put(), 0) || !*database) return E_FAIL;
  TraceOutput(kTraceMask, TRACE_LEVEL_ALWAYS, u"CServiceCommandContactUpload::ContactUpdate database create Enter\r\n");
  return S_OK;
}

// Gives the current record a key made from its number when it has none.
void KeepRecordKey(IDataBase* database, DWORD record) {
  if (!FieldText(database, CONTACT_FIELD_ID).empty()) return;
  WCHAR key[CServiceCommandHandler::kTimeKeyChars];
  const DWORD length = CServiceCommandHandler::MakeTimeKey(record, key);
  if (length) database->SetFieldString(CONTACT_FIELD_ID, key, length);
}

}  // namespace

const WCHAR* const CServiceCommandContactUpload::s_pszCommandNames[1] = {u"SYNC_CONTACTS"};

CServiceCommandContactUpload::CServiceCommandContactUpload(IServicesProvider* owner) : CServiceCommandHandler(owner) {}

CServiceCommandContactUpload::~CServiceCommandContactUpload() { StopListening(); }

IServiceCommandHandler* CServiceCommandContactUpload::Create(IServicesProvider* owner) {
  auto* handler = new (std::nothrow) CServiceCommandContactUpload(owner);
  if (handler) handler->InitHandler();
  return handler;
}

DWORD CServiceCommandContactUpload::GetHandlerType() { return ServiceCommandType("SCCU"); }

DWORD CServiceCommandContactUpload::GetCommandNames(const WCHAR* const** names) {
  if (names) *names = s_pszCommandNames;
  return 1;
}

HRESULT CServiceCommandContactUpload::ReceiveNotification(const WCHAR* name, IServiceProtocol* document, CStreamBuffer*,
                                                          INT*, DWORD*, CStreamBuffer*) {
  return !name || !document ? E_INVALIDARG : S_OK;
}

BOOL CServiceCommandContactUpload::OnIdle(DWORD*, CStreamBuffer*) { return 1; }

void CServiceCommandContactUpload::StopListening() {
  if (!m_pListening) return;
  for (const WCHAR* name : kWatchedEvents) m_pListening->RemoveEventHandler(name, ContactUpdateHandler);
  m_pListening = nullptr;
}

HRESULT CServiceCommandContactUpload::InitHandler() {
  m_busy = 0;
  if (!GetOwner()) return E_UNEXPECTED;
  try {
    ComPtr<IServiceStorage> storage;
    HRESULT hr = GetAccountStorage(&storage);
    if (FAILED(hr)) return hr;
    CStorageLockGuard lock(storage.Get(), StorageLockMode::kRead);
    if (!lock.Locked()) return lock.Result();
    for (const WCHAR* name : kWatchedEvents) {
      hr = storage->AddEventHandler(name, ContactUpdateHandler, this);
      if (FAILED(hr)) break;
      // Only entries of our own are removed at teardown (1: another handler's entry).
      if (hr == S_OK) m_pListening = storage;
    }
    return hr;
  } catch (...) {
    TraceOutput(kTraceMask, TRACE_LEVEL_ALWAYS, u"CServiceCommandContactUpload::InitHandler exception\r\n");
    return E_FAIL;
  }
}

HRESULT CServiceCommandContactUpload::RecieveCommand(const WCHAR* name, IServiceProtocol* document, CStreamBuffer*,
                                                     DWORD*, CStreamBuffer*) {
  if (!name || !document) return E_INVALIDARG;
  TraceOutput(kTraceMask, TRACE_LEVEL_ALWAYS, u"CServiceCommandContactUpload::RecieveCommand Enter\r\n");
  if (platform::WStrICmp(name, s_pszCommandNames[0]) != 0) return S_OK;
  return RunPass(true);
}

HRESULT CServiceCommandContactUpload::ContactUpdateHandler(void* context, IEvent* event) {
  TraceOutput(kTraceMask, TRACE_LEVEL_DETAIL, u"CServiceCommandContactUpload::ContactUpdateHandler enter\r\n");
  static_cast<CServiceCommandContactUpload*>(context)->OnContactEvent(event);
  TraceOutput(kTraceMask, TRACE_LEVEL_DETAIL, u"CServiceCommandContactUpload::ContactUpdateHandler exit\r\n");
  return S_OK;
}

void CServiceCommandContactUpload::OnContactEvent(IEvent* event) {
  const WCHAR* name = event ? event->GetName() : nullptr;
  bool watched = false;
  for (const WCHAR* watchedName : kWatchedEvents)
    watched = watched || (name && platform::WStrCmp(name, watchedName) == 0);
  // Contact changes start a pass only when a record carries a change flag, so the
  // events a pass raises itself start none once it has cleared them.
  if (watched && (platform::WStrCmp(name, kServiceStorageEventContact) != 0 || IsUpdateNeeded())) RunPass(false);
}

HRESULT CServiceCommandContactUpload::RunPass(bool byPhone) {
  // Read and written outside the handler lock: a request that finds a pass running is
  // dropped, and clears the flag, so the next one waits for the lock and runs.
  if (m_busy.exchange(1) != 0) {
    m_busy = 0;
    return S_OK;
  }
  HRESULT hr = ContactSynchronize(byPhone);
  if (SUCCEEDED(hr)) {
    m_busy = 0;
    return S_OK;
  }
  hr = RaiseAccountEvent(kServiceStorageEventSynchronzeCONTACTFail);
  m_busy = 0;
  return hr;
}

BOOL CServiceCommandContactUpload::IsUpdateNeeded() {
  ComPtr<IServiceStorage> storage;
  if (FAILED(GetAccountStorage(&storage))) return 0;
  try {
    BOOL needed = 0;
    // A failed lock or move ends the look with what was seen so far.
    WalkRecordsInSlices(storage.Get(), RECORD_KIND_CONTACT, StorageLockMode::kReload, m_slices, RecordCountOf,
                        [&needed](IDataBase* database, DWORD record) -> HRESULT {
                          const HRESULT hr = database->MoveTo(DB_MOVE_BEGIN, LONG(record));
                          if (FAILED(hr)) return hr;
                          INT flags = 0;
                          needed = SUCCEEDED(database->GetInt(CONTACT_FIELD_FLAGS, &flags)) &&
                                   (flags & CONTACT_FLAGS_ALL);
                          return needed ? S_FALSE : S_OK;
                        });
    return needed;
  } catch (...) {
    TraceOutput(kTraceMask, TRACE_LEVEL_ALWAYS, u"CServiceCommandContactUpload::IsUpdateNeeded exception\r\n");
    return 0;
  }
}

HRESULT CServiceCommandContactUpload::ContactSynchronize(bool byPhone) {
  platform::AutoLock lock(m_cs);
  ComPtr<IServiceStorage> storage;
  HRESULT hr = GetAccountStorage(&storage);
  if (FAILED(hr)) return hr;
  if (!byPhone) {
    hr = RaiseAccountEvent(kServiceStorageEventSynchronzeRunning);
    if (FAILED(hr)) return hr;
  }
  // No account lock is held across the pass: each step takes its own, the walks over the
  // contacts one slice at a time, and the post none.
  OutText stamp;
  hr = GetTimeStamp(&stamp.pszText);
  if (FAILED(hr)) return hr;
  const std::u16string timeStamp = stamp.pszText;

  CStreamBuffer request;
  CStreamBuffer reply;
  if (FAILED(request.InitData(4096)) || FAILED(reply.InitData(4096))) return E_OUTOFMEMORY;
  CSentContacts sent;
  hr = ContactUpdate(&request, &sent);
  if (FAILED(hr)) return hr;
  TraceOutput(kTraceMask, TRACE_LEVEL_ALWAYS, u"CServiceCommandContactUpload::ContactSynchronize  Enter1\r\n");

  // A post that did not reach the servlet ends the pass here: the sent marks stay, so the
  // next pass sends the same changes again.
  bool delivered = false;
  try {
    ACCOUNT_SETTINGS account;  // nothing is posted without them
    hr = ReadAccountSettings(storage.Get(), true, &account);
    if (SUCCEEDED(hr)) delivered = PostSyncRequest(kServletObject, &request, &reply, kTraceName);
  } catch (...) {
    TraceOutput(kTraceMask, TRACE_LEVEL_ALWAYS, u"CServiceCommandContactUpload::ContactSynchronize exception\r\n");
    hr = E_FAIL;
  }
  if (FAILED(hr)) return hr;
  if (!delivered) return E_FAIL;

  // Only the contacts this request carried, as it carried them, count as sent.
  hr = ClearPendingFlags(this, [&sent](IDataBase* database) { return sent.TakeUnchanged(database); }, m_slices);
  if (FAILED(hr)) return hr;
  if (sent.Count()) {
    TraceOutput(kTraceMask, TRACE_LEVEL_ALWAYS,
                u"CServiceCommandContactUpload::ContactSynchronize %d contacts changed or moved since sent\r\n",
                INT(sent.Count()));
  }
  SaveFile(&reply);
  hr = SaveMarkTime(timeStamp.c_str(), this, SETTING_SYNC_CONTACT_TIME);
  if (FAILED(hr)) return hr;
  if (!byPhone) {
    hr = RaiseAccountEvent(kServiceStorageEventSynchronzeContactFinish);
    if (FAILED(hr)) return hr;
  }
  return S_OK;
}

HRESULT CServiceCommandContactUpload::ContactUpdate(CStreamBuffer* request, CSentContacts* sent) {
  if (!request || !sent) return E_INVALIDARG;
  ComPtr<IServiceStorage> storage;
  HRESULT hr = GetAccountStorage(&storage);
  if (FAILED(hr)) return hr;
  try {
    // The settings first: without them nothing is marked as sent.
    ACCOUNT_SETTINGS account;
    hr = ReadAccountSettings(storage.Get(), false, &account);
    if (FAILED(hr)) return hr;
    UINT version = 0;
    {
      const CStorageLockGuard lock(storage.Get(), StorageLockMode::kReload);
      if (const ComPtr<ISmartStore> setting = lock.Setting(FailedLock::kUnlockedDocument);
          setting && FAILED(setting->GetUInt(SETTING_ACCOUNT_CONTACT_VERSION, nullptr, &version))) {
        version = 0;
      }
    }
    hr = MakeContacts(storage.Get());
    if (FAILED(hr)) return hr;
    TraceOutput(kTraceMask, TRACE_LEVEL_ALWAYS, u"CServiceCommandContactUpload::ContactUpdate  Enter1\r\n");

    // Each changed contact is marked as sent in the slice that reads it. A walk that stops
    // on the way leaves the marks it made: a marked contact counts as changed, and the next
    // pass sends it. A contact met twice (records moved between two slices) is sent once;
    // one missed waits for the next pass.
    Json::Value contacts(Json::arrayValue);
    hr = WalkRecordsInSlices(storage.Get(), RECORD_KIND_CONTACT, StorageLockMode::kWrite, m_slices, RecordCountOf,
                             [&](IDataBase* database, DWORD record) -> HRESULT {
                               return ReadChangedContact(database, record, &contacts, sent);
                             });
    if (hr == S_FALSE) hr = E_FAIL;  // the database made above is gone
    if (FAILED(hr)) return hr;
    TraceOutput(kTraceMask, TRACE_LEVEL_ALWAYS, u"CServiceCommandContactUpload::ContactUpdate  Enter2\r\n");

    Json::Value data(Json::objectValue);
    data["function"] = "contact";
    data["version"] = version;
    data["deviceid"] = "701089";
    data["method"] = 1;
    if (!contacts.empty()) data["params"] = std::move(contacts);
    const std::string body = MakeSyncBody(account.email, account.password, data);
    if (request->Write(body.data(), DWORD(body.size())) != body.size()) return E_OUTOFMEMORY;
    TraceOutput(kTraceMask, TRACE_LEVEL_ALWAYS, u"CServiceCommandContactUpload::ContactUpdate  Enter3\r\n");
    return S_OK;
  } catch (...) {
    TraceOutput(kTraceMask, TRACE_LEVEL_ALWAYS, u"CServiceCommandContactUpload::ContactUpdated exception\r\n");
    return E_FAIL;
  }
}

HRESULT CServiceCommandContactUpload::ReadChangedContact(IDataBase* database, DWORD record, Json::Value* contacts,
                                                         CSentContacts* sent) {
  const HRESULT hr = database->MoveTo(DB_MOVE_BEGIN, LONG(record));
  if (FAILED(hr)) return hr;
  INT flags = 0;
  if (FAILED(database->GetInt(CONTACT_FIELD_FLAGS, &flags))) return S_OK;
  const ContactChange change = ContactChangeOf(flags);
  if (change == ContactChange::Unchanged) return S_OK;
  KeepRecordKey(database, record);
  std::u16string key = FieldText(database, CONTACT_FIELD_ID);
  if (sent->Has(key, database)) return S_OK;
  Json::Value contact(Json::objectValue);
  contact["displayname"] = ContactNameText(database);
  Json::Value params(Json::arrayValue);
  AppendContactRecords(database, change, &params);
  contact["params"] = std::move(params);
  contacts->append(std::move(contact));
  database->SetInt(CONTACT_FIELD_FLAGS, ContactSentFlags(flags, change));
  sent->Add(std::move(key), RecordDigest(database));
  return S_OK;
}

HRESULT CServiceCommandContactUpload::SaveFile(CStreamBuffer* reply) {
  TraceOutput(kTraceMask, TRACE_LEVEL_DETAIL, u"CServiceCommandContactUpload::SaveFile enter\r\n");
  if (!reply) return E_INVALIDARG;
  if (!GetOwner()) return E_UNEXPECTED;
  // The whole reply is read before anything is written.
  CONTACT_REPLY parsed;
  {
    const DWORD length = DWORD(reply->GetLength());
    const BYTE* bytes = length ? reply->GetBuffer(0, length) : nullptr;
    const HRESULT read = ParseContactReply(bytes, bytes ? length : 0, &parsed);
    if (read == E_OUTOFMEMORY) return read;
    if (FAILED(read)) return -1;
  }
  TraceOutput(kTraceMask, TRACE_LEVEL_ALWAYS, u"CServiceCommandContactUpload::SaveFile json phase count = %d\r\n",
              INT(parsed.entries));

  ComPtr<IServiceStorage> storage;
  HRESULT hr = GetAccountStorage(&storage);
  if (FAILED(hr)) return hr;
  TraceOutput(kTraceMask, TRACE_LEVEL_DETAIL, u"CServiceCommandContactUpload::SaveFile before lock\r\n");
  bool changed = false;
  try {
    hr = MakeContacts(storage.Get());
    if (SUCCEEDED(hr)) hr = ApplyReply(storage.Get(), parsed, &changed);
    // The version moves only once every change it covers is in place; otherwise the next
    // pass asks for them again, and applying them again finds the contacts the first try
    // wrote by their names. After a failed lock it is set unlocked: this handler alone
    // writes it and its passes never overlap, and a version that does not reach the file
    // only makes the next pass ask again.
    if (SUCCEEDED(hr)) {
      CStorageLockGuard lock(storage.Get(), StorageLockMode::kWrite);
      const ComPtr<ISmartStore> setting = lock.Setting(FailedLock::kUnlockedDocument);
      if (!setting) {
        hr = E_FAIL;
      } else {
        setting->SetUInt(SETTING_ACCOUNT_CONTACT_VERSION, nullptr, parsed.version);
      }
      if (lock.Locked()) {
        const HRESULT unlocked = lock.Commit();
        if (SUCCEEDED(hr)) hr = unlocked;
      }
    }
  } catch (...) {
    TraceOutput(kTraceMask, TRACE_LEVEL_ALWAYS, u"CServiceCommandContactUpload::SaveFile exception\r\n");
    if (SUCCEEDED(hr)) hr = E_FAIL;
  }
  // Changes of slices before a failure are in the file too.
  if (changed) RaiseAccountEvent(kServiceStorageEventContact);
  TraceOutput(kTraceMask, TRACE_LEVEL_DETAIL, u"CServiceCommandContactUpload::SaveFile exit hr = 0x%x\r\n", hr);
  return hr;
}

HRESULT CServiceCommandContactUpload::MakeContacts(IServiceStorage* storage) {
  CStorageLockGuard lock(storage, StorageLockMode::kWrite);  // made without it too
  ComPtr<IDataBase> database;
  HRESULT hr = OpenContacts(storage, &database);
  database = nullptr;
  if (SUCCEEDED(hr)) hr = lock.Commit();
  return hr;
}

HRESULT CServiceCommandContactUpload::ApplyReply(IServiceStorage* storage, const CONTACT_REPLY& reply, bool* changed) {
  if (reply.deletions.empty() && reply.additions.empty() && reply.updates.empty()) return S_OK;
  TraceOutput(kTraceMask, TRACE_LEVEL_ALWAYS, u"CServiceCommandContactUpload::SaveFile contact delete count = %d\r\n",
              INT(reply.deletions.size()));
  TraceOutput(kTraceMask, TRACE_LEVEL_ALWAYS, u"CServiceCommandContactUpload::SaveFile contact add count = %d\r\n",
              INT(reply.additions.size()));
  TraceOutput(kTraceMask, TRACE_LEVEL_ALWAYS, u"CServiceCommandContactUpload::SaveFile contact update count = %d\r\n",
              INT(reply.updates.size()));
  // Deletions, additions, then updates, each one item of the walk.
  std::vector<const CONTACT_REPLY_CHANGE*> changes;
  changes.reserve(reply.deletions.size() + reply.additions.size() + reply.updates.size());
  for (const auto* group : {&reply.deletions, &reply.additions, &reply.updates})
    for (const CONTACT_REPLY_CHANGE& change : *group) changes.push_back(&change);

  // Stored contacts by name; the first record of a name wins, records in the recycle bin
  // count too (record_index.h: how records that move between slices are still found).
  CRecordIndex<std::u16string> names([](IDataBase* database, std::u16string* name) {
    *name = FieldText(database, CONTACT_FIELD_NAME_GIVEN);
    return !name->empty();
  });
  HRESULT hr = names.Read(storage, RECORD_KIND_CONTACT, m_slices);
  if (FAILED(hr)) return hr;
  size_t next = 0;
  const auto applyChange = [&](IDataBase* database, size_t item) -> HRESULT {
    const CONTACT_REPLY_CHANGE& change = *changes[item];
    DWORD record = 0;
    CRecordIndex<std::u16string>::Found found;
    if (const HRESULT read = names.Find(database, change.displayName, &found, &record); FAILED(read)) return read;
    if (found == CRecordIndex<std::u16string>::Found::kReadAgain) return S_FALSE;  // after this slice
    const bool stored = found == CRecordIndex<std::u16string>::Found::kAt;
    HRESULT written = S_OK;
    if (change.kind == ContactReplyKind::Delete) {
      written = stored ? DeleteContact(database, change, record, changed) : S_OK;
    } else {
      const bool update = change.kind == ContactReplyKind::Update;
      written = WriteContact(database, change, update ? kUpdateColumns : std::size(kAddColumns), update,
                             stored ? &record : nullptr, changed);
    }
    if (FAILED(written)) return written;
    ++next;
    return S_OK;
  };
  while (next < changes.size()) {
    const size_t from = next;
    hr = WalkRecordsInSlices(
        storage, RECORD_KIND_CONTACT, StorageLockMode::kWrite, m_slices,
        [&](IDataBase*) { return DWORD(changes.size() - from); },
        [&](IDataBase* database, DWORD item) { return applyChange(database, from + item); },
        [&names] {
          names.SliceEnded();
          return S_OK;
        });
    if (hr == S_FALSE) hr = E_FAIL;  // the database made before is gone
    if (FAILED(hr) || next == changes.size()) return hr;
    hr = names.Read(storage, RECORD_KIND_CONTACT, m_slices);
    if (FAILED(hr)) return hr;
  }
  return S_OK;
}

HRESULT CServiceCommandContactUpload::DeleteContact(IDataBase* database, const CONTACT_REPLY_CHANGE& change,
                                                    DWORD record, bool* changed) {
  HRESULT hr = S_OK;
  if (change.nameRemoved) {
    hr = database->MarkRecord(record);  // into the recycle bin, as it is
  } else {
    hr = database->MoveTo(DB_MOVE_BEGIN, LONG(record));
    for (const REPLY_COLUMN& column : kDeleteColumns) {
      if (SUCCEEDED(hr) && !change.texts[column.text].empty()) hr = database->SetFieldString(column.column, u"", 0);
    }
  }
  if (FAILED(hr)) return hr;
  *changed = true;
  return S_OK;
}

HRESULT CServiceCommandContactUpload::WriteContact(IDataBase* database, const CONTACT_REPLY_CHANGE& change,
                                                   size_t columns, bool update, const DWORD* found, bool* changed) {
  DWORD record = 0;
  HRESULT hr = S_OK;
  if (found) {
    record = *found;
    hr = database->MoveTo(DB_MOVE_BEGIN, LONG(record));
    if (SUCCEEDED(hr) && database->IsRecordMarked()) hr = database->UnmarkRecord(record);
  } else {
    // Appended records are not indexed: two additions of one new name make two records.
    hr = database->AppendRecord(&record);
    if (SUCCEEDED(hr)) hr = database->MoveTo(DB_MOVE_BEGIN, LONG(record));
  }
  for (size_t i = 0; i < columns && SUCCEEDED(hr); ++i) {
    const std::u16string& text =
        kAddColumns[i].text == CT_TEXT_COUNT ? change.displayName : change.texts[kAddColumns[i].text];
    if (!text.empty()) hr = database->SetFieldString(kAddColumns[i].column, text.c_str(), DWORD(text.size()));
  }
  if (FAILED(hr)) return hr;
  if (!update || !found) KeepRecordKey(database, record);
  *changed = true;
  return S_OK;
}

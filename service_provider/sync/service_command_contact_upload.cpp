#include "service_provider/sync/service_command_contact_upload.h"

#include <json/json.h>

#include <new>
#include <unordered_map>
#include <vector>

#include "common/db/field_text.h"
#include "common/events/event.h"
#include "common/settings/out_text.h"
#include "common/trace/trace.h"
#include "platform/base/wstr.h"
#include "service_provider/sync/contact_json.h"
#include "service_provider/sync/service_command_sync.h"
#include "service_provider/sync/sync_servlet.h"

using platform::ComPtr;

namespace {

constexpr DWORD kTraceMask = TRACE_LOGFILE | TRACE_DEBUGGER | TRACE_TIME;
constexpr DWORD kContactKind = 0x20002;
constexpr DWORD kDataBaseIndex = 0x30001;
constexpr DWORD kSettingContactVersion = 0x10013;
constexpr DWORD kMarkContacts = 0x70001;
constexpr DWORD kFieldName = 0x1009;
constexpr DWORD kFieldFlags = 0x1012;
constexpr DWORD kFieldKey = 0x1013;
constexpr const WCHAR* kServletObject = u"servlet/SyncJson";
constexpr const WCHAR* kTraceName = u"CServiceCommandContactUpload";

constexpr const WCHAR* kEventContact = u"ServiceStorageEventContact";
// In registration order.
const WCHAR* const kWatchedEvents[] = {
    kEventContact,
    u"ServiceStorageEventContactReupload",
    u"ServiceStorageEventSynchronzeContact",
    u"ServiceStorageEventSynchronzeAll",
};

// Columns an addition writes, in order; an update stops after the further e-mails.
struct REPLY_COLUMN {
  DWORD column;
  DWORD text;  // CT_TEXT_COUNT: the display name
};
constexpr REPLY_COLUMN kAddColumns[] = {
    {0x100f, CT_URL},          {kFieldName, CT_TEXT_COUNT}, {0x100e, CT_EMAIL},          {0x100a, CT_TITLE},
    {0x100d, CT_ORG},          {0x1001, CT_WORK},           {0x1003, CT_HOME},           {0x1005, CT_MOBILE},
    {0x1017, CT_FAX},          {0x101f, CT_CITY},           {0x1020, CT_REGION},         {0x1022, CT_POSTCODE},
    {0x101d, CT_STREET},       {0x1029, CT_DATE},           {0x1010, CT_NOTE},           {0x102f, CT_IM},
    {0x1030, CT_PHOTO_CRC},    {0x1031, CT_PHOTO_LENGTH},   {0x1032, CT_POBOX},          {0x1033, CT_LABEL},
    {0x1034, CT_NOTE2},        {0x1035, CT_NICKNAME},       {0x1036, CT_MORE_ORGS},      {0x1039, CT_DEPARTMENT},
    {0x103b, CT_MORE_NUMBERS}, {0x103c, CT_MORE_EMAILS},    {0x103d, CT_MORE_ADDRESSES}, {0x1045, CT_MORE_URLS},
};
constexpr size_t kUpdateColumns = 26;  // through 0x103c
static_assert(kAddColumns[kUpdateColumns - 1].column == 0x103c);

// Columns a deletion empties, in order, each when its text is present.
constexpr REPLY_COLUMN kDeleteColumns[] = {
    {0x100f, CT_URL},  {0x100e, CT_EMAIL},  {0x100a, CT_TITLE},    {0x100d, CT_ORG},
    {0x1001, CT_WORK}, {0x1003, CT_HOME},   {0x1005, CT_MOBILE},   {0x1017, CT_FAX},
    {0x101f, CT_CITY}, {0x1020, CT_REGION}, {0x1022, CT_POSTCODE}, {0x101d, CT_STREET},
};

// The contact database, made when the account has none.
HRESULT OpenContacts(IServiceStorage* storage, ComPtr<IDataBase>* database) {
  if (storage->GetDataBase(kContactKind, kDataBaseIndex, database->Put(), 0) && *database) return S_OK;
  const HRESULT hr = storage->CreateDataBase(kContactKind, kDataBaseIndex);
  if (FAILED(hr)) return hr;
  if (!storage->GetDataBase(kContactKind, kDataBaseIndex, database->Put(), 0) || !*database) return E_FAIL;
  TraceOutput(kTraceMask, TRACE_LEVEL_ALWAYS, u"CServiceCommandContactUpload::ContactUpdate database create Enter\r\n");
  return S_OK;
}

// Gives the current record a key made from its number when it has none.
void KeepRecordKey(IDataBase* database, DWORD record) {
  if (!FieldText(database, kFieldKey).empty()) return;
  WCHAR key[CServiceCommandHandler::kTimeKeyChars];
  const DWORD length = CServiceCommandHandler::MakeTimeKey(record, key);
  if (length) database->SetFieldString(kFieldKey, key, length);
}

// Runs at the end of a scope.
template <typename F>
struct Finally {
  F f;
  ~Finally() { f(); }
};
template <typename F>
Finally(F) -> Finally<F>;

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
    HRESULT hr = GetOwner()->GetStorage(storage.Put());
    if (FAILED(hr)) return hr;
    hr = storage->Lock(1);
    if (FAILED(hr)) return hr;
    for (const WCHAR* name : kWatchedEvents) {
      hr = storage->AddEventHandler(name, ContactUpdateHandler, this);
      if (FAILED(hr)) break;
      // Only entries of our own are removed at teardown (1: another handler's entry).
      if (hr == S_OK) m_pListening = storage;
    }
    storage->Unlock(1);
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
  static_cast<CServiceCommandContactUpload*>(context)->OnContactEvent(event);
  return S_OK;
}

void CServiceCommandContactUpload::OnContactEvent(IEvent* event) {
  TraceOutput(kTraceMask, TRACE_LEVEL_DETAIL, u"CServiceCommandContactUpload::ContactUpdateHandler enter\r\n");
  const WCHAR* name = event ? event->GetName() : nullptr;
  bool watched = false;
  for (const WCHAR* watchedName : kWatchedEvents)
    watched = watched || (name && platform::WStrCmp(name, watchedName) == 0);
  // Contact changes start a pass only when a record carries a change flag, so the
  // events a pass raises itself start none once it has cleared them.
  if (watched && (platform::WStrCmp(name, kEventContact) != 0 || IsUpdateNeeded())) RunPass(false);
  TraceOutput(kTraceMask, TRACE_LEVEL_DETAIL, u"CServiceCommandContactUpload::ContactUpdateHandler exit\r\n");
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
  hr = RaiseEvent(u"ServiceStorageEventSynchronzeCONTACTFail");
  m_busy = 0;
  return hr;
}

HRESULT CServiceCommandContactUpload::RaiseEvent(const WCHAR* name) {
  if (!GetOwner()) return E_UNEXPECTED;
  ComPtr<IServiceStorage> storage;
  HRESULT hr = GetOwner()->GetStorage(storage.Put());
  if (FAILED(hr)) return hr;
  auto event = ComPtr<Utility::CEvent>::Attach(new (std::nothrow) Utility::CEvent);
  if (!event) return E_OUTOFMEMORY;
  hr = event->Initialize(nullptr, name);
  if (FAILED(hr)) return hr;
  return storage->Dispatch(event.Get());
}

BOOL CServiceCommandContactUpload::IsUpdateNeeded() {
  if (!GetOwner()) return 0;
  ComPtr<IServiceStorage> storage;
  if (FAILED(GetOwner()->GetStorage(storage.Put()))) return 0;
  bool locked = false;
  try {
    locked = SUCCEEDED(storage->Lock(4));
    BOOL needed = 0;
    ComPtr<IDataBase> database;
    if (storage->GetDataBase(kContactKind, kDataBaseIndex, database.Put(), 0) && database) {
      const DWORD count = database->GetRecordCount();
      for (DWORD i = 0; i < count && !needed; ++i) {
        if (FAILED(database->MoveTo(DB_MOVE_BEGIN, LONG(i)))) break;
        INT flags = 0;
        needed = SUCCEEDED(database->GetInt(kFieldFlags, &flags)) && (flags & CONTACT_FLAGS_ALL);
      }
    }
    if (locked) storage->Unlock(4);
    return needed;
  } catch (...) {
    TraceOutput(kTraceMask, TRACE_LEVEL_ALWAYS, u"CServiceCommandContactUpload::IsUpdateNeeded exception\r\n");
    if (locked) storage->Unlock(4);
    return 0;
  }
}

HRESULT CServiceCommandContactUpload::ContactSynchronize(bool byPhone) {
  platform::AutoLock lock(m_cs);
  if (!GetOwner()) return E_UNEXPECTED;
  ComPtr<IServiceStorage> storage;
  HRESULT hr = GetOwner()->GetStorage(storage.Put());
  if (FAILED(hr)) return hr;
  if (!byPhone) {
    hr = RaiseEvent(u"ServiceStorageEventSynchronzeRunning");
    if (FAILED(hr)) return hr;
  }
  const bool locked = SUCCEEDED(storage->Lock(6));  // the pass goes on without it
  Finally unlock{[&] {
    if (locked) storage->Unlock(6);
  }};

  OutText stamp;
  hr = GetTimeStamp(&stamp.pszText);
  if (FAILED(hr)) return hr;
  const std::u16string timeStamp = stamp.pszText;

  CStreamBuffer request;
  CStreamBuffer reply;
  if (FAILED(request.InitData(4096)) || FAILED(reply.InitData(4096))) return E_OUTOFMEMORY;
  hr = ContactUpdate(&request);
  if (FAILED(hr)) return hr;
  TraceOutput(kTraceMask, TRACE_LEVEL_ALWAYS, u"CServiceCommandContactUpload::ContactSynchronize  Enter1\r\n");

  // A post that did not reach the servlet ends the pass here: the sent marks stay, so the
  // next pass sends the same changes again.
  bool delivered = false;
  try {
    hr = PostSyncRequest(storage.Get(), kServletObject, &request, &reply, kTraceName, &delivered);
  } catch (...) {
    TraceOutput(kTraceMask, TRACE_LEVEL_ALWAYS, u"CServiceCommandContactUpload::UploadFiles exception\r\n");
    hr = E_FAIL;
  }
  if (FAILED(hr)) return hr;
  if (!delivered) return E_FAIL;

  hr = ClearPendingFlags(this);
  if (FAILED(hr)) return hr;
  SaveFile(&reply);
  hr = SaveMarkTime(timeStamp.c_str(), this, kMarkContacts);
  if (FAILED(hr)) return hr;
  if (!byPhone) {
    hr = RaiseEvent(u"ServiceStorageEventSynchronzeContactFinish");
    if (FAILED(hr)) return hr;
  }
  storage->Flush();
  return S_OK;
}

HRESULT CServiceCommandContactUpload::ContactUpdate(CStreamBuffer* request) {
  if (!request) return E_INVALIDARG;
  if (!GetOwner()) return E_UNEXPECTED;
  ComPtr<IServiceStorage> storage;
  HRESULT hr = GetOwner()->GetStorage(storage.Put());
  if (FAILED(hr)) return hr;
  const bool locked = SUCCEEDED(storage->Lock(6));
  Finally unlock{[&] {
    if (locked) storage->Unlock(6);
  }};
  try {
    ComPtr<IDataBase> database;
    hr = OpenContacts(storage.Get(), &database);
    if (FAILED(hr)) return hr;
    TraceOutput(kTraceMask, TRACE_LEVEL_ALWAYS, u"CServiceCommandContactUpload::ContactUpdate  Enter1\r\n");

    // The settings first: without them nothing is marked as sent.
    ACCOUNT_SETTINGS account;
    hr = ReadAccountSettings(storage.Get(), false, &account);
    if (FAILED(hr)) return hr;
    UINT version = 0;
    {
      ComPtr<ISmartStore> setting;
      if (storage->GetSetting(SERVICE_STORAGE_SETTING_ACCOUNT, setting.Put(), 0) && setting &&
          FAILED(setting->GetUInt(kSettingContactVersion, nullptr, &version))) {
        version = 0;
      }
    }

    struct SENT {
      DWORD record;
      INT flags;
    };
    std::vector<SENT> sent;
    Json::Value contacts(Json::arrayValue);
    const DWORD count = database->GetRecordCount();
    for (DWORD i = 0; i < count; ++i) {
      hr = database->MoveTo(DB_MOVE_BEGIN, LONG(i));
      if (FAILED(hr)) return hr;
      INT flags = 0;
      if (FAILED(database->GetInt(kFieldFlags, &flags))) continue;
      const ContactChange change = ContactChangeOf(flags);
      if (change == ContactChange::Unchanged) continue;
      KeepRecordKey(database.Get(), i);
      Json::Value contact(Json::objectValue);
      contact["displayname"] = ContactNameText(database.Get());
      Json::Value params(Json::arrayValue);
      AppendContactRecords(database.Get(), change, &params);
      contact["params"] = std::move(params);
      contacts.append(std::move(contact));
      sent.push_back({i, ContactSentFlags(flags, change)});
    }

    Json::Value data(Json::objectValue);
    data["function"] = "contact";
    data["version"] = version;
    data["deviceid"] = "701089";
    data["method"] = 1;
    if (!contacts.empty()) data["params"] = std::move(contacts);
    const std::string body = MakeSyncBody(account.email, account.password, data);
    if (request->Write(body.data(), DWORD(body.size())) != body.size()) return E_OUTOFMEMORY;

    // The request is whole: the contacts it carries are now sent.
    for (const SENT& contact : sent) {
      if (SUCCEEDED(database->MoveTo(DB_MOVE_BEGIN, LONG(contact.record)))) {
        database->SetInt(kFieldFlags, contact.flags);
      }
    }
    TraceOutput(kTraceMask, TRACE_LEVEL_ALWAYS, u"CServiceCommandContactUpload::ContactUpdate  Enter2\r\n");
    hr = database->Flush();
    if (SUCCEEDED(hr)) hr = storage->Flush();
    if (FAILED(hr)) return hr;
    TraceOutput(kTraceMask, TRACE_LEVEL_ALWAYS, u"CServiceCommandContactUpload::ContactUpdate  Enter3\r\n");
    return S_OK;
  } catch (...) {
    TraceOutput(kTraceMask, TRACE_LEVEL_ALWAYS, u"CServiceCommandContactUpload::ContactUpdated exception\r\n");
    return E_FAIL;
  }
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
  HRESULT hr = GetOwner()->GetStorage(storage.Put());
  if (FAILED(hr)) return hr;
  TraceOutput(kTraceMask, TRACE_LEVEL_DETAIL, u"CServiceCommandContactUpload::SaveFile before lock\r\n");
  bool locked = SUCCEEDED(storage->Lock(6));
  bool changed = false;
  try {
    ComPtr<IDataBase> database;
    hr = OpenContacts(storage.Get(), &database);
    if (SUCCEEDED(hr)) hr = ApplyReply(storage.Get(), database.Get(), parsed, &changed);
    if (SUCCEEDED(hr) && changed) {
      hr = database->Flush();
      if (SUCCEEDED(hr)) hr = storage->Flush();
    }
    // The version moves only with the changes it covers in place; otherwise the next
    // pass asks for them again.
    if (SUCCEEDED(hr)) {
      ComPtr<ISmartStore> setting;
      if (!storage->GetSetting(SERVICE_STORAGE_SETTING_ACCOUNT, setting.Put(), 0) || !setting) {
        hr = E_FAIL;
      } else {
        setting->SetUInt(kSettingContactVersion, nullptr, parsed.version);
      }
    }
    if (locked) {
      locked = false;
      const HRESULT unlocked = storage->Unlock(6);
      if (SUCCEEDED(hr)) hr = unlocked;
    }
    if (SUCCEEDED(hr) && changed) RaiseEvent(kEventContact);
  } catch (...) {
    TraceOutput(kTraceMask, TRACE_LEVEL_ALWAYS, u"CServiceCommandContactUpload::SaveFile exception\r\n");
    if (SUCCEEDED(hr)) hr = E_FAIL;
  }
  if (locked) storage->Unlock(6);
  TraceOutput(kTraceMask, TRACE_LEVEL_DETAIL, u"CServiceCommandContactUpload::SaveFile exit hr = 0x%x\r\n", hr);
  return hr;
}

HRESULT CServiceCommandContactUpload::ApplyReply(IServiceStorage*, IDataBase* database, const CONTACT_REPLY& reply,
                                                 bool* changed) {
  // Stored contacts by name; the first record of a name wins. Records in the recycle bin
  // count too.
  std::unordered_map<std::u16string, DWORD> names;
  const DWORD count = database->GetRecordCount();
  names.reserve(size_t(count) * 2 + 256);
  for (DWORD i = 0; i < count; ++i) {
    HRESULT hr = database->MoveTo(DB_MOVE_BEGIN, LONG(i));
    if (FAILED(hr)) return hr;
    std::u16string name = FieldText(database, kFieldName);
    if (!name.empty()) names.try_emplace(std::move(name), i);
  }
  const auto find = [&](const std::u16string& name, DWORD* record) {
    const auto found = names.find(name);
    if (found == names.end()) return false;
    *record = found->second;
    return true;
  };

  TraceOutput(kTraceMask, TRACE_LEVEL_ALWAYS, u"CServiceCommandContactUpload::SaveFile contact delete count = %d\r\n",
              INT(reply.deletions.size()));
  for (const CONTACT_REPLY_CHANGE& change : reply.deletions) {
    DWORD record = 0;
    if (!find(change.displayName, &record)) continue;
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
  }

  const auto write = [&](const CONTACT_REPLY_CHANGE& change, size_t columns, bool update) {
    DWORD record = 0;
    bool appended = false;
    HRESULT hr = S_OK;
    if (find(change.displayName, &record)) {
      hr = database->MoveTo(DB_MOVE_BEGIN, LONG(record));
      if (SUCCEEDED(hr) && database->IsRecordMarked()) hr = database->UnmarkRecord(record);
    } else {
      // Appended records are not indexed: two additions of one new name make two records.
      hr = database->AppendRecord(&record);
      if (SUCCEEDED(hr)) hr = database->MoveTo(DB_MOVE_BEGIN, LONG(record));
      appended = true;
    }
    for (size_t i = 0; i < columns && SUCCEEDED(hr); ++i) {
      const std::u16string& text =
          kAddColumns[i].text == CT_TEXT_COUNT ? change.displayName : change.texts[kAddColumns[i].text];
      if (!text.empty()) hr = database->SetFieldString(kAddColumns[i].column, text.c_str(), DWORD(text.size()));
    }
    if (FAILED(hr)) return hr;
    if (!update || appended) KeepRecordKey(database, record);
    *changed = true;
    return S_OK;
  };

  TraceOutput(kTraceMask, TRACE_LEVEL_ALWAYS, u"CServiceCommandContactUpload::SaveFile contact add count = %d\r\n",
              INT(reply.additions.size()));
  for (const CONTACT_REPLY_CHANGE& change : reply.additions) {
    const HRESULT hr = write(change, std::size(kAddColumns), false);
    if (FAILED(hr)) return hr;
  }
  TraceOutput(kTraceMask, TRACE_LEVEL_ALWAYS, u"CServiceCommandContactUpload::SaveFile contact update count = %d\r\n",
              INT(reply.updates.size()));
  for (const CONTACT_REPLY_CHANGE& change : reply.updates) {
    const HRESULT hr = write(change, kUpdateColumns, true);
    if (FAILED(hr)) return hr;
  }
  return S_OK;
}

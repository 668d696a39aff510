/*
 * Sends the PC's contacts back to the service. ContactUpdated builds an XML body from the
 * template, walking the contacts in slices; each contact that is neither recycled nor deleted
 * becomes one item and is rewritten with a new key and the sent flag. It then clears the flags of
 * deleted contacts and leaves the body in m_pRestoreBody. FileUpload must follow: under m_jobLock
 * it pairs that body with a new job in m_queuedBodies and queues the job. UploadFile then runs on
 * a job thread, takes its job's body, and sends a text header followed by the serialised body in
 * chunks.
 */
#include "service_provider/sync/service_command_contact_restore.h"

#include <algorithm>
#include <memory>
#include <new>
#include <string>
#include <unordered_set>

#include "common/db/database.h"
#include "common/db/field_text.h"
#include "common/streams/stream_buffer.h"
#include "common/trace/trace.h"
#include "common/vocabulary/record_fields.h"
#include "platform/base/convert.h"
#include "platform/base/format.h"
#include "platform/base/last_error.h"
#include "platform/base/wstr.h"
#include "platform/net/socket.h"
#include "platform/sync/clock.h"
#include "service_provider/commands/transfer_support.h"

using platform::ComPtr;

namespace {

constexpr DWORD kTraceMask = TRACE_LOGFILE | TRACE_DEBUGGER;
// Used both as the size of each sent chunk and as the size of the buffer for the single reply
// read.
constexpr DWORD kChunkBytes = 4096;
constexpr DWORD kCommandUuid = 0x1000A;
// Either bit marks a contact as deleted; such records get no item, and ClearDeletedFlags resets
// them to zero later.
constexpr INT kDeletedBits = 0x02 | 0x10;
// Written as the whole flags value of each record put into the body, so any other bits it carried
// are dropped.
constexpr INT kAddedSent = 0x08;

// The count element is filled only after every item has been added, and items go under body/add.
constexpr const WCHAR* kBodyTemplate = u"<body><ver>BB50</ver><count></count><add></add></body>";
constexpr const WCHAR* kAddSection = u"body/add";
constexpr DWORD kBodyItem = 0x20001;
constexpr DWORD kBodyGuid = 0x20013;
constexpr DWORD kBodyCount = 0x20025;

// Record column -> element of a body item, in this order.
constexpr std::pair<RECORD_FIELD, DWORD> kRestoreColumns[] = {
    {CONTACT_FIELD_NAME_FAMILY, 0x20004},
    {CONTACT_FIELD_NAME_GIVEN, 0x20003},
    {CONTACT_FIELD_EMAIL, 0x20005},
    {CONTACT_FIELD_COMPANY, 0x20006},
    {CONTACT_FIELD_TITLE, 0x20007},
    {CONTACT_FIELD_MOBILE, 0x20008},
    {CONTACT_FIELD_WORK, 0x20009},
    {CONTACT_FIELD_HOME, 0x2000A},
    {CONTACT_FIELD_MOBILE2, 0x2000B},
    {CONTACT_FIELD_WORK2, 0x2000C},
    {CONTACT_FIELD_HOME2, 0x2000D},
    {CONTACT_FIELD_OTHER, 0x2000E},
    {CONTACT_FIELD_WORK_STREET, 0x2000F},
    {CONTACT_FIELD_WORK_EXTRA, 0x20010},
    {CONTACT_FIELD_URL, 0x20011},
    {CONTACT_FIELD_NOTE, 0x20012},
    {CONTACT_FIELD_OTHER2, 0x20016},
    {CONTACT_FIELD_PAGER, 0x20017},
    {CONTACT_FIELD_EMAIL2, 0x20018},
    {CONTACT_FIELD_FAX, 0x20019},
    {CONTACT_FIELD_FAX2, 0x2001A},
    {CONTACT_FIELD_WORK_LOCALITY, 0x2001B},
    {CONTACT_FIELD_WORK_REGION, 0x2001C},
    {CONTACT_FIELD_WORK_COUNTRY, 0x2001D},
    {CONTACT_FIELD_WORK_POSTALCODE, 0x2001E},
    {CONTACT_FIELD_HOME_STREET, 0x2001F},
    {CONTACT_FIELD_HOME_EXTRA, 0x20020},
    {CONTACT_FIELD_HOME_LOCALITY, 0x20021},
    {CONTACT_FIELD_HOME_REGION, 0x20022},
    {CONTACT_FIELD_HOME_COUNTRY, 0x20023},
    {CONTACT_FIELD_HOME_POSTALCODE, 0x20024},
};
// Keeps the table at 31 columns; adding or removing a column means changing this count too.
static_assert(std::size(kRestoreColumns) == 31);

// The local time as the number YYYYMMDDhhmmss.
uint64_t LocalTimeNumber() {
  SYSTEMTIME now;
  platform::GetLocalTime(&now);
  // Each field adds two decimal digits, so a clock at 14:07:09 ends the number in 140709.
  return ((((uint64_t(now.wYear) * 100 + now.wMonth) * 100 + now.wDay) * 100 + now.wHour) * 100 + now.wMinute) * 100 +
         now.wSecond;
}

// Adds the current record as item `key` of the body.
HRESULT AddBodyItem(CServiceContact* body, IDataBase* database, const std::u16string& key,
                    const std::u16string& recordKey) {
  // The item is created first so the SetStringAt calls below can address it by key.
  HRESULT hr = body->AddItem(kBodyItem, nullptr, key.c_str());
  if (FAILED(hr)) return hr;
  for (const auto& [column, element] : kRestoreColumns) {
    const std::u16string text = FieldText(database, column);
    // An empty column writes no element at all.
    if (text.empty()) continue;
    hr = body->SetStringAt(element, kAddSection, key.c_str(), text.c_str());
    if (FAILED(hr)) return hr;
  }
  // The record key from AddRestoreItems goes into the item's guid element, the same value that is
  // written into the record's id column.
  return body->SetStringAt(kBodyGuid, kAddSection, key.c_str(), recordKey.c_str());
}

}  // namespace

const WCHAR* const CServiceCommandContactRestoreUpload::s_pszCommandNames[1] = {u"CONTACT_RESTORE"};

IServiceCommandHandler* CServiceCommandContactRestoreUpload::Create(IServicesProvider* owner) {
  auto* handler = new (std::nothrow) CServiceCommandContactRestoreUpload(owner);
  if (handler) handler->InitHandler();
  return handler;
}

CServiceCommandContactRestoreUpload::CServiceCommandContactRestoreUpload(IServicesProvider* owner)
    : CServiceCommandFileUpload(owner) {}

// The job threads run this class's UploadFile: they stop before its part goes.
CServiceCommandContactRestoreUpload::~CServiceCommandContactRestoreUpload() { StopUploadThread(); }

DWORD CServiceCommandContactRestoreUpload::GetHandlerType() { return ServiceCommandType("SCCR"); }

DWORD CServiceCommandContactRestoreUpload::GetCommandNames(const WCHAR* const** names) {
  if (names) *names = s_pszCommandNames;
  return 1;
}

// Does no work when idle and always returns 1.
BOOL CServiceCommandContactRestoreUpload::OnIdle(DWORD*, CStreamBuffer*) { return 1; }

HRESULT CServiceCommandContactRestoreUpload::RecieveCommand(const WCHAR* name, IServiceProtocol* document,
                                                            CStreamBuffer*, DWORD*, CStreamBuffer* sendBuffer) {
  if (!name || !document) return E_INVALIDARG;
  if (platform::WStrICmp(name, s_pszCommandNames[0]) != 0) return S_OK;
  // Neither result is checked. If ContactUpdated left no body, FileUpload still queues a job, and
  // UploadFile finds no body for it and returns S_OK without connecting.
  ContactUpdated();
  FileUpload(name, document, sendBuffer);
  return S_OK;
}

HRESULT CServiceCommandContactRestoreUpload::ContactUpdated() {
  ComPtr<IServiceStorage> storage;
  HRESULT hr = GetAccountStorage(&storage);
  if (FAILED(hr)) return hr;
  ComPtr<CServiceContact> body;
  try {
    // Attach takes over the reference from new; a failed nothrow allocation gives null, which
    // becomes E_OUTOFMEMORY.
    body = ComPtr<CServiceContact>::Attach(new (std::nothrow) CServiceContact);
    hr = body ? body->LoadXML(kBodyTemplate) : E_OUTOFMEMORY;
    DWORD count = 0;
    if (SUCCEEDED(hr)) hr = AddRestoreItems(storage.Get(), body.Get(), &count);
    // The test is for S_OK rather than success, so S_FALSE from AddRestoreItems (no contact
    // database) skips both the count and the flag clearing.
    if (hr == S_OK) {
      const HRESULT counted =
          body->SetString(kBodyCount, nullptr, platform::Utf8ToUtf16(std::to_string(count)).c_str());
      // Flags are cleared even when setting the count failed; the count's failure is reported only
      // if the clearing succeeded.
      hr = ClearDeletedFlags(storage.Get());
      if (SUCCEEDED(hr)) hr = counted;
    }
    // Any result other than S_OK, or zero items, drops the body, so a restore of an empty contact
    // set queues nothing to send.
    if (hr != S_OK || count == 0) body = nullptr;
  } catch (...) {
    TraceOutput(kTraceMask, TRACE_LEVEL_ALWAYS, u"CServiceCommandContactRestoreUpload::ContactUpdated exception\r\n");
    body = nullptr;
    hr = E_FAIL;
  }
  {
    platform::AutoLock jobLock(m_jobLock);
    // Replaces any body an earlier call built but did not queue.
    m_pRestoreBody = std::move(body);
  }
  return hr;
}

HRESULT CServiceCommandContactRestoreUpload::AddRestoreItems(IServiceStorage* storage, CServiceContact* body,
                                                             DWORD* count) {
  // The walk holds the lock one slice at a time, so records may move between slices (a
  // program deletes, imports or sorts): a walk by position may meet a record twice or
  // miss one. Each record taken gets a key of this restore, by which a second meeting
  // knows it; items are numbered by position in the first walk and after it in the later
  // ones, so no two share a number or a key. Walks follow while records moved during the
  // last one (each slice looks whether the record read last still stands where it was);
  // after a few sliced walks that others outran, one walk runs whole under one lock.
  const uint64_t now = LocalTimeNumber();
  // Holds every record key handed out in this restore, across all walks.
  std::unordered_set<std::u16string> taken;
  DWORD nextNumber = 0;
  bool firstWalk = true;
  const auto step = [&](IDataBase* database, DWORD record) -> HRESULT {
    HRESULT hr = database->MoveTo(DB_MOVE_BEGIN, LONG(record));
    if (FAILED(hr)) return hr;
    if (database->IsRecordMarked()) return S_OK;  // in the recycle bin
    INT flags = 0;
    // A record whose flags cannot be read is treated as having none.
    if (FAILED(database->GetInt(CONTACT_FIELD_FLAGS, &flags))) flags = 0;
    if (flags & kDeletedBits) return S_OK;  // cleared once every walk is done
    // A record already carrying a key from this restore is one met again after records moved, so
    // it is skipped.
    if (taken.count(FieldText(database, CONTACT_FIELD_ID))) return S_OK;
    const DWORD number = firstWalk ? record : nextNumber;
    // In the first walk an item's number is its position. For example, if records 0 to 4 are read
    // and record 2 is skipped, the numbers are 0, 1, 3 and 4, and nextNumber ends at 5. Records
    // taken in later walks then get 5, 6 and onward.
    nextNumber = std::max(nextNumber, number) + 1;
    const std::u16string key = platform::Utf8ToUtf16(std::to_string(number));
    // Example: number 3 with local time number T gives "PC" followed by the decimal digits of
    // 3000000000000 + T. Every key in one restore shares T, so distinct numbers give distinct
    // keys.
    std::u16string recordKey = u"PC" + platform::Utf8ToUtf16(std::to_string(uint64_t(number) * 1000000000000ull + now));
    hr = AddBodyItem(body, database, key, recordKey);
    if (FAILED(hr)) return hr;
    // The record is rewritten only after its item is in the body: it gets the new key, loses its
    // guid column, and its flags become kAddedSent alone.
    database->SetFieldString(CONTACT_FIELD_ID, recordKey.c_str(), DWORD(recordKey.size()));
    database->RemoveField(CONTACT_FIELD_GUID);
    database->SetInt(CONTACT_FIELD_FLAGS, kAddedSent);
    taken.insert(std::move(recordKey));
    ++*count;
    return S_OK;
  };
  bool started = false, moved = false;
  DWORD last = 0;
  std::u16string lastMark;
  const auto countMoved = [&](IDataBase* database) -> DWORD {
    // The mark of the record read last is compared with what now stands at that position; any
    // difference means records moved, and another walk follows.
    if (started && RecordMark(database, last) != lastMark) moved = true;
    return database->GetRecordCount();
  };
  const auto stepNoted = [&](IDataBase* database, DWORD record) -> HRESULT {
    const HRESULT hr = step(database, record);
    last = record;
    // The mark is read after step, so it already includes the key step just wrote.
    lastMark = RecordMark(database, record);
    started = true;
    return hr;
  };
  // Walks 0 to 3 are sliced, and walk 4, if reached, runs whole under one lock.
  constexpr int kSlicedWalks = 4;
  for (int walk = 0;; ++walk, firstWalk = false) {
    const bool whole = walk == kSlicedWalks;
    started = moved = false;
    const HRESULT hr = WalkRecordsInSlices(storage, RECORD_KIND_CONTACT, StorageLockMode::kWrite,
                                           whole ? kWholeWalk : m_slices, countMoved, stepNoted);
    // Any result other than S_OK, including S_FALSE, ends the walks and is returned unchanged.
    if (hr != S_OK) return hr;  // S_FALSE: nothing to restore
    if (whole || !moved) return S_OK;
  }
}

std::u16string CServiceCommandContactRestoreUpload::RecordMark(IDataBase* database, DWORD record) {
  // A missing record gives the same mark as a record whose name and key are both empty.
  if (FAILED(database->MoveTo(DB_MOVE_BEGIN, LONG(record)))) return u"\n";  // no such record now
  return FieldText(database, CONTACT_FIELD_NAME_GIVEN) + u'\n' + FieldText(database, CONTACT_FIELD_ID);
}

HRESULT CServiceCommandContactRestoreUpload::ClearDeletedFlags(IServiceStorage* storage) {
  // A record this walk misses keeps its flags: its deletion goes with the next upload,
  // for a contact the restored set does not hold.
  const HRESULT hr = WalkRecordsInSlices(storage, RECORD_KIND_CONTACT, StorageLockMode::kWrite, m_slices,
                                         RecordCountOf, [](IDataBase* database, DWORD record) -> HRESULT {
                                           const HRESULT moved = database->MoveTo(DB_MOVE_BEGIN, LONG(record));
                                           if (FAILED(moved)) return moved;
                                           if (database->IsRecordMarked()) return S_OK;
                                           INT flags = 0;
                                           if (SUCCEEDED(database->GetInt(CONTACT_FIELD_FLAGS, &flags)) &&
                                               (flags & kDeletedBits))
                                             database->SetInt(CONTACT_FIELD_FLAGS, 0);
                                           return S_OK;
                                         });
  // S_FALSE from the walk becomes S_OK here.
  return hr == S_FALSE ? S_OK : hr;
}

HRESULT CServiceCommandContactRestoreUpload::FileUpload(const WCHAR* name, IServiceProtocol* document, CStreamBuffer*) {
  if (!name || !document) return E_INVALIDARG;
  try {
    // A bad_alloc from this or from the queue bookkeeping is turned into E_OUTOFMEMORY by the
    // handler below.
    auto job = std::make_unique<UPLOAD_JOB>();
    job->owner = this;
    // If the uuid cannot be read, the method returns before taking the lock, so m_pRestoreBody
    // stays in place for a later call.
    const HRESULT hr = ReadCommandText(document, kCommandUuid, name, &job->uuid);
    if (FAILED(hr)) return hr;
    // A fixed name that becomes the second field of the header UploadFile sends.
    job->filePath = u"contact";
    TraceOutput(kTraceMask, TRACE_LEVEL_DETAIL, u"CServiceCommandContactRestoreUpload::FileUpload file name(%s)\r\n",
                job->filePath);
    platform::AutoLock lock(m_jobLock);
    job->host = m_host;
    job->port = m_port;
    // The job takes the body with it, so a later command cannot swap it under a running send.
    // Bodies of jobs that went without running (a restart of the worker) are dropped.
    std::erase_if(m_queuedBodies, [&](const auto& queued) {
      for (const auto& known : m_jobs) {
        if (known.get() == queued.first) return false;
      }
      return true;
    });
    // The body moves to the job even when it is null; m_pRestoreBody is then empty until the next
    // ContactUpdated.
    m_queuedBodies.emplace_back(job.get(), std::move(m_pRestoreBody));
    m_pRestoreBody = nullptr;
    const HRESULT queued = QueueUploadJob(std::move(job));
    // If queuing fails, the pair just added is removed and its body is dropped; it does not go
    // back to m_pRestoreBody.
    if (FAILED(queued)) m_queuedBodies.pop_back();
    return queued;
  } catch (const std::bad_alloc&) {
    return E_OUTOFMEMORY;
  }
}

HRESULT CServiceCommandContactRestoreUpload::UploadFile(UPLOAD_JOB* job) {
  TraceOutput(kTraceMask, TRACE_LEVEL_DETAIL, u"CServiceCommandContactRestoreUpload::UploadFiles enter\r\n");
  ComPtr<CServiceContact> body;
  {
    platform::AutoLock lock(m_jobLock);
    // Looks the body up by job pointer and removes it, so each body is sent at most once.
    for (auto it = m_queuedBodies.begin(); it != m_queuedBodies.end(); ++it) {
      if (it->first != job) continue;
      body = std::move(it->second);
      m_queuedBodies.erase(it);
      break;
    }
  }
  // A job without a body never connects.
  if (!body) return S_OK;  // nothing to restore

  CStreamBuffer stream;
  HRESULT hr = stream.InitData(4096);
  if (SUCCEEDED(hr)) hr = body->SaveToStream(&stream);
  if (FAILED(hr)) return hr;
  LogProtocol(body.Get());
  const DWORD length = DWORD(stream.GetLength());
  // An empty stream gives a null pointer, and the chunk loop below never runs.
  const BYTE* bytes = length ? stream.GetBuffer(0, length) : nullptr;
  // Example: uuid "u1" with a 1200-byte body gives the header "u1|contact|1200|".
  const std::u16string header = platform::Format(u"%s|%s|%d|", job->uuid, job->filePath, INT(length));
  TraceOutput(kTraceMask, TRACE_LEVEL_DETAIL, u"CServiceCommandContactRestoreUpload::UploadFiles stream header(%s)\r\n",
              header);
  if (!ConnectJob(job)) return E_FAIL;
  const std::string headerBytes = platform::Utf16ToUtf8(header);
  SendPace pace;
  bool sent = SendJobBytes(job, headerBytes.data(), headerBytes.size(), &pace);
  // Example: a 10000-byte body goes as chunks of 4096, 4096 and 1808 bytes, each sent only if the
  // one before it was sent.
  for (DWORD offset = 0; sent && offset < length; offset += kChunkBytes) {
    // Cancellation is checked before each chunk, and returns E_FAIL without tracing a send
    // failure.
    if (job->state == UPLOAD_CANCELLED) return E_FAIL;
    sent = SendJobBytes(job, bytes + offset, std::min(kChunkBytes, length - offset), &pace);
  }
  if (!sent && job->state != UPLOAD_CANCELLED) {
    TraceOutput(kTraceMask, TRACE_LEVEL_DETAIL,
                u"CServiceCommandContactRestoreUpload::UploadFile send failed (%u), upload ended\r\n",
                platform::GetLastError());
  }
  if (!sent || job->state == UPLOAD_CANCELLED) return E_FAIL;
  // The service answers with one block; it is only traced.
  if (platform::WaitSocketReadable(job->socket, int(ReplyTimeoutMs())) == platform::WaitResult::Ready) {
    char reply[kChunkBytes];
    const int received = platform::ReceiveSocket(job->socket, reply, sizeof(reply));
    TraceOutput(kTraceMask, TRACE_LEVEL_DETAIL, u"CServiceCommandContactRestoreUpload::UploadFile reply(%s)\r\n",
                received > 0 ? platform::Utf8ToUtf16(std::string_view(reply, size_t(received))) : std::u16string());
  }
  TraceOutput(kTraceMask, TRACE_LEVEL_DETAIL, u"CServiceCommandContactRestoreUpload::UploadFiles exit hr(%d)\r\n",
              INT(S_OK));
  return S_OK;
}

/*
 * Holds the shared base of the command handlers and the helpers the synchronisation handlers use.
 * The base answers COM identity, forwards the dispatcher operations to its embedded
 * CEventDispatcher, and claims no command names. Its own command entry points leave action and the
 * buffers untouched. Static helpers build protocol documents from string-table templates, stamp
 * them with counter-and-clock uuids, format timestamps and decimal time keys, trace a document's
 * XML, and read or write account settings under the account lock. ClearPendingFlags walks contact
 * records slice by slice under write locks, copying new values into synchronised fields and
 * clearing pending bits.
 */
#include "service_provider/commands/service_command_handler.h"

#include <atomic>
#include <charconv>
#include <new>
#include <string>
#include <utility>

#include "common/db/database.h"
#include "common/db/field_text.h"
#include "common/events/event.h"
#include "common/interfaces/raise_storage_event.h"
#include "common/settings/out_text.h"
#include "common/text/number_text.h"
#include "common/trace/trace.h"
#include "common/vocabulary/record_fields.h"
#include "common/vocabulary/storage_event_names.h"
#include "platform/base/convert.h"
#include "platform/base/wstr.h"
#include "platform/sync/clock.h"
#include "service_provider/base/service_strings.h"

using platform::ComPtr;

namespace {

// Trace lines written by this file go to the log file and debugger targets, with the time.
constexpr DWORD kTraceMask = TRACE_LOGFILE | TRACE_DEBUGGER | TRACE_TIME;
constexpr DWORD kMaxTemplateChars = 1024;  // the terminator included

// Added, deleted, modified: set on the records sent in the current synchronisation.
constexpr INT kPendingBits = 0x38;
// One of the three pending bits, and the only one that makes a record's new values be copied.
// Clearing uses the whole mask: flags 0x3A become 0x3A & ~0x38 = 0x02, so bits outside the mask
// are kept.
constexpr INT kModifiedBit = 0x20;

// Chooses what an empty new value does. KeepSynchronised leaves the synchronised field as it is.
// EmptySynchronised empties it if it still holds text.
enum class EmptyNewValue { KeepSynchronised, EmptySynchronised };

struct PENDING_FIELD_PAIR {
  RECORD_FIELD newValue;
  RECORD_FIELD synchronised;
  EmptyNewValue empty;
};

// In this order: the new value entered on the PC, the field last exchanged with the service.
const PENDING_FIELD_PAIR kPendingFieldPairs[] = {
    {CONTACT_FIELD_NAME_NEW, CONTACT_FIELD_NAME_GIVEN, EmptyNewValue::KeepSynchronised},   // given name
    {CONTACT_FIELD_COMPANY_NEW, CONTACT_FIELD_COMPANY, EmptyNewValue::EmptySynchronised},  // organisation
    {CONTACT_FIELD_TITLE_NEW, CONTACT_FIELD_TITLE, EmptyNewValue::EmptySynchronised},      // title
    {CONTACT_FIELD_WORK2, CONTACT_FIELD_WORK, EmptyNewValue::EmptySynchronised},           // work phone
    {CONTACT_FIELD_HOME2, CONTACT_FIELD_HOME, EmptyNewValue::EmptySynchronised},           // home phone
    {CONTACT_FIELD_MOBILE2, CONTACT_FIELD_MOBILE, EmptyNewValue::EmptySynchronised},       // mobile phone
    {CONTACT_FIELD_FAX2, CONTACT_FIELD_FAX, EmptyNewValue::EmptySynchronised},             // fax
    {CONTACT_FIELD_EMAIL2, CONTACT_FIELD_EMAIL, EmptyNewValue::EmptySynchronised},         // e-mail
    {CONTACT_FIELD_URL_NEW, CONTACT_FIELD_URL, EmptyNewValue::EmptySynchronised},          // web address
    {CONTACT_FIELD_WORK_POSTALCODE, CONTACT_FIELD_HOME_POSTALCODE,
     EmptyNewValue::KeepSynchronised},                                                            // home postal code
    {CONTACT_FIELD_WORK_REGION, CONTACT_FIELD_HOME_REGION, EmptyNewValue::KeepSynchronised},      // home region
    {CONTACT_FIELD_WORK_LOCALITY, CONTACT_FIELD_HOME_LOCALITY, EmptyNewValue::KeepSynchronised},  // home locality
    {CONTACT_FIELD_WORK_STREET, CONTACT_FIELD_HOME_STREET, EmptyNewValue::KeepSynchronised},      // home street
};

// Copies the text into a new WCHAR string that the caller owns. A null copy becomes E_OUTOFMEMORY,
// with *out left null.
HRESULT NewText(const std::u16string& text, WCHAR** out) {
  *out = platform::WStrDup(text);
  return *out ? S_OK : E_OUTOFMEMORY;
}

// Only an event that cannot be made fails the caller; a failed Dispatch does not.
HRESULT RaiseContactEvent(IServiceStorage* storage) {
  // The nothrow new yields null instead of throwing, and that becomes E_OUTOFMEMORY before
  // anything is dispatched.
  auto event = ComPtr<Utility::CEvent>::Attach(new (std::nothrow) Utility::CEvent);
  if (!event) return E_OUTOFMEMORY;
  // An Initialize failure is returned unchanged, and the event is never dispatched.
  HRESULT hr = event->Initialize(nullptr, kServiceStorageEventContact);
  if (FAILED(hr)) return hr;
  storage->Dispatch(event.Get());
  return S_OK;
}

// Copies the new values of a modified record into its synchronised fields.
HRESULT TakeNewValues(IDataBase* database) {
  // Pairs are handled in table order and independently of each other. The write results are not
  // checked, so the function reports S_OK whatever they return.
  for (const PENDING_FIELD_PAIR& pair : kPendingFieldPairs) {
    const std::u16string value = FieldText(database, pair.newValue);
    // A non-empty new value always overwrites the synchronised field, passing its length in
    // characters without the terminator.
    if (!value.empty()) {
      database->SetFieldString(pair.synchronised, value.c_str(), DWORD(value.size()));
    } else if (pair.empty == EmptyNewValue::EmptySynchronised && !FieldText(database, pair.synchronised).empty()) {
      // Reached only for EmptySynchronised pairs whose synchronised field still holds text, so a
      // field that is already empty is not written again.
      database->SetFieldString(pair.synchronised, u"", 0);
    }
  }
  return S_OK;
}

}  // namespace

CServiceCommandHandler::CServiceCommandHandler(IServicesProvider* owner) : m_pOwner(owner) {}

CServiceCommandHandler::~CServiceCommandHandler() = default;

HRESULT CServiceCommandHandler::QueryInterface(REFIID iid, void** out) {
  return platform::AnswerQueryInterface<IServiceCommandHandler>(this, iid, out, {IID_IServiceCommandHandler});
}

ULONG CServiceCommandHandler::AddRef() { return m_cRef.Increment(); }

ULONG CServiceCommandHandler::Release() {
  const ULONG count = m_cRef.Decrement();
  // The last Release deletes the object; count is taken before that, so no member is read
  // afterwards.
  if (count == 0) delete this;
  return count;
}

HRESULT CServiceCommandHandler::AddEventHandler(const WCHAR* name, PFN_EVENT_HANDLER callback, void* context) {
  return CEventDispatcher::AddEventHandler(name, callback, context);
}

HRESULT CServiceCommandHandler::RemoveEventHandler(const WCHAR* name, PFN_EVENT_HANDLER callback) {
  return CEventDispatcher::RemoveEventHandler(name, callback);
}

HRESULT CServiceCommandHandler::Dispatch(IEvent* event) { return CEventDispatcher::Dispatch(event); }

BOOL CServiceCommandHandler::IsEventRegistered(const WCHAR* name) { return CEventDispatcher::IsEventRegistered(name); }

// The base reports zero names and a null array, so ServiceCommandHandlerClaims never matches it.
DWORD CServiceCommandHandler::GetCommandNames(const WCHAR* const** names) {
  if (names) *names = nullptr;
  return 0;
}

// The base accepts any command with S_OK and leaves action and both buffers untouched; SendCommand
// below does the same.
HRESULT CServiceCommandHandler::RecieveCommand(const WCHAR*, IServiceProtocol*, CStreamBuffer*, DWORD*,
                                               CStreamBuffer*) {
  return S_OK;
}

HRESULT CServiceCommandHandler::SendCommand(const WCHAR*, DWORD*, CStreamBuffer*) { return S_OK; }

// Reads the integer property kNotificationReturn of the element called name into returnCode; the
// document's result becomes the call's result.
HRESULT CServiceCommandHandler::ReceiveNotification(const WCHAR* name, IServiceProtocol* document, CStreamBuffer*,
                                                    INT* returnCode, DWORD*, CStreamBuffer*) {
  if (!name || !document) return E_INVALIDARG;
  return document->GetIntAt(kNotificationReturn, nullptr, name, returnCode);
}

// Zero tells the session that no valid action is reported, so the base never asks for a send or an
// end while idle.
BOOL CServiceCommandHandler::OnIdle(DWORD*, CStreamBuffer*) { return 0; }

HRESULT CServiceCommandHandler::CreateProtocol(IServiceProtocol** document, UINT id) {
  if (!document) return E_INVALIDARG;
  *document = nullptr;
  // A null string for id means there is no such template: the call gives E_FAIL, with *document
  // already null.
  const WCHAR* text = GetServiceString(id);
  if (!text) return E_FAIL;
  try {
    // A template is read into a buffer of kMaxTemplateChars characters: a longer one is cut.
    const std::u16string limited(text, std::min<size_t>(platform::WStrLen(text), kMaxTemplateChars - 1));
    auto made = ComPtr<CServiceProtocolV2>::Attach(new (std::nothrow) CServiceProtocolV2);
    if (!made) return E_OUTOFMEMORY;
    const HRESULT hr = made->LoadXML(limited.c_str());
    if (FAILED(hr)) return hr;
    *document = made.Detach();
    return hr;
  } catch (const std::bad_alloc&) {
    return E_OUTOFMEMORY;
  }
}

HRESULT CServiceCommandHandler::MakeProtocolUuid(WCHAR** uuid) {
  if (!uuid) return E_INVALIDARG;
  // Shared by every session of the process, so that two documents made in the same
  // second still differ.
  static std::atomic<LONG> s_counter{0};
  // fetch_add returns the old value, so the first call uses 1. Relaxed ordering is used because
  // the count serves only as a number.
  const LONG count = s_counter.fetch_add(1, std::memory_order_relaxed) + 1;
  SYSTEMTIME now;
  platform::GetLocalTime(&now);
  try {
    // Example: count 7 at 09:05:03 gives "7090503". Hour, minute and second are zero-padded to two
    // digits; the count is not padded.
    return NewText(platform::Format(u"%d%02d%02d%02d", count, INT(now.wHour), INT(now.wMinute), INT(now.wSecond)),
                   uuid);
  } catch (const std::bad_alloc&) {
    return E_OUTOFMEMORY;
  }
}

HRESULT CServiceCommandHandler::StampCommand(IServiceProtocol* document, const WCHAR* name) {
  constexpr DWORD kProtocolUuid = 0x10001;
  constexpr DWORD kCommandName = 0x10008;
  constexpr DWORD kCommandUuid = 0x1000A;
  if (!document || !name) return E_INVALIDARG;
  OutText protocolUuid, commandUuid;
  // Each step runs only while the previous one succeeded. The first failure is returned, and the
  // document is left stamped only up to that point.
  HRESULT hr = MakeProtocolUuid(&protocolUuid.pszText);
  if (SUCCEEDED(hr)) hr = document->SetString(kProtocolUuid, nullptr, protocolUuid.pszText);
  if (SUCCEEDED(hr)) hr = document->SetString(kCommandName, nullptr, name);
  if (SUCCEEDED(hr)) hr = MakeProtocolUuid(&commandUuid.pszText);
  // The command uuid is set on the element called name, so that element must be named first.
  if (SUCCEEDED(hr)) hr = document->SetStringAt(kCommandUuid, nullptr, name, commandUuid.pszText);
  return hr;
}

HRESULT CServiceCommandHandler::GetTimeStamp(WCHAR** stamp) {
  if (!stamp) return E_INVALIDARG;
  // The layout of the stamp comes from the string table. All seven values, year to millisecond,
  // are passed in that order.
  const WCHAR* format = GetServiceString(IDS_TIME_STAMP_FORMAT);
  if (!format) return E_FAIL;
  SYSTEMTIME now;
  platform::GetLocalTime(&now);
  try {
    return NewText(platform::Format(format, INT(now.wYear), INT(now.wMonth), INT(now.wDay), INT(now.wHour),
                                    INT(now.wMinute), INT(now.wSecond), INT(now.wMilliseconds)),
                   stamp);
  } catch (const std::bad_alloc&) {
    return E_OUTOFMEMORY;
  }
}

// A fresh CTimeKeyMaker is used per call, so its cache starts empty and every call formats the
// time again.
DWORD CServiceCommandHandler::MakeTimeKey(DWORD selector, WCHAR* buffer) {
  CTimeKeyMaker maker;
  return maker.Make(selector, buffer);
}

DWORD CTimeKeyMaker::Make(DWORD selector, WCHAR* buffer) {
  if (!buffer) return 0;
  SYSTEMTIME now;
  platform::GetLocalTime(&now);
  // The cached number is reused only when year through second all match the last formatted time.
  // Milliseconds are ignored, so calls within one second share it.
  const bool same = m_bKnown && now.wYear == m_time.wYear && now.wMonth == m_time.wMonth && now.wDay == m_time.wDay &&
                    now.wHour == m_time.wHour && now.wMinute == m_time.wMinute && now.wSecond == m_time.wSecond;
  if (!same) {
    const WCHAR* format = GetServiceString(IDS_TIME_KEY_FORMAT);
    // A missing format returns 0 and leaves the cache as it was.
    if (!format) return 0;
    try {
      const std::u16string digits = platform::Format(format, INT(now.wYear), INT(now.wMonth), INT(now.wDay),
                                                     INT(now.wHour), INT(now.wMinute), INT(now.wSecond));
      // The formatted time is parsed back into an integer so that the selector can be added to it.
      m_qwDigits = uint64_t(ParseDecimalInt64(digits.c_str(), int(digits.size())));
    } catch (const std::bad_alloc&) {
      // An allocation failure drops the cache, so the next call formats the time again.
      m_bKnown = false;
      return 0;
    }
    // The cache is updated only after the parse has succeeded.
    m_time = now;
    m_bKnown = true;
  }
  // 64-bit arithmetic that wraps, as the selector may be any 32-bit value.
  const uint64_t sum = m_qwDigits + uint64_t(selector) * 1000000000000ull;
  // With the terminator, 21 chars hold the 19 digits and the sign of any int64_t. Example:
  // selector 2 with time number 12345678901234 gives 2000000000000 + 12345678901234 =
  // 14345678901234.
  char text[CServiceCommandHandler::kTimeKeyChars];
  // One char is kept back for the terminator. If a result does not fit, ec is set and the call
  // returns 0 with buffer untouched.
  auto [end, ec] = std::to_chars(text, text + sizeof(text) - 1, int64_t(sum));
  if (ec != std::errc()) return 0;
  const DWORD length = DWORD(end - text);
  // The digits and the sign are ASCII, so widening each char gives the same WCHAR.
  for (DWORD i = 0; i < length; ++i) buffer[i] = WCHAR(text[i]);
  buffer[length] = 0;
  return length;
}

HRESULT CServiceCommandHandler::LogProtocol(IServiceProtocol* document) {
  if (!document) return E_INVALIDARG;
  CStreamBuffer stream;
  HRESULT hr = stream.InitData(4096);
  if (FAILED(hr)) return hr;
  // A failure to set up or save the stream is returned before anything is traced.
  hr = document->SaveToStream(&stream);
  if (FAILED(hr)) return hr;
  const DWORD length = DWORD(stream.GetLength());
  // An empty stream yields no buffer pointer and an empty string_view, so an empty text is traced.
  const BYTE* bytes = length ? stream.GetBuffer(0, length) : nullptr;
  try {
    const std::u16string text =
        platform::Utf8ToUtf16(std::string_view(reinterpret_cast<const char*>(bytes), bytes ? length : 0));
    // The saved bytes are taken as UTF-8 and converted so that they can pass through the UTF-16
    // trace call.
    TraceOutput(kTraceMask, TRACE_LEVEL_DETAIL, u"Protocol %s", text);
  } catch (const std::bad_alloc&) {
    return E_OUTOFMEMORY;
  }
  return S_OK;
}

HRESULT CServiceCommandHandler::GetAccountStorage(platform::ComPtr<IServiceStorage>* storage) const {
  if (!GetOwner()) return E_UNEXPECTED;
  return GetOwner()->GetStorage(storage->Put());
}

HRESULT CServiceCommandHandler::RaiseAccountEvent(const WCHAR* name) const {
  ComPtr<IServiceStorage> storage;
  const HRESULT hr = GetAccountStorage(&storage);
  if (FAILED(hr)) return hr;
  return RaiseStorageEvent(storage.Get(), name);
}

HRESULT CServiceCommandHandler::LoadMarkTime(WCHAR** markTime, CServiceCommandHandler* handler, DWORD id) {
  // These are checked before any lock, so a missing handler or owner never reaches
  // WithAccountSetting.
  if (!markTime || !handler || !handler->GetOwner()) return E_INVALIDARG;
  try {
    return handler->WithAccountSetting(StorageLockMode::kRead, [&](ISmartStore* setting) -> HRESULT {
      OutText text;
      // The setting counts as read only when the call succeeds and also yields text.
      const bool read = SUCCEEDED(setting->GetString(id, nullptr, &text.pszText, &text.cchText)) && text.pszText;
      // std::exchange moves the text out of OutText, leaving it null, and the caller receives it
      // as the new string; otherwise a new "0" is made.
      WCHAR* mark = read ? std::exchange(text.pszText, nullptr) : platform::WStrDup(u"0");
      if (!mark) return E_OUTOFMEMORY;
      *markTime = mark;
      TraceOutput(kTraceMask, TRACE_LEVEL_DETAIL, u"CServiceCommandHandler::LoadMarkTime markTime = %s", mark);
      return S_OK;
    });
  } catch (...) {
    TraceOutput(kTraceMask, TRACE_LEVEL_ALWAYS, u"CServiceCommandHandler::LoadMarkTime exception");
    return E_FAIL;
  }
}

HRESULT CServiceCommandHandler::SaveMarkTime(const WCHAR* markTime, CServiceCommandHandler* handler, DWORD id) {
  if (!markTime || !handler || !handler->GetOwner()) return E_INVALIDARG;
  try {
    // Unlock(kFlush) writes the setting document; a failed write is the result.
    return handler->WithAccountSetting(StorageLockMode::kFlush, [&](ISmartStore* setting) {
      // SetString's result is what the lambda returns; the trace appears only after a successful
      // store.
      const HRESULT hr = setting->SetString(id, nullptr, markTime);
      if (SUCCEEDED(hr)) {
        TraceOutput(kTraceMask, TRACE_LEVEL_DETAIL, u"CServiceCommandHandler::SaveMarkTime markTime = %s", markTime);
      }
      return hr;
    });
  } catch (...) {
    TraceOutput(kTraceMask, TRACE_LEVEL_ALWAYS, u"CServiceCommandHandler::SaveMarkTime exception");
    return E_FAIL;
  }
}

HRESULT CServiceCommandHandler::ClearPendingFlags(CServiceCommandHandler* handler, const PENDING_FILTER& accept,
                                                 const RECORD_SLICES& slices) {
  if (!handler || !handler->GetOwner()) return E_INVALIDARG;
  ComPtr<IServiceStorage> storage;
  HRESULT hr = handler->GetAccountStorage(&storage);
  if (FAILED(hr)) return hr;
  try {
    // The contact events of a slice go out once its lock is released: listeners lock the
    // account to read what changed. One event stands for the slice's modified records
    // (a raised event is seen once by each listener however often it was raised).
    bool tookNewValues = false;
    // Called for each record of a slice under that slice's write lock; record is an index counted
    // from the beginning.
    const auto step = [&](IDataBase* database, DWORD record) -> HRESULT {
      const HRESULT moved = database->MoveTo(DB_MOVE_BEGIN, LONG(record));
      if (FAILED(moved)) return moved;
      INT flags = 0;
      // A record is skipped without error when its flags cannot be read or carry none of the
      // pending bits. Such a record is never passed to accept.
      if (FAILED(database->GetInt(CONTACT_FIELD_FLAGS, &flags)) || !(flags & kPendingBits)) return S_OK;
      // accept is asked only about records with pending bits; an empty filter accepts every one.
      if (accept && !accept(database)) return S_OK;
      // Only modified records have their new values copied; records that are only added or deleted
      // just lose their bits.
      if (flags & kModifiedBit) {
        TakeNewValues(database);
        tookNewValues = true;
      }
      // The flags are read again after the copy. If that read fails they count as 0, and the
      // record is left as it is.
      if (FAILED(database->GetInt(CONTACT_FIELD_FLAGS, &flags))) flags = 0;
      // Clearing keeps every bit outside the pending mask, and is skipped when none of the pending
      // bits remain.
      if (flags & kPendingBits) database->SetInt(CONTACT_FIELD_FLAGS, flags & ~kPendingBits);
      return S_OK;
    };
    const auto end = [&]() -> HRESULT {
      // exchange resets the flag for the next slice, so a slice with no modified records raises
      // nothing.
      if (!std::exchange(tookNewValues, false)) return S_OK;
      return RaiseContactEvent(storage.Get());
    };
    // Each slice's changes reach the file when its lock is released; those of the slices
    // before an error stay.
    return WalkRecordsInSlices(storage.Get(), RECORD_KIND_CONTACT, StorageLockMode::kWrite, slices, RecordCountOf,
                               step, end);
  } catch (...) {
    TraceOutput(kTraceMask, TRACE_LEVEL_ALWAYS, u"CServiceCommandHandler::ClearPendingFlags exception");
    return E_FAIL;
  }
}

// Null arguments, a null array and null entries never match. The comparison folds case, so "login"
// matches "LOGIN".
BOOL ServiceCommandHandlerClaims(IServiceCommandHandler* handler, const WCHAR* name) {
  if (!handler || !name) return 0;
  const WCHAR* const* names = nullptr;
  const DWORD count = handler->GetCommandNames(&names);
  for (DWORD i = 0; names && i < count; ++i) {
    if (names[i] && platform::WStrICmp(names[i], name) == 0) return 1;
  }
  return 0;
}

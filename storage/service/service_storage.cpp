/*
 * One account's storage object: it binds to the account's directory, starts the event dispatcher
 * on first event use, and loads the setting document and authorization under the account mutex. It
 * also checks passwords, hands out access codes, reports whether the account is in use, and
 * creates or removes the account's files. InitData runs Bind and then Load. Load checks m_bLoaded
 * twice, once before and once after taking m_loadLock; LoadOnce runs LoadSteps inside
 * smart_store::Guard; LoadSteps opens and takes the mutex, and ReadDocumentsTaken reads the
 * documents under m_cs. m_cs guards the shared members and is never held while waiting for the
 * account mutex; a failed load clears what it built so the next load starts over.
 */
#include "storage/service/service_storage.h"

#include <algorithm>
#include <new>
#include <utility>

#include "common/interfaces/storage_results.h"
#include "common/settings/out_text.h"
#include "common/settings/smart_store_support.h"
#include "common/trace/trace.h"
#include "common/vocabulary/storage_event_names.h"
#include "platform/base/format.h"
#include "platform/base/wstr.h"
#include "platform/fs/fit_name.h"
#include "platform/proc/process_limits.h"
#include "storage/engine/base/operation_scope.h"
#include "storage/service/account_kinds.h"
#include "storage/service/setting_keys.h"
#include "storage/service/setting_templates.h"
#include "storage/service/storage_mutex.h"

namespace {

using platform::ComPtr;

constexpr DWORD kTraceMask = TRACE_LOGFILE;
// Passed to the setting document's SetLanguage each time a document is opened.
constexpr LCID kSettingLanguage = 2052;
// GetAccessCode accepts only a digest text of exactly this many characters, and returns this count
// on success.
constexpr LONG kAccessCodeLength = 16;
// Account templates of this many characters or more are refused, as are empty ones.
constexpr DWORD kTemplateCapacity = 1024;

// Equal texts, in a time that depends on the lengths only.
bool ConstantTimeEquals(std::u16string_view a, std::u16string_view b) {
  // Only a length difference ends the comparison early, so timing reveals the lengths and nothing
  // about the contents.
  if (a.size() != b.size()) return false;
  WCHAR diff = 0;
  // Differing bits of every character pair accumulate in diff, with no early exit; any mismatch
  // leaves diff nonzero.
  for (size_t i = 0; i < a.size(); ++i) diff |= WCHAR(a[i] ^ b[i]);
  return diff == 0;
}

}  // namespace

// Null on allocation failure, so callers must check the result.
CServiceStorage* CServiceStorage::Create() { return new (std::nothrow) CServiceStorage(); }

CServiceStorage::~CServiceStorage() {
  // The listener goes first: its handlers use the members below. A handler that waits
  // for the account mutex gives up once it sees the flag.
  m_bClosing = true;
  m_dispatcher.UninitEventDispatcher();
  // Runs after the dispatcher is stopped, so no handler still running sees the members cleared.
  ReleaseAll();
}

HRESULT CServiceStorage::QueryInterface(REFIID iid, void** out) {
  return platform::AnswerQueryInterface<IServiceStorage>(this, iid, out, {IID_IServiceStorage});
}

ULONG CServiceStorage::Release() {
  ULONG n = m_cRef.Decrement();
  // The count read after the decrement decides, so only the last Release deletes.
  if (n == 0) delete this;
  return n;
}

HRESULT CServiceStorage::AddEventHandler(const WCHAR* name, PFN_EVENT_HANDLER callback, void* context) {
  // The account's own handlers are registered before any caller's handler.
  if (HRESULT hr = StartListening(); FAILED(hr)) return hr;
  return m_dispatcher.AddEventHandler(name, callback, context);
}

HRESULT CServiceStorage::RemoveEventHandler(const WCHAR* name, PFN_EVENT_HANDLER callback) {
  return m_dispatcher.RemoveEventHandler(name, callback);
}

HRESULT CServiceStorage::Dispatch(IEvent* event) {
  // Handlers read the file; inside a lock scope they wait for its end, which commits it.
  if (!CWriteBack::InLockScope()) CWriteBack::Run();
  if (HRESULT hr = StartListening(); FAILED(hr)) return hr;
  return m_dispatcher.Dispatch(event);
}

HRESULT CServiceStorage::StartListening() {
  // Fast path without locks; the flag is checked again at 174 under both locks, because another
  // thread may finish starting in between.
  if (m_bListening.load()) return S_OK;
  const platform::MutexLock guard(m_listenLock);
  HRESULT hr = S_OK;
  {
    // Under m_cs, so that a reload lists no kind between the handlers made here and the flag.
    platform::AutoLock lock(m_cs);
    if (m_bListening.load()) return S_OK;
    // Bind has not named the account, so there is no dispatcher name.
    if (m_name.empty()) return E_UNEXPECTED;
    hr = m_dispatcher.InitEventDispatcher(m_name.c_str());
    // Kinds unknown to FindAccountKind get no handler; once hr fails, the remaining kinds are
    // skipped.
    for (const KIND_ENTRY& entry : m_kinds) {
      const ACCOUNT_KIND* known = FindAccountKind(entry.dwKind);
      if (known && SUCCEEDED(hr)) hr = m_dispatcher.AddEventHandler(known->pszChangeEvent, KindHandler, this);
    }
    if (SUCCEEDED(hr))
      hr = m_dispatcher.AddEventHandler(kServiceStorageManagerEventStorageUpdate, StorageEventHandler, this);
    if (SUCCEEDED(hr)) {
      m_bListening = true;
      return S_OK;
    }
    // Only reached on failure; the dispatcher is then stopped below, outside m_cs.
    TraceOutput(kTraceMask, TRACE_LEVEL_ALWAYS, u"CServiceStorage::StartListening %s hr(0x%x)\r\n", m_name, hr);
  }
  // Stopped without m_cs, which a handler in progress may wait for; tried again at the next use.
  m_dispatcher.UninitEventDispatcher();
  return hr;
}

BOOL CServiceStorage::IsEventRegistered(const WCHAR* name) { return m_dispatcher.IsEventRegistered(name); }

// Returns the object to its unbound state, including m_bLoaded, but leaves the dispatcher and
// m_bListening alone.
void CServiceStorage::ReleaseAll() {
  platform::AutoLock lock(m_cs);
  m_bLoaded = false;
  m_kinds.clear();
  m_pAuthorization = nullptr;
  m_pSetting = nullptr;
  m_qwReadToken = 0;
  m_pCache = nullptr;
  m_pFileStorage = nullptr;
  m_hMutex.reset();
  m_name.clear();
  m_version.clear();
}

// *setting is assigned only when every step succeeds; on any failure it keeps its old value.
HRESULT OpenServiceStorageSetting(IFileStorage* storage, const WCHAR* version, ComPtr<CServiceStorageSetting>* setting) {
  if (!storage || !setting) return E_INVALIDARG;
  ComPtr<IBasicStream> stream;
  HRESULT hr = storage->OpenNamedStream(kAccountSettingStream, stream.Put());
  if (FAILED(hr)) return hr;
  if (!stream) return E_FAIL;
  // Attach adopts the single reference of the new object, so no extra AddRef is taken.
  auto document = ComPtr<CServiceStorageSetting>::Attach(new (std::nothrow) CServiceStorageSetting());
  if (!document) return E_OUTOFMEMORY;
  hr = document->SetLanguage(kSettingLanguage);
  if (FAILED(hr)) return hr;
  hr = document->SetVersionText(version);
  if (FAILED(hr)) return hr;
  hr = document->InitStream(stream.Get());
  if (FAILED(hr)) return hr;
  // The document is always written whole from its template, so an empty one is damage too.
  if (hr != S_OK) return E_DOCUMENT_DAMAGED;
  *setting = std::move(document);
  return S_OK;
}

HRESULT CServiceStorage::OpenSetting() {
  HRESULT hr = OpenServiceStorageSetting(m_pFileStorage.Get(), m_version.c_str(), &m_pSetting);
  if (hr == E_DOCUMENT_DAMAGED)
    TraceOutput(kTraceMask, TRACE_LEVEL_ALWAYS, u"CServiceStorage::OpenSetting %s of %s is damaged\r\n",
                kAccountSettingStream, m_name);
  return hr;
}

HRESULT CServiceStorage::InitData(const WCHAR* name, IFileStorage* storage, const WCHAR* version) {
  HRESULT hr = Bind(name, storage, version);
  return SUCCEEDED(hr) ? Load() : hr;
}

HRESULT CServiceStorage::Bind(const WCHAR* name, IFileStorage* storage, const WCHAR* version) {
  ReleaseAll();
  if (!name || !version) return E_OUTOFMEMORY;
  if (!storage) return E_INVALIDARG;
  return smart_store::Guard([&]() -> HRESULT {
    platform::AutoLock lock(m_cs);
    m_name = name;
    m_version = version;
    m_pFileStorage = ComPtr<IFileStorage>(storage);
    ComPtr<IStreamStorage> streams;
    // The block cache is optional: without a stream storage or the interface, m_pCache stays null,
    // which means no change token. The QueryInterface result is ignored.
    if (SUCCEEDED(storage->GetStreamStorage(streams.Put())) && streams)
      streams->QueryInterface(IID_IBlockCache, reinterpret_cast<void**>(m_pCache.Put()));
    return S_OK;
  });
}

HRESULT CServiceStorage::Load(bool* unreadable) {
  if (unreadable) *unreadable = false;
  // Checked again under m_loadLock, so concurrent callers load only once and the losers return
  // S_OK.
  if (m_bLoaded.load()) return S_OK;
  const platform::MutexLock guard(m_loadLock);
  if (m_bLoaded.load()) return S_OK;
  return LoadOnce(unreadable, false);
}

// Whether the mutex is held past the return depends on the result, which the analysis
// does not follow.
HRESULT CServiceStorage::LoadTakenAtOnce(bool* unreadable) NO_THREAD_SAFETY_ANALYSIS {
  if (unreadable) *unreadable = false;
  // When another thread loaded while this one waited for m_loadLock, the mutex is instead taken
  // through LockAtOnce as Lock(kRead) would.
  if (!m_bLoaded.load()) {
    const platform::MutexLock guard(m_loadLock);
    if (!m_bLoaded.load()) return LoadOnce(unreadable, true);
  }
  return LockAtOnce();
}

HRESULT CServiceStorage::LoadOnce(bool* unreadable, bool keep) {
  bool documents = false;
  TraceOutput(kTraceMask, TRACE_LEVEL_DETAIL, u"CServiceStorage::LoadOnce enter %s\r\n", m_name);
  // documents becomes true only once the mutex was taken and the read began.
  const HRESULT hr = smart_store::Guard([&] { return LoadSteps(&documents, keep); });
  TraceOutput(kTraceMask, TRACE_LEVEL_DETAIL, u"CServiceStorage::LoadOnce exit hr(0x%x)\r\n", hr);
  if (SUCCEEDED(hr)) {
    m_bLoaded = true;
    return S_OK;
  }
  // A mutex timeout or open failure leaves documents false, so unreadable is false; out of memory
  // is never reported as unreadable either.
  if (unreadable) *unreadable = documents && hr != E_OUTOFMEMORY;
  // Not loaded holds nothing: a later load starts again.
  platform::AutoLock lock(m_cs);
  m_kinds.clear();
  m_pAuthorization = nullptr;
  m_pSetting = nullptr;
  m_qwReadToken = 0;
  m_hMutex.reset();
  return hr;
}

// A kept hold is a lock scope of its own, let go again when the documents do not open.
HRESULT CServiceStorage::LoadSteps(bool* documents, bool keep) NO_THREAD_SAFETY_ANALYSIS {
  {
    // This scope closes before the wait below, because m_cs must not be held while waiting for the
    // account mutex.
    platform::AutoLock lock(m_cs);
    if (m_name.empty() || !m_pFileStorage) return E_UNEXPECTED;
    // Taken at once, the open does not wait for its file's guard either.
    m_hMutex = CStorageMutex::Open(AccountMutexName(m_name), keep);
    if (!m_hMutex) {
      // Only a take-at-once open that timed out means another holder; that becomes E_STORAGE_HELD.
      if (keep && platform::GetLastError() == platform::ERROR_TIMEOUT) return E_STORAGE_HELD;
      // Any other open failure is E_TOO_MANY_OPEN_FILES when the process is short of descriptors,
      // else E_FAIL.
      const std::string shortage = platform::DescriptorShortage();
      if (shortage.empty()) return E_FAIL;
      TraceOutput(kTraceMask, TRACE_LEVEL_ALWAYS, u"CServiceStorage::LoadSteps %s not opened: %S\r\n", m_name,
                  shortage);
      return E_TOO_MANY_OPEN_FILES;
    }
  }
  // The documents are read with the mutex held, so that no commit of another process
  // is seen half written. Taken at once, the take is the look: nobody can take it between.
  const DWORD wait = WaitMutex(keep ? 0 : platform::INFINITE);
  if (!MutexTaken(wait)) return keep && wait == platform::WAIT_TIMEOUT ? E_STORAGE_HELD : E_FAIL;
  if (!keep) {
    // Without keep, the mutex is held only for the read.
    const CMutexHold hold(*m_hMutex);
    return ReadDocumentsTaken(documents);
  }
  // With keep the hold is Lock's own scope: it stays past the return on success, and a failed read
  // ends it through ReleaseMutex.
  EnterScope(true);
  const HRESULT hr = ReadDocumentsTaken(documents);
  if (FAILED(hr)) (void)ReleaseMutex();
  return hr;
}

HRESULT CServiceStorage::ReadDocumentsTaken(bool* documents) {
  platform::AutoLock lock(m_cs);
  *documents = true;
  const HRESULT hr = smart_store::Guard([&] {
    m_cs.AssertHeld();
    return ReadDocuments();
  });
  // The read is recorded only after the whole read succeeded.
  if (SUCCEEDED(hr)) NoteReadLocked();
  return hr;
}

// The setting comes first, because the sub-storages and the authorization are built from it; the
// revision is recorded only after every step succeeded.
HRESULT CServiceStorage::ReadDocuments() {
  HRESULT hr = OpenSetting();
  if (FAILED(hr)) return hr;
  hr = InitSubStorages();
  if (FAILED(hr)) return hr;
  hr = CreateServiceAuthorization();
  if (FAILED(hr)) return hr;
  m_qwBuiltRevision = m_pSetting->Revision();
  return S_OK;
}

HRESULT CServiceStorage::CreateServiceAuthorization() {
  TraceOutput(kTraceMask, TRACE_LEVEL_DETAIL, u"CServiceStorage::CreateServiceAuthorization enter\r\n");
  // Cleared first, so a failure leaves no authorization, and Authorize and GetAccessCode then
  // fail.
  m_pAuthorization = nullptr;
  if (!m_pSetting) return E_UNEXPECTED;
  OutText email;
  HRESULT hr = m_pSetting->GetString(SETTING_ACCOUNT_EMAIL, nullptr, &email.pszText, &email.cchText);
  if (FAILED(hr)) return hr;
  OutText password;
  // A password that cannot be read counts as empty, and its buffer is freed and reset.
  if (FAILED(m_pSetting->GetString(SETTING_ACCOUNT_PASSWORD, nullptr, &password.pszText, &password.cchText))) {
    delete[] password.pszText;
    password.pszText = nullptr;
    password.cchText = 0;
  }
  // The secret is the product word, then the e-mail, then the password, with no separators.
  const std::u16string secret = AuthorizationProductWord() + email.Str() + password.Str();
  auto authorization = ComPtr<IServiceAuthorization>::Attach(CServiceAuthorization::Create());
  auto method = ComPtr<IAuthorization>::Attach(CAuthorizationPassword::Create());
  if (!authorization || !method) return E_OUTOFMEMORY;
  // The length is in bytes: a secret of 10 characters is passed as 20.
  hr = method->SetSecret(AUTHORIZATION_TYPE_PASSWORD, secret.data(), DWORD(secret.size() * sizeof(WCHAR)));
  if (FAILED(hr)) return hr;
  // Add keeps its own reference; the local one is released when method goes out of scope.
  hr = authorization->Add(method.Get());
  if (FAILED(hr)) return hr;
  m_pAuthorization = std::move(authorization);
  return S_OK;
}

HRESULT CServiceStorage::GetVersion(WCHAR** version) {
  if (!version) return E_INVALIDARG;
  platform::AutoLock lock(m_cs);
  // Fails until the documents are loaded, even though Bind has already set the version.
  if (!m_pSetting) return E_UNEXPECTED;
  WCHAR* copy = platform::WStrDup(m_version);
  if (!copy) return E_OUTOFMEMORY;
  *version = copy;
  return S_OK;
}

HRESULT CServiceStorage::GetId(WCHAR** id) {
  if (!id) return E_INVALIDARG;
  platform::AutoLock lock(m_cs);
  if (!m_pSetting) return E_UNEXPECTED;
  // The storage identifier is kept per kind element only, so a read without a key fails.
  OutText text;
  HRESULT hr = m_pSetting->GetString(SETTING_STORAGE_ID, nullptr, &text.pszText, &text.cchText);
  if (FAILED(hr)) return hr;
  *id = std::exchange(text.pszText, nullptr);
  return hr;
}

HRESULT CServiceStorage::GetName(WCHAR** buffer, DWORD* capacity) {
  platform::AutoLock lock(m_cs);
  return smart_store::Guard([&] { return smart_store::HandOutString(m_name, buffer, capacity); });
}

BOOL CServiceStorage::GetSetting(DWORD id, ISmartStore** setting, DWORD) {
  if (!setting) return 0;
  *setting = nullptr;
  platform::AutoLock lock(m_cs);
  if (id != SERVICE_STORAGE_SETTING_ACCOUNT || !m_pSetting) return 0;
  // The caller gets a reference of its own, which InUse counts as a use.
  m_pSetting->AddRef();
  *setting = m_pSetting.Get();
  return 1;
}

BOOL CServiceStorage::CheckPassword(const WCHAR* password) {
  platform::AutoLock lock(m_cs);
  return CheckPasswordLocked(password);
}

BOOL CServiceStorage::CheckPasswordLocked(const WCHAR* password) {
  if (!password || !m_pSetting) return 0;
  return smart_store::GuardBool([&]() -> BOOL {
    m_cs.AssertHeld();
    OutText stored;
    if (FAILED(m_pSetting->GetString(SETTING_ACCOUNT_PASSWORD, nullptr, &stored.pszText, &stored.cchText)))
      return 0;
    // An empty stored password never matches, so CheckPassword, ChangePassword and GetAccessCode
    // all fail for such an account.
    if (stored.cchText == 0) return 0;
    return ConstantTimeEquals(std::u16string_view(stored.pszText, stored.cchText), password) ? 1 : 0;
  });
}

HRESULT CServiceStorage::ChangePassword(const WCHAR* oldPassword, const WCHAR* newPassword) {
  platform::AutoLock lock(m_cs);
  if (!m_pSetting) return E_UNEXPECTED;
  if (!CheckPasswordLocked(oldPassword)) return E_FAIL;
  // A null new password is stored as empty, which then makes every later CheckPassword fail.
  HRESULT hr = m_pSetting->SetString(SETTING_ACCOUNT_PASSWORD, nullptr, newPassword ? newPassword : u"");
  if (FAILED(hr)) return hr;
  // Access codes made from the old password stop working at once.
  return CreateServiceAuthorization();
}

BOOL CServiceStorage::Authorize(const WCHAR* accessCode) {
  platform::AutoLock lock(m_cs);
  if (!accessCode || !m_pAuthorization) return 0;
  const size_t length = platform::WStrLen(accessCode);
  // The length is given in bytes, so a 16-character code is passed as 32.
  return m_pAuthorization->Verify(AUTHORIZATION_TYPE_PASSWORD, accessCode, DWORD(length * sizeof(WCHAR)));
}

LONG CServiceStorage::GetAccessCode(const WCHAR* password, WCHAR* buffer, DWORD capacity) {
  platform::AutoLock lock(m_cs);
  // The password must equal the stored one, so the code is the digest of the same secret
  // CreateServiceAuthorization set.
  if (!password || !m_pAuthorization || !CheckPasswordLocked(password)) return -1;
  OutText email;
  if (FAILED(m_pSetting->GetString(SETTING_ACCOUNT_EMAIL, nullptr, &email.pszText, &email.cchText))) return -1;
  std::u16string secret;
  // String building may throw; any exception becomes -1.
  try {
    secret = AuthorizationProductWord() + email.Str() + password;
  } catch (...) {
    return -1;
  }
  WCHAR* digest = nullptr;
  DWORD length = 0;
  HRESULT hr = m_pAuthorization->ComputeDigest(AUTHORIZATION_TYPE_PASSWORD, secret.data(),
                                               DWORD(secret.size() * sizeof(WCHAR)), &digest, &length);
  // The digest array is freed on every return path below.
  std::unique_ptr<WCHAR[]> owned(digest);
  if (FAILED(hr) || !digest || LONG(length) != kAccessCodeLength) return -1;
  // A capacity of 0 asks for the length only: 16 is returned and nothing is written.
  if (capacity == 0) return kAccessCodeLength;
  if (capacity < length || !buffer) return -1;
  // Copies the 16 characters only; no terminator is written.
  std::copy(digest, digest + length, buffer);
  return kAccessCodeLength;
}

HRESULT CServiceStorage::Flush() {
  platform::AutoLock lock(m_cs);
  HRESULT hr = m_pSetting ? m_pSetting->Save() : S_OK;
  // A failing file flush becomes E_FAIL only when the save succeeded, so the first error is the
  // one reported.
  if (m_pFileStorage && FAILED(m_pFileStorage->Flush()) && SUCCEEDED(hr)) hr = E_FAIL;
  return hr;
}

CServiceStorage::Use CServiceStorage::InUse(LONG references) {
  // Any reference beyond the manager's own is a use.
  if (m_cRef.Value() != references) return Use::kBusy;
  if (m_bListening.load()) return Use::kKept;
  platform::AutoLock lock(m_cs);
  for (const KIND_ENTRY& kind : m_kinds)
    for (const DATABASE_ENTRY& database : kind.databases)
      if (database.pDataBase) return Use::kKept;
  if (m_pSetting) {
    if (m_pSetting->IsChanged()) return Use::kBusy;
    m_pSetting->AddRef();
    // The AddRef and Release pair reads the count: after Release, more than 1 means a holder
    // besides m_pSetting.
    if (m_pSetting->Release() > 1) return Use::kBusy;  // handed out by GetSetting and still held
  }
  return Use::kIdle;
}

HRESULT CServiceStorage::FlushChanges() {
  platform::AutoLock lock(m_cs);
  HRESULT hr = m_pSetting && m_pSetting->IsChanged() ? m_pSetting->Save() : S_OK;
  if (m_pFileStorage && FAILED(m_pFileStorage->Flush()) && SUCCEEDED(hr)) hr = E_FAIL;
  return hr;
}

bool IsValidAccountName(const WCHAR* name) {
  if (!name || !*name) return false;
  const std::u16string_view text(name, platform::WStrLen(name));
  // The separator is refused because the name becomes a directory entry name.
  return text.size() <= kMaxAccountName && text.find(STORAGE_PATH_SEPARATOR) == std::u16string_view::npos;
}

std::u16string AccountDirectoryName(const WCHAR* account) {
  // A null account is fitted as an empty name.
  return platform::FitName(account ? account : u"", MAX_ENTRY_NAME_LENGTH, platform::NameCase::Folded);
}

HRESULT CreateServiceStorageFiles(IFileStorage* root, const WCHAR* name, const WCHAR* version) {
  if (!root || !name) return E_INVALIDARG;
  return smart_store::Guard([&]() -> HRESULT {
    const WCHAR* templateText = GetStorageString(IDS_ACCOUNT_SETTING_TEMPLATE);
    const size_t length = templateText ? platform::WStrLen(templateText) : 0;
    // The template must be non-empty and under kTemplateCapacity characters.
    if (length == 0 || length >= kTemplateCapacity) return E_FAIL;
    const std::u16string directoryName = AccountDirectoryName(name);
    if (directoryName.empty()) return E_FAIL;
    ComPtr<IFileStorage> account;
    HRESULT hr = root->CreateStorage(directoryName.c_str(), 0, account.Put());
    if (FAILED(hr)) return hr;
    if (!account) return E_FAIL;
    ComPtr<IBasicStream> stream;
    hr = account->CreateNamedStream(kAccountSettingStream, stream.Put());
    if (FAILED(hr)) return hr;
    const DWORD bytes = DWORD(length * sizeof(WCHAR));
    // The template is written without a terminator; a short write fails.
    if (!stream || stream->Write(templateText, bytes) != bytes) return E_FAIL;
    ComPtr<CServiceStorageSetting> setting;
    // The written document is opened again, to check that it parses and to record the kinds in it.
    hr = OpenServiceStorageSetting(account.Get(), version, &setting);
    if (FAILED(hr)) return hr;
    DWORD count = 0;
    const ACCOUNT_KIND* kinds = GetAccountKinds(&count);
    // A failure here leaves the files made so far; RemoveServiceStorageFiles takes them away.
    for (DWORD i = 0; i < count; ++i) {
      ComPtr<IFileStorage> directory;
      hr = account->CreateStorage(kinds[i].pszDirectoryName, 0, directory.Put());
      if (FAILED(hr)) return hr;
      hr = AddKindToSetting(setting.Get(), kinds[i]);
      if (FAILED(hr)) return hr;
    }
    // The kinds are saved once, after all of them were added.
    return setting->Save();
  });
}

void RemoveServiceStorageFiles(IFileStorage* root, const WCHAR* name) {
  if (!root || !name) return;
  (void)smart_store::Guard([&]() -> HRESULT {
    const std::u16string directoryName = AccountDirectoryName(name);
    if (directoryName.empty() || !root->HasEntry(directoryName.c_str())) return S_OK;
    ComPtr<IFileStorage> account;
    if (SUCCEEDED(root->OpenStorage(directoryName.c_str(), 0, account.Put())) && account) {
      DWORD count = 0;
      const ACCOUNT_KIND* kinds = GetAccountKinds(&count);
      for (DWORD i = 0; i < count; ++i) {
        if (account->HasEntry(kinds[i].pszDirectoryName)) (void)account->DeleteStorage(kinds[i].pszDirectoryName);
      }
      if (account->HasEntry(kAccountSettingStream)) (void)account->DeleteNamedStream(kAccountSettingStream);
    }
    // The account's storage reference is dropped before its directory is deleted.
    account.Reset();
    return root->DeleteStorage(directoryName.c_str());
  });
}

/*
 * Carries out the phone's PULL_FILE command. The PC posts a form request to a web server and
 * streams the answer into a partial file in the download folder, or in a sub-folder chosen by file
 * type. It keeps the file under a final name only when its length matches the announced size, then
 * answers with the command's uuid, path and a return code. PickFile puts the account owner into
 * m_fileOwner for one command, and each helper that touches files takes that identity through
 * ActAsFileOwner. LoadDataBase parses an XML stream into a read-only database.
 */
#include "service_provider/commands/service_command_file_download.h"

#include <new>

#include "common/net/endpoints.h"
#include "common/net/network_http.h"
#include "common/settings/out_text.h"
#include "common/trace/trace.h"
#include "common/vocabulary/account_setting_ids.h"
#include "platform/base/convert.h"
#include "platform/base/format.h"
#include "platform/base/last_error.h"
#include "platform/base/wstr.h"
#include "platform/fs/folders.h"
#include "platform/net/http_client.h"
#include "platform/xml/xml_document.h"
#include "service_provider/commands/account_owner.h"
#include "service_provider/commands/transfer_support.h"

using platform::ComPtr;

namespace {

constexpr DWORD kTraceMask = TRACE_LOGFILE | TRACE_DEBUGGER;

constexpr WCHAR kPullFile[] = u"PULL_FILE";
constexpr WCHAR kDownloadObject[] = u"/pc/file/download";
constexpr WCHAR kAgent[] = u"VantyxWindowsService (compatible; MSIE 6.0;Windows NT 5.1)";
constexpr WCHAR kFileLabel[] = u"file";
constexpr WCHAR kPartSuffix[] = u".part";
// A name beginning with '?' is one the phone made up for a file without one.
constexpr WCHAR kUnnamedFile[] = u"手机上传文件";
// The reply skeleton: RecieveCommand fills in the uuid, the file name and the return value by
// property identifier, and the message stays empty.
constexpr WCHAR kReplyTemplate[] =
    u"<?xml version=\"1.0\" encoding=\"UTF-8\"?><protocol><notifications><notification_command name=\"PULL_FILE\" "
    u"uuid=\"\"><file name=\"\"/><return>0</return><message></message></notification_command></notifications>"
    u"</protocol>";
// DownloadInto formats this with %1 the host, %2 the download object, %3 the body's length in
// bytes and %4 the separator after each header line.
constexpr WCHAR kHeaderTemplate[] =
    u"Accept: image/gif, image/x-xbitmap, image/jpeg, image/pjpeg, application/vnd.ms-excel, application/msword, "
    u"application/x-shockwave-flash, */*%4Referer: http://%1%2%4Accept-Language: zh-cn,en-us;q=0.5%4Content-Type: "
    u"application/x-www-form-urlencoded%4Proxy-Connection: Keep-Alive%4User-Agent: Mozilla/4.0 (compatible; MSIE "
    u"5.0; Windows 98; .NET CLR 1.0.3705; .NET CLR 1.1.4322)%4Host: %1%4Content-Length: %3%4Pragma: no-cache%4";

// A download is tried at most three times, with a cancellable half-second pause between tries; up
// to 10000 numbered names are tried when looking for a free one.
constexpr int kAttempts = 3;
constexpr DWORD kRetryPauseMs = 500;
constexpr DWORD kMaxUniqueTries = 10000;
// A download folder made here is the owner's alone, like what is received into it.
constexpr unsigned kFolderMode = 0700;

// Property identifiers.
constexpr DWORD kCommandUuid = 0x1000A;
constexpr DWORD kNotificationUuid = 0x1000D;
constexpr DWORD kNotificationFileName = 0x10011;
constexpr DWORD kParamPath = 0x10026;
constexpr DWORD kParamFileType = 0x1002E;
constexpr DWORD kParamSize = 0x10031;
constexpr DWORD kParamUrl = 0x10035;
constexpr DWORD kParamIp = 0x10037;
constexpr DWORD kParamPort = 0x10038;

// Maps a file type the phone reports to the name of the sub-folder its files go into.
struct FILE_TYPE_FOLDER {
  const WCHAR* fileType;
  const WCHAR* folder;
};

const FILE_TYPE_FOLDER kTypeFolders[] = {
    {u"Image", u"图片"},
    {u"Video", u"视频"},
    {u"Music", u"音乐"},
    {u"OtherFile", u"其他"},
};

// The lookup ignores case. An unknown type gives null, and the file then goes straight into the
// download folder.
const WCHAR* TypeFolder(const std::u16string& fileType) {
  for (const FILE_TYPE_FOLDER& entry : kTypeFolders) {
    if (platform::WStrICmp(entry.fileType, fileType.c_str()) == 0) return entry.folder;
  }
  return nullptr;
}

std::string Utf8(std::u16string_view text) { return platform::Utf16ToUtf8(text); }

// The user's own folder: owned by `uid` and writable by no one else.
bool IsOwnFolder(const platform::HeldFolder& folder, uint32_t uid) {
  return platform::IsTrustedAs(folder.Descriptor(), uid_t(uid), platform::Writers::Owner);
}

// Copies the text into a newly allocated string for an out parameter; if the allocation fails,
// *out is null and the result is E_OUTOFMEMORY.
HRESULT HandOut(const std::u16string& text, WCHAR** out) {
  *out = platform::WStrDup(text);
  return *out ? S_OK : E_OUTOFMEMORY;
}

// The account's e-mail, password and MAC list.
struct ACCOUNT_TEXTS {
  std::u16string email;
  std::u16string password;
  std::u16string macs;
};

// All three texts are read in one settings access. A failed single read is ignored and leaves its
// field empty, so only the access's own result is returned.
HRESULT ReadAccountTexts(IServicesProvider* owner, ACCOUNT_TEXTS* texts) {
  return ReadAccountSetting(owner, [&](ISmartStore* setting) {
    ReadSettingText(setting, SETTING_ACCOUNT_EMAIL, &texts->email);
    ReadSettingText(setting, SETTING_ACCOUNT_PASSWORD, &texts->password);
    ReadSettingText(setting, SETTING_ACCOUNT_COMPUTER_MAC, &texts->macs);
    return S_OK;
  });
}

}  // namespace

const WCHAR* const CServiceCommandFileDownload::s_pszCommandNames[1] = {kPullFile};

// Returns null, with nothing initialised, when allocation fails.
IServiceCommandHandler* CServiceCommandFileDownload::Create(IServicesProvider* owner) {
  auto* handler = new (std::nothrow) CServiceCommandFileDownload(owner);
  if (handler) handler->InitHandler();  // a failed initialisation leaves the handler without a folder
  return handler;
}

CServiceCommandFileDownload::CServiceCommandFileDownload(IServicesProvider* owner) : CServiceCommandHandler(owner) {}

CServiceCommandFileDownload::~CServiceCommandFileDownload() = default;

DWORD CServiceCommandFileDownload::GetHandlerType() { return ServiceCommandType("SCFD"); }

// Returns the count even when `names` is null, so a caller may ask for the count alone.
DWORD CServiceCommandFileDownload::GetCommandNames(const WCHAR* const** names) {
  if (names) *names = s_pszCommandNames;
  return 1;
}

// Returns a copy taken under m_cs, since LoadDownloadPath may replace the folder during another
// call.
std::u16string CServiceCommandFileDownload::GetDownloadFolder() {
  platform::AutoLock lock(m_cs);
  return m_downloadFolder;
}

void CServiceCommandFileDownload::SetDownloadFolder(std::u16string folder) {
  platform::AutoLock lock(m_cs);
  m_downloadFolder = std::move(folder);
}

// A failure to read the download folder is reported ahead of a failure to get the storage. The
// storage is fetched only to check that it is there and is released on return. The server is reset
// to the sync host with no port override.
HRESULT CServiceCommandFileDownload::InitHandler() {
  if (!GetOwner()) return E_UNEXPECTED;
  HRESULT hr = LoadDownloadPath();
  ComPtr<IServiceStorage> storage;
  const HRESULT stored = GetOwner()->GetStorage(storage.Put());
  if (SUCCEEDED(hr)) hr = stored;
  try {
    m_host = platform::Utf8ToUtf16(GetSyncEndpoints().syncHost);
    m_port.clear();
  } catch (const std::bad_alloc&) {
    return E_OUTOFMEMORY;
  }
  return hr;
}

HRESULT CServiceCommandFileDownload::LoadDownloadPath() {
  if (!GetOwner()) return E_UNEXPECTED;
  try {
    // The folder is replaced only when the setting was read, so a failed read keeps the previous
    // folder; any exception becomes E_FAIL.
    return WithAccountSetting(StorageLockMode::kReload, [this](ISmartStore* setting) {
      std::u16string folder;
      const HRESULT hr = ReadSettingText(setting, SETTING_SHARED_DOWNLOAD_PATH, &folder);
      if (SUCCEEDED(hr)) SetDownloadFolder(std::move(folder));
      return hr;
    });
  } catch (...) {
    TraceOutput(kTraceMask, TRACE_LEVEL_ALWAYS, u"CServiceCommandFileDownload::LoadDownloadPath exception\r\n");
    return E_FAIL;
  }
}

HRESULT CServiceCommandFileDownload::RecieveCommand(const WCHAR* name, IServiceProtocol* document, CStreamBuffer*,
                                                    DWORD* action, CStreamBuffer* sendBuffer) {
  if (!name || !document) return E_INVALIDARG;
  // Only PULL_FILE is handled; any other name succeeds with nothing sent.
  if (platform::WStrICmp(name, kPullFile) != 0) return S_OK;
  // Clears an earlier cancel, so it cannot cut short this download's retry pauses.
  ResetCancel();
  m_returnCode = 0;
  const HRESULT picked = PickFile(name, document, kFileLabel, sendBuffer);
  // The reply is built whatever the download did. For example, a refusal with E_ACCESSDENIED and
  // no code set gives return -1, and a stored file gives return 0.
  if (FAILED(picked) && m_returnCode == 0) m_returnCode = -1;
  try {
    std::u16string uuid, path;
    // A missing uuid or path ends the command with that error and no reply, even after the
    // download was attempted.
    HRESULT hr = ReadCommandText(document, kCommandUuid, name, &uuid);
    if (FAILED(hr)) return hr;
    hr = ReadCommandText(document, kParamPath, name, &path);
    if (FAILED(hr)) return hr;
    auto reply = ComPtr<CServiceProtocolV2>::Attach(new (std::nothrow) CServiceProtocolV2);
    if (!reply) return E_OUTOFMEMORY;
    hr = reply->LoadXML(kReplyTemplate);
    if (SUCCEEDED(hr)) hr = reply->SetStringAt(kNotificationUuid, nullptr, kPullFile, uuid.c_str());
    if (SUCCEEDED(hr)) hr = reply->SetStringAt(kNotificationFileName, nullptr, kPullFile, path.c_str());
    if (SUCCEEDED(hr)) hr = reply->SetIntAt(kNotificationReturn, nullptr, kPullFile, m_returnCode);
    if (SUCCEEDED(hr)) hr = sendBuffer ? reply->SaveToStream(sendBuffer) : E_INVALIDARG;
    if (FAILED(hr)) return hr;
    // The action is set only once the reply is in the send buffer.
    if (action) *action = SERVICE_ACTION_SEND;
    return S_OK;
  } catch (const std::bad_alloc&) {
    return E_OUTOFMEMORY;
  }
}

HRESULT CServiceCommandFileDownload::PickFile(const WCHAR* name, IServiceProtocol* document, const WCHAR* type,
                                              CStreamBuffer*) {
  if (!name || !document) return E_INVALIDARG;
  TraceOutput(kTraceMask, TRACE_LEVEL_DETAIL, u"CServiceCommandFileDownload::PickFile enter Command(%s), Type(%s)\r\n",
              name, type);
  platform::FileSystemUser fileOwner;
  // Without an owner, nothing is downloaded and the command is refused.
  if (FAILED(FindAccountOwner(GetOwner(), name, &fileOwner))) return E_ACCESSDENIED;
  HRESULT hr = S_OK;
  try {
    // Kept in m_fileOwner until the end of this method, so each helper below can act as that
    // owner.
    m_fileOwner = std::move(fileOwner);
    std::u16string path;
    UINT size = 0;
    hr = ReadCommandText(document, kParamPath, name, &path);
    if (SUCCEEDED(hr)) hr = document->GetUIntAt(kParamSize, nullptr, name, &size);
    if (SUCCEEDED(hr)) {
      std::u16string fileType;
      // An unreadable or unknown file type leaves subFolder null.
      const WCHAR* subFolder =
          SUCCEEDED(ReadCommandText(document, kParamFileType, name, &fileType)) ? TypeFolder(fileType) : nullptr;
      hr = DownloadInto(name, document, type, path, size, subFolder);
    }
  } catch (...) {
    TraceOutput(kTraceMask, TRACE_LEVEL_ALWAYS, u"CServiceCommandFileDownload::PickFile exception\r\n");
    // An exception keeps an earlier failure code and otherwise gives E_FAIL.
    if (SUCCEEDED(hr)) hr = E_FAIL;
  }
  {
    // The stream is released while the owner's identity is held, so anything its release does to
    // the partial file runs with the owner's rights.
    std::optional<platform::FileSystemIdentity> scope;
    ActAsFileOwner(&scope);
    m_pDownload = nullptr;  // the temporary file never outlives the command
  }
  m_fileOwner.reset();
  TraceOutput(kTraceMask, TRACE_LEVEL_DETAIL, u"CServiceCommandFileDownload::PickFile exit hr(%d)\r\n", hr);
  return hr;
}

HRESULT CServiceCommandFileDownload::DownloadInto(const WCHAR* name, IServiceProtocol* document, const WCHAR* type,
                                                  const std::u16string& path, UINT size, const WCHAR* subFolder) {
  HRESULT hr = S_OK;
  // By default the request goes to the sync endpoints' host and web port.
  WORD port = GetSyncEndpoints().webPort;
  // The URL item's presence alone switches to the server named by the ip and port items; the URL's
  // own value is not read.
  if (document->HasItem(kParamUrl, nullptr, name)) {
    std::u16string ip, portText;
    hr = ReadCommandText(document, kParamIp, name, &ip);
    if (FAILED(hr)) return hr;
    hr = ReadCommandText(document, kParamPort, name, &portText);
    if (FAILED(hr)) return hr;
    // LeadingDecimal of "8080" gives port 8080, while "0" or "70000" falls outside 1 to 65535 and
    // is refused.
    const INT number = LeadingDecimal(portText);
    if (number < 1 || number > 65535) return E_INVALIDARG;
    // The origin the command names (its scheme, host and port) must be an allowed one.
    std::string target;
    // A server the allow check rejects is refused before any setting is read or any file is made,
    // and m_host keeps its previous value.
    if (!platform::BuildHttpUrl(Utf8(ip), WORD(number), Utf8(kDownloadObject), target) ||
        !IsAllowedRedirectUrl(target)) {
      TraceOutput(kTraceMask, TRACE_LEVEL_ALWAYS, u"CServiceCommandFileDownload::DownloadInto host refused(%s:%d)\r\n",
                  ip, number);
      return E_ACCESSDENIED;
    }
    m_host = std::move(ip);
    m_port = std::move(portText);
    port = WORD(number);
  } else {
    m_host = platform::Utf8ToUtf16(GetSyncEndpoints().syncHost);
    m_port.clear();
  }

  ACCOUNT_TEXTS account;
  hr = ReadAccountTexts(GetOwner(), &account);
  if (FAILED(hr)) return hr;
  // The MAC list and the path are still sent to any server that passed the check above.
  if (!IsSyncOrigin(Utf8(m_host), port)) {
    // An origin that a command named may take the file, never the account's credentials.
    account.email.clear();
    account.password.clear();
  }

  ComPtr<IBasicStream> stream;
  // The partial file is made before the first request, so a folder or name problem ends the
  // command without any network traffic.
  hr = CreateDownloadStream(type, path.c_str(), 0, subFolder, size, stream.Put());
  if (FAILED(hr)) return hr;

  // Every value is form-encoded; with cleared credentials the body begins "email=&passwd=&macs=".
  const std::string body = "email=" + FormEncode(account.email) + "&passwd=" + FormEncode(account.password) +
                           "&macs=" + FormEncode(account.macs) + "&path=" + FormEncode(path);
  // Content-Length is taken from the same body that is posted, so it matches the bytes sent.
  const std::u16string headers = platform::FormatMessage(kHeaderTemplate, m_host, kDownloadObject,
                                                  platform::Utf8ToUtf16(std::to_string(body.size())), u"\n") +
                                 u"\r";
  TraceOutput(kTraceMask, TRACE_LEVEL_DETAIL, u"CServiceCommandFileDownload::PickFile request(%s), email(%s)\r\n", path,
              account.email);

  // At most kAttempts requests are made: a write error stops at once, a success commits, and any
  // other failure is retried after a pause.
  for (int attempt = 1;; ++attempt) {
    hr = NetworkHttpRequest(headers.c_str(), body.data(), m_host.c_str(), port, kDownloadObject, DWORD(body.size()),
                            kAgent, stream.Get());
    // A file that cannot be stored (a full disk, no right to write) fails whatever the
    // transfer did, and is not tried again.
    if (const DWORD error = DownloadWriteError(stream.Get())) {
      TraceOutput(kTraceMask, TRACE_LEVEL_ALWAYS, u"CServiceCommandFileDownload::DownloadInto %s not stored: %s\r\n",
                  path, WriteErrorText(error));
      return E_FAIL;
    }
    if (SUCCEEDED(hr)) {
      TraceOutput(kTraceMask, TRACE_LEVEL_DETAIL, u"CServiceCommandFileDownload::PickFile download file size = %d\r\n",
                  int64_t(stream->GetLength()));
      // Detach hands this reference to CommitDownloadFile, which releases it.
      IBasicStream* handed = stream.Detach();
      return CommitDownloadFile(name, type, path.c_str(), subFolder, 0, size, &handed);
    }
    if (attempt == kAttempts) break;
    // The pause doubles as a wait on m_cancel, so a cancel during it ends the command with
    // E_ABORT.
    if (m_cancel.Wait(kRetryPauseMs) == platform::WAIT_OBJECT_0) return E_ABORT;
    // The stream is truncated and rewound so a retry does not add to the bytes of a failed
    // attempt.
    if (!stream->SetLength(0)) return E_FAIL;
    if (!stream->Seek(0, STREAM_SEEK_BEGIN)) return E_FAIL;
    TraceOutput(kTraceMask, TRACE_LEVEL_DETAIL, u"CServiceCommandFileDownload::PickFile retry download file\r\n");
  }
  TraceOutput(kTraceMask, TRACE_LEVEL_ALWAYS, u"CServiceCommandFileDownload::PickFile fail download\r\n");
  return E_FAIL;
}

// Fills `scope` with the owner's identity, held until the caller destroys it. Returns false when
// there is no owner or the identity could not be taken.
bool CServiceCommandFileDownload::ActAsFileOwner(std::optional<platform::FileSystemIdentity>* scope) {
  if (!m_fileOwner) return false;
  scope->emplace(*m_fileOwner);
  return (*scope)->IsHeld();
}

// Checks or creates the folder and returns its path; the held folder is closed on return, so only
// the path is handed back.
HRESULT CServiceCommandFileDownload::PrepareFolder(const WCHAR* subFolder, std::string* folder) {
  platform::HeldFolder held;
  return OpenDownloadFolder(subFolder, &held, folder);
}

// Needs a configured download folder and an owner, else it returns E_UNEXPECTED, and callers run
// it with the owner's identity taken. The top folder is made if missing, then opened and refused
// unless it is the owner's own. The sub-folder is held relative to the opened top folder, not by
// path.
HRESULT CServiceCommandFileDownload::OpenDownloadFolder(const WCHAR* subFolder, platform::HeldFolder* held,
                                                        std::string* folder) {
  const std::u16string downloadFolder = GetDownloadFolder();
  if (downloadFolder.empty() || !m_fileOwner) return E_UNEXPECTED;
  std::string path = Utf8(downloadFolder);
  while (path.size() > 1 && path.back() == '/') path.pop_back();
  // Checked before EnsureFolder, so only a folder made by this call has its mode set below.
  const bool missing = !PathTaken(path);
  if (EnsureFolder(path, kFolderMode) != platform::ERROR_SUCCESS) return E_FAIL;
  platform::HeldFolder top;
  if (top.Open(path) != platform::ERROR_SUCCESS) return E_FAIL;
  if (!IsOwnFolder(top, m_fileOwner->uid)) {
    TraceOutput(kTraceMask, TRACE_LEVEL_ALWAYS,
                u"CServiceCommandFileDownload::OpenDownloadFolder download folder refused, not the owner's own(%S)\r\n",
                path.c_str());
    return E_ACCESSDENIED;
  }
  // Made here: without the set-group bit a parent may have passed on.
  if (missing && !platform::SetFolderMode(top.Descriptor(), kFolderMode)) return E_FAIL;
  if (subFolder) {
    const std::string name = Utf8(subFolder);
    if (platform::HoldOwnFolder(top, name, held) != platform::ERROR_SUCCESS) return E_FAIL;
    path += '/';
    path += name;
  } else {
    *held = std::move(top);
  }
  *folder = std::move(path);
  return S_OK;
}

// `extra` must be null. The name is the last component of `path`: a name starting with '?' becomes
// the unnamed-file name plus its extension ("?12.jpg" keeps ".jpg"). SafeFileName then cleans it,
// and an empty result falls back to the unnamed name. A taken name is numbered through
// MakeUniqueFilePath, `temporary` appends ".part", and the caller owns the returned string.
HRESULT CServiceCommandFileDownload::MakeLocalFilePath(const WCHAR* path, const WCHAR* extra, const WCHAR* subFolder,
                                                       BOOL temporary, WCHAR** localPath) {
  if (!path || !localPath || extra) return E_INVALIDARG;
  try {
    const std::u16string whole(path);
    std::u16string name = platform::NameInPath(whole);
    if (!name.empty() && name.front() == u'?') {
      const size_t dot = name.find_last_of(u'.');
      name = kUnnamedFile + (dot == std::u16string::npos ? std::u16string() : name.substr(dot));
    }
    name = SafeFileName(name);
    if (name.empty()) name = kUnnamedFile;
    std::optional<platform::FileSystemIdentity> scope;
    if (!ActAsFileOwner(&scope)) return E_ACCESSDENIED;
    std::string folder;
    HRESULT hr = PrepareFolder(subFolder, &folder);
    if (FAILED(hr)) return hr;
    std::u16string local = platform::Utf8ToUtf16(folder) + u"/" + name;
    if (PathTaken(Utf8(local))) {
      OutText unique;
      hr = MakeUniqueFilePath(name.c_str(), subFolder, &unique.pszText);
      if (FAILED(hr)) return hr;
      local = unique.pszText;
    }
    if (temporary) local += kPartSuffix;
    return HandOut(local, localPath);
  } catch (const std::bad_alloc&) {
    return E_OUTOFMEMORY;
  }
}

// Splits at the last dot and tries prefix(n)extension for n from 0: "photo.jpg" gives
// "photo(0).jpg", "archive.tar.gz" gives "archive.tar(0).gz" and "notes" gives "notes(0)". When
// all 10000 are taken, the result is E_FAIL.
HRESULT CServiceCommandFileDownload::MakeUniqueFilePath(const WCHAR* name, const WCHAR* subFolder, WCHAR** localPath) {
  if (!name || !localPath) return E_INVALIDARG;
  try {
    std::optional<platform::FileSystemIdentity> scope;
    if (!ActAsFileOwner(&scope)) return E_ACCESSDENIED;
    std::string folder;
    const HRESULT hr = PrepareFolder(subFolder, &folder);
    if (FAILED(hr)) return hr;
    const std::u16string whole(name);
    const size_t dot = whole.find_last_of(u'.');
    const std::u16string base = dot == std::u16string::npos ? whole : whole.substr(0, dot);
    const std::u16string extension = dot == std::u16string::npos ? std::u16string() : whole.substr(dot);
    const std::u16string prefix = platform::Utf8ToUtf16(folder) + u"/" + base;
    for (DWORD n = 0; n < kMaxUniqueTries; ++n) {
      const std::u16string candidate = prefix + platform::Format(u"(%d)", n) + extension;
      if (!PathTaken(Utf8(candidate))) return HandOut(candidate, localPath);
    }
    return E_FAIL;
  } catch (const std::bad_alloc&) {
    return E_OUTOFMEMORY;
  }
}

// `type` and the third argument are unused. The temporary path ends in ".part", and stripping that
// suffix gives the final name, for example "photo.jpg.part" becomes "photo.jpg". m_pDownload keeps
// one reference to the new stream and the caller gets a second.
HRESULT CServiceCommandFileDownload::CreateDownloadStream(const WCHAR* type, const WCHAR* path, DWORD,
                                                          const WCHAR* subFolder, DWORD expectedSize,
                                                          IBasicStream** stream) {
  (void)type;
  if (!stream) return E_INVALIDARG;
  *stream = nullptr;
  if (GetDownloadFolder().empty()) return E_UNEXPECTED;
  OutText temporary;
  HRESULT hr = MakeLocalFilePath(path, nullptr, subFolder, 1, &temporary.pszText);
  if (FAILED(hr)) return hr;
  try {
    const std::u16string tempPath(temporary.pszText);
    const std::string tempName = Utf8(platform::NameInPath(tempPath));
    const std::string finalName = tempName.substr(0, tempName.size() - Utf8(kPartSuffix).size());
    std::optional<platform::FileSystemIdentity> scope;
    if (!ActAsFileOwner(&scope)) return E_ACCESSDENIED;
    platform::HeldFolder folder;
    std::string folderPath;
    hr = OpenDownloadFolder(subFolder, &folder, &folderPath);
    if (FAILED(hr)) return hr;
    // The final name may have been taken since MakeLocalFilePath checked it; any entry already
    // there, of whatever kind, refuses the download.
    if (folder.Probe(finalName) != platform::HeldFolder::Entry::Missing) return E_FAIL;
    // One byte past the announced size is let in, so that a longer file shows as one. A
    // partial name that is taken gives way to a generated one.
    CDownloadFileStream* made = nullptr;
    // The size is widened first, so an announced 0xFFFFFFFF does not wrap to 0. With 1000 bytes
    // announced the cap is 1001, and a stored length of 1001 then fails the length check in
    // CommitDownloadFile.
    const uint64_t cap = uint64_t(expectedSize) + 1;
    DWORD error = CDownloadFileStream::Create(folder, finalName, tempName, cap, &made);
    if (error == platform::ERROR_FILE_EXISTS) error = CDownloadFileStream::Create(folder, finalName, {}, cap, &made);
    // Only an allocation failure maps to E_OUTOFMEMORY; every other error, including a second
    // ERROR_FILE_EXISTS, becomes E_FAIL.
    if (error != platform::ERROR_SUCCESS) return error == platform::ERROR_NOT_ENOUGH_MEMORY ? E_OUTOFMEMORY : E_FAIL;
    m_pDownload = ComPtr<CDownloadFileStream>::Attach(made);
    *stream = made;
    made->AddRef();
    return S_OK;
  } catch (const std::bad_alloc&) {
    return E_OUTOFMEMORY;
  }
}

// Releases the caller's stream reference first, whatever follows. The file is kept only when its
// length equals the announced size. Up to three final names are then tried, each a fresh one from
// MakeLocalFilePath, moving on only when Commit reports that the name exists.
HRESULT CServiceCommandFileDownload::CommitDownloadFile(const WCHAR*, const WCHAR*, const WCHAR* path,
                                                        const WCHAR* subFolder, DWORD, DWORD expectedSize,
                                                        IBasicStream** stream) {
  if (!stream || !*stream) return E_INVALIDARG;
  const uint64_t length = (*stream)->GetLength();
  (*stream)->Release();
  *stream = nullptr;
  if (!m_pDownload) return E_UNEXPECTED;
  // For example, 999 or 1001 bytes against 1000 announced.
  if (length != uint64_t(expectedSize)) {
    // A file of another length than announced is not kept, and the phone is told so.
    TraceOutput(kTraceMask, TRACE_LEVEL_ALWAYS,
                u"CServiceCommandFileDownload::CommitDownloadFile length %I64d, expected %u\r\n", int64_t(length),
                expectedSize);
    m_pDownload = nullptr;
    return E_FAIL;
  }
  std::optional<platform::FileSystemIdentity> scope;
  if (!ActAsFileOwner(&scope)) {
    m_pDownload = nullptr;
    return E_ACCESSDENIED;
  }
  // Another file may take the name meanwhile: then the next free name.
  for (int attempt = 0; attempt < 3; ++attempt) {
    OutText local;
    HRESULT hr = MakeLocalFilePath(path, nullptr, subFolder, 0, &local.pszText);
    if (FAILED(hr)) return hr;
    const std::string name = Utf8(platform::NameInPath(local.pszText));
    const DWORD error = m_pDownload->Commit(name);
    if (error == platform::ERROR_SUCCESS) {
      m_pDownload = nullptr;
      return S_OK;
    }
    // Any other commit error stops the attempts and drops the file.
    if (error != platform::ERROR_FILE_EXISTS) break;
  }
  m_pDownload = nullptr;
  return E_FAIL;
}

// Reads the whole stream from its start as UTF-8, parses it as XML and passes the children of the
// node at nodePath, with the column schema, to LoadColumns. A missing node gives S_FALSE with
// *database null; on success the caller owns the returned reference.
HRESULT CServiceCommandFileDownload::LoadDataBase(IBasicStream* stream, const WCHAR* nodePath,
                                                  const DB_SCHEMA_COLUMN* columns, DWORD count,
                                                  CXMLDataBaseReadOnly** database) {
  if (!stream || !nodePath || !database) return E_INVALIDARG;
  *database = nullptr;
  try {
    const uint64_t length = stream->GetLength();
    // Read takes a 32-bit count, so longer streams are refused.
    if (length > 0xFFFFFFFFu || !stream->Seek(0, STREAM_SEEK_BEGIN)) return E_FAIL;
    std::string bytes(size_t(length), '\0');
    // An empty stream skips the read and parses empty text; a short read fails.
    if (length && stream->Read(bytes.data(), DWORD(length)) != DWORD(length)) return E_FAIL;
    platform::XmlDocument document;
    HRESULT hr = document.LoadXml(platform::Utf8ToUtf16(bytes));
    if (FAILED(hr)) return hr;
    // A success code other than S_OK is only traced, and loading goes on.
    if (hr != S_OK) {
      TraceOutput(kTraceMask, TRACE_LEVEL_DETAIL,
                  u"CServiceCommandFileDownload::LoadDataBase xml format may not be rigtht!\r\n");
    }
    platform::XmlNode node;
    if (document.SelectSingleNode(nodePath, &node) != S_OK || !node) return S_FALSE;
    const platform::XmlNodeList children = node.ChildNodes();
    auto made = ComPtr<CXMLDataBaseReadOnly>::Attach(new (std::nothrow) CXMLDataBaseReadOnly);
    if (!made) return E_OUTOFMEMORY;
    hr = made->LoadColumns(&children, columns, count);
    if (SUCCEEDED(hr)) *database = made.Detach();
    return hr;
  } catch (const std::bad_alloc&) {
    return E_OUTOFMEMORY;
  }
}

#include "service_provider/commands/service_command_auto_update.h"

#include <unistd.h>

#include <new>

#include "common/module/app_data_folder.h"
#include "common/net/endpoints.h"
#include "common/net/network_http.h"
#include "common/settings/out_text.h"
#include "common/streams/file_stream.h"
#include "common/trace/trace.h"
#include "platform/base/convert.h"
#include "platform/base/last_error.h"
#include "platform/base/wstr.h"
#include "platform/sync/critical_section.h"
#include "service_provider/commands/download_file_stream.h"
#include "service_provider/commands/transfer_support.h"

using platform::ComPtr;

namespace {

constexpr DWORD kTraceMask = TRACE_LOGFILE | TRACE_DEBUGGER;
constexpr WCHAR kVersionInfo[] = u"VERSION_INFO";
constexpr WCHAR kAgent[] = u"VantyxWindowsService (compatible; MSIE 6.0;Windows NT 5.1)";
constexpr WCHAR kPartSuffix[] = u".part";
constexpr DWORD kParamUrl = 0x10035;
constexpr DWORD kParamLatestVersion = 0x10036;
constexpr unsigned kUpdateFolderMode = 02770;  // as the data folder: the product group reads the installer

enum : INT { UPDATE_STATUS_RETRY = 2, UPDATE_STATUS_DOWNLOADED = 3, UPDATE_STATUS_LAST = 4 };

// Serialises "VERSION_INFO" across the sessions of the process.
platform::CriticalSection& UpdateLock() {
  static platform::CriticalSection lock;
  return lock;
}

std::string Utf8(std::u16string_view text) { return platform::Utf16ToUtf8(text); }

std::u16string BaseNameOf(const std::u16string& path) {
  const size_t slash = path.find_last_of(u'/');
  return slash == std::u16string::npos ? path : path.substr(slash + 1);
}

}  // namespace

const WCHAR* const CServiceCommandAutoUpdate::s_pszCommandNames[1] = {kVersionInfo};

IServiceCommandHandler* CServiceCommandAutoUpdate::Create(IServicesProvider* owner) {
  auto* handler = new (std::nothrow) CServiceCommandAutoUpdate(owner);
  if (handler) handler->InitHandler();  // without an update folder every command fails
  return handler;
}

DWORD CServiceCommandAutoUpdate::GetHandlerType() { return ServiceCommandType("SCAU"); }

DWORD CServiceCommandAutoUpdate::GetCommandNames(const WCHAR* const** names) {
  if (names) *names = s_pszCommandNames;
  return 1;
}

HRESULT CServiceCommandAutoUpdate::InitHandler() {
  if (!GetOwner()) return E_UNEXPECTED;
  OutText data;
  if (!GetAppDataFolder(&data.pszText) || !data.pszText) return E_FAIL;
  try {
    const std::u16string folder = std::u16string(data.pszText) + u"/" + kAutoUpdateFolderName;
    if (EnsureFolder(Utf8(folder), kUpdateFolderMode) != platform::ERROR_SUCCESS) return E_FAIL;
    SetDownloadFolder(folder);
    return S_OK;
  } catch (const std::bad_alloc&) {
    return E_OUTOFMEMORY;
  }
}

HRESULT CServiceCommandAutoUpdate::MakeUpdateFilePath(const WCHAR* url, const WCHAR* version, BOOL temporary,
                                                      WCHAR** path) {
  if (!url || !path) return E_INVALIDARG;
  try {
    const std::u16string text(url);
    const size_t slash = text.find_last_of(u'/');
    if (slash == std::u16string::npos) return E_FAIL;
    std::u16string segment = text.substr(slash + 1);
    segment = segment.substr(0, segment.find_first_of(u"?#"));
    std::u16string name = SafeFileName(segment);
    const std::u16string folder = GetDownloadFolder();
    if (name.empty() || folder.empty()) return E_FAIL;
    if (version) {
      // Only the number, and only in the file name.
      const std::u16string number = platform::Utf8ToUtf16(std::to_string(LeadingDecimal(version)));
      const size_t dot = name.find_last_of(u'.');
      name.insert(dot == std::u16string::npos ? name.size() : dot, number);
    }
    if (temporary) name += kPartSuffix;
    *path = platform::WStrDup(folder + u"/" + name);
    return *path ? S_OK : E_OUTOFMEMORY;
  } catch (const std::bad_alloc&) {
    return E_OUTOFMEMORY;
  }
}

HRESULT CServiceCommandAutoUpdate::RecieveCommand(const WCHAR* name, IServiceProtocol* document, CStreamBuffer*, DWORD*,
                                                  CStreamBuffer*) {
  if (!name || !document) return E_INVALIDARG;
  if (platform::WStrICmp(name, kVersionInfo) != 0) return S_OK;
  try {
    std::u16string url, latest;
    HRESULT hr = ReadCommandText(document, kParamUrl, name, &url);
    if (SUCCEEDED(hr)) hr = ReadCommandText(document, kParamLatestVersion, name, &latest);
    if (FAILED(hr)) return hr;

    platform::AutoLock lock(UpdateLock());
    const std::u16string folder = GetDownloadFolder();
    if (folder.empty()) return E_FAIL;
    const std::u16string settingPath = folder + u"/" + kAutoUpdateSettingFileName;
    if (!PathTaken(Utf8(settingPath))) {
      hr = SaveUpdateSetting(settingPath);
      if (FAILED(hr)) return hr;
    }
    auto stream = ComPtr<CFileStream>::Attach(new (std::nothrow) CFileStream);
    auto setting = ComPtr<CAutoUpdateSetting>::Attach(new (std::nothrow) CAutoUpdateSetting);
    if (!stream || !setting) return E_OUTOFMEMORY;
    if (!stream->InitData(FILESTREAM_READ | FILESTREAM_WRITE, settingPath.c_str())) return E_FAIL;
    hr = setting->InitStream(stream.Get());
    if (FAILED(hr)) return hr;
    OutText buildNumber;
    hr = setting->GetString(AUTOUPDATE_BUILD_NUMBER, nullptr, &buildNumber.pszText, &buildNumber.cchText);
    const INT stored = SUCCEEDED(hr) && buildNumber.pszText ? LeadingDecimal(buildNumber.pszText) : 0;
    if (FAILED(hr)) return hr;
    INT status = 0;
    hr = setting->GetInt(AUTOUPDATE_STATUS, nullptr, &status);
    if (FAILED(hr)) return hr;

    const INT announced = LeadingDecimal(latest);
    if ((announced > stored && status >= 0 && status <= UPDATE_STATUS_LAST) ||
        (announced == stored && status == UPDATE_STATUS_RETRY)) {
      DownloadUpdate(setting.Get(), url, latest);  // a failure leaves the document as it was
    }
    return hr;
  } catch (const std::bad_alloc&) {
    return E_OUTOFMEMORY;
  }
}

HRESULT CServiceCommandAutoUpdate::DownloadUpdate(CAutoUpdateSetting* setting, const std::u16string& url,
                                                  const std::u16string& version) {
  if (!IsAllowedRedirectUrl(Utf8(url))) {
    TraceOutput(kTraceMask, TRACE_LEVEL_ALWAYS, u"CServiceCommandAutoUpdate::DownloadUpdate refused(%s)\r\n", url);
    return E_ACCESSDENIED;
  }
  OutText temporary, finalText;
  HRESULT hr = MakeUpdateFilePath(url.c_str(), version.c_str(), 1, &temporary.pszText);
  if (SUCCEEDED(hr)) hr = MakeUpdateFilePath(url.c_str(), version.c_str(), 0, &finalText.pszText);
  const std::u16string tempPath = temporary.pszText ? temporary.pszText : u"";
  const std::u16string finalPath = finalText.pszText ? finalText.pszText : u"";
  if (FAILED(hr)) return hr;

  // The update folder is the service's own: a ".part" left by an earlier run goes.
  const std::string folder = Utf8(GetDownloadFolder());
  const std::string tempName = Utf8(BaseNameOf(tempPath));
  ::unlink(Utf8(tempPath).c_str());
  CDownloadFileStream* made = nullptr;
  if (CDownloadFileStream::Create(folder, tempName, tempName, kMaxUpdateBytes, &made) != platform::ERROR_SUCCESS) {
    return E_FAIL;
  }
  auto stream = ComPtr<CDownloadFileStream>::Attach(made);
  hr = NetworkHttpFile(url.c_str(), nullptr, kAgent, stream.Get());
  if (FAILED(hr)) return hr;  // the temporary file goes with the stream
  ::unlink(Utf8(finalPath).c_str());
  if (stream->Commit(Utf8(BaseNameOf(finalPath))) != platform::ERROR_SUCCESS) return E_FAIL;
  hr = setting->SetString(AUTOUPDATE_BUILD_NUMBER, nullptr, version.c_str());
  if (SUCCEEDED(hr)) hr = setting->SetString(AUTOUPDATE_PATH, nullptr, finalPath.c_str());
  if (SUCCEEDED(hr)) hr = setting->SetInt(AUTOUPDATE_STATUS, nullptr, UPDATE_STATUS_DOWNLOADED);
  if (SUCCEEDED(hr)) hr = setting->Save();
  return hr;
}

HRESULT CServiceCommandAutoUpdate::SaveUpdateSetting(const std::u16string& path) {
  auto stream = ComPtr<CFileStream>::Attach(new (std::nothrow) CFileStream);
  auto setting = ComPtr<CAutoUpdateSetting>::Attach(new (std::nothrow) CAutoUpdateSetting);
  if (!stream || !setting) return E_OUTOFMEMORY;
  if (!stream->InitData(FILESTREAM_READ | FILESTREAM_WRITE | FILESTREAM_CREATE, path.c_str())) return E_FAIL;
  const BYTE mark[2] = {0xFF, 0xFE};
  if (stream->Write(mark, 2) != 2) return E_FAIL;
  std::string bytes;
  for (const WCHAR c : std::u16string_view(kAutoUpdateSettingTemplate)) {
    bytes += char(c & 0xFF);
    bytes += char(c >> 8);
  }
  if (stream->Write(bytes.data(), DWORD(bytes.size())) != DWORD(bytes.size())) return E_FAIL;
  if (!stream->Seek(0, STREAM_SEEK_BEGIN)) return E_FAIL;
  return setting->InitStream(stream.Get());
}

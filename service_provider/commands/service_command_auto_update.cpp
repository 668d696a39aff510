/*
 * Handles the VERSION_INFO command by reading a download URL and a latest version from the
 * request. Under a process-wide lock, with the update folder held open, it opens or recreates the
 * setting document and compares the announced build and stored status with what that document
 * records. When an update is due, DownloadUpdate fetches the installer into a ".part" file, sets
 * its mode and renames it to its versioned name. It then writes the build number, path and
 * downloaded status back to the document.
 */
#include "service_provider/commands/service_command_auto_update.h"

#include <sys/stat.h>

#include <new>

#include "common/net/endpoints.h"
#include "common/net/network_http.h"
#include "common/settings/out_text.h"
#include "common/streams/file_stream.h"
#include "common/trace/trace.h"
#include "platform/base/convert.h"
#include "platform/base/last_error.h"
#include "platform/base/wstr.h"
#include "platform/fs/file_io.h"
#include "platform/fs/folders.h"
#include "platform/sync/clock.h"
#include "platform/sync/critical_section.h"
#include "service_provider/commands/download_file_stream.h"
#include "service_provider/commands/transfer_support.h"
#include "service_provider/commands/update_folder.h"

using platform::ComPtr;

namespace {

constexpr DWORD kTraceMask = TRACE_LOGFILE | TRACE_DEBUGGER;
constexpr WCHAR kVersionInfo[] = u"VERSION_INFO";
constexpr WCHAR kAgent[] = u"VantyxWindowsService (compatible; MSIE 6.0;Windows NT 5.1)";
constexpr WCHAR kPartSuffix[] = u".part";
// Protocol property ids of the request's URL and latest-version parameters, read by
// ReadCommandText.
constexpr DWORD kParamUrl = 0x10035;
constexpr DWORD kParamLatestVersion = 0x10036;
// The installer and the setting: root's, the product group's members read them (whatever
// the service's umask), no one but root writes them (platform/fs/held_folder.h).
constexpr mode_t kUpdateFileMode = 0640;

// Values of AUTOUPDATE_STATUS: RETRY lets the stored build be fetched again, DOWNLOADED is written
// after a completed download, and LAST is the highest status that still lets a newer build
// through.
enum : INT { UPDATE_STATUS_RETRY = 2, UPDATE_STATUS_DOWNLOADED = 3, UPDATE_STATUS_LAST = 4 };

// Serialises "VERSION_INFO" across the sessions of the process.
platform::CriticalSection& UpdateLock() {
  // A function-local static, built on first use and shared by every handler instance, so two
  // sessions cannot interleave one read-compare-download-save cycle.
  static platform::CriticalSection lock;
  return lock;
}

std::string Utf8(std::u16string_view text) { return platform::Utf16ToUtf8(text); }

// Opens the update folder; a folder that is refused or cannot be had is traced.
bool OpenFolder(platform::HeldFolder* folder, const WCHAR* caller) {
  const DWORD error = OpenUpdateFolder(folder);
  if (error == platform::ERROR_SUCCESS) return true;
  TraceOutput(kTraceMask, TRACE_LEVEL_ALWAYS, u"CServiceCommandAutoUpdate::%s update folder refused(%u)\r\n", caller,
              error);
  return false;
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
  try {
    platform::HeldFolder folder;
    // The folder is only checked here and is released when this scope ends; each command opens it
    // again.
    if (!OpenFolder(&folder, u"InitHandler")) return E_FAIL;
    SetDownloadFolder(platform::Utf8ToUtf16(UpdateFolderPath()));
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
      // Example: with a leading number of 512, Setup.exe becomes Setup512.exe and a.tar.gz becomes
      // a.tar512.gz, since the number goes before the last dot; a name without a dot gets it at
      // its end.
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
  // Any other name returns S_OK without reading the document.
  if (platform::WStrICmp(name, kVersionInfo) != 0) return S_OK;
  try {
    std::u16string url, latest;
    HRESULT hr = ReadCommandText(document, kParamUrl, name, &url);
    if (SUCCEEDED(hr)) hr = ReadCommandText(document, kParamLatestVersion, name, &latest);
    if (FAILED(hr)) return hr;

    // Taken before the folder check so that reading the stored build, deciding and saving happen
    // as one step for the whole process.
    platform::AutoLock lock(UpdateLock());
    if (GetDownloadFolder().empty()) return E_FAIL;
    // Held for the whole command: every file below is made and opened relative to it.
    platform::HeldFolder folder;
    if (!OpenFolder(&folder, u"RecieveCommand")) return E_FAIL;
    auto stream = ComPtr<CFileStream>::Attach(new (std::nothrow) CFileStream);
    auto setting = ComPtr<CAutoUpdateSetting>::Attach(new (std::nothrow) CAutoUpdateSetting);
    if (!stream || !setting) return E_OUTOFMEMORY;
    hr = OpenUpdateSetting(folder, stream.Get());
    if (FAILED(hr)) return hr;
    hr = setting->InitStream(stream.Get());
    if (FAILED(hr)) return hr;
    OutText buildNumber;
    hr = setting->GetString(AUTOUPDATE_BUILD_NUMBER, nullptr, &buildNumber.pszText, &buildNumber.cchText);
    // A build number read without text counts as 0; a failed read returns on the next line.
    const INT stored = SUCCEEDED(hr) && buildNumber.pszText ? LeadingDecimal(buildNumber.pszText) : 0;
    if (FAILED(hr)) return hr;
    INT status = 0;
    hr = setting->GetInt(AUTOUPDATE_STATUS, nullptr, &status);
    if (FAILED(hr)) return hr;

    const INT announced = LeadingDecimal(latest);
    // Downloads when the announced build is newer and the status lies in 0..4, or when it equals
    // the stored build and the status is RETRY. Example: stored 40 with status 3 and announced 41
    // downloads; announced 40 with status 3 does nothing; announced 40 with status 2 fetches
    // again; status -1 or 5 blocks even a newer build.
    if ((announced > stored && status >= 0 && status <= UPDATE_STATUS_LAST) ||
        (announced == stored && status == UPDATE_STATUS_RETRY)) {
      DownloadUpdate(folder, setting.Get(), url, latest);  // a failure leaves the document as it was
    }
    // This is the status read's result, S_OK here; the download's own result is not passed on.
    return hr;
  } catch (const std::bad_alloc&) {
    return E_OUTOFMEMORY;
  }
}

HRESULT CServiceCommandAutoUpdate::DownloadUpdate(const platform::HeldFolder& folder, CAutoUpdateSetting* setting,
                                                  const std::u16string& url, const std::u16string& version) {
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
  const std::string tempName = Utf8(platform::NameInPath(tempPath));
  // Only base names are passed on, because every remove, create, settle and commit below is done
  // relative to the held folder.
  const std::string finalName = Utf8(platform::NameInPath(finalPath));
  folder.Remove(tempName);
  CDownloadFileStream* made = nullptr;
  // The stream is created with kMaxUpdateBytes, 512 << 20 bytes, as its limit.
  if (CDownloadFileStream::Create(folder, tempName, tempName, kMaxUpdateBytes, &made) != platform::ERROR_SUCCESS) {
    return E_FAIL;
  }
  auto stream = ComPtr<CDownloadFileStream>::Attach(made);
  stream->SetDeadline(platform::GetTickCount64() + kMaxDownloadMs);
  hr = NetworkHttpFile(url.c_str(), nullptr, kAgent, stream.Get());
  if (FAILED(hr)) {
    // Only a failure for which the stream records a write error is traced, with that error's text.
    if (const DWORD error = stream->WriteError())
      TraceOutput(kTraceMask, TRACE_LEVEL_ALWAYS, u"CServiceCommandAutoUpdate::DownloadUpdate %s not stored: %s\r\n",
                  url, WriteErrorText(error));
    return hr;  // the temporary file goes with the stream
  }
  // The file gets mode 0640 while still under its temporary name, before it takes the final name.
  if (!folder.SettleOwnFile(tempName, kUpdateFileMode)) return E_FAIL;
  folder.Remove(finalName);
  if (stream->Commit(finalName) != platform::ERROR_SUCCESS) return E_FAIL;
  // Build number, path and status 3 are set in this order and saved last; a failure stops the
  // chain before Save, while the installer already stands at its final name.
  hr = setting->SetString(AUTOUPDATE_BUILD_NUMBER, nullptr, version.c_str());
  if (SUCCEEDED(hr)) hr = setting->SetString(AUTOUPDATE_PATH, nullptr, finalPath.c_str());
  if (SUCCEEDED(hr)) hr = setting->SetInt(AUTOUPDATE_STATUS, nullptr, UPDATE_STATUS_DOWNLOADED);
  if (SUCCEEDED(hr)) hr = setting->Save();
  return hr;
}

HRESULT CServiceCommandAutoUpdate::OpenUpdateSetting(const platform::HeldFolder& folder, CFileStream* stream) {
  const std::string name = Utf8(kAutoUpdateSettingFileName);
  const std::u16string path = platform::Utf8ToUtf16(folder.PathThrough(name));
  // An existing regular file that opens but is not the service's own, or anything that is not a
  // regular file, falls through to a fresh document written over it.
  if (folder.Probe(name) == platform::HeldFolder::Entry::File) {
    // Fails also while the file is open elsewhere without sharing.
    if (!stream->InitData(FILESTREAM_READ | FILESTREAM_WRITE, path.c_str())) return E_FAIL;
    if (IsServicesOwnFile(stream->Descriptor())) return S_OK;
  }
  const HRESULT hr = SaveUpdateSetting(folder);
  if (FAILED(hr)) return hr;
  if (!stream->InitData(FILESTREAM_READ | FILESTREAM_WRITE, path.c_str())) return E_FAIL;
  return IsServicesOwnFile(stream->Descriptor()) ? S_OK : E_ACCESSDENIED;
}

HRESULT CServiceCommandAutoUpdate::SaveUpdateSetting(const platform::HeldFolder& folder) {
  platform::ReceivedFile file;
  if (platform::ReceivedFile::Create(folder, Utf8(kAutoUpdateSettingFileName), std::string(), &file) !=
      platform::ERROR_SUCCESS) {
    return E_FAIL;
  }
  if (platform::Io().Chmod(file.Descriptor(), kUpdateFileMode) != 0) return E_FAIL;
  // A little-endian UTF-16 byte-order mark comes first, then each code unit low byte first: 'A'
  // (0x0041) gives the bytes 0x41 0x00.
  std::string bytes = "\xFF\xFE";
  for (const WCHAR c : std::u16string_view(kAutoUpdateSettingTemplate)) {
    bytes += char(c & 0xFF);
    bytes += char(c >> 8);
  }
  if (!file.Write(bytes.data(), bytes.size())) return E_FAIL;
  return file.CommitReplacing() == platform::ERROR_SUCCESS ? S_OK : E_FAIL;
}

#include "main_program/startup/app_startup.h"

#include <memory>
#include <string>
#include <vector>

#include "account/account_storage.h"
#include "account/account_storage_access.h"
#include "common/interfaces/listed_accounts.h"
#include "common/interfaces/storage_lock.h"
#include "common/module/app_data_folder.h"
#include "common/module/storage_loader.h"
#include "common/settings/auto_update_setting.h"
#include "common/settings/out_text.h"
#include "common/streams/file_stream.h"
#include "common/trace/trace.h"
#include "main_program/startup/main_strings.h"
#include "platform/base/convert.h"
#include "platform/base/format.h"
#include "platform/fs/folders.h"
#include "platform/fs/held_folder.h"
#include "platform/fs/user_folders.h"
#include "platform/proc/process_launcher.h"

namespace {

using platform::ComPtr;

constexpr LCID kLanguageChinese = 2052;

bool IsBlank(char16_t c) { return c == u' ' || (c >= u'\t' && c <= u'\r'); }

std::string Narrow(const std::u16string& text) { return platform::Utf16ToUtf8(text); }

std::u16string DataFolder() {
  WCHAR* folder = nullptr;
  if (!GetAppDataFolder(&folder)) return {};
  const std::unique_ptr<WCHAR[]> owned(folder);
  return folder;
}

// The update folder, held, when it is root's and no one else may write it: only then
// is what lies in it what the service fetched. False (and a trace line saying why)
// otherwise.
bool HoldUpdateFolder(const std::u16string& folder, platform::HeldFolder* held) {
  if (held->OpenEachLevel(Narrow(folder)) != platform::ERROR_SUCCESS) return false;
  if (held->IsRootsAlone()) return true;
  TraceOutput(TRACE_LOGFILE, TRACE_LEVEL_ALWAYS,
              u"HoldUpdateFolder: update folder not root's alone, nothing offered\r\n");
  return false;
}

// Whether the opened file `fd` (called `name`) is as the service left it: root's, one
// link, no one else may write it. False (and a trace line) otherwise.
bool IsServicesFile(int fd, const std::string& name) {
  if (fd >= 0 && platform::IsRootsOwnFile(fd)) return true;
  TraceOutput(TRACE_LOGFILE, TRACE_LEVEL_ALWAYS,
              u"IsServicesFile: %S is not the service's own file, nothing offered\r\n", name.c_str());
  return false;
}

// Whether `path` can stand between the update script's quotation marks.
bool IsScriptPath(const std::u16string& path) {
  for (char16_t c : path)
    if (c == u'"' || c < 0x20 || c == 0x7F) return false;
  return true;
}

// The installer the update setting names, opened, when it is a file of the held update
// folder that the service left there (IsServicesFile) and its name can stand in the
// script; its base name in *name. An invalid descriptor otherwise.
platform::UniqueFd CheckedInstaller(const platform::HeldFolder& held, const std::u16string& path, std::string* name) {
  const std::string text = Narrow(path);
  const size_t slash = text.find_last_of('/');
  if (slash == std::string::npos) return {};
  if (!held.IsFolderAt(text.substr(0, slash))) return {};
  *name = text.substr(slash + 1);
  if (!IsScriptPath(platform::Utf8ToUtf16(*name))) return {};
  platform::UniqueFd file = held.OpenFile(*name);
  if (!IsServicesFile(file.Get(), *name)) return {};
  return file;
}

// The user's own folder for what the program writes for an update (the update folder is
// root's): <data home>/Vantyx/Orbeam, made private when missing. Empty when it cannot be had.
std::u16string OwnUpdateFolder() {
  const std::string path = platform::UserDataHomeFolder();
  if (path.empty()) return {};
  std::string made;
  for (const std::string& name : platform::PathComponents(path + "/Vantyx/" + kAppProgramFolder)) {
    made += "/" + name;
    if (!platform::CreateFolder(made, 0700) && platform::GetLastError() != platform::ERROR_ALREADY_EXISTS) return {};
  }
  return platform::Utf8ToUtf16(made);
}

}  // namespace

LONG ParseBuildNumber(std::u16string_view text) {
  size_t i = 0;
  while (i < text.size() && IsBlank(text[i])) ++i;
  bool negative = false;
  if (i < text.size() && (text[i] == u'+' || text[i] == u'-')) negative = text[i++] == u'-';
  int64_t value = 0;
  const int64_t limit = negative ? int64_t(INT32_MAX) + 1 : INT32_MAX;
  for (; i < text.size() && text[i] >= u'0' && text[i] <= u'9'; ++i) {
    value = value * 10 + (text[i] - u'0');
    if (value > limit) value = limit;  // saturates, and the digits still run on
  }
  return static_cast<LONG>(negative ? -value : value);
}

BOOL AppStartup::InitInstance() {
  m_profileReady = true;
  if (!CheckForUpdate()) return FALSE;
  const std::u16string startNew = m_profile.GetString(kLoginSection, kIsStartNew, u"");
  if (startNew == u"Y" || startNew.empty()) {
    m_launch.StartSibling(kParcelwingProgram, {});  // quits whether or not it started
    return FALSE;
  }
  return TRUE;
}

void AppStartup::ExitInstance() {
  if (m_profileReady) m_profile.WriteString(kLoginSection, kIsStartNew, u"Y");
}

int AppStartup::CheckForUpdate() {
  const std::u16string data = DataFolder();
  if (data.empty()) return 1;
  const std::u16string folder = data + u"/" + LoadMainString(IDS_AUTOUPDATE_FOLDER);
  platform::HeldFolder held;
  if (!HoldUpdateFolder(folder, &held)) return 1;
  const std::string settingName = Narrow(LoadMainString(IDS_AUTOUPDATE_SETTING));
  std::u16string installer;
  {
    auto stream = ComPtr<CFileStream>::Attach(new (std::nothrow) CFileStream);
    auto setting = ComPtr<CAutoUpdateSetting>::Attach(new (std::nothrow) CAutoUpdateSetting);
    if (!stream || !setting) return 1;
    const std::u16string file = platform::Utf8ToUtf16(held.PathThrough(settingName));
    if (!stream->InitData(FILESTREAM_READ | FILESTREAM_SHARE_READ | FILESTREAM_SHARE_WRITE, file.c_str())) return 1;
    if (!IsServicesFile(stream->Descriptor(), settingName)) return 1;
    if (FAILED(setting->InitStream(stream.Get()))) return 1;
    setting->SetLanguage(kLanguageChinese);
    OutText build;
    if (FAILED(setting->GetString(AUTOUPDATE_BUILD_NUMBER, nullptr, &build.pszText, &build.cchText))) return 1;
    if (!(ParseBuildNumber(build.Str()) > kOrbeamBuildNumber)) return 1;
    OutText path;
    if (FAILED(setting->GetString(AUTOUPDATE_PATH, nullptr, &path.pszText, &path.cchText))) return 1;
    installer = path.Str();
  }
  std::string name;
  if (!CheckedInstaller(held, installer, &name).Valid()) return 1;  // nothing to offer
  if (m_prompt.MessageBox(LoadMainString(IDS_UPDATE_QUESTION), PROMPT_YESNO | PROMPT_ICON_INFORMATION) != PROMPT_IDYES)
    return 1;
  if (!StartUpdateScript(folder, installer)) return 1;
  m_profile.WriteInt(kUpdateSection, kAutoUpdate, 1);
  return 0;
}

BOOL AppStartup::StartUpdateScript(const std::u16string& folder, const std::u16string& installerPath) {
  platform::HeldFolder held;
  if (!HoldUpdateFolder(folder, &held)) return FALSE;
  std::string name;
  const platform::UniqueFd checked = CheckedInstaller(held, installerPath, &name);
  if (!checked.Valid()) return FALSE;
  const std::u16string own = OwnUpdateFolder();
  const std::u16string scriptName = LoadMainString(IDS_UPDATE_SCRIPT_FILE);
  if (own.empty() || !IsScriptPath(own) || platform::Utf8ToUtf16(name) == scriptName) return FALSE;
  // What runs is a copy in the user's own folder: the installer is named by path again when
  // it runs, and a member can rename the update folder away by then.
  const std::string copy = platform::CopyToRun(checked.Get(), Narrow(own), name);
  if (copy.empty()) return FALSE;
  const std::u16string installer = platform::Utf8ToUtf16(copy);
  const std::u16string text = platform::Format(LoadMainString(IDS_UPDATE_SCRIPT), kOrbeamProductCode, installer);
  std::string bytes;
  if (!platform::WideToMultiByte(platform::AnsiCodePage(), text, bytes)) return FALSE;
  const std::u16string script = own + u"/" + scriptName;
  {
    auto stream = ComPtr<CFileStream>::Attach(new (std::nothrow) CFileStream);
    if (!stream || !stream->InitData(FILESTREAM_READ | FILESTREAM_WRITE | FILESTREAM_CREATE, script.c_str()))
      return FALSE;
    if (stream->Write(bytes.data(), static_cast<DWORD>(bytes.size())) != bytes.size()) return FALSE;
  }  // closed before it is handed over
  return m_installer.StartInstaller(script, installer) ? TRUE : FALSE;
}

int AppStartup::AppLogin(const LoginDialog& dialog) {
  const std::u16string folder = DataFolder();
  const LONG initialized = CallServiceStorageInitialize(folder.empty() ? nullptr : folder.c_str());
  int result = 0;
  try {
    result = AppLoginSteps(dialog);
  } catch (...) {
    TraceOutput(TRACE_LOGFILE, TRACE_LEVEL_ALWAYS, u"CVantyxApp::AppLogin exception\r\n");
  }
  if (initialized != 1) CallServiceStorageUninitialize();
  return result;
}

int AppStartup::AppLoginSteps(const LoginDialog& dialog) {
  ComPtr<IServiceStorageManager> manager;
  if (FAILED(GetStorageManager(manager.Put(), FALSE))) return 0;
  std::vector<std::u16string> names;
  if (manager && FAILED(ListedAccountNames(manager.Get(), &names))) return 0;
  // The candidate is the account the file transfer program logged in (the last such one
  // listed), else the last one listed: with several accounts, the session in use is taken
  // over, not the one registered last.
  std::u16string candidate;
  UINT autoLogin = 0, status = ACCOUNT_LOGGED_OUT;
  for (auto it = names.rbegin(); it != names.rend(); ++it) {
    if (it->empty()) continue;
    const bool last = it == names.rbegin();
    UINT itsAuto = 0, itsStatus = ACCOUNT_LOGGED_OUT;
    const ComPtr<IServiceStorage> storage = AccountStorage(manager.Get(), *it);  // released before the dialog
    const HRESULT hr = WithAccountSetting(storage.Get(), StorageLockMode::kRead, [&](ISmartStore* setting) {
      if (setting->HasValue(SETTING_ACCOUNT_LOGIN_AUTO, nullptr) &&
          FAILED(setting->GetUInt(SETTING_ACCOUNT_LOGIN_AUTO, nullptr, &itsAuto)))
        itsAuto = 0;
      if (FAILED(setting->GetUInt(SETTING_ACCOUNT_LOGIN_STATUS, nullptr, &itsStatus))) itsStatus = ACCOUNT_LOGGED_OUT;
      return S_OK;
    });
    if (FAILED(hr)) {
      if (last) return 0;
      continue;  // an earlier account that cannot be read is no candidate
    }
    if (last || itsStatus == ACCOUNT_LOGGED_IN) {
      candidate = *it;
      autoLogin = itsAuto;
      status = itsStatus;
    }
    if (itsStatus == ACCOUNT_LOGGED_IN) break;
  }
  const bool opened = !candidate.empty();
  const std::u16string candidateSection = std::u16string(kLoginSection) + u"\\" + candidate;
  m_autoLogin = autoLogin;

  const bool direct = m_autoLogin != 0
                          ? m_profile.GetString(candidateSection, kIsPassWordChange, u"").empty()
                          : status == ACCOUNT_LOGGED_IN;
  if (direct) {
    m_strAccount = candidate;
    return 1;
  }
  std::u16string entered;
  if (!dialog(&entered)) return 0;
  m_strAccount = entered;
  // The account entered is the one marked, also when it is not the last one listed.
  const std::u16string section = std::u16string(kLoginSection) + u"\\" + entered;
  m_profile.DeleteValue(section, kIsPassWordChange);
  if (opened && manager) {  // nothing is written when no account was stored before
    const ComPtr<IServiceStorage> storage = AccountStorage(manager.Get(), entered);
    WithAccountSetting(storage.Get(), StorageLockMode::kWrite, [&](ISmartStore* setting) {
      setting->SetUInt(SETTING_ACCOUNT_LOGIN_DISABLE, nullptr, 1);
      setting->SetUInt(SETTING_ACCOUNT_LOGIN_AUTO, nullptr, m_autoLogin);
      return setting->Save();
    });
  }
  return 1;
}

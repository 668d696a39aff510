// The update setting document "AutoUpdateSetting.xml" on arbitrary bytes. The folder it
// lies in is group-writable, so its bytes are not the program's own. The main program's
// start-up reads it (AppStartup::CheckForUpdate, through CAutoUpdateSetting and
// ParseBuildNumber) from the data folder of a temporary root; the same bytes are read
// from a memory stream too. No crash, no undefined behaviour; the update is offered only
// for a build above the program's own and with an installer the service left in the
// update folder (so never when this process is not root, which makes the folder), and
// handed over only then, naming the installer's copy in the user's own folder.
#include <cstdint>
#include <fstream>
#include <memory>

#include "common/module/app_data_folder.h"
#include "common/settings/auto_update_setting.h"
#include "common/settings/out_text.h"
#include "common/streams/stream_buffer.h"
#include "fuzz/fuzz_support.h"
#include "main_program/startup/app_startup.h"
#include "main_program/startup/main_strings.h"
#include "platform/base/convert.h"
#include "platform/fs/roots.h"
#include "platform/fs/user_folders.h"

using fuzz::Check;

namespace {

class NoProfile : public platform::desktop::IProfile {
 public:
  std::u16string GetString(std::u16string_view, std::u16string_view, std::u16string_view fallback) override {
    return std::u16string(fallback);
  }
  bool WriteString(std::u16string_view, std::u16string_view, std::u16string_view) override { return true; }
  UINT GetInt(std::u16string_view, std::u16string_view, UINT fallback) override { return fallback; }
  bool WriteInt(std::u16string_view, std::u16string_view, UINT) override { return true; }
  bool DeleteValue(std::u16string_view, std::u16string_view) override { return true; }
  bool HasSection(std::u16string_view) override { return false; }
  bool GetValue(std::u16string_view, std::u16string_view, DWORD*, std::vector<BYTE>*) override { return false; }
};

// Answers yes, so that every offer goes on to the installer path.
class YesPrompt : public IMessagePrompt {
 public:
  int MessageBox(const std::u16string&, UINT) override {
    ++asked;
    return PROMPT_IDYES;
  }
  int asked = 0;
};

class NoLaunch : public platform::desktop::ILaunch {
 public:
  HRESULT StartSibling(const std::u16string&, const std::vector<std::u16string>&) override { return E_FAIL; }
  HRESULT OpenUrl(const std::u16string&) override { return E_FAIL; }
  HRESULT OpenFolder(const std::u16string&) override { return E_FAIL; }
};

class RecordingInstaller : public IUpdateInstaller {
 public:
  bool StartInstaller(const std::u16string& script, const std::u16string& path) override {
    ++started;
    installer = path;
    (void)script;
    return true;
  }
  int started = 0;
  std::u16string installer;
};

struct UpdateFolder {
  UpdateFolder() {
    fuzz::FuzzRoot::Path();
    std::error_code ec;
    std::filesystem::create_directories(platform::CommonDocumentsFolder(), ec);  // made by the install
    Check(!ec);
    WCHAR* data = nullptr;
    Check(GetAppDataFolder(&data));
    const std::unique_ptr<WCHAR[]> owned(data);
    folder = platform::Utf16ToUtf8(data) + "/" + platform::Utf16ToUtf8(LoadMainString(IDS_AUTOUPDATE_FOLDER));
    std::filesystem::create_directories(folder, ec);
    Check(!ec);
    setting = folder + "/" + platform::Utf16ToUtf8(LoadMainString(IDS_AUTOUPDATE_SETTING));
    own = platform::UserDataHomeFolder() + "/Vantyx/Orbeam";
    script = own + "/" + platform::Utf16ToUtf8(LoadMainString(IDS_UPDATE_SCRIPT_FILE));
  }
  std::string folder, setting, own, script;
};

// The build number the document holds, read from a memory stream; false when it holds none.
bool ReadBuildNumber(const uint8_t* data, size_t size, LONG* build) {
  auto stream = platform::ComPtr<CStreamBuffer>::Attach(new CStreamBuffer);
  Check(SUCCEEDED(stream->InitData(DWORD(size))));
  Check(stream->Write(data, DWORD(size)) == size);
  auto setting = platform::ComPtr<CAutoUpdateSetting>::Attach(new CAutoUpdateSetting);
  if (FAILED(setting->InitStream(stream.Get()))) return false;
  OutText text;
  if (FAILED(setting->GetString(AUTOUPDATE_BUILD_NUMBER, nullptr, &text.pszText, &text.cchText))) return false;
  *build = ParseBuildNumber(text.Str());
  INT status = 0;
  setting->GetInt(AUTOUPDATE_STATUS, nullptr, &status);
  return true;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  static const UpdateFolder update;
  {
    std::ofstream out(update.setting, std::ios::binary | std::ios::trunc);
    out.write(reinterpret_cast<const char*>(data), std::streamsize(size));
    Check(bool(out));
  }
  NoProfile profile;
  YesPrompt prompt;
  NoLaunch launch;
  RecordingInstaller installer;
  AppStartup startup(profile, prompt, launch, installer);
  const int goOn = startup.CheckForUpdate();
  Check(goOn == 0 || goOn == 1);
  Check(prompt.asked <= 1 && installer.started <= 1);
  Check((goOn == 0) == (installer.started == 1));

  LONG build = 0;
  const bool hasBuild = ReadBuildNumber(data, size, &build);
  Check(prompt.asked <= (hasBuild && build > kOrbeamBuildNumber ? 1 : 0));
  if (installer.started) {
    Check(prompt.asked == 1);
    const std::string path = platform::Utf16ToUtf8(installer.installer);
    Check(path.compare(0, update.own.size() + 1, update.own + "/") == 0);
    fuzz::FuzzRoot::RemoveTree(path);
  }
  fuzz::FuzzRoot::RemoveTree(update.script);
  return 0;
}

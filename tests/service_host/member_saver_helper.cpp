// A member of the product group who saves, in a process of its own: started by a root
// test with UID GID FOLDER ACCOUNT, it becomes that user (GID its one group), prints
// "ready", then answers one line per command:
//   save TEXT   loads the storage library, opens the database of FOLDER, locks ACCOUNT
//               for writing, sets the account's user name to TEXT, unlocks with a flush,
//               reads the name back and closes the database -> "saved TEXT" or
//               "failed <step> <code>"; a failed "reload", "read" or "read back" step comes
//               after the unlock, whose success acknowledged the save
//   read        opens the database the same way and reads the account's user name ->
//               "read TEXT" or "failed <step> <code>"
// and exits at the end of its input.
#include <functional>
#include <string>

#include "common/settings/out_text.h"
#include "common/vocabulary/account_setting_ids.h"
#include "platform/base/convert.h"
#include "platform/base/format.h"
#include "tests/storage/exports/storage_library.h"
#include "tests/support/group_member.h"
#include "tests/support/helper_loop.h"

namespace {

using platform::ComPtr;

std::string Hex(long code) { return platform::Utf16ToUtf8(platform::Format(u"0x%x", DWORD(code))); }

// The account's storage through the manager; "" or the failed step.
std::string OpenStorage(const storage_library::Exports& exports, const std::u16string& account,
                        ComPtr<IServiceStorage>* storage) {
  IServiceStorageManager* raw = nullptr;
  exports.GetManager(&raw);
  const auto manager = ComPtr<IServiceStorageManager>::Attach(raw);
  if (!manager) return "manager";
  IServiceStorage* opened = nullptr;
  if (HRESULT hr = manager->GetStorage(account.c_str(), 0, &opened); FAILED(hr)) return "open " + Hex(hr);
  *storage = ComPtr<IServiceStorage>::Attach(opened);
  return "";
}

// The account's user name, read under a reload lock; "" or the failed step.
std::string ReadName(IServiceStorage* storage, std::u16string* name) {
  if (HRESULT hr = storage->Lock(StorageLockMode::kReload); FAILED(hr)) return "reload " + Hex(hr);
  ComPtr<ISmartStore> setting;
  OutText out;
  const HRESULT hr = storage->GetSetting(SERVICE_STORAGE_SETTING_ACCOUNT, setting.Put(), 0)
                         ? setting->GetString(SETTING_ACCOUNT_USER_NAME, nullptr, &out.pszText, &out.cchText)
                         : E_FAIL;
  storage->Unlock(StorageLockMode::kReload);
  if (FAILED(hr)) return "read " + Hex(hr);
  *name = out.Str();
  return "";
}

// One save and its read-back; "" or the failed step.
std::string SaveOnce(const storage_library::Exports& exports, const std::u16string& account,
                     const std::u16string& text) {
  ComPtr<IServiceStorage> storage;
  if (std::string problem = OpenStorage(exports, account, &storage); !problem.empty()) return problem;
  if (HRESULT hr = storage->Lock(StorageLockMode::kWrite); FAILED(hr)) return "lock " + Hex(hr);
  ComPtr<ISmartStore> setting;
  HRESULT hr = storage->GetSetting(SERVICE_STORAGE_SETTING_ACCOUNT, setting.Put(), 0)
                   ? setting->SetString(SETTING_ACCOUNT_USER_NAME, nullptr, text.c_str())
                   : E_FAIL;
  const HRESULT unlocked = storage->Unlock(StorageLockMode::kWrite);
  if (FAILED(hr)) return "set " + Hex(hr);
  if (FAILED(unlocked)) return "unlock " + Hex(unlocked);

  std::u16string name;
  if (std::string problem = ReadName(storage.Get(), &name); !problem.empty()) return problem;
  return name == text ? "" : "read back " + platform::Utf16ToUtf8(name);
}

// The account's user name as a reader finds it; "" or the failed step.
std::string ReadOnce(const storage_library::Exports& exports, const std::u16string& account, std::u16string* name) {
  ComPtr<IServiceStorage> storage;
  if (std::string problem = OpenStorage(exports, account, &storage); !problem.empty()) return problem;
  return ReadName(storage.Get(), name);
}

// Loads the library, opens the database of `folder`, answers what `work` makes of it and
// closes the database.
std::string WithDatabase(const std::u16string& folder,
                         const std::function<std::string(const storage_library::Exports&)>& work) {
  const storage_library::Exports& exports = storage_library::Load();
  if (!exports.Loaded()) return "failed load 0";
  if (LONG rc = exports.Initialize(0, folder.c_str()); rc != 0) return "failed initialize " + std::to_string(rc);
  const std::string answer = work(exports);
  exports.Uninitialize();
  return answer;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc != 5 || !testing_support::BecomeUserOfArguments(3, argv)) return 3;
  const std::u16string folder = platform::Utf8ToUtf16(argv[3]);
  const std::u16string account = platform::Utf8ToUtf16(argv[4]);
  return testing_support::ServeCommands([&](const std::string& verb, const std::string& rest) -> std::string {
    if (verb == "save") {
      return WithDatabase(folder, [&](const storage_library::Exports& exports) {
        const std::string problem = SaveOnce(exports, account, platform::Utf8ToUtf16(rest));
        return problem.empty() ? "saved " + rest : "failed " + problem;
      });
    }
    if (verb == "read") {
      return WithDatabase(folder, [&](const storage_library::Exports& exports) {
        std::u16string name;
        const std::string problem = ReadOnce(exports, account, &name);
        return problem.empty() ? "read " + platform::Utf16ToUtf8(name) : "failed " + problem;
      });
    }
    return "unknown";
  });
}

// A member of the product group whose programs use the storage, in a process of its own:
// started by a root test with UID GID FOLDER, it becomes that user (GID its one group),
// prints "ready", then answers one line per command, each opening the database of FOLDER
// through the storage library and closing it again:
//   save ACCOUNT TEXT  sets the account's user name to TEXT under its lock, with a flush
//                      -> "saved" or "failed <step> <code>"
//   read ACCOUNT       reads the account's user name under its lock -> "read TEXT" or
//                      "failed <step> <code>"
//   listen ACCOUNT     adds a handler of the account's login event and removes it again
//                      -> "listening" or "failed <step> <code>"
//   create ACCOUNT     adds the account under the manager's lock -> "created" or
//                      "failed <step> <code>"
//   count              -> "count N", the accounts the manager lists
//   make PREFIX N T    opens the database once and adds the accounts PREFIX0 ..
//                      PREFIX<N-1> from T threads at once, each create outside any lock
//                      -> "made K HR": K made, HR the first failure (0 for none)
//   receive            holds the shared LAN receive folder as a program does -> "held" or
//                      "refused <error>"
// It exits at the end of its input.
#include <atomic>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "common/module/app_data_folder.h"
#include "common/settings/out_text.h"
#include "common/vocabulary/account_setting_ids.h"
#include "common/vocabulary/storage_event_names.h"
#include "platform/base/convert.h"
#include "platform/base/format.h"
#include "platform/proc/process_limits.h"
#include "tests/storage/exports/storage_library.h"
#include "tests/support/group_member.h"
#include "tests/support/helper_loop.h"

namespace {

using platform::ComPtr;

std::string Failed(const char* step, long code) {
  return std::string("failed ") + step + " " + platform::Utf16ToUtf8(platform::Format(u"0x%x", DWORD(code)));
}

// The manager of the database of `folder`, opened for one command.
class OpenedManager {
 public:
  explicit OpenedManager(const std::u16string& folder) : m_exports(storage_library::Load()) {
    if (!m_exports.Loaded()) return;
    m_result = m_exports.Initialize(0, folder.c_str());
    IServiceStorageManager* raw = nullptr;
    if (m_result == 0 && m_exports.GetManager(&raw) == 0) m_manager = ComPtr<IServiceStorageManager>::Attach(raw);
  }
  ~OpenedManager() {
    m_manager.Reset();
    if (m_exports.Loaded()) m_exports.Uninitialize();
  }
  IServiceStorageManager* operator->() const { return m_manager.Get(); }
  explicit operator bool() const { return bool(m_manager); }
  long Result() const { return m_result; }

 private:
  const storage_library::Exports& m_exports;
  long m_result = -1;
  ComPtr<IServiceStorageManager> m_manager;
};

// The account's storage, or the answer of the step that failed.
std::string OpenAccount(const OpenedManager& manager, const std::u16string& account, ComPtr<IServiceStorage>* storage) {
  if (!manager) return Failed("initialize", manager.Result());
  if (HRESULT hr = manager->GetStorage(account.c_str(), 0, storage->Put()); FAILED(hr)) return Failed("open", hr);
  return {};
}

std::string Save(const std::u16string& folder, const std::u16string& account, const std::u16string& text) {
  const OpenedManager manager(folder);
  ComPtr<IServiceStorage> storage;
  if (std::string failed = OpenAccount(manager, account, &storage); !failed.empty()) return failed;
  if (HRESULT hr = storage->Lock(StorageLockMode::kWrite); FAILED(hr)) return Failed("lock", hr);
  ComPtr<ISmartStore> setting;
  const HRESULT hr = storage->GetSetting(SERVICE_STORAGE_SETTING_ACCOUNT, setting.Put(), 0)
                         ? setting->SetString(SETTING_ACCOUNT_USER_NAME, nullptr, text.c_str())
                         : E_FAIL;
  setting.Reset();
  const HRESULT unlocked = storage->Unlock(StorageLockMode::kWrite);
  if (FAILED(hr)) return Failed("set", hr);
  return FAILED(unlocked) ? Failed("unlock", unlocked) : "saved";
}

std::string Read(const std::u16string& folder, const std::u16string& account) {
  const OpenedManager manager(folder);
  ComPtr<IServiceStorage> storage;
  if (std::string failed = OpenAccount(manager, account, &storage); !failed.empty()) return failed;
  if (HRESULT hr = storage->Lock(StorageLockMode::kReload); FAILED(hr)) return Failed("lock", hr);
  ComPtr<ISmartStore> setting;
  OutText text;
  const HRESULT hr = storage->GetSetting(SERVICE_STORAGE_SETTING_ACCOUNT, setting.Put(), 0)
                         ? setting->GetString(SETTING_ACCOUNT_USER_NAME, nullptr, &text.pszText, &text.cchText)
                         : E_FAIL;
  setting.Reset();
  const HRESULT unlocked = storage->Unlock(StorageLockMode::kReload);
  if (FAILED(hr)) return Failed("get", hr);
  return FAILED(unlocked) ? Failed("unlock", unlocked) : "read " + platform::Utf16ToUtf8(text.Str());
}

HRESULT NoHandler(void*, IEvent*) { return S_OK; }

std::string Listen(const std::u16string& folder, const std::u16string& account) {
  const OpenedManager manager(folder);
  ComPtr<IServiceStorage> storage;
  if (std::string failed = OpenAccount(manager, account, &storage); !failed.empty()) return failed;
  const HRESULT hr = storage->AddEventHandler(kServiceStorageEventLogin, NoHandler, nullptr);
  storage->RemoveEventHandler(kServiceStorageEventLogin, NoHandler);
  return FAILED(hr) ? Failed("listen", hr) : "listening";
}

std::string Create(const std::u16string& folder, const std::u16string& account) {
  const OpenedManager manager(folder);
  if (!manager) return Failed("initialize", manager.Result());
  if (HRESULT hr = manager->Lock(StorageLockMode::kWrite); FAILED(hr)) return Failed("lock", hr);
  const HRESULT hr = manager->CreateStorage(account.c_str());
  const HRESULT unlocked = manager->Unlock(StorageLockMode::kWrite);
  if (FAILED(hr)) return Failed("create", hr);
  return FAILED(unlocked) ? Failed("unlock", unlocked) : "created";
}

std::string Make(const std::u16string& folder, const std::string& prefix, int count, int threads) {
  const OpenedManager manager(folder);
  if (!manager) return Failed("initialize", manager.Result());
  std::atomic<int> made{0};
  std::atomic<HRESULT> failure{S_OK};
  std::vector<std::thread> workers;
  for (int t = 0; t < threads; ++t) {
    workers.emplace_back([&, t] {
      for (int i = t; i < count && failure.load() == S_OK; i += threads) {
        const std::u16string name = platform::Utf8ToUtf16(prefix + std::to_string(i));
        const HRESULT hr = manager->CreateStorage(name.c_str());
        if (FAILED(hr)) {
          HRESULT none = S_OK;
          failure.compare_exchange_strong(none, hr);
        } else {
          ++made;
        }
      }
    });
  }
  for (std::thread& worker : workers) worker.join();
  const HRESULT first = failure.load();
  return "made " + std::to_string(made.load()) + " " +
         (first == S_OK ? std::string("0") : platform::Utf16ToUtf8(platform::Format(u"0x%x", DWORD(first))));
}

std::string Count(const std::u16string& folder) {
  const OpenedManager manager(folder);
  if (!manager) return Failed("initialize", manager.Result());
  return "count " + std::to_string(manager->GetStorageCount());
}

}  // namespace

int main(int argc, char** argv) {
  if (argc != 4 || !testing_support::BecomeUserOfArguments(3, argv)) return 3;
  platform::RaiseDescriptorLimit();  // as the programs do at their start
  const std::u16string folder = platform::Utf8ToUtf16(argv[3]);
  return testing_support::ServeCommands([&](const std::string& verb, const std::string& rest) -> std::string {
    if (verb == "save") {
      const size_t blank = rest.find(' ');
      if (blank == std::string::npos) return "usage";
      return Save(folder, platform::Utf8ToUtf16(rest.substr(0, blank)), platform::Utf8ToUtf16(rest.substr(blank + 1)));
    }
    if (verb == "read") return Read(folder, platform::Utf8ToUtf16(rest));
    if (verb == "listen") return Listen(folder, platform::Utf8ToUtf16(rest));
    if (verb == "create") return Create(folder, platform::Utf8ToUtf16(rest));
    if (verb == "count") return Count(folder);
    if (verb == "make") {
      std::istringstream words(rest);
      std::string prefix;
      int count = 0, threads = 1;
      if (!(words >> prefix >> count >> threads) || threads < 1) return "usage";
      return Make(folder, prefix, count, threads);
    }
    if (verb == "receive") {
      platform::HeldFolder held;
      const DWORD error = HoldSharedReceiveFolder(&held);
      return error == 0 ? "held" : "refused " + std::to_string(error);
    }
    return "unknown";
  });
}

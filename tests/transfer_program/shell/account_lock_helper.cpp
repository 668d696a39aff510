// Child process for the settings tests: another program that takes the account storage.
// One answer line per command line on stdin (UTF-8):
//   init <folder>     ServiceStorageInitialize -> "init <result>"
//   lock <account>    Lock(kWrite) on the account, waiting as long as it takes -> "locked <result>"
//   unlock            Unlock(kWrite) -> "unlocked <result>"
//   quit              ServiceStorageUninitialize, exit
#include <iostream>
#include <sstream>
#include <string>

#include "common/interfaces/service_storage_manager_interface.h"
#include "common/module/storage_loader.h"
#include "platform/base/convert.h"

namespace {

using platform::ComPtr;

void Answer(const std::string& line) { std::cout << line << std::endl; }

}  // namespace

int main() {
  Answer("ready");
  ComPtr<IServiceStorage> storage;
  std::string line;
  while (std::getline(std::cin, line)) {
    std::istringstream words(line);
    std::string command, argument;
    words >> command;
    std::getline(words >> std::ws, argument);
    if (command == "init") {
      Answer("init " + std::to_string(CallServiceStorageInitialize(platform::Utf8ToUtf16(argument).c_str())));
    } else if (command == "lock") {
      ComPtr<IServiceStorageManager> manager;
      HRESULT hr = CallServiciceStorageGetManager(manager.Put()) == 0 && manager ? S_OK : E_FAIL;
      if (SUCCEEDED(hr)) hr = manager->GetStorage(platform::Utf8ToUtf16(argument).c_str(), 0, storage.Put());
      if (SUCCEEDED(hr)) hr = storage ? storage->Lock(StorageLockMode::kWrite) : E_FAIL;
      Answer("locked " + std::to_string(hr));
    } else if (command == "unlock") {
      Answer("unlocked " + std::to_string(storage ? storage->Unlock(StorageLockMode::kWrite) : E_FAIL));
    } else if (command == "quit") {
      break;
    } else {
      Answer("unknown " + command);
    }
  }
  storage.Reset();
  CallServiceStorageUninitialize();
  return 0;
}

// Child process for the data folder tests: prints "ready"; on each "go" line it calls
// GetAppDataFolder and prints "ok <path>" or "fail".
#include <iostream>
#include <string>

#include "common/module/app_data_folder.h"
#include "platform/base/convert.h"

int main() {
  std::cout << "ready" << std::endl;
  std::string line;
  while (std::getline(std::cin, line)) {
    if (line != "go") continue;
    WCHAR* path = nullptr;
    if (GetAppDataFolder(&path)) {
      std::cout << "ok " << platform::Utf16ToUtf8(path) << std::endl;
      delete[] path;
    } else {
      std::cout << "fail" << std::endl;
    }
  }
  return 0;
}

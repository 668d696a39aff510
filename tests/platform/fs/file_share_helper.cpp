// Child process for the cross-process share tests. Prints "ready", then reads commands:
//   open ACCESS SHARE DISPOSITION PATH   -> "ok" or "fail ERROR" (numbers in decimal)
//   close                                -> "closed"
// and exits at the end of its input.
#include <iostream>
#include <sstream>
#include <string>

#include "platform/base/last_error.h"
#include "platform/fs/file.h"

int main() {
  platform::File file;
  std::cout << "ready" << std::endl;
  std::string line;
  while (std::getline(std::cin, line)) {
    std::istringstream in(line);
    std::string verb;
    in >> verb;
    if (verb == "open") {
      DWORD access = 0, share = 0, disposition = 0;
      in >> access >> share >> disposition;
      std::string path;
      std::getline(in >> std::ws, path);
      if (file.Open(path, access, share, disposition)) std::cout << "ok" << std::endl;
      else std::cout << "fail " << platform::GetLastError() << std::endl;
    } else if (verb == "close") {
      file.Close();
      std::cout << "closed" << std::endl;
    } else {
      std::cout << "unknown" << std::endl;
    }
  }
  return 0;
}

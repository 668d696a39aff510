// Child process that holds a file the way another program would: prints "ready", then
//   hold PATH  -> "held" (read access, no sharing) or "fail ERROR"
//   release    -> "released"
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
    if (verb == "hold") {
      std::string path;
      std::getline(in >> std::ws, path);
      if (file.Open(path, platform::GENERIC_READ, 0, platform::OPEN_EXISTING)) std::cout << "held" << std::endl;
      else std::cout << "fail " << platform::GetLastError() << std::endl;
    } else if (verb == "release") {
      file.Close();
      std::cout << "released" << std::endl;
    } else {
      std::cout << "unknown" << std::endl;
    }
  }
  return 0;
}

// Child process for the session tests: tells whether a named mutex exists, as another
// program of the PC sees it. Commands on stdin, one per line, each answered by one line:
//   exists <name>   -> "yes" | "no"      (opens the mutex only when it exists, then closes it)
// Names are UTF-8.
#include <iostream>
#include <sstream>
#include <string>

#include "platform/base/convert.h"
#include "platform/kobj/named_mutex.h"

int main() {
  std::string line;
  std::cout << "ready" << std::endl;
  while (std::getline(std::cin, line)) {
    std::istringstream in(line);
    std::string cmd, arg;
    in >> cmd;
    std::getline(in >> std::ws, arg);
    std::string answer = "unknown";
    if (cmd == "exists") answer = platform::NamedMutex::OpenExisting(platform::Utf8ToUtf16(arg)) ? "yes" : "no";
    std::cout << answer << std::endl;
  }
  return 0;
}

// Child process for the instance-lock tests: a program's start. With the arguments UID GID
// (a root test) it first becomes that user. Commands on stdin, one per line; each prints
// one answer line:
//   acquire <title>   take the title      -> "first" | "second"
// Titles are UTF-8. The lock is held until the process ends.
#include <iostream>
#include <memory>
#include <sstream>
#include <string>
#include <vector>

#include "platform/base/convert.h"
#include "platform/proc/instance_lock.h"
#include "tests/support/group_member.h"

int main(int argc, char** argv) {
  if (argc > 1 && !testing_support::BecomeUserOfArguments(argc, argv)) return 3;
  std::vector<std::unique_ptr<platform::InstanceLock>> locks;
  std::string line;
  std::cout << "ready" << std::endl;
  while (std::getline(std::cin, line)) {
    std::istringstream in(line);
    std::string cmd, arg;
    in >> cmd;
    std::getline(in >> std::ws, arg);
    std::string answer = "unknown";
    if (cmd == "acquire") {
      locks.push_back(std::make_unique<platform::InstanceLock>(platform::Utf8ToUtf16(arg)));
      answer = locks.back()->Acquire() ? "first" : "second";
    }
    std::cout << answer << std::endl;
  }
  return 0;
}

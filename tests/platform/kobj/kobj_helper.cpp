// Child process for the named-object tests. Commands on stdin, one per line; each
// prints one answer line:
//   mutex <name>   open or create the mutex      -> "created" | "opened" | "fail <error>"
//   lock           lock it                       -> "locked <wait result>"
//   unlock         unlock it                     -> "unlocked" | "fail <error>"
//   event <name>   open or create the event      -> "created" | "opened" | "fail <error>"
//   set | reset    raise or reset it             -> "done"
//   wait <ms>      wait for it                   -> "signalled" | "timeout"
//   close          close both handles            -> "closed"
// Names are UTF-8.
#include <iostream>
#include <memory>
#include <sstream>
#include <string>

#include "platform/base/convert.h"
#include "platform/base/last_error.h"
#include "platform/kobj/named_event.h"
#include "platform/kobj/named_mutex.h"

namespace {

std::string OpenAnswer(bool ok) {
  if (!ok) return "fail " + std::to_string(platform::GetLastError());
  return platform::GetLastError() == platform::ERROR_ALREADY_EXISTS ? "opened" : "created";
}

}  // namespace

int main() {
  std::unique_ptr<platform::NamedMutex> mutex;
  std::unique_ptr<platform::NamedEvent> event;
  std::string line;
  std::cout << "ready" << std::endl;
  while (std::getline(std::cin, line)) {
    std::istringstream in(line);
    std::string cmd, arg;
    in >> cmd;
    std::getline(in >> std::ws, arg);
    std::string answer = "unknown";
    if (cmd == "mutex") {
      mutex = platform::NamedMutex::OpenOrCreate(platform::Utf8ToUtf16(arg));
      answer = OpenAnswer(mutex != nullptr);
    } else if (cmd == "lock" && mutex) {
      answer = "locked " + std::to_string(mutex->Lock());
    } else if (cmd == "unlock" && mutex) {
      answer = mutex->Unlock() ? "unlocked" : "fail " + std::to_string(platform::GetLastError());
    } else if (cmd == "event") {
      event = platform::NamedEvent::OpenOrCreate(platform::Utf8ToUtf16(arg));
      answer = OpenAnswer(event != nullptr);
    } else if (cmd == "set" && event) {
      event->Set();
      answer = "done";
    } else if (cmd == "reset" && event) {
      event->Reset();
      answer = "done";
    } else if (cmd == "wait" && event) {
      answer = event->Wait(DWORD(std::stoul(arg))) == platform::WAIT_OBJECT_0 ? "signalled" : "timeout";
    } else if (cmd == "close") {
      mutex.reset();
      event.reset();
      answer = "closed";
    }
    std::cout << answer << std::endl;
  }
  return 0;
}

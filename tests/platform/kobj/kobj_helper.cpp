// Child process for the named-object tests. Commands on stdin, one per line; each
// prints one answer line:
//   mutex <name>   open or create the mutex      -> "created" | "opened" | "fail <error>"
//   lock [ms]      lock it (for ever, or ms)     -> "locked <wait result>"
//   unlock         unlock it                     -> "unlocked" | "fail <error>"
//   event <name>   open or create the event      -> "created" | "opened" | "fail <error>"
//   set | reset    raise or reset it             -> "done"
//   wait <ms>      wait for it                   -> "signalled" | "timeout"
//   word <name>    open or create the change word -> "created" | "opened" | "fail <error>"
//   bump           add 1 to it                   -> "bumped <value now>"
//   load           read it                       -> "<value>"
//   close          close every handle            -> "closed"
//   churn <count> <witness> <name>
//                  <count> times: open or create the mutex, own it, make the file <witness>
//                  (which must not exist: nobody else owns the mutex), remove it, let go,
//                  close -> "churned <opens refused> <owned by another too>"
// Names are UTF-8.
#include <fcntl.h>
#include <unistd.h>

#include <iostream>
#include <memory>
#include <sstream>
#include <string>

#include "platform/base/convert.h"
#include "platform/base/last_error.h"
#include "platform/kobj/change_word.h"
#include "platform/kobj/named_event.h"
#include "platform/kobj/named_mutex.h"

namespace {

std::string Churn(const std::string& arg) {
  std::istringstream in(arg);
  int count = 0;
  std::string witness, name;
  in >> count >> witness;
  std::getline(in >> std::ws, name);
  int refused = 0, shared = 0;
  for (int i = 0; i < count; ++i) {
    std::unique_ptr<platform::NamedMutex> mutex = platform::NamedMutex::OpenOrCreate(platform::Utf8ToUtf16(name));
    if (!mutex) {
      ++refused;
      continue;
    }
    if (mutex->Lock() != platform::WAIT_OBJECT_0) continue;
    const int fd = ::open(witness.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0600);
    if (fd < 0) {
      ++shared;
    } else {
      ::close(fd);
      ::unlink(witness.c_str());
    }
    mutex->Unlock();
  }
  return "churned " + std::to_string(refused) + " " + std::to_string(shared);
}

std::string OpenAnswer(bool ok) {
  if (!ok) return "fail " + std::to_string(platform::GetLastError());
  return platform::GetLastError() == platform::ERROR_ALREADY_EXISTS ? "opened" : "created";
}

}  // namespace

int main() {
  std::unique_ptr<platform::NamedMutex> mutex;
  std::unique_ptr<platform::NamedEvent> event;
  std::unique_ptr<platform::ChangeWord> word;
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
      answer = "locked " + std::to_string(arg.empty() ? mutex->Lock() : mutex->Lock(DWORD(std::stoul(arg))));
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
    } else if (cmd == "word") {
      word = platform::ChangeWord::OpenOrCreate(platform::Utf8ToUtf16(arg));
      answer = OpenAnswer(word != nullptr);
    } else if (cmd == "bump" && word) {
      answer = "bumped " + std::to_string(word->Bump() + 1);
    } else if (cmd == "load" && word) {
      answer = std::to_string(word->Load());
    } else if (cmd == "churn") {
      answer = Churn(arg);
    } else if (cmd == "close") {
      mutex.reset();
      event.reset();
      word.reset();
      answer = "closed";
    }
    std::cout << answer << std::endl;
  }
  return 0;
}

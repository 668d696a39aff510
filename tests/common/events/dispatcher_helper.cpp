// Child process for the dispatcher tests. Commands on stdin, one per line:
//   init <dispatcher>             InitEventDispatcher                -> "hr <value>"
//   add <event> <tag>             AddEventHandler with handler <tag>  -> "hr <value>"
//                                 (tags "first" and "second" are two different callbacks)
//   dispatch <event>              Dispatch a new event               -> "hr <value>"
//   busy <event>                  the next call of "first" for <event> prints "busy" and
//                                 waits for the command "go"          -> "armed"
//   go                            lets that call go on                -> (no answer)
//   quit                          uninitialise and end               -> "bye"
// Every handler call prints "call <tag> <event name> <source is null: 1|0>". Names are UTF-8.
#include <condition_variable>
#include <iostream>
#include <mutex>
#include <sstream>
#include <string>

#include "common/events/event_dispatcher.h"
#include "platform/base/convert.h"

namespace {

std::mutex g_outLock;
std::mutex g_busyLock;
std::condition_variable g_busyChanged;
std::u16string g_busyEvent;
bool g_go = false;

void Print(const std::string& line) {
  std::lock_guard<std::mutex> guard(g_outLock);
  std::cout << line << std::endl;
}

void Report(const char* tag, IEvent* event) {
  Print(std::string("call ") + tag + " " + platform::Utf16ToUtf8(event->GetName()) + " " +
        (event->GetSource() == nullptr ? "1" : "0"));
}

HRESULT First(void*, IEvent* event) {
  std::unique_lock<std::mutex> lock(g_busyLock);
  if (!g_busyEvent.empty() && g_busyEvent == event->GetName()) {
    g_busyEvent.clear();
    Print("busy");
    g_busyChanged.wait(lock, [] { return g_go; });
    g_go = false;
  }
  lock.unlock();
  Report("first", event);
  return S_OK;
}

HRESULT Second(void*, IEvent* event) {
  Report("second", event);
  return S_OK;
}

std::string Hr(HRESULT hr) { return "hr " + std::to_string(hr); }

}  // namespace

int main() {
  auto* dispatcher = new CEventDispatcher;
  std::string line;
  Print("ready");
  while (std::getline(std::cin, line)) {
    std::istringstream in(line);
    std::string cmd, a, b;
    in >> cmd >> a >> b;
    const std::u16string wa = platform::Utf8ToUtf16(a);
    if (cmd == "init") {
      Print(Hr(dispatcher->InitEventDispatcher(wa.c_str())));
    } else if (cmd == "add") {
      Print(Hr(dispatcher->AddEventHandler(wa.c_str(), b == "second" ? Second : First, nullptr)));
    } else if (cmd == "dispatch") {
      auto* event = new Utility::CEvent;
      event->Initialize(dispatcher, wa.c_str());
      Print(Hr(dispatcher->Dispatch(event)));
      event->Release();
    } else if (cmd == "busy") {
      std::lock_guard<std::mutex> guard(g_busyLock);
      g_busyEvent = wa;
      Print("armed");
    } else if (cmd == "go") {
      std::lock_guard<std::mutex> guard(g_busyLock);
      g_go = true;
      g_busyChanged.notify_all();
    } else if (cmd == "quit") {
      break;
    }
  }
  dispatcher->Release();
  Print("bye");
  return 0;
}

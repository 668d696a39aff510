// Child process for the provider tests: hosts the service provider library as the service
// host does (linked by import). Commands on stdin, one per line, each answered by one line:
//   start | pause | continue | stop | shutdown   -> "done <result in hex>"
//   quit                                         -> "bye", after the last Release
#include <cstdio>
#include <iostream>
#include <string>

#include "common/interfaces/windows_service_provider_interface.h"

// The leak checker of this toolchain can crash at exit while it walks the dynamic
// thread-local blocks of the storage library loaded at run time, depending on how the
// executable happens to be laid out. Thread-local storage is then not taken as a root:
// that can only add reports, never hide a leak.
extern "C" __attribute__((visibility("default"), used)) const char* __lsan_default_options() { return "use_tls=0"; }

int main() {
  IWindowsServiceProvider* provider = GetWindowsServiceProvider();
  std::cout << (provider ? "ready" : "no provider") << std::endl;
  if (!provider) return 1;
  std::string line;
  while (std::getline(std::cin, line)) {
    HRESULT hr = E_NOTIMPL;
    if (line == "start") {
      hr = provider->Start(0, nullptr);
    } else if (line == "pause") {
      hr = provider->Pause();
    } else if (line == "continue") {
      hr = provider->Continue();
    } else if (line == "stop") {
      hr = provider->Stop();
    } else if (line == "shutdown") {
      hr = provider->Shutdown();
    } else if (line == "quit") {
      break;
    }
    char answer[32];
    std::snprintf(answer, sizeof(answer), "done %x", unsigned(hr));
    std::cout << answer << std::endl;
  }
  provider->Release();
  std::cout << "bye" << std::endl;
  return 0;
}

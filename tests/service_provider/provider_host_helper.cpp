// Child process for the provider tests: hosts the service provider library as the service
// host does (linked by import). Commands on stdin, one per line, each answered by one line:
//   start | pause | continue | stop | shutdown   -> "done <result in hex>"
//   quit                                         -> "bye", after the last Release
#include <cstdio>
#include <iostream>
#include <string>

#include "common/interfaces/windows_service_provider.h"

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

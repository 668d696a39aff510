// VantyxWindowsService: with "-install", "-uninstall" or "-commit" (or "/"), runs that
// command; another switch prints the usage; otherwise runs as the service under the service
// manager.
#include <string>

#include "platform/base/convert.h"
#include "platform/fs/module_path.h"
#include "platform/proc/process_limits.h"
#include "service_host/service_commands.h"

int main(int argc, char** argv) {
  platform::RaiseDescriptorLimit();  // an account holds a few descriptors
  // The command line after the program name, as one text.
  std::string line;
  for (int n = 1; n < argc; ++n) {
    if (n > 1) line += ' ';
    line += argv[n];
  }
  SERVICE_COMMAND_OPTIONS options;
  options.imagePath = platform::GetExecutablePath();
  CServiceHostCommands commands(std::move(options));
  return ServiceHostMain(platform::Utf8ToUtf16(line), commands);
}

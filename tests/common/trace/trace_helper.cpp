// Child process for the trace tests. Commands on stdin, one per line:
//   clock                      fix the clock at tick 12345, 2013-08-22 09:05:03.123
//   trace <mask> <level> <text> trace "%s" with the text (mask in hex)
//   long <n>                   trace a message of n 'x' characters with mask 0x40
// Debugger output is echoed as "DBG <text>" lines; every command ends with "ok".
#include <iostream>
#include <sstream>
#include <string>

#include "common/trace/trace.h"
#include "platform/base/convert.h"
#include "platform/debug/debug_output.h"
#include "platform/sync/clock.h"

const WCHAR* ModuleLogFileName() { return u"TraceHelper.log"; }

namespace {

class FixedClock : public platform::IClock {
 public:
  uint64_t TickCount64() override { return 12345; }
  SYSTEMTIME LocalTime() override { return SYSTEMTIME{2013, 8, 4, 22, 9, 5, 3, 123}; }
  SYSTEMTIME SystemTime() override { return LocalTime(); }
};

}  // namespace

int main() {
  FixedClock clock;
  platform::SetDebugSink([](std::u16string_view text) {
    std::cout << "DBG " << platform::Utf16ToUtf8(text) << std::endl;
  });
  std::string line;
  while (std::getline(std::cin, line)) {
    std::istringstream in(line);
    std::string cmd;
    in >> cmd;
    if (cmd == "clock") {
      platform::SetClock(&clock);
    } else if (cmd == "trace") {
      std::string mask, rest;
      DWORD level = 0;
      in >> mask >> level;
      std::getline(in, rest);
      if (!rest.empty() && rest[0] == ' ') rest.erase(0, 1);
      TraceOutput(DWORD(std::stoul(mask, nullptr, 16)), level, u"%s", platform::Utf8ToUtf16(rest));
    } else if (cmd == "long") {
      size_t n = 0;
      in >> n;
      TraceOutput(0x40, 31, u"%s", std::u16string(n, u'x'));
    }
    std::cout << "ok" << std::endl;
  }
  return 0;
}

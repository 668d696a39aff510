// Child process for the stream store tests: loads a document from a stream that cannot be
// read whole, so that the failure is traced into this program's own log file. Prints the
// debugger output as "DBG <text>" lines and then "hr <result in hex>".
#include <cstdio>
#include <iostream>
#include <string>

#include "common/streams/stream_buffer.h"
#include "platform/base/convert.h"
#include "platform/debug/debug_output.h"
#include "tests/common/settings/smart_store_test_document.h"

const WCHAR* ModuleLogFileName() { return u"SmartStoreHelper.log"; }

namespace {

class CShortStream : public CStreamBuffer {
 public:
  DWORD Read(void* buffer, DWORD count) override { return count ? CStreamBuffer::Read(buffer, count - 1) : 0; }
};

}  // namespace

int main() {
  platform::SetDebugSink([](std::u16string_view text) {
    std::cout << "DBG " << platform::Utf16ToUtf8(text) << std::endl;
  });
  auto stream = platform::ComPtr<CShortStream>::Attach(new CShortStream);
  auto store = platform::ComPtr<smart_store_test::CTestSetting>::Attach(new smart_store_test::CTestSetting);
  const char bytes[] = "<\0s\0/\0>\0";
  if (stream->InitData(0) != S_OK || stream->Write(bytes, 8) != 8) return 1;
  const HRESULT hr = store->InitStream(stream.Get());
  char text[16];
  std::snprintf(text, sizeof(text), "%08X", static_cast<unsigned>(hr));
  std::cout << "hr " << text << std::endl;
  return 0;
}

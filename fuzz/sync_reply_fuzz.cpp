// The synchronisation servlet's reply parsers on arbitrary bytes: no crash, no undefined
// behaviour, and what they hand out keeps the promises of sync_servlet.h.
#include <cstdint>
#include <cstdlib>
#include <string_view>
#include <vector>

#include "service_provider/sync/sync_servlet.h"

namespace {

void Check(bool condition) {
  if (!condition) std::abort();
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  std::u16string mark;
  DWORD count = 0;
  std::vector<SYNC_SMS_ITEM> messages;
  const HRESULT sms = ParseSmsReply(data, size, &messages, &mark, &count);
  Check(messages.size() <= count && count <= kSyncReplyMaxItems);
  Check(SUCCEEDED(sms) || (messages.empty() && mark.empty()));
  Check(mark.size() <= kSyncReplyMaxTimeChars);
  for (const SYNC_SMS_ITEM& message : messages) Check(message.direction != nullptr && message.time >= 0);

  std::vector<SYNC_CALL_ITEM> calls;
  const HRESULT callLog = ParseCallLogReply(data, size, &calls, &mark, &count);
  Check(calls.size() <= count);
  Check(SUCCEEDED(callLog) || calls.empty());
  for (const SYNC_CALL_ITEM& call : calls) Check(call.typeText != nullptr && call.duration <= 0x7FFFFFFFu);

  Check(ParseSyncTime(std::string_view(reinterpret_cast<const char*>(data), size)) >= 0);
  return 0;
}

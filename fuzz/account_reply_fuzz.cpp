// The account web service's reply document on arbitrary bytes, read as the login,
// registration and settings steps of both programs read it: ParseHttpReply, the result
// type, the error code and its message, and every text value. No crash, no undefined
// behaviour; a refused reply leaves no document, every text handed out is as long as it
// says, and a message is shown exactly when its code is one of the service's.
#include <cstdint>

#include "common/account/account_forms.h"
#include "account/http_result.h"
#include "account/server_message.h"
#include "common/settings/out_text.h"
#include "common/streams/stream_buffer.h"
#include "fuzz/fuzz_support.h"
#include "platform/base/wstr.h"

using fuzz::Check;

namespace {

class CountingPrompt : public IAccountPrompt {
 public:
  void ShowMessage(const std::u16string& text, UINT icon) override {
    Check(!text.empty() && icon == ACCOUNT_PROMPT_ERROR);
    ++shown;
  }
  int shown = 0;
};

bool IsServiceCode(DWORD code) {
  for (DWORD known : {401u, 402u, 403u, 500u, 501u, 506u, 507u, 0xFFFFFFFFu}) {
    if (code == known) return true;
  }
  return false;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  auto stream = platform::ComPtr<CStreamBuffer>::Attach(new CStreamBuffer);
  Check(SUCCEEDED(stream->InitData(DWORD(size))));
  Check(stream->Write(data, DWORD(size)) == size);
  auto reply = platform::ComPtr<CVantyxHttpResult>::Attach(new CVantyxHttpResult);

  const HRESULT hr = ParseHttpReply(stream.Get(), reply.Get());
  Check(hr == S_OK || hr == E_FAIL || hr == E_OUTOFMEMORY);
  if (size == 0 || size > kAccountReplyMaxBytes) Check(hr == E_FAIL);

  const HttpResultType type = reply->GetResultType();
  if (FAILED(hr)) Check(type == HttpResultType::Missing);

  DWORD code = 0;
  const HRESULT codeRead = reply->GetErrorCode(&code);
  Check(codeRead == S_OK || codeRead == E_FAIL);
  if (SUCCEEDED(codeRead)) {
    Check(SUCCEEDED(hr));
    CountingPrompt prompt;
    const BOOL shown = ShowServerResultMessage(&prompt, code, u"%1");
    Check(shown == (IsServiceCode(code) ? 1 : 0) && prompt.shown == shown);
  }

  for (DWORD id : {HTTP_RESULT_TYPE, HTTP_RESULT_COMPUTER_NAME, HTTP_RESULT_MEMBER_NAME, HTTP_RESULT_SN,
                   HTTP_RESULT_MACS, HTTP_RESULT_RESULT}) {
    OutText text;
    if (FAILED(reply->GetString(id, nullptr, &text.pszText, &text.cchText))) continue;
    Check(SUCCEEDED(hr) && text.pszText != nullptr);
    Check(platform::WStrLen(text.pszText) <= text.cchText);
  }
  return 0;
}

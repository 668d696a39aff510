/*
 * Posts the registration page to the server and, on success, creates the account's local storage.
 * The page's eight fields and the account strings' language go out as one form. The reply is read
 * into a stream buffer and parsed into a result.
 */
#include "main_program/startup/register_controller.h"

#include <memory>
#include <new>
#include <vector>

#include "common/account/account_forms.h"
#include "common/account/account_storage.h"
#include "common/account/account_strings.h"
#include "common/account/http_result.h"
#include "common/net/mac_addresses.h"
#include "common/settings/out_text.h"
#include "common/streams/stream_buffer.h"

namespace {

using platform::ComPtr;

}  // namespace

BOOL PostRegistration(const NewUserPage& page, IAccountPrompt* prompt) {
  const std::u16string language = LoadAccountString(IDS_LANGUAGE);
  // The order here is the form's field order, and the count 8 passed below must match it.
  const WCHAR* values[] = {page.account.c_str(),      page.password.c_str(), page.confirmation.c_str(),
                           page.displayName.c_str(),  page.computerName.c_str(), page.macs.c_str(),
                           page.serial.c_str(),       language.c_str()};
  auto stream = ComPtr<CStreamBuffer>::Attach(new (std::nothrow) CStreamBuffer);
  if (!stream || FAILED(stream->InitData(0))) return 0;
  // An empty reply counts as a failure, the same as a failed post.
  if (FAILED(PostAccountForm(ACCOUNT_FORM_REGISTER, values, 8, stream.Get())) || stream->GetLength() == 0) return 0;
  auto reply = ComPtr<CVantyxHttpResult>::Attach(new (std::nothrow) CVantyxHttpResult);
  if (!reply || FAILED(ParseHttpReply(stream.Get(), reply.Get()))) return 0;
  DWORD code = 0;
  const HttpResultType type = reply->GetResultType();
  // A reply with no result type or no error code fails without a message.
  if (type == HttpResultType::Missing || FAILED(reply->GetErrorCode(&code))) return 0;
  if (type == HttpResultType::Success) {
    // The server registration stands even if local creation fails. The return is still 1, but the
    // done message is shown only after local creation succeeds and only when a prompt is given.
    if (SUCCEEDED(CreateAccountFromPage(page)) && prompt)
      prompt->ShowMessage(LoadAccountString(IDS_REGISTER_DONE), ACCOUNT_PROMPT_INFORMATION);
    return 1;
  }
  // Any other result type fails silently.
  if (type == HttpResultType::Error) ShowServerResultMessage(prompt, code, LoadAccountString(IDS_REGISTER_FAILED));
  return 0;
}

HRESULT CreateAccountFromPage(const NewUserPage& page) {
  WCHAR* folder = nullptr;
  HRESULT hr = PrepareReceiveFolder(&folder);
  if (FAILED(hr)) return hr;
  const std::unique_ptr<WCHAR[]> owned(folder);
  // No local access password is given for a registered account.
  return ServiceStorageCreateStorage(page.account.c_str(), page.password.c_str(), page.macs.c_str(),
                                     page.displayName.c_str(), page.computerName.c_str(), page.serial.c_str(),
                                     folder, nullptr);
}

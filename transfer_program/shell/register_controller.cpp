/*
 * Registers a new account with the web service and, once the service accepts it, creates it on
 * this PC. PostRegistration posts the page's seven fields plus the language string into a memory
 * stream, parses that stream as the service's reply and branches on the reply type. Only a success
 * reply leads to CreateAccountFromPage, which copies the receive folder and hands it to
 * CreateLocalAccount.
 */
#include "transfer_program/shell/register_controller.h"

#include <memory>
#include <new>

#include "common/account/account_forms.h"
#include "common/account/account_strings.h"
#include "common/streams/stream_buffer.h"
#include "transfer_program/shell/ferrimont_http_result.h"
#include "transfer_program/shell/local_account.h"
#include "transfer_program/shell/parcelwing_strings.h"
#include "transfer_program/shell/program_folders.h"

using platform::ComPtr;

BOOL PostRegistration(AppState& state, const NewUserPage& page, IAccountPrompt* prompt) {
  const std::u16string language = LoadAccountString(IDS_LANGUAGE);
  const WCHAR* values[] = {page.account.c_str(),     page.password.c_str(),     page.confirmation.c_str(),
                           page.displayName.c_str(), page.computerName.c_str(), page.macs.c_str(),
                           page.serial.c_str(),      language.c_str()};
  auto stream = ComPtr<CStreamBuffer>::Attach(new (std::nothrow) CStreamBuffer);
  if (!stream || FAILED(stream->InitData(0))) return 0;
  // An empty stream counts as a failed request, so nothing is parsed and no message shows.
  if (FAILED(PostAccountForm(ACCOUNT_FORM_REGISTER, values, 8, stream.Get())) || stream->GetLength() == 0) return 0;
  auto reply = ComPtr<CFerrimontHttpResult>::Attach(new (std::nothrow) CFerrimontHttpResult);
  if (!reply || FAILED(ParseHttpReply(stream.Get(), reply.Get()))) return 0;
  DWORD code = 0;
  // The error code must be readable even for a success reply; failing here returns 0 without a
  // message.
  if (FAILED(reply->GetErrorCode(&code))) return 0;
  const HttpResultType type = reply->GetResultType();
  if (type == HttpResultType::Success) {
    // A success reply returns 1 even when the local account could not be made; only the success
    // message is skipped then.
    if (SUCCEEDED(CreateAccountFromPage(state, page)) && prompt)
      prompt->ShowMessage(LoadParcelwingString(IDS_PW_REGISTER_DONE), ACCOUNT_PROMPT_INFORMATION);
    return 1;
  }
  if (type == HttpResultType::Error)
    ShowServerResultMessage(prompt, code, LoadParcelwingString(IDS_PW_REGISTER_FAILED).c_str());
  return 0;
}

HRESULT CreateAccountFromPage(AppState& state, const NewUserPage& page) {
  WCHAR* folder = nullptr;
  HRESULT hr = DuplicateReceiveFolder(state, &folder);
  if (FAILED(hr)) return hr;
  // Owns the copied array, so it is freed with delete[] once CreateLocalAccount returns.
  const std::unique_ptr<WCHAR[]> owned(folder);
  return CreateLocalAccount(state, page.account.c_str(), page.password.c_str(), page.macs.c_str(),
                            page.displayName.c_str(), page.computerName.c_str(), page.serial.c_str(), folder, nullptr);
}

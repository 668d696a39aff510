/*
 * Maps the account web service's error codes to resource strings by a linear scan of a fixed
 * table, and shows a known code's text in a message box through the program's prompt.
 */
#include "account/server_message.h"

#include "common/account/account_strings.h"
#include "platform/base/format.h"

namespace {

constexpr struct {
  DWORD code;
  UINT text;
} kCodes[] = {
    {401, IDS_ERROR_401}, {402, IDS_ERROR_402}, {403, IDS_ERROR_403}, {500, IDS_ERROR_500},
    {501, IDS_ERROR_501}, {506, IDS_ERROR_506}, {507, IDS_ERROR_507}, {0xFFFFFFFFu, IDS_ERROR_ALL_BITS},
};

}  // namespace

std::u16string ServerResultText(DWORD code) {
  for (const auto& c : kCodes)
    if (c.code == code) return std::u16string(LoadAccountString(c.text));
  return {};
}

BOOL ShowServerResultMessage(IAccountPrompt* prompt, DWORD code, const WCHAR* messageTemplate) {
  if (!prompt || !messageTemplate) return FALSE;
  try {
    const std::u16string text = ServerResultText(code);
    if (text.empty()) return FALSE;
    prompt->ShowMessage(platform::FormatMessage(messageTemplate, text), ACCOUNT_PROMPT_ERROR);
  } catch (...) {
    return FALSE;
  }
  return TRUE;
}

// The texts of the account web service's error codes, shown through the program's own
// message boxes.
#pragma once

#include <string>

#include "platform/base/types.h"

// Message box icons, with the platform's values.
enum : UINT { ACCOUNT_PROMPT_ERROR = 0x10, ACCOUNT_PROMPT_INFORMATION = 0x40 };

// Supplied by the program: shows a text in a message box with the icon.
class IAccountPrompt {
 public:
  virtual ~IAccountPrompt() = default;
  virtual void ShowMessage(const std::u16string& text, UINT icon) = 0;
};

// The text of a known code (as below), empty for any other.
std::u16string ServerResultText(DWORD code);

// Looks the code up (401, 402, 403, 500, 501, 506, 507, and 0xFFFFFFFF for -1); for a
// known one shows the template with %1 standing for its text, with the error icon, and
// answers 1. 0 and nothing shown for any other code, a null prompt or template.
BOOL ShowServerResultMessage(IAccountPrompt* prompt, DWORD code, const WCHAR* messageTemplate);

// The registration page's fields and the sheet's operations, without widgets.
#pragma once

#include <string>

#include "main_program/startup/startup_seams.h"
#include "platform/base/types.h"

// ValidateNewUser's answers.
enum : int {
  NEW_USER_VALID = 0,
  NEW_USER_BAD_ACCOUNT = 1,
  NEW_USER_CONFIRMATION_DIFFERS = 4,
  NEW_USER_PASSWORD_LENGTH = 6,
};

struct NewUserPage {
  std::u16string account;
  std::u16string password;
  std::u16string confirmation;
  std::u16string displayName;
  std::u16string computerName;
  std::u16string serial;
  std::u16string macs;  // no control: this PC's MAC list
};

// The page's start: the user's name, then (when that worked) the computer's name, then
// (when that worked) the MAC list; a failure leaves the rest empty.
void FillNewUserPage(NewUserPage* page);

// An account is a phone number (after leading blanks, digits up to the end: exactly 11
// characters, blanks included) or a text the account expression (string 677) matches.
int ValidateNewUser(const NewUserPage& page);
// 1 registered, 0 not; only the server's "error" reply shows a message.
BOOL PostRegistration(const NewUserPage& page, IAccountPrompt* prompt);
HRESULT CreateAccountFromPage(const NewUserPage& page);

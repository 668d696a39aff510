// A new account's fields as the registration page of either desktop program holds them,
// the check that keeps the page's OK disabled, and this PC's and user's names that the
// page starts with.
#pragma once

#include <string>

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
// characters, blanks included) or a text that holds an ASCII letter or digit (all the
// account expression of the string table can match). Then the password's length (6 to
// 16) and the confirmation. The display names and the serial are not checked.
int ValidateNewUser(const NewUserPage& page);

// This computer's name as the system's computer name was: the host name's first label,
// at most 15 characters. Empty when the host name cannot be read.
std::u16string GetComputerNameText();
// The name of the user running the program; empty when unknown.
std::u16string GetUserNameText();

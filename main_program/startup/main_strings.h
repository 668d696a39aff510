// Numbers of the start-up, login and registration texts in the program's string table
// (resources/strings/orbeam.tsv).
#pragma once

#include <string>

#include "platform/base/types.h"

enum : UINT {
  IDS_OLE_INIT_FAILED = 100,
  IDS_LOGIN_NO_NETWORK = 101,
  IDS_SOCKETS_INIT_FAILED = 104,
  IDS_EDIT_MENU = 300,
  IDS_ABOUT_VERSION = 574,
  IDS_AUTOUPDATE_FOLDER = 596,
  IDS_AUTOUPDATE_SETTING = 597,
  IDS_UPDATE_QUESTION = 598,
  IDS_UPDATE_SCRIPT = 600,
  IDS_UPDATE_SCRIPT_FILE = 602,
  IDS_ACCOUNT_EXPRESSION = 677,
  IDS_APP_TITLE = 57344,
  IDS_LOGIN_INVALID = 61445,
};

// The text of a number in the program's string table; empty when absent.
std::u16string LoadMainString(UINT id);

// The numbers of the account forms' texts, their replies' and the account folders' in the
// programs' string table (resources/strings/orbeam.tsv; the file transfer program carries
// the same texts under the same numbers).
#pragma once

#include <string>
#include <string_view>

#include "platform/base/types.h"

enum : UINT {
  IDS_HTTP_HEADER = 482,
  IDS_PATH_REGISTER = 484,
  IDS_HTTP_AGENT = 485,
  IDS_FORM_REGISTER = 486,
  IDS_LANGUAGE = 487,
  IDS_REGISTER_DONE = 488,
  IDS_REGISTER_FAILED = 489,
  IDS_ERROR_500 = 490,
  IDS_ERROR_501 = 491,
  IDS_ERROR_402 = 492,
  IDS_ERROR_ALL_BITS = 493,
  IDS_FORM_AUTHENTICATE = 494,
  IDS_FORM_ADD_PC = 495,
  IDS_PATH_ADD_PC = 496,
  IDS_ADD_PC_FAILED = 498,
  IDS_PATH_AUTHENTICATE = 500,
  IDS_LOGIN_FAILED = 502,
  IDS_DESKTOP_RECEIVE_FOLDER = 503,
  IDS_PATH_MD_UNLINK = 512,
  IDS_FORM_MD_UNLINK = 513,
  IDS_UNLINK_DONE = 514,
  IDS_UNLINK_FAILED = 515,
  IDS_PATH_SYNC_PC_ENABLE = 516,
  IDS_FORM_SYNC_PC = 517,
  IDS_SYNC_PC_DONE = 518,
  IDS_SYNC_PC_FAILED = 519,
  IDS_PATH_SERIAL_SETTING = 520,
  IDS_FORM_ACCOUNT_SETTING = 531,
  IDS_PATH_ACCOUNT_SETTING = 532,
  IDS_PATH_SYNC_PC_DISABLE = 534,
  IDS_ERROR_506 = 535,
  IDS_ERROR_507 = 536,
  IDS_SEND_NAME_DESKTOP = 639,
  IDS_SEND_NAME_DOCUMENTS = 640,
  IDS_FORM_SERIAL_SETTING = 650,
  IDS_ERROR_403 = 660,
  IDS_ERROR_401 = 661,
  IDS_RECEIVE_FOLDER = 686,
  IDS_EXPORT_FILE = 687,
};

// The text of a number in the program's string table, or null for a number not in it.
const WCHAR* LoadAccountString(UINT id);


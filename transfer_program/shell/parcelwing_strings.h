// Numbers of the file transfer program's start-up, login and registration texts in its
// string table (resources/strings/parcelwing.start.tsv). The account forms and the
// server's error texts come from the shared account table (LoadAccountString); the login,
// registration and settings texts both programs number alike are read by the account layer.
#pragma once

#include <string>

#include "platform/base/types.h"

enum : UINT {
  IDS_PW_LOGIN_NO_NETWORK = 127,
  IDS_PW_EDIT_MENU = 306,
  IDS_PW_APP_TITLE = 57344,
};

// Texts the program shows that have no number of their own.
inline constexpr char16_t kPwLoginInvalid[] = u"账号，或密码不能为空！";
inline constexpr char16_t kPwDeviceBound[] = u"此设备已经绑定账号，请重新输入";
inline constexpr char16_t kPwOfflineUser[] = u"未登陆";
// The path of the service's web page on the web host (the about dialog's link).
inline constexpr char16_t kPwServicePage[] = u"/";

// The text of a number in the program's string table; empty when absent.
std::u16string LoadParcelwingString(UINT id);

// Why a received file could not be stored, as the user reads it in a transfer's row and
// the log: the LAN receive and the chat's downloads say it the same way.
#pragma once

#include <string>

#include "platform/base/types.h"

// ERROR_DISK_FULL: "磁盘空间不足"; ERROR_ACCESS_DENIED and ERROR_WRITE_PROTECT: "没有写入权限";
// any other error: "错误 N".
std::u16string StoreFailureText(DWORD error);
// The same in four characters, for a narrow column: "磁盘已满", "无权写入", "保存失败".
std::u16string StoreFailureShortText(DWORD error);

/*
 * Maps a storing error code to the text the user reads. The long form falls back to showing the
 * number. The short form falls back to one generic failure text.
 */
#include "transfer_program/shell/store_failure.h"

#include "platform/base/format.h"
#include "platform/base/last_error.h"

std::u16string StoreFailureText(DWORD error) {
  switch (error) {
    case platform::ERROR_DISK_FULL:
      return u"磁盘空间不足";
    case platform::ERROR_ACCESS_DENIED:
    case platform::ERROR_WRITE_PROTECT:
      return u"没有写入权限";
    default:
      return platform::Format(u"错误 %u", error);
  }
}

std::u16string StoreFailureShortText(DWORD error) {
  switch (error) {
    case platform::ERROR_DISK_FULL: return u"磁盘已满";
    case platform::ERROR_ACCESS_DENIED:
    case platform::ERROR_WRITE_PROTECT: return u"无权写入";
    default: return u"保存失败";
  }
}

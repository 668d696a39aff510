// What a program tells its user when the storage refused a scope's commit: the reason, in
// the programs' words. Nothing of the scope was stored.
#pragma once

#include <string>

#include "common/interfaces/storage_results.h"
#include "platform/base/format.h"

inline std::u16string StorageRefusalReason(HRESULT hr) {
  switch (hr) {
    case E_DATABASE_MOVED:
      return u"数据库文件已被移走或替换。";
    case E_STORAGE_LOG_BUSY:
      return u"另一个程序长时间占用着数据库，等待超时。请稍后再试。";
    default:
      return platform::Format(u"数据库没有接受这次写入（错误 0x%08X）。", static_cast<unsigned>(hr));
  }
}

// The text for a refused change.
inline std::u16string RefusedChangeText(HRESULT hr) { return u"更改没有保存。\r\n\r\n" + StorageRefusalReason(hr); }

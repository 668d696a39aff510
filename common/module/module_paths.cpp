/*
 * Builds paths in caller buffers: the executable's folder as UTF-16, and a path with one more
 * component appended in place.
 */
#include "common/module/module_paths.h"

#include <algorithm>
#include <string>

#include "platform/base/convert.h"
#include "platform/base/last_error.h"
#include "platform/base/wstr.h"
#include "platform/fs/module_path.h"

HRESULT GetModuleFolder(WCHAR* buffer, DWORD* count) {
  if (!buffer || !count) return E_INVALIDARG;
  std::u16string folder = platform::Utf8ToUtf16(platform::GetExecutableFolder());
  if (folder.empty()) return E_FAIL;
  // The count must exceed the length by one for the terminator: a 20-character folder needs *count
  // of at least 21.
  if (folder.size() + 1 > *count) {
    platform::SetLastError(platform::ERROR_INSUFFICIENT_BUFFER);
    return E_FAIL;
  }
  folder.copy(buffer, folder.size());
  buffer[folder.size()] = 0;
  *count = DWORD(folder.size());
  return S_OK;
}

WCHAR* AppendPathComponent(WCHAR* path, size_t capacity, const WCHAR* name) {
  if (!path || !name) return nullptr;
  size_t length = platform::WStrLen(path);
  size_t nameLength = platform::WStrLen(name);
  if (length >= capacity) return nullptr;
  WCHAR separator = u'\\';
  for (size_t i = 0; i < length; ++i) {
    if (path[i] == u'/') {
      separator = u'/';
      break;
    }
  }
  // An empty path also gets a separator, so appending "a" to "" gives "\a".
  bool needSeparator = length == 0 || (path[length - 1] != u'\\' && path[length - 1] != u'/');
  size_t total = length + (needSeparator ? 1 : 0) + nameLength;
  if (total + 1 > capacity) return nullptr;
  if (needSeparator) path[length++] = separator;
  std::copy(name, name + nameLength, path + length);
  path[total] = 0;
  return path;
}

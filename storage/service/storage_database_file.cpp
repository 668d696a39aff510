#include "storage/service/storage_database_file.h"

#include <sys/stat.h>
#include <unistd.h>

#include <new>

#include "common/module/module_paths.h"
#include "common/streams/file_stream.h"
#include "platform/base/convert.h"
#include "platform/base/format.h"
#include "platform/base/last_error.h"
#include "platform/base/wstr.h"
#include "platform/fs/file.h"
#include "platform/fs/file_system_identity.h"
#include "platform/fs/file_io.h"
#include "platform/fs/folders.h"
#include "platform/fs/held_folder.h"
#include "storage/engine/log/database_files.h"
#include "storage/engine/log/set_aside.h"
#include "storage/engine/streams/file_system.h"
#include "storage/service/service_storage_manager.h"
#include "storage/service/setting_templates.h"

namespace {

using platform::ComPtr;

constexpr mode_t kDataBaseMode = 0660;
// Characters written after the manager document's terminator.
constexpr DWORD kTemplateSlack = 10;

// The manager document of a new database: the formatted template, its terminating zero
// and zero filler, (template length + 10) characters in all.
HRESULT WriteManagerSetting(IFileStorage* root) {
  const WCHAR* templateText = GetStorageString(IDS_MANAGER_SETTING_TEMPLATE);
  if (!templateText) return E_FAIL;
  const size_t capacity = platform::WStrLen(templateText) + kTemplateSlack;
  std::u16string text = FormatManagerSettingTemplate(kNewDataBaseVersion);
  if (text.size() + 1 > capacity) return E_FAIL;
  text.resize(capacity, u'\0');
  ComPtr<IBasicStream> stream;
  HRESULT hr = root->CreateNamedStream(kManagerSettingStream, stream.Put());
  if (FAILED(hr)) return hr;
  const DWORD bytes = DWORD(text.size() * sizeof(WCHAR));
  if (!stream || stream->Write(text.data(), bytes) != bytes) return E_FAIL;
  return S_OK;
}

HRESULT WriteNewDataBase(const std::u16string& path) {
  auto stream = ComPtr<CFileStream>::Attach(new (std::nothrow) CFileStream());
  auto root = ComPtr<CFileSystem>::Attach(new (std::nothrow) CFileSystem());
  if (!stream || !root) return E_OUTOFMEMORY;
  if (!stream->InitData(FILESTREAM_READ | FILESTREAM_WRITE, path.c_str())) return E_FAIL;
  HRESULT hr = CreateFileSystem(stream.Get());
  if (FAILED(hr)) return hr;
  hr = root->InitData(stream.Get());
  if (FAILED(hr)) return hr;
  hr = WriteManagerSetting(root.Get());
  if (FAILED(hr)) return hr;
  hr = root->Flush();
  if (FAILED(hr)) return hr;
  return stream->Flush() ? S_OK : E_FAIL;
}

}  // namespace

HRESULT FormDataBasePath(const WCHAR* folder, std::u16string* path) {
  if (!path) return E_INVALIDARG;
  try {
    std::u16string result;
    if (folder) {
      result = folder;
    } else {
      WCHAR buffer[kMaxDataBasePath];
      DWORD count = kMaxDataBasePath;
      if (FAILED(GetModuleFolder(buffer, &count))) return E_FAIL;
      result.assign(buffer, count);
    }
    // Paths are composed with '/'; the caller's backslashes become slashes too.
    for (WCHAR& c : result)
      if (c == u'\\') c = u'/';
    if (result.empty() || result.back() != u'/') result += u'/';
    result += kDataBaseFileName;
    if (result.size() + 1 > kMaxDataBasePath) return E_FAIL;
    *path = std::move(result);
    return S_OK;
  } catch (...) {
    return E_OUTOFMEMORY;
  }
}

bool ClearDataBaseNamePlant(const std::u16string& path) {
  if (::geteuid() != 0 || platform::CurrentFileSystemUid() != 0) return false;
  try {
    const std::string target = platform::Utf16ToUtf8(path);  // '/' separators: FormDataBasePath
    const auto [folder, name] = platform::SplitPath(target);
    // "/.": a folder reached through a held folder's descriptor is taken as it is.
    platform::HeldFolder held;
    if (held.Open(folder + "/.") != platform::ERROR_SUCCESS) return false;
    struct stat st;
    if (platform::LinkStatPath(held.PathThrough(name).c_str(), &st) != 0 || S_ISREG(st.st_mode)) return false;
    const char16_t* why = S_ISLNK(st.st_mode) ? u"a link" : S_ISDIR(st.st_mode) ? u"a folder" : u"no regular file";
    return SetPlantAside(held.Descriptor(), name, st, u"database", why);
  } catch (...) {
    return false;
  }
}

HRESULT DataBaseFilePresent(const std::u16string& path) {
  try {
    struct stat info;
    if (platform::StatPath(platform::Utf16ToUtf8(path).c_str(), &info) == 0) return S_OK;
    return platform::IsNoSuchPath(errno) ? S_FALSE : E_FAIL;
  } catch (...) {
    return E_OUTOFMEMORY;
  }
}

HRESULT CreateDataBaseFile(const std::u16string& path) {
  std::string target;
  std::string temporary;
  try {
    std::u16string normalised = path;
    for (WCHAR& c : normalised)
      if (c == u'\\') c = u'/';
    target = platform::Utf16ToUtf8(normalised);
    temporary = target + "." + std::to_string(getpid()) + ".new";
  } catch (...) {
    return E_OUTOFMEMORY;
  }
  // Held until the rename: it fails while anyone else has the old file open, and keeps
  // others from opening it meanwhile.
  platform::File existing;
  if (!existing.Open(target, platform::GENERIC_READ, 0, platform::OPEN_EXISTING) &&
      platform::GetLastError() != platform::ERROR_FILE_NOT_FOUND)
    return E_FAIL;

  platform::FileIo& io = platform::Io();
  io.Unlink(temporary.c_str());
  {
    platform::File created;
    if (!created.Open(temporary, platform::GENERIC_READ | platform::GENERIC_WRITE, 0, platform::CREATE_NEW))
      return E_FAIL;
    if (io.Chmod(created.Handle(), kDataBaseMode) != 0) {
      created.Close();
      io.Unlink(temporary.c_str());
      return E_FAIL;
    }
  }
  HRESULT hr = WriteNewDataBase(platform::Utf8ToUtf16(temporary));
  // The new file was synced and its redo log reset when the engine let go of it: the log,
  // named after the temporary file, goes.
  RemoveDatabaseCompanions(temporary);
  if (SUCCEEDED(hr)) RemoveDatabaseCompanions(target);
  if (SUCCEEDED(hr) && io.Rename(temporary.c_str(), target.c_str()) != 0) hr = E_FAIL;
  if (FAILED(hr)) io.Unlink(temporary.c_str());
  // Durable commits will rest in the file under its new name.
  if (SUCCEEDED(hr) && !SyncFolderOf(target)) hr = E_FAIL;
  return hr;
}

/*
 * Answers LIST_DIR requests with a notification listing a folder or the root of the shares.
 * RecieveCommand holds the account setting for reading while it checks the access code and
 * password. ListDirectoryV0 or ListDirectory then reloads the enabled shared folders, looks up the
 * account's owner and takes its filesystem identity. It resolves each share to a real path and
 * builds a LISTING through ResolveListing and ReadFolder. WriteListing turns that LISTING, whole
 * or one page of it, into the reply in sendBuffer; refusals go through WriteReturn with value 1.
 */
#include "service_provider/commands/service_command_directory.h"

#include <algorithm>
#include <climits>
#include <cstdlib>
#include <new>

#include "common/settings/out_text.h"
#include "common/settings/setting_text.h"
#include "common/text/text_compare.h"
#include "common/trace/trace.h"
#include "common/vocabulary/account_setting_ids.h"
#include "platform/base/convert.h"
#include "platform/base/format.h"
#include "platform/base/wstr.h"
#include "platform/fs/confine.h"
#include "platform/fs/file_system_identity.h"
#include "platform/fs/folder_walk.h"
#include "platform/fs/folders.h"
#include "platform/fs/mounted_drives.h"
#include "service_provider/base/service_strings.h"
#include "service_provider/commands/account_owner.h"
#include "service_provider/commands/directory_paths.h"
#include "service_provider/commands/transfer_support.h"

using platform::ComPtr;
using namespace directory_paths;

namespace {

constexpr DWORD kTraceMask = TRACE_LOGFILE | TRACE_DEBUGGER | TRACE_TIME;
constexpr const WCHAR* kListDir = u"LIST_DIR";

// Protocol properties of the request and of the reply.
constexpr DWORD kCommandUuid = 0x1000A;
constexpr DWORD kNotificationName = 0x1000B;
constexpr DWORD kNotificationItem = 0x1000C;
constexpr DWORD kNotificationUuid = 0x1000D;
constexpr DWORD kNotificationVersion = 0x1000E;
constexpr DWORD kDirPath = 0x10014;
constexpr DWORD kDirName = 0x10015;
constexpr DWORD kDirItems = 0x10016;
constexpr DWORD kDirHasParent = 0x10018;
constexpr DWORD kDirOutPath = 0x10019;
constexpr DWORD kSubDir = 0x1001A;
constexpr DWORD kSubDirItems = 0x1001C;
constexpr DWORD kSubDirOutPath = 0x1001D;
constexpr DWORD kFile = 0x1001E;
constexpr DWORD kFileLength = 0x10020;
constexpr DWORD kFileTarget = 0x10021;
constexpr DWORD kParamPassword = 0x10023;
constexpr DWORD kParamPath = 0x10026;
constexpr DWORD kParamVersion = 0x10027;
constexpr DWORD kParamPageNo = 0x10028;
constexpr DWORD kParamPageSize = 0x10029;

// Names beginning with a dot count as hidden; they are listed and counted only with
// SHARE_FLAG_HIDDEN.
bool IsHidden(const char* name) { return name[0] == '.'; }

// Same length and the same letters (A-Z folded), in a time that does not depend on
// where the texts differ.
bool EqualsNoCaseConstantTime(const std::u16string& a, const std::u16string& b) {
  // Runs over the longer length with a missing character read as 0, and starts diff at 1 when the
  // lengths differ, so "ab" against "abc" is unequal although every shared position matches.
  const size_t n = std::max(a.size(), b.size());
  unsigned diff = a.size() == b.size() ? 0u : 1u;
  for (size_t i = 0; i < n; ++i) {
    const WCHAR x = i < a.size() ? platform::FoldLower(a[i]) : 0;
    const WCHAR y = i < b.size() ? platform::FoldLower(b[i]) : 0;
    diff |= unsigned(x ^ y);
  }
  return diff == 0;
}

bool IsNoPassword(const std::u16string& password) {
  return password.empty() || password.find(u"null") != std::u16string::npos ||
         password.find(u"NULL") != std::u16string::npos;
}

HRESULT ReadText(IServiceProtocol* document, DWORD id, std::u16string* text) {
  return ReadCommandText(document, id, kListDir, text);
}

// The number at the start of a text, 0 when there is none (as _wtoi).
INT LeadingInt(const std::u16string& text) {
  INT value = 0;
  return setting_text::ParseLeadingInt32(text, &value) ? value : 0;
}

std::u16string DecimalText(uint64_t value) { return platform::Format(u"%I64d", int64_t(value)); }

bool LessNoCase(const std::u16string& a, const std::u16string& b) {
  return CompareStringNoCase(a.c_str(), b.c_str()) < 0;
}

}  // namespace

// CONNECT_PC is claimed as well, but RecieveCommand returns S_OK for every name other than
// LIST_DIR without replying.
const WCHAR* const CServiceCommandDirectory::s_pszCommandNames[2] = {kListDir, u"CONNECT_PC"};

IServiceCommandHandler* CServiceCommandDirectory::Create(IServicesProvider* owner) {
  return Create(owner, platform::kOwnMountTable);
}

IServiceCommandHandler* CServiceCommandDirectory::Create(IServicesProvider* owner, const char* mountTable) {
  try {
    CServiceCommandDirectory* handler =
        new (std::nothrow) CServiceCommandDirectory(owner, mountTable ? mountTable : platform::kOwnMountTable);
    // InitHandler's result is not checked; the handler is returned even when the share flags could
    // not be read.
    if (handler) handler->InitHandler();
    return handler;
  } catch (...) {
    return nullptr;
  }
}

DWORD CServiceCommandDirectory::GetHandlerType() { return ServiceCommandType("SCDI"); }

DWORD CServiceCommandDirectory::GetCommandNames(const WCHAR* const** names) {
  if (names) *names = s_pszCommandNames;
  return 2;
}

DWORD CServiceCommandDirectory::ShareFlags() {
  // Read under m_cs, the lock LoadShareFlags writes under.
  std::lock_guard<platform::CriticalSection> lock(m_cs);
  return m_dwShareFlags;
}

HRESULT CServiceCommandDirectory::InitHandler() {
  if (!GetOwner()) return E_UNEXPECTED;
  m_sharedFolders.clear();
  return LoadShareFlags(StorageLockMode::kRead);
}

HRESULT CServiceCommandDirectory::ReloadSharePath() {
  if (!GetOwner()) return E_UNEXPECTED;
  // Same load as InitHandler but with kReload, and the share list is left for the next request to
  // rebuild.
  return LoadShareFlags(StorageLockMode::kReload);
}

HRESULT CServiceCommandDirectory::LoadShareFlags(StorageLockMode lockMode) {
  UINT flags = 0;
  const HRESULT hr = WithAccountSetting(
      lockMode, [&flags](ISmartStore* setting) { return setting->GetUInt(SETTING_SHARED_FLAGS, nullptr, &flags); });
  // On failure the flags stay as they were, so a failed reload keeps the earlier value.
  if (SUCCEEDED(hr)) {
    std::lock_guard<platform::CriticalSection> lock(m_cs);
    m_dwShareFlags = flags;
  }
  return hr;
}

HRESULT CServiceCommandDirectory::GetSharedFolders() {
  try {
    // Its callers list under the lock RecieveCommand holds with the setting document read:
    // the document is there, and the list is read anew from it.
    return WithAccountSetting(StorageLockMode::kRead, [this](ISmartStore* setting) {
      // Rebuilt from scratch each time, so folders removed or disabled in the setting drop out.
      m_sharedFolders.clear();
      OutText key;
      for (BOOL more = setting->GetFirstItem(SETTING_FOLDERS, nullptr, &key.pszText, &key.cchText); more;
           more = setting->GetNextItem(&key.pszText, &key.cchText)) {
        const std::u16string id = key.Str();
        OutText path;
        // A folder whose path cannot be read ends the loop; folders read before it are kept, later
        // ones are dropped.
        if (FAILED(setting->GetStringAt(SETTING_FOLDER_PATH, nullptr, id.c_str(), &path.pszText, &path.cchText))) break;
        INT disable = 0;
        // A missing disable value counts as enabled.
        if (FAILED(setting->GetIntAt(SETTING_FOLDER_DISABLE, nullptr, id.c_str(), &disable))) disable = 0;
        if (disable != 0) continue;
        SHARED_FOLDER folder;
        folder.strRealPath = path.Str();
        OutText phoneName, pcName;
        // The phone name is optional; a folder without one is matched by path only and is left out
        // of the root listing.
        if (SUCCEEDED(setting->GetStringAt(SETTING_FOLDER_NAME_SEND, nullptr, id.c_str(), &phoneName.pszText,
                                           &phoneName.cchText))) {
          folder.strPhoneName = phoneName.Str();
        }
        if (SUCCEEDED(
                setting->GetStringAt(SETTING_FOLDER_NAME, nullptr, id.c_str(), &pcName.pszText, &pcName.cchText))) {
          folder.strPcName = pcName.Str();
        }
        m_sharedFolders.push_back(std::move(folder));
      }
      return S_OK;
    });
  } catch (...) {
    TraceOutput(kTraceMask, TRACE_LEVEL_ALWAYS, u"CServiceCommandDirectory::GetSharedFolders exception");
    return E_FAIL;
  }
}

void CServiceCommandDirectory::ResolveSharedFolders() {
  // Folders whose path does not resolve get an empty root and are removed, so every remaining root
  // can be compared with resolved paths.
  for (SHARED_FOLDER& folder : m_sharedFolders) folder.root = ResolveFolder(folder.strRealPath);
  std::erase_if(m_sharedFolders, [](const SHARED_FOLDER& folder) { return folder.root.empty(); });
}

std::vector<std::string> CServiceCommandDirectory::GetDrives() const { return MountedDrives(m_mountTable); }

std::vector<std::string> CServiceCommandDirectory::EnabledRoots(DWORD flags) const {
  std::vector<std::string> roots;
  // Shared roots come first, then with SHARE_FLAG_ALL every mounted drive from GetDrives; these
  // bound what a listing or a link target may show.
  for (const SHARED_FOLDER& folder : m_sharedFolders) roots.push_back(folder.root);
  if (flags & SHARE_FLAG_ALL) {
    for (std::string& drive : GetDrives()) roots.push_back(std::move(drive));
  }
  return roots;
}

void CServiceCommandDirectory::ResolveListing(const std::u16string& path, DWORD flags, LISTING* listing) const {
  // An empty path asks for the root: nothing is read here, and WriteListing adds the shares and
  // drives.
  if (path.empty()) {
    listing->kind = LISTING::ROOT;
    return;
  }
  for (const SHARED_FOLDER& folder : m_sharedFolders) {
    // Phone names are tried before the path itself and compared without case, so a request of
    // "docs" lists the share named "Docs" at its resolved root.
    if (!folder.strPhoneName.empty() && platform::IEquals(path, folder.strPhoneName)) {
      listing->kind = LISTING::FOLDER;
      listing->path = folder.root;
      listing->sharedRoot = true;
      ReadFolder(listing->path, flags, listing);
      return;
    }
  }
  const std::string real = ResolveFolder(path);
  if (real.empty()) {
    listing->kind = LISTING::MISSING;
    return;
  }
  if (!IsInsideAny(real, EnabledRoots(flags))) {
    // A phone that leaves the shares sees the root.
    listing->kind = LISTING::ROOT;
    return;
  }
  listing->kind = LISTING::FOLDER;
  listing->path = real;
  ReadFolder(real, flags, listing);
}

// Entries are taken by lstat, never opened: a FIFO or a device cannot block the listing.
void CServiceCommandDirectory::ReadFolder(const std::string& folder, DWORD flags, LISTING* listing) const {
  // Computed once per folder for the link checks in ShortcutEntry.
  const std::vector<std::string> roots = EnabledRoots(flags);
  std::vector<platform::FolderEntry> entries;
  if (!platform::ListFolderEntries(folder, &entries)) return;
  for (const platform::FolderEntry& entry : entries) {
    if (IsHidden(entry.name.c_str()) && !(flags & SHARE_FLAG_HIDDEN)) continue;
    ENTRY item;
    item.name = platform::Utf8ToUtf16(entry.name);
    if (entry.kind == platform::EntryKind::Folder) {
      listing->folders.push_back(std::move(item));
    } else if (entry.kind == platform::EntryKind::File) {
      // File sizes go out as decimal text; folders carry no length here, and their item count is
      // taken later in WriteListing.
      item.length = DecimalText(entry.size);
      listing->files.push_back(std::move(item));
    } else if (entry.kind == platform::EntryKind::Link) {
      // A link is listed among the files whatever it points to; ShortcutEntry decides whether its
      // target and length are shown.
      listing->files.push_back(ShortcutEntry(JoinPath(folder, entry.name), item.name, roots));
    }
    // Devices, sockets and FIFOs are not listed.
  }
  auto byName = [](const ENTRY& a, const ENTRY& b) { return LessNoCase(a.name, b.name); };
  // Folders and files are sorted separately by name without case; paging in ListDirectory indexes
  // into these sorted vectors.
  std::sort(listing->folders.begin(), listing->folders.end(), byName);
  std::sort(listing->files.begin(), listing->files.end(), byName);
}

// A link cannot show what lies outside the shares.
CServiceCommandDirectory::ENTRY CServiceCommandDirectory::ShortcutEntry(const std::string& path,
                                                                        const std::u16string& name,
                                                                        const std::vector<std::string>& roots) {
  ENTRY item;
  item.name = name;
  const std::string target = RealPath(path);
  // A link that does not resolve, or resolves outside every enabled root, keeps only its name,
  // with no length and no target.
  if (target.empty() || !IsInsideAny(target, roots)) return item;
  platform::FolderEntry found;
  if (!platform::GetFollowedEntry(target, &found)) return item;
  // A length is given only when the target is a regular file; a linked folder gets just its
  // target.
  if (found.kind == platform::EntryKind::File) item.length = DecimalText(found.size);
  item.target = platform::Utf8ToUtf16(target);
  return item;
}

DWORD CServiceCommandDirectory::CountFolderItems(const std::string& path, DWORD flags) const {
  std::vector<platform::FolderEntry> entries;
  // Counts the same kinds ReadFolder lists (folders, files and links) with the same hidden rule;
  // an empty list gives 0.
  platform::ListFolderEntries(path, &entries);
  return DWORD(std::count_if(entries.begin(), entries.end(), [flags](const platform::FolderEntry& entry) {
    if (IsHidden(entry.name.c_str()) && !(flags & SHARE_FLAG_HIDDEN)) return false;
    return entry.kind != platform::EntryKind::Other;
  }));
}

std::u16string CServiceCommandDirectory::MakeOutPath(const std::string& path, DWORD flags) const {
  const std::string rest = StripTrailingSlash(path);
  // The folder above a listed (resolved) folder; nothing above the root.
  const std::u16string up = rest == "/" ? std::u16string() : platform::Utf8ToUtf16(platform::SplitPath(rest).folder);
  // With SHARE_FLAG_ALL the way up is open everywhere except at a shared root; without it, only
  // inside a share. Example: for share root /home/a/Docs, the path /home/a/Docs/x gives
  // /home/a/Docs, the root itself gives empty text, and /tmp gives empty text.
  if (flags & SHARE_FLAG_ALL) {
    for (const SHARED_FOLDER& folder : m_sharedFolders) {
      if (rest == folder.root) return {};
    }
    return up;
  }
  for (const SHARED_FOLDER& folder : m_sharedFolders) {
    if (rest == folder.root) return {};
    if (platform::IsPathInside(rest, folder.root)) return up;
  }
  return {};
}

std::u16string CServiceCommandDirectory::MakeDisplayName(const std::string& path) const {
  const std::string rest = StripTrailingSlash(path);
  for (const SHARED_FOLDER& folder : m_sharedFolders) {
    // A shared root with a phone name shows that name; anything else shows its last segment, and
    // "/" shows itself since nothing follows its slash.
    if (!folder.strPhoneName.empty() && rest == folder.root) return folder.strPhoneName;
  }
  const size_t slash = rest.rfind('/');
  if (slash == std::string::npos || slash + 1 == rest.size()) return platform::Utf8ToUtf16(rest);
  return platform::Utf8ToUtf16(rest.substr(slash + 1));
}

// No parent for a shared folder itself, nor for a folder directly below the root (as a
// folder directly below a drive).
BOOL CServiceCommandDirectory::HasParent(const std::string& path, DWORD flags) const {
  const std::string rest = StripTrailingSlash(path);
  if (!(flags & SHARE_FLAG_ALL)) {
    for (const SHARED_FOLDER& folder : m_sharedFolders) {
      if (rest == folder.root) return 0;
    }
  }
  const size_t slash = rest.rfind('/');
  // Example: /home/a has its last slash at 5 and so a parent; /home has it at 0 and none; a path
  // without any slash has none.
  return slash == std::string::npos || slash == 0 ? 0 : 1;
}

HRESULT CServiceCommandDirectory::AddSharedFolderEntries(IServiceProtocol* reply, const WCHAR* parent,
                                                         DWORD flags) const {
  for (const SHARED_FOLDER& folder : m_sharedFolders) {
    // Only shares with a phone name appear, keyed by that name; each gets its item count and an
    // empty out-path.
    if (folder.strPhoneName.empty()) continue;
    const WCHAR* key = folder.strPhoneName.c_str();
    HRESULT hr = reply->AddItem(kSubDir, parent, key);
    if (SUCCEEDED(hr))
      hr = reply->SetStringAt(kSubDirItems, parent, key, DecimalText(CountFolderItems(folder.root, flags)).c_str());
    if (SUCCEEDED(hr)) hr = reply->SetStringAt(kSubDirOutPath, parent, key, u"");
    if (FAILED(hr)) return hr;
  }
  return S_OK;
}

HRESULT CServiceCommandDirectory::ListLogicalDrives(IServiceProtocol* reply, const WCHAR* parent, DWORD flags) const {
  const std::vector<std::string> drives = GetDrives();
  HRESULT hr = reply->SetString(kDirPath, parent, u"");
  if (SUCCEEDED(hr)) hr = reply->SetString(kDirName, parent, u"");
  // DIRITEMS counts only the drives, not the shares added before them.
  if (SUCCEEDED(hr)) hr = reply->SetString(kDirItems, parent, DecimalText(drives.size()).c_str());
  if (SUCCEEDED(hr)) hr = reply->SetString(kDirHasParent, parent, u"false");
  if (SUCCEEDED(hr)) hr = reply->SetString(kDirOutPath, parent, u"");
  for (const std::string& drive : drives) {
    if (FAILED(hr)) break;
    const std::u16string key = platform::Utf8ToUtf16(drive);
    hr = reply->AddItem(kSubDir, parent, key.c_str());
    if (SUCCEEDED(hr))
      hr = reply->SetStringAt(kSubDirItems, parent, key.c_str(), DecimalText(CountFolderItems(drive, flags)).c_str());
    if (SUCCEEDED(hr)) hr = reply->SetStringAt(kSubDirOutPath, parent, key.c_str(), u"");
  }
  return hr;
}

HRESULT CServiceCommandDirectory::WriteListing(const LISTING& listing, const std::u16string& uuid, DWORD flags,
                                               bool paged, DWORD folderFrom, DWORD folderTo, DWORD fileFrom,
                                               DWORD fileTo, CStreamBuffer* sendBuffer) {
  ComPtr<IServiceProtocol> reply;
  // Each reply is a fresh notification naming LIST_DIR with the request's uuid and version 1;
  // entries go under the item path read back from it.
  HRESULT hr = CreateProtocol(reply.Put(), IDS_PROTOCOL_NOTIFICATION);
  if (SUCCEEDED(hr)) hr = reply->SetString(kNotificationName, nullptr, kListDir);
  if (SUCCEEDED(hr)) hr = reply->SetStringAt(kNotificationUuid, nullptr, kListDir, uuid.c_str());
  if (SUCCEEDED(hr)) hr = reply->SetStringAt(kNotificationVersion, nullptr, kListDir, u"1");
  OutText parentPath;
  if (SUCCEEDED(hr))
    hr = reply->GetItemPath(kNotificationItem, nullptr, kListDir, &parentPath.pszText, &parentPath.cchText);
  if (FAILED(hr)) return hr;
  const WCHAR* parent = parentPath.pszText;

  if (listing.kind == LISTING::ROOT) {
    // The root lists the named shares, and with SHARE_FLAG_ALL also the drives with their own
    // DIRPATH, DIRNAME and item count.
    hr = AddSharedFolderEntries(reply.Get(), parent, flags);
    if (SUCCEEDED(hr) && (flags & SHARE_FLAG_ALL)) hr = ListLogicalDrives(reply.Get(), parent, flags);
  } else if (listing.kind == LISTING::FOLDER) {
    // DIRITEMS is the whole folder's count even when only one page of entries follows.
    const DWORD total = DWORD(listing.folders.size() + listing.files.size());
    // A page never offers a parent, nor does a share reached by its phone name.
    const bool hasParent = !paged && !listing.sharedRoot && HasParent(listing.path, flags);
    const std::u16string path = platform::Utf8ToUtf16(listing.path);
    hr = reply->SetString(kDirOutPath, parent, MakeOutPath(listing.path, flags).c_str());
    if (SUCCEEDED(hr)) hr = reply->SetString(kDirPath, parent, path.c_str());
    if (SUCCEEDED(hr)) hr = reply->SetString(kDirName, parent, MakeDisplayName(listing.path).c_str());
    if (SUCCEEDED(hr)) hr = reply->SetString(kDirHasParent, parent, hasParent ? u"true" : u"false");
    if (SUCCEEDED(hr)) hr = reply->SetString(kDirItems, parent, DecimalText(total).c_str());
    // The upper bounds are clamped to the vector sizes, so DWORD(-1) from ListDirectoryV0 means
    // everything.
    folderTo = std::min<DWORD>(folderTo, DWORD(listing.folders.size()));
    for (DWORD i = folderFrom; SUCCEEDED(hr) && i < folderTo; ++i) {
      const ENTRY& entry = listing.folders[i];
      const std::string full = JoinPath(listing.path, platform::Utf16ToUtf8(entry.name));
      hr = reply->AddItem(kSubDir, parent, entry.name.c_str());
      if (SUCCEEDED(hr))
        hr = reply->SetStringAt(kSubDirItems, parent, entry.name.c_str(),
                                DecimalText(CountFolderItems(full, flags)).c_str());
      // Each subfolder's out-path is the path of the folder being listed.
      if (SUCCEEDED(hr)) hr = reply->SetStringAt(kSubDirOutPath, parent, entry.name.c_str(), path.c_str());
    }
    fileTo = std::min<DWORD>(fileTo, DWORD(listing.files.size()));
    for (DWORD i = fileFrom; SUCCEEDED(hr) && i < fileTo; ++i) {
      const ENTRY& entry = listing.files[i];
      hr = reply->AddItem(kFile, parent, entry.name.c_str());
      if (SUCCEEDED(hr)) hr = reply->SetStringAt(kFileLength, parent, entry.name.c_str(), entry.length.c_str());
      if (SUCCEEDED(hr) && !entry.target.empty())
        hr = reply->SetStringAt(kFileTarget, parent, entry.name.c_str(), entry.target.c_str());
    }
  }
  // A path that is no folder is answered without a dir element and without a return value.
  if (SUCCEEDED(hr) && listing.kind != LISTING::MISSING)
    hr = reply->SetIntAt(kNotificationReturn, nullptr, kListDir, 0);
  if (FAILED(hr)) return hr;
  // The buffer is emptied and rewound so the reply replaces whatever it held; the caller sets the
  // action.
  sendBuffer->SetLength(0);
  sendBuffer->Seek(0, STREAM_SEEK_BEGIN);
  return reply->SaveToStream(sendBuffer);
}

HRESULT CServiceCommandDirectory::WriteReturn(const std::u16string& uuid, INT value, DWORD* action,
                                              CStreamBuffer* sendBuffer) {
  ComPtr<IServiceProtocol> reply;
  HRESULT hr = CreateProtocol(reply.Put(), IDS_PROTOCOL_NOTIFICATION);
  if (SUCCEEDED(hr)) hr = reply->SetString(kNotificationName, nullptr, kListDir);
  if (SUCCEEDED(hr)) hr = reply->SetStringAt(kNotificationUuid, nullptr, kListDir, uuid.c_str());
  if (SUCCEEDED(hr)) hr = reply->SetStringAt(kNotificationVersion, nullptr, kListDir, u"1");
  if (SUCCEEDED(hr)) hr = reply->SetIntAt(kNotificationReturn, nullptr, kListDir, value);
  if (FAILED(hr)) return hr;
  sendBuffer->SetLength(0);
  sendBuffer->Seek(0, STREAM_SEEK_BEGIN);
  hr = reply->SaveToStream(sendBuffer);
  if (SUCCEEDED(hr) && action) *action = SERVICE_ACTION_SEND;
  return hr;
}

HRESULT CServiceCommandDirectory::ListDirectoryV0(IServiceProtocol* document, const std::u16string& accessCode,
                                                  DWORD* action, CStreamBuffer* sendBuffer) {
  std::u16string path, uuid;
  HRESULT hr = ReadText(document, kParamPath, &path);
  if (SUCCEEDED(hr)) hr = ReadText(document, kCommandUuid, &uuid);
  if (FAILED(hr)) return hr;
  // Version 0 carries no password: with an access code set it is refused.
  if (!accessCode.empty()) return WriteReturn(uuid, 1, action, sendBuffer);
  const DWORD flags = ShareFlags();
  GetSharedFolders();
  platform::FileSystemUser fileOwner;
  // Without a resolvable account owner, or when its filesystem identity cannot be taken, the
  // request is refused with return value 1.
  if (FAILED(FindAccountOwner(GetOwner(), kListDir, &fileOwner))) return WriteReturn(uuid, 1, action, sendBuffer);
  const platform::FileSystemIdentity identity(fileOwner);
  if (!identity.IsHeld()) return WriteReturn(uuid, 1, action, sendBuffer);
  // Shares are resolved after the identity is held and before the path is resolved, since
  // ResolveListing compares against their roots.
  ResolveSharedFolders();
  LISTING listing;
  ResolveListing(path, flags, &listing);
  // Version 0 gets the whole folder, unpaged, with hasParent allowed.
  hr = WriteListing(listing, uuid, flags, false, 0, DWORD(-1), 0, DWORD(-1), sendBuffer);
  if (SUCCEEDED(hr) && action) *action = SERVICE_ACTION_SEND;
  return hr;
}

HRESULT CServiceCommandDirectory::ListDirectory(IServiceProtocol* document, DWORD* action, CStreamBuffer* sendBuffer) {
  std::u16string path, uuid, pageNoText, pageSizeText;
  HRESULT hr = ReadText(document, kParamPath, &path);
  if (SUCCEEDED(hr)) hr = ReadText(document, kCommandUuid, &uuid);
  if (SUCCEEDED(hr)) hr = ReadText(document, kParamPageNo, &pageNoText);
  if (SUCCEEDED(hr)) hr = ReadText(document, kParamPageSize, &pageSizeText);
  if (FAILED(hr)) return hr;
  // Negative page values turn into large DWORDs; a missing number gives 0.
  const DWORD pageNo = DWORD(LeadingInt(pageNoText));
  const DWORD pageSize = DWORD(LeadingInt(pageSizeText));

  const DWORD flags = ShareFlags();
  GetSharedFolders();
  platform::FileSystemUser fileOwner;
  if (FAILED(FindAccountOwner(GetOwner(), kListDir, &fileOwner))) return WriteReturn(uuid, 1, action, sendBuffer);
  const platform::FileSystemIdentity identity(fileOwner);
  if (!identity.IsHeld()) return WriteReturn(uuid, 1, action, sendBuffer);
  ResolveSharedFolders();
  LISTING listing;
  ResolveListing(path, flags, &listing);
  const DWORD d = DWORD(listing.folders.size());
  const DWORD f = DWORD(listing.files.size());
  const DWORD total = d + f;
  // The whole folder goes out when one page holds everything or the folder is empty.
  if (pageSize >= total || total == 0) {
    hr = WriteListing(listing, uuid, flags, false, 0, d, 0, f, sendBuffer);
  } else {
    // PAGENO counts from 1; unsigned arithmetic, so PAGENO 0 starts past the end.
    const DWORD start = (pageNo - 1) * pageSize;
    const DWORD end = pageNo * pageSize;
    DWORD folderFrom = 0, folderTo = 0, fileFrom = 0, fileTo = 0;
    // Example: 3 folders and 5 files with PAGESIZE 3. Page 2 gives start 3 and end 6: folders 3..3
    // (none) and files 0..2. Page 3 gives start 6 and end 9: files 3..4, clamped to f. Page 4
    // starts at 9, past the total 8, and is empty. PAGESIZE 0 gives start and end 0 and an empty
    // page.
    if (start > total) {
      // nothing on this page
    } else if (start <= d) {
      folderFrom = start;
      if (end <= d) {
        folderTo = end;
      } else {
        folderTo = d;
        fileTo = end <= total ? end - d : f;
      }
    } else {
      fileFrom = start - d;
      fileTo = end <= total ? end - d : f;
    }
    hr = WriteListing(listing, uuid, flags, true, folderFrom, folderTo, fileFrom, fileTo, sendBuffer);
  }
  if (SUCCEEDED(hr) && action) *action = SERVICE_ACTION_SEND;
  return hr;
}

HRESULT CServiceCommandDirectory::RecieveCommand(const WCHAR* name, IServiceProtocol* document, CStreamBuffer*,
                                                 DWORD* action, CStreamBuffer* sendBuffer) {
  if (!name || platform::WStrICmp(name, kListDir) != 0) return S_OK;
  if (!document || !sendBuffer) return E_INVALIDARG;
  if (!GetOwner()) return E_UNEXPECTED;
  INT version = -1;
  // A missing VERSION returns the error and no reply; versions other than 0 and 1 return S_OK with
  // no reply.
  HRESULT hr = document->GetIntAt(kParamVersion, nullptr, kListDir, &version);
  if (FAILED(hr)) return hr;
  if (version != 0 && version != 1) return S_OK;
  std::u16string uuid;
  hr = ReadText(document, kCommandUuid, &uuid);
  if (FAILED(hr)) return hr;

  // Held from the access-code check to the end of the listing.
  try {
    return WithAccountSetting(StorageLockMode::kRead, [&](ISmartStore* setting) {
      OutText code;
      HRESULT hr = setting->GetString(SETTING_ACCOUNT_LOGIN_ACCESSCODE, nullptr, &code.pszText, &code.cchText);
      if (FAILED(hr)) return hr;  // no reply
      const std::u16string accessCode = code.Str();
      // Version 0 has its own check, made in ListDirectoryV0 against the same access code.
      if (version == 0) return ListDirectoryV0(document, accessCode, action, sendBuffer);
      // The request's own PASSWORD parameter, present or not.
      std::u16string password;
      const bool hasPassword = SUCCEEDED(ReadText(document, kParamPassword, &password));
      // Without an access code, a request with no PASSWORD parameter gets return value 0 and no
      // listing. A password IsNoPassword accepts gets the listing, and any other password is
      // refused.
      if (accessCode.empty()) {
        if (!hasPassword) return WriteReturn(uuid, 0, action, sendBuffer);
        if (IsNoPassword(password)) return ListDirectory(document, action, sendBuffer);
        return WriteReturn(uuid, 1, action, sendBuffer);
      }
      // With an access code the password must be present, must not be one IsNoPassword accepts,
      // and must equal the code without case.
      if (hasPassword && !IsNoPassword(password) && EqualsNoCaseConstantTime(password, accessCode)) {
        return ListDirectory(document, action, sendBuffer);
      }
      return WriteReturn(uuid, 1, action, sendBuffer);
    });
  } catch (...) {
    TraceOutput(kTraceMask, TRACE_LEVEL_ALWAYS, u"CServiceCommandDirectory::RecieveCommand exception");
    return E_FAIL;
  }
}

/*
 * Keeps the account's favourite folders for SMS and call-log records, and its list of public
 * paths, in the account setting store. Each kind has one element holding its folders. Each folder
 * is keyed by a numeric id taken from the kind's @id_max and carries a name. Records join a folder
 * through a long field, and deleting the folder removes that field from them. Folder names compare
 * case-insensitively, and a folder's id is parsed from its item key. Public paths are items keyed
 * by a counter; disabling hides a path instead of removing it. Lists go out as arrays the caller
 * frees with delete[].
 */
#include "main_program/doc/doc_favorites.h"

#include <algorithm>
#include <memory>
#include <new>
#include <string>
#include <vector>

#include "common/interfaces/storage_lock.h"
#include "common/keys/hash_table_size.h"
#include "common/settings/out_text.h"
#include "common/vocabulary/account_setting_ids.h"
#include "common/vocabulary/record_fields.h"
#include "platform/base/format.h"
#include "platform/base/wstr.h"

using platform::ComPtr;

namespace {

// Ties a kind's setting name to its document source type and to the record field that holds a
// record's folder id.
struct Kind {
  const WCHAR* name;
  DWORD type;
  RECORD_FIELD folderField;
};

constexpr Kind kKinds[] = {{u"sms", DOC_SOURCE_SMS, SMS_FIELD_FOLDER},
                           {u"call_log", DOC_SOURCE_CALL_LOG, CALL_FIELD_FOLDER}};

// The kinds are the only texts that become part of a setting path: any other is unknown.
const Kind* FindKind(const WCHAR* kind) {
  if (!kind) return nullptr;
  for (const Kind& k : kKinds) {
    if (platform::WStrICmp(kind, k.name) == 0) return &k;
  }
  return nullptr;
}

std::u16string KindPath(const Kind& kind) {
  // E.g. the sms kind gives setting/favorites/favorite[@id="sms"], the parent path of that kind's
  // folder items.
  return std::u16string(u"setting/favorites/favorite[@id=\"") + kind.name + u"\"]";
}

// The keys of a list setting, in document order.
std::vector<std::u16string> ItemKeys(ISmartStore* setting, DWORD id, const WCHAR* parent) {
  std::vector<std::u16string> keys;
  OutText key;
  // GetFirstItem and GetNextItem fill the same OutText, and each key is copied out with Str()
  // before the next call.
  for (BOOL more = setting->GetFirstItem(id, parent, &key.pszText, &key.cchText); more;
       more = setting->GetNextItem(&key.pszText, &key.cchText))
    keys.push_back(key.Str());
  return keys;
}

bool ReadText(ISmartStore* setting, DWORD id, const WCHAR* parent, const std::u16string& key, std::u16string* text) {
  OutText out;
  if (FAILED(setting->GetStringAt(id, parent, key.c_str(), &out.pszText, &out.cchText))) return false;
  *text = out.Str();
  return true;
}

// Reads leading decimal digits and stops at any other character: "12" gives 12, "7a" gives 7, and
// a key with no leading digit gives 0.
LONG IdOf(const std::u16string& text) {
  LONG value = 0;
  for (WCHAR c : text) {
    if (c < u'0' || c > u'9') break;
    value = LONG(DWORD(value) * 10 + DWORD(c - u'0'));
  }
  return value;
}

// Hands out texts as a new array of new arrays (both freed by the caller with delete[]).
HRESULT HandOut(const std::vector<std::u16string>& texts, WCHAR*** array, DWORD* count) {
  // An empty list leaves the outputs as they were; every caller here has already nulled them.
  if (texts.empty()) return S_OK;
  std::unique_ptr<WCHAR*[]> list(new (std::nothrow) WCHAR*[texts.size()]());
  if (!list) return E_OUTOFMEMORY;
  for (size_t i = 0; i < texts.size(); ++i) {
    list[i] = platform::WStrDup(texts[i]);
    if (!list[i]) {
      // On a failed copy, the strings already made are freed, and the outer array goes with the
      // unique_ptr, so nothing is handed out.
      for (size_t j = 0; j < i; ++j) delete[] list[j];
      return E_OUTOFMEMORY;
    }
  }
  *array = list.release();
  *count = DWORD(texts.size());
  return S_OK;
}

// Makes sure the kind's element exists, with @id_max 0 when it is new.
HRESULT EnsureKind(ISmartStore* setting, const Kind& kind) {
  // An existing element is left as it is, so its @id_max is never reset here.
  if (setting->HasItem(SETTING_FAVORITES, nullptr, kind.name)) return S_OK;
  HRESULT hr = setting->AddItem(SETTING_FAVORITES, nullptr, kind.name);
  if (SUCCEEDED(hr)) hr = setting->SetUIntAt(SETTING_FAVORITE_ID_MAX, nullptr, kind.name, 0);
  return hr;
}

}  // namespace

HRESULT CDocFavorites::GetFavoriteFolders(const WCHAR* kindName, WCHAR*** names, DWORD* count) {
  if (!names || !count) return E_INVALIDARG;
  *names = nullptr;
  *count = 0;
  const ComPtr<CLocalSmartStore> setting = AccountSetting(m_storage.Get());
  if (!setting) return E_FAIL;
  const Kind* kind = FindKind(kindName);
  // An unknown kind, or one never created, is an empty list and not an error.
  if (!kind || !setting->HasItem(SETTING_FAVORITES, nullptr, kind->name)) return S_OK;
  const std::u16string parent = KindPath(*kind);
  std::vector<std::u16string> collected;
  for (const std::u16string& id : ItemKeys(setting.Get(), SETTING_FAVORITE_FOLDERS, parent.c_str())) {
    std::u16string name;
    // A folder whose name does not read is left out of the list instead of failing it.
    if (ReadText(setting.Get(), SETTING_FAVORITE_FOLDER_NAME, parent.c_str(), id, &name)) collected.push_back(name);
  }
  return HandOut(collected, names, count);
}

LONG CDocFavorites::FindFavoriteFolder(const WCHAR* kindName, const WCHAR* name) {
  // The kind element comes first, also for the root entry (a null name): the counts of
  // the favourites tree read its @id_max.
  const ComPtr<CLocalSmartStore> setting = AccountSetting(m_storage.Get());
  const Kind* kind = FindKind(kindName);
  // EnsureKind writes the kind element on this path, so even a lookup can change the store; on
  // failure a named search gives -1 and the root gives 0.
  if (!setting || !kind || FAILED(EnsureKind(setting.Get(), *kind))) return name ? -1 : 0;
  if (!name) return 0;
  const std::u16string parent = KindPath(*kind);
  const std::u16string_view wanted(name, platform::WStrLen(name));
  for (const std::u16string& id : ItemKeys(setting.Get(), SETTING_FAVORITE_FOLDERS, parent.c_str())) {
    std::u16string folder;
    // The size test runs before the case-insensitive compare, so names of different lengths never
    // match.
    if (ReadText(setting.Get(), SETTING_FAVORITE_FOLDER_NAME, parent.c_str(), id, &folder) &&
        folder.size() == wanted.size() && platform::IEquals(folder, wanted))
      return IdOf(id);
  }
  return -1;
}

LONG CDocFavorites::CreateFavoriteFolder(const WCHAR* kindName, const WCHAR* name) {
  if (!name) return -1;
  const Kind* kind = FindKind(kindName);
  // A name already used in the kind refuses the new folder with -1; this search also creates the
  // kind element, with @id_max 0, when it is missing.
  if (!kind || FindFavoriteFolder(kindName, name) >= 0) return -1;
  const ComPtr<CLocalSmartStore> setting = AccountSetting(m_storage.Get());
  if (!setting) return -1;
  UINT max = 0;
  if (FAILED(setting->GetUIntAt(SETTING_FAVORITE_ID_MAX, nullptr, kind->name, &max))) return -1;
  // Ids only grow: with @id_max 3 the new folder takes 4 and @id_max becomes 4, so a deleted
  // folder's id is not handed out again.
  const UINT id = max + 1;
  const std::u16string parent = KindPath(*kind);
  const std::u16string key = platform::Format(u"%d", id);
  // Each step runs only if the one before succeeded; a failure part way returns -1 without saving,
  // and the steps already done stay in the store.
  HRESULT hr = setting->SetUIntAt(SETTING_FAVORITE_ID_MAX, nullptr, kind->name, id);
  if (SUCCEEDED(hr)) hr = setting->AddItem(SETTING_FAVORITE_FOLDERS, parent.c_str(), key.c_str());
  if (SUCCEEDED(hr)) hr = setting->SetStringAt(SETTING_FAVORITE_FOLDER_NAME, parent.c_str(), key.c_str(), name);
  if (SUCCEEDED(hr)) hr = setting->Save();
  if (FAILED(hr)) return -1;
  NotifyFavoritesChanged();
  return LONG(id);
}

HRESULT CDocFavorites::RenameFavoriteFolder(const WCHAR* oldName, const WCHAR* newName, const WCHAR* kindName) {
  if (!oldName || !newName) return E_INVALIDARG;
  const ComPtr<CLocalSmartStore> setting = AccountSetting(m_storage.Get());
  if (!setting) return E_FAIL;
  const Kind* kind = FindKind(kindName);
  if (!kind || !setting->HasItem(SETTING_FAVORITES, nullptr, kind->name)) return E_FAIL;
  const std::u16string parent = KindPath(*kind);
  const std::vector<std::u16string> ids = ItemKeys(setting.Get(), SETTING_FAVORITE_FOLDERS, parent.c_str());
  if (ids.empty()) return E_FAIL;
  const std::u16string_view wanted(oldName, platform::WStrLen(oldName));
  HRESULT hr = S_OK;
  // Only the first folder whose name matches is renamed; with no match hr stays S_OK and the
  // change is still announced.
  for (const std::u16string& id : ids) {
    std::u16string folder;
    if (!ReadText(setting.Get(), SETTING_FAVORITE_FOLDER_NAME, parent.c_str(), id, &folder) ||
        folder.size() != wanted.size() || !platform::IEquals(folder, wanted))
      continue;
    hr = setting->SetStringAt(SETTING_FAVORITE_FOLDER_NAME, parent.c_str(), id.c_str(), newName);
    if (FAILED(hr)) return hr;
    break;
  }
  // Saved by the caller's writing unlock.
  NotifyFavoritesChanged();
  return hr;
}

HRESULT CDocFavorites::DeleteFavoriteFolder(const WCHAR* kindName, const WCHAR* name) {
  if (!name) return E_INVALIDARG;
  const LONG id = FindFavoriteFolder(kindName, name);
  // Ids start at 1, so zero or less means no such folder; zero is also what FindFavoriteFolder
  // gives for the root.
  if (id <= 0) return E_FAIL;
  const Kind* kind = FindKind(kindName);
  if (!kind) return E_FAIL;
  const ComPtr<CLocalSmartStore> setting = AccountSetting(m_storage.Get());
  if (!setting) return E_FAIL;
  auto database = ComPtr<CLocalDataBase>::Attach(m_storage.OpenLocalDataBase(FALSE, kind->type));
  // No records of the kind yet: nothing to take out of the folder, which still goes (a
  // success that left it in place would show a deleted folder again).
  if (database) {
    const DWORD count = database->GetRecordCount();
    // Every record of the kind is visited, marked ones included; a record in this folder loses the
    // field altogether and so belongs to no folder.
    for (DWORD record = 0; record < count; ++record) {
      HRESULT hr = database->MoveTo(DB_MOVE_BEGIN, LONG(record));
      if (FAILED(hr)) return hr;
      LONG folder = 0;
      if (SUCCEEDED(database->GetLong(kind->folderField, &folder)) && folder == id) {
        hr = database->RemoveField(kind->folderField);
        if (FAILED(hr)) return hr;
      }
    }
    database->Flush();
  }
  const std::u16string parent = KindPath(*kind);
  const std::u16string key = platform::Format(u"%d", id);
  // The folder item goes only after every record has let go of it; a failure earlier returns with
  // the item still in place.
  if (!setting->RemoveItem(SETTING_FAVORITE_FOLDERS, parent.c_str(), key.c_str())) return E_FAIL;
  HRESULT hr = setting->Save();
  if (FAILED(hr)) return hr;
  NotifyFavoritesChanged();
  return S_OK;
}

HRESULT CDocFavorites::GetFavoriteFolderInfos(const WCHAR* kindName, _tagFAVORITE_FOLDER_DATA_INFO** infos,
                                              DWORD* count) {
  if (!infos || !count) return E_INVALIDARG;
  *infos = nullptr;
  *count = 0;
  const ComPtr<CLocalSmartStore> setting = AccountSetting(m_storage.Get());
  if (!setting) return E_FAIL;
  const Kind* kind = FindKind(kindName);
  if (!kind) return S_OK;
  UINT max = 0;
  // A kind without @id_max, i.e. one never created, gives S_FALSE and no list.
  if (FAILED(setting->GetUIntAt(SETTING_FAVORITE_ID_MAX, nullptr, kind->name, &max))) return S_FALSE;
  auto known = ComPtr<CHashKeyStore>::Attach(new (std::nothrow) CHashKeyStore);
  if (!known) return E_OUTOFMEMORY;
  // The id store is sized from @id_max, the highest id handed out, e.g. @id_max 5 asks for
  // NextPrime(10).
  HRESULT hr = known->InitData(HashDWORDKey, LONG(NextPrime(max * 2)), 1, 0, nullptr, nullptr);
  if (FAILED(hr)) return hr;
  auto database = ComPtr<CLocalDataBase>::Attach(m_storage.OpenLocalDataBase(FALSE, kind->type));
  if (!database) return S_FALSE;
  RecordFilter filter;
  hr = m_filters.InitRecordFilter(&filter, kind->type);
  if (FAILED(hr)) return hr;
  // The filter is set up either way, but FilterRecord is asked only when a filter is active.
  const bool filtering = m_filters.IsFilterActive();
  // Each folder's place in the list: the list grows, so the store keeps places, not pointers.
  std::vector<_tagFAVORITE_FOLDER_DATA_INFO> list;
  const DWORD records = database->GetRecordCount();
  for (DWORD record = 0; record < records; ++record) {
    hr = database->MoveTo(DB_MOVE_BEGIN, LONG(record));
    if (FAILED(hr)) break;
    // Marked records and records with no folder field are not counted.
    if (database->IsRecordMarked()) continue;
    LONG folder = 0;
    if (FAILED(database->GetLong(kind->folderField, &folder))) continue;
    // cRecords counts every record in the folder and cVisible only those the active filter lets
    // through; with no active filter both are equal.
    const bool hidden = filtering && m_filters.FilterRecord(database.Get(), &filter) != 0;
    auto key = ComPtr<CDWORDKey>::Attach(new (std::nothrow) CDWORDKey);
    if (!key) {
      hr = E_OUTOFMEMORY;
      break;
    }
    key->SetValue(DWORD(folder));
    void* place = nullptr;
    if (known->LookUp(key.Get(), 0, &place, nullptr, nullptr)) {
      _tagFAVORITE_FOLDER_DATA_INFO& info = list[uintptr_t(place)];
      ++info.cRecords;
      if (!hidden) ++info.cVisible;
    } else {
      // The value stored is the folder's index in list, taken before push_back, so the hit above
      // reads the element that was appended here.
      if (!known->Insert(key.Get(), reinterpret_cast<const void*>(uintptr_t(list.size())), sizeof(DWORD))) {
        hr = E_FAIL;
        break;
      }
      // A folder first seen starts at one record, visible unless it is filtered; folders appear in
      // the order of their first record.
      list.push_back({1, hidden ? 0u : 1u, DWORD(folder)});
    }
  }
  // Freed before any error return, so a loop that broke on failure does not keep the filter.
  m_filters.FreeRecordFilter(&filter);
  if (FAILED(hr)) return hr;
  if (!list.empty()) {
    auto* out = new (std::nothrow) _tagFAVORITE_FOLDER_DATA_INFO[list.size()];
    if (!out) return E_OUTOFMEMORY;
    std::copy(list.begin(), list.end(), out);
    *infos = out;
    *count = DWORD(list.size());
  }
  return S_OK;
}

// S_OK only when there is a sink and it accepted the refresh post.
HRESULT CDocFavorites::NotifyFavoritesChanged() { return m_pSink && m_pSink->PostRefresh(0) ? S_OK : E_FAIL; }

HRESULT CDocFavorites::AddPublicPath(const WCHAR* pathText) {
  if (!pathText) return E_INVALIDARG;
  const ComPtr<CLocalSmartStore> setting = AccountSetting(m_storage.Get());
  if (!setting) return E_FAIL;
  std::u16string path(pathText);
  // One trailing separator goes, but the root stays the root.
  if (path.size() > 1 && (path.back() == u'/' || path.back() == u'\\')) path.pop_back();
  for (const std::u16string& id : ItemKeys(setting.Get(), SETTING_FOLDERS, nullptr)) {
    std::u16string stored;
    // Paths compare exactly, case included, after that trim.
    if (!ReadText(setting.Get(), SETTING_FOLDER_PATH, nullptr, id, &stored) || stored != path) continue;
    UINT disabled = 0;
    // A disabled entry for the same path is enabled and saved, and an enabled one is left alone,
    // so no path is stored twice.
    if (SUCCEEDED(setting->GetUIntAt(SETTING_FOLDER_DISABLE, nullptr, id.c_str(), &disabled)) && disabled) {
      HRESULT hr = setting->SetUIntAt(SETTING_FOLDER_DISABLE, nullptr, id.c_str(), 0);
      return SUCCEEDED(hr) ? setting->Save() : hr;
    }
    return S_OK;
  }
  INT max = 0;
  HRESULT hr = setting->GetInt(SETTING_FOLDERS_MAX_ID, nullptr, &max);
  if (FAILED(hr)) return hr;
  // The new key is the counter's current value, and the counter moves one past it: max 3 makes key
  // "3" and stores 4.
  const std::u16string key = platform::Format(u"%d", max);
  const size_t slash = path.find_last_of(u'/');
  // The send name is what follows the last '/', e.g. "/a/b" gives "b"; a backslash does not split,
  // and an empty tail (the root "/") keeps the whole path.
  std::u16string sendName = slash == std::u16string::npos ? path : path.substr(slash + 1);
  if (sendName.empty()) sendName = path;
  hr = setting->AddItem(SETTING_FOLDERS, nullptr, key.c_str());
  if (SUCCEEDED(hr)) hr = setting->SetInt(SETTING_FOLDERS_MAX_ID, nullptr, max + 1);
  if (SUCCEEDED(hr)) hr = setting->SetStringAt(SETTING_FOLDER_PATH, nullptr, key.c_str(), path.c_str());
  if (SUCCEEDED(hr)) hr = setting->SetStringAt(SETTING_FOLDER_NAME_SEND, nullptr, key.c_str(), sendName.c_str());
  if (SUCCEEDED(hr)) hr = setting->SetUIntAt(SETTING_FOLDER_DISABLE, nullptr, key.c_str(), 0);
  if (SUCCEEDED(hr)) hr = setting->Save();
  return hr;
}

HRESULT CDocFavorites::GetPublicPaths(WCHAR*** paths, DWORD* count) {
  if (!paths || !count) return E_INVALIDARG;
  *paths = nullptr;
  *count = 0;
  const ComPtr<CLocalSmartStore> setting = AccountSetting(m_storage.Get());
  if (!setting) return E_FAIL;
  std::vector<std::u16string> collected;
  for (const std::u16string& id : ItemKeys(setting.Get(), SETTING_FOLDERS, nullptr)) {
    UINT disabled = 0;
    // Disabled entries are skipped, and an entry whose disable flag does not read counts as
    // enabled.
    if (SUCCEEDED(setting->GetUIntAt(SETTING_FOLDER_DISABLE, nullptr, id.c_str(), &disabled)) && disabled) continue;
    std::u16string path;
    if (ReadText(setting.Get(), SETTING_FOLDER_PATH, nullptr, id, &path)) collected.push_back(path);
  }
  return HandOut(collected, paths, count);
}

HRESULT CDocFavorites::RemoveAllPublicPaths() {
  const ComPtr<CLocalSmartStore> setting = AccountSetting(m_storage.Get());
  if (!setting) return E_FAIL;
  const std::vector<std::u16string> ids = ItemKeys(setting.Get(), SETTING_FOLDERS, nullptr);
  if (ids.empty()) return S_OK;
  for (const std::u16string& id : ids) {
    // Entries are disabled, not removed, so AddPublicPath can find and enable them again under
    // their old keys; a failure stops before the save.
    HRESULT hr = setting->SetUIntAt(SETTING_FOLDER_DISABLE, nullptr, id.c_str(), 1);
    if (FAILED(hr)) return hr;
  }
  return setting->Save();
}

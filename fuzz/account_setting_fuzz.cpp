// An account's setting document ("ServiceStorageSetting.xml") on arbitrary bytes, read as
// the service (root) reads it: every member of the product group can write the database,
// so these bytes are not root's own. Loaded as CServiceStorageSetting with the "1.0" key
// table, then every value the service reads for the account is read (the login texts, the
// download folder, the lists of shared folders, drives, storages and phones with the
// values of each item). No crash, no undefined behaviour; a text read returns a string of
// the length it reports, and a list ends within as many items as the document has bytes.
#include <cstdint>

#include "common/settings/out_text.h"
#include "common/streams/stream_buffer.h"
#include "common/vocabulary/account_setting_ids.h"
#include "fuzz/fuzz_support.h"
#include "platform/base/wstr.h"
#include "storage/service/service_storage_setting.h"

using fuzz::Check;

namespace {

void CheckText(HRESULT hr, const OutText& text) {
  if (FAILED(hr) || !text.pszText) return;
  Check(platform::WStrLen(text.pszText) <= text.cchText);
}

void ReadTexts(ISmartStore* setting, const DWORD* ids, size_t count, const WCHAR* key) {
  for (size_t i = 0; i < count; ++i) {
    OutText text;
    const HRESULT hr = key ? setting->GetStringAt(ids[i], nullptr, key, &text.pszText, &text.cchText)
                           : setting->GetString(ids[i], nullptr, &text.pszText, &text.cchText);
    CheckText(hr, text);
  }
}

// Every item of the list `list`, with `values` read for each; the walk must end.
void WalkList(ISmartStore* setting, DWORD list, const DWORD* values, size_t count, size_t size) {
  OutText item;
  size_t items = 0;
  for (BOOL more = setting->GetFirstItem(list, nullptr, &item.pszText, &item.cchText); more;
       more = setting->GetNextItem(&item.pszText, &item.cchText)) {
    Check(++items <= size);
    if (item.pszText) ReadTexts(setting, values, count, item.pszText);
  }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  auto stream = platform::ComPtr<CStreamBuffer>::Attach(new CStreamBuffer);
  Check(SUCCEEDED(stream->InitData(DWORD(size))));
  Check(stream->Write(data, DWORD(size)) == size);
  auto setting = platform::ComPtr<CServiceStorageSetting>::Attach(new CServiceStorageSetting);
  Check(SUCCEEDED(setting->SetVersionText(u"1.0")));
  if (FAILED(setting->InitStream(stream.Get()))) return 0;

  static const DWORD kTexts[] = {SETTING_ACCOUNT_EMAIL,        SETTING_ACCOUNT_PASSWORD,     SETTING_ACCOUNT_COMPUTER_MAC,
                                 SETTING_ACCOUNT_LOGIN_ACCESSCODE, SETTING_SHARED_DOWNLOAD_PATH, SETTING_ACCOUNT_USER_NAME};
  ReadTexts(setting.Get(), kTexts, sizeof(kTexts) / sizeof(kTexts[0]), nullptr);
  static const DWORD kNumbers[] = {SETTING_ACCOUNT_LOGIN_AUTO, SETTING_ACCOUNT_LOGIN_STATUS, SETTING_SHARED_SHARE_ALL,
                                   SETTING_SHARED_ALLOW_ACCESS, SETTING_ACCOUNT_ACLIVE_FREQUENCE};
  for (DWORD id : kNumbers) {
    UINT value = 0;
    setting->GetUInt(id, nullptr, &value);
  }
  INT maxId = 0;
  setting->GetInt(SETTING_FOLDERS_MAX_ID, nullptr, &maxId);

  static const DWORD kFolder[] = {SETTING_FOLDER_NAME, SETTING_FOLDER_PATH, SETTING_FOLDER_NAME_SEND};
  WalkList(setting.Get(), SETTING_FOLDERS, kFolder, 3, size);
  static const DWORD kDrive[] = {SETTING_DRIVE_NAME};
  WalkList(setting.Get(), SETTING_DRIVES, kDrive, 1, size);
  static const DWORD kStorage[] = {SETTING_STORAGE_TYPE, SETTING_STORAGE_ID, SETTING_STORAGE_DIR};
  WalkList(setting.Get(), SETTING_STORAGES, kStorage, 3, size);
  static const DWORD kPhone[] = {SETTING_PHONE_NUMBER, SETTING_PHONE_OS, SETTING_PHONE_DID};
  WalkList(setting.Get(), SETTING_PHONES, kPhone, 3, size);
  return 0;
}

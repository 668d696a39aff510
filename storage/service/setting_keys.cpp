#include "storage/service/setting_keys.h"

#include <iterator>

#include "platform/base/wstr.h"

namespace {

constexpr DWORD kText = VT_BSTR;
constexpr DWORD kInt = VT_INT;
constexpr DWORD kUInt = VT_UINT;

constexpr const WCHAR* kFolder = u"setting/shared/folders/folder[@id=\"%s\"]";
constexpr const WCHAR* kDrive = u"setting/shared/drives/drive[@name=\"%s\"]";
constexpr const WCHAR* kStorage = u"setting/storages/storage[@type=\"%s\"]";
constexpr const WCHAR* kData = u"data_list/data[@id=\"%s\"]";
constexpr const WCHAR* kPhone = u"setting/phones/phone[@did=\"%s\"]";
constexpr const WCHAR* kFavorite = u"setting/favorites/favorite[@id=\"%s\"]";

// Version 1.0 rows; 1.1 and 1.2 add rows at the places marked below.
#define ACCOUNT_ROWS_HEAD                                                   \
  {0x10001, nullptr, u"setting/account/email", 0, kText},                   \
  {0x10002, nullptr, u"setting/account/password", 0, kText},                \
  {0x10003, nullptr, u"setting/account/computer_mac", 0, kText},            \
  {0x10004, nullptr, u"setting/account/vnq_box", 0, kText},                 \
  {0x10005, nullptr, u"setting/account/aclive_frequence", 0, kUInt},        \
  {0x10006, nullptr, u"setting/account/user_name", 0, kText}
#define ACCOUNT_ROW_ACCESSCODE {0x10012, nullptr, u"setting/account/login_accesscode", 0, kText}
#define ACCOUNT_ROWS_MIDDLE                                                 \
  {0x10007, nullptr, u"setting/account/computer_name", 0, kText},           \
  {0x10008, nullptr, u"setting/account/vnq_id", 0, kText},                  \
  {0x10009, nullptr, u"setting/account/@save", 0, kUInt},                   \
  {0x1000a, nullptr, u"setting/account/synchronize_interval", 0, kUInt},    \
  {0x1000b, nullptr, u"setting/account/log_contact", 0, kUInt},             \
  {0x1000c, nullptr, u"setting/account/log_sms", 0, kUInt},                 \
  {0x1000d, nullptr, u"setting/account/log_call", 0, kUInt},                \
  {0x1000e, nullptr, u"setting/account/status_computer", 0, kUInt},         \
  {0x1000f, nullptr, u"setting/account/@login_auto", 0, kUInt}
#define ACCOUNT_ROW_DISABLE {0x10011, nullptr, u"setting/account/@login_diable", 0, kUInt}
#define ACCOUNT_ROWS_1_2                                                    \
  {0x10015, nullptr, u"setting/account/@login_default", 0, kUInt},          \
  {0x10016, nullptr, u"setting/account/@login_status", 0, kUInt},           \
  {0x10013, nullptr, u"setting/account/contact_version", 0, kUInt}
#define ACCOUNT_ROWS_TAIL                                                   \
  {0x20001, nullptr, u"setting/shared/@share_all", 0, kUInt},               \
  {0x20002, nullptr, u"setting/shared/@flags", 0, kUInt},                   \
  {0x20003, nullptr, u"setting/shared/download/@path", 0, kText},           \
  {0x20004, nullptr, u"setting/shared/@allow_access", 0, kUInt},            \
  {0x20011, nullptr, u"setting/shared/folders/@max_id", 0, kInt},           \
  {0x20012, u"setting/shared/folders", u"folder/@id", 0, kText},            \
  {0x20013, kFolder, u"@name", 0, kText},                                   \
  {0x20014, kFolder, u"@path", 0, kText},                                   \
  {0x20015, kFolder, u"@name_send", 0, kText},                              \
  {0x20016, kFolder, u"@disable", 0, kUInt},                                \
  {0x20021, u"setting/shared/drives", u"driver/@name", 0, kText},           \
  {0x20022, kDrive, u"@name", 0, kText},                                    \
  {0x30001, u"setting/storages", u"storage/@type", 0, kText},               \
  {0x30002, kStorage, u"@type", 0, kText},                                  \
  {0x30004, kStorage, u"@id", 0, kText},                                    \
  {0x30003, kStorage, u"dir", 0, kText},                                    \
  {0x20030010, u"data_list", u"data/@id", 0, kText},                        \
  {0x20030011, kData, u"@id", 0, kText},                                    \
  {0x20030012, kData, u"@name", 0, kText},                                  \
  {0x20030013, kData, u"@file", 0, kText},                                  \
  {0x40000, u"setting/phones", u"phone/@did", 0, kText},                    \
  {0x40001, kPhone, u"phone_number", 0, kText},                             \
  {0x40002, kPhone, u"os", 0, kText},                                       \
  {0x40003, kPhone, u"did", 0, kText},                                      \
  {0x40004, kPhone, u"manufacturer", 0, kText},                             \
  {0x40005, kPhone, u"model", 0, kText},                                    \
  {0x60000, u"setting/favorites", u"favorite/@id", 0, kText},               \
  {0x60001, kFavorite, u"@index", 0, kUInt},                                \
  {0x60002, kFavorite, u"@id_max", 0, kUInt},                               \
  {0x60003, nullptr, u"folder/@id", 0, kUInt},                              \
  {0x60004, u"folder[@id=\"%s\"]", u"@name", 0, kText},                     \
  {0x70001, nullptr, u"setting/synchronize/contact_time", 0, kText},        \
  {0x70002, nullptr, u"setting/synchronize/sms_time", 0, kText},            \
  {0x70003, nullptr, u"setting/synchronize/call_log_time", 0, kText},       \
  {0, nullptr, nullptr, 0, 0}

const SMART_STORE_KEY kAccount10[] = {ACCOUNT_ROWS_HEAD, ACCOUNT_ROWS_MIDDLE, ACCOUNT_ROWS_TAIL};
const SMART_STORE_KEY kAccount11[] = {ACCOUNT_ROWS_HEAD, ACCOUNT_ROW_ACCESSCODE, ACCOUNT_ROWS_MIDDLE,
                                      ACCOUNT_ROW_DISABLE, ACCOUNT_ROWS_TAIL};
const SMART_STORE_KEY kAccount12[] = {ACCOUNT_ROWS_HEAD,   ACCOUNT_ROW_ACCESSCODE, ACCOUNT_ROWS_MIDDLE,
                                      ACCOUNT_ROW_DISABLE, ACCOUNT_ROWS_1_2,       ACCOUNT_ROWS_TAIL};
static_assert(std::size(kAccount10) == 50 && std::size(kAccount11) == 52 && std::size(kAccount12) == 55);

const SMART_STORE_KEY kManager[] = {
    {0x10001, nullptr, u"setting/storages/@id_max", 0, kUInt},
    {0x10000, u"setting/storages", u"storage/@id", 0, kText},
    {0x10010, u"setting/storages/storage[@id=\"%s\"]", u"dir", 0, kText},
    {0x10011, u"setting/storages/storage[@id=\"%s\"]", u"@id", 0, kText},
};

struct VersionTable {
  const WCHAR* version;
  const SMART_STORE_KEY* rows;
  DWORD count;
};

// The empty-version row names no account table.
const VersionTable kAccountVersions[] = {
    {u"1.0", kAccount10, std::size(kAccount10)},
    {u"1.1", kAccount11, std::size(kAccount11)},
    {u"1.2", kAccount12, std::size(kAccount12)},
    {u"", nullptr, 0},
};

const VersionTable kManagerVersions[] = {
    {u"1.0", kManager, std::size(kManager)},
    {u"1.1", kManager, std::size(kManager)},
    {u"1.2", kManager, std::size(kManager)},
    {u"", kManager, std::size(kManager)},
};

template <size_t N>
DWORD Lookup(const VersionTable (&table)[N], const WCHAR* version, const SMART_STORE_KEY** rows) {
  for (const VersionTable& row : table) {
    if (platform::WStrICmp(row.version, version) != 0) continue;
    if (rows) *rows = row.rows;
    return row.count;
  }
  if (rows) *rows = nullptr;
  return 0;
}

}  // namespace

const SMART_STORE_KEY g_VersionKeyRow = {0, nullptr, u"setting/version", 0, kText};

DWORD GetAccountSettingKeyTable(const WCHAR* version, const SMART_STORE_KEY** rows) {
  if (!version) {
    if (rows) *rows = kAccount10;
    return DWORD(std::size(kAccount10));
  }
  return Lookup(kAccountVersions, version, rows);
}

DWORD GetManagerSettingKeyTable(const WCHAR* version, const SMART_STORE_KEY** rows) {
  if (!version) {
    if (rows) *rows = kManager;
    return DWORD(std::size(kManager));
  }
  return Lookup(kManagerVersions, version, rows);
}

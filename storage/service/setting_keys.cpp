/*
 * Maps a setting document's version text to the rows through which its values are found, each row
 * pairing a setting identifier with XML paths and a variant type tag. The account tables are
 * spliced from shared row macros, so 1.1 and 1.2 are the 1.0 rows with rows inserted, and a
 * compile-time check pins their lengths. Both public getters answer a null version directly and
 * otherwise hand a version list to one linear, case-folding search. A version on no list gives
 * zero rows and a null table.
 */
#include "storage/service/setting_keys.h"

#include <iterator>

#include "platform/base/wstr.h"

namespace {

// Type tags from the VARIANT type codes, one per row: kText values are BSTR strings, kInt signed
// and kUInt unsigned integers.
constexpr DWORD kText = VT_BSTR;
constexpr DWORD kInt = VT_INT;
constexpr DWORD kUInt = VT_UINT;

// Patterns for rows read inside one list item. The %s is replaced by that item's key, so kFolder
// with key 3 gives setting/shared/folders/folder[@id="3"]. Each row that uses a pattern pairs it
// with a path relative to that element, such as @name.
constexpr const WCHAR* kFolder = u"setting/shared/folders/folder[@id=\"%s\"]";
constexpr const WCHAR* kDrive = u"setting/shared/drives/drive[@name=\"%s\"]";
constexpr const WCHAR* kStorage = u"setting/storages/storage[@type=\"%s\"]";
constexpr const WCHAR* kData = u"data_list/data[@id=\"%s\"]";
constexpr const WCHAR* kPhone = u"setting/phones/phone[@did=\"%s\"]";
constexpr const WCHAR* kFavorite = u"setting/favorites/favorite[@id=\"%s\"]";

// Version 1.0 rows; 1.1 and 1.2 add rows at the places marked below.
#define ACCOUNT_ROWS_HEAD                                                                             \
  {SETTING_ACCOUNT_EMAIL, nullptr, u"setting/account/email", 0, kText},                               \
  {SETTING_ACCOUNT_PASSWORD, nullptr, u"setting/account/password", 0, kText},                         \
  {SETTING_ACCOUNT_COMPUTER_MAC, nullptr, u"setting/account/computer_mac", 0, kText},                 \
  {SETTING_ACCOUNT_VNQ_BOX, nullptr, u"setting/account/vnq_box", 0, kText},                           \
  {SETTING_ACCOUNT_ACLIVE_FREQUENCE, nullptr, u"setting/account/aclive_frequence", 0, kUInt},         \
  {SETTING_ACCOUNT_USER_NAME, nullptr, u"setting/account/user_name", 0, kText}
// The one row that 1.1 and 1.2 put right after the head rows; 1.0 has no access-code row.
#define ACCOUNT_ROW_ACCESSCODE                                                                        \
  {SETTING_ACCOUNT_LOGIN_ACCESSCODE, nullptr, u"setting/account/login_accesscode", 0, kText}
// Nine rows every version has, following the access-code row in the tables that have one.
#define ACCOUNT_ROWS_MIDDLE                                                                           \
  {SETTING_ACCOUNT_COMPUTER_NAME, nullptr, u"setting/account/computer_name", 0, kText},               \
  {SETTING_ACCOUNT_VNQ_ID, nullptr, u"setting/account/vnq_id", 0, kText},                             \
  {SETTING_ACCOUNT_SAVE, nullptr, u"setting/account/@save", 0, kUInt},                                \
  {SETTING_ACCOUNT_SYNCHRONIZE_INTERVAL, nullptr, u"setting/account/synchronize_interval", 0, kUInt}, \
  {SETTING_ACCOUNT_LOG_CONTACT, nullptr, u"setting/account/log_contact", 0, kUInt},                   \
  {SETTING_ACCOUNT_LOG_SMS, nullptr, u"setting/account/log_sms", 0, kUInt},                           \
  {SETTING_ACCOUNT_LOG_CALL, nullptr, u"setting/account/log_call", 0, kUInt},                         \
  {SETTING_ACCOUNT_STATUS_COMPUTER, nullptr, u"setting/account/status_computer", 0, kUInt},           \
  {SETTING_ACCOUNT_LOGIN_AUTO, nullptr, u"setting/account/@login_auto", 0, kUInt}
// Placed by 1.1 and 1.2 right after the middle rows, so from 1.1 on the login-disable row follows
// the auto-login row.
#define ACCOUNT_ROW_DISABLE {SETTING_ACCOUNT_LOGIN_DISABLE, nullptr, u"setting/account/@login_diable", 0, kUInt}
// Three rows only 1.2 has, between the disable row and the tail.
#define ACCOUNT_ROWS_1_2                                                                              \
  {SETTING_ACCOUNT_LOGIN_DEFAULT, nullptr, u"setting/account/@login_default", 0, kUInt},              \
  {SETTING_ACCOUNT_LOGIN_STATUS, nullptr, u"setting/account/@login_status", 0, kUInt},                \
  {SETTING_ACCOUNT_CONTACT_VERSION, nullptr, u"setting/account/contact_version", 0, kUInt}
// Rows every table ends with, closed by an all-zero row. Each list row (a plain parent path, and a
// child path ending in the key attribute) comes before the rows that read one of its items through
// a %s pattern.
#define ACCOUNT_ROWS_TAIL                                                                             \
  {SETTING_SHARED_SHARE_ALL, nullptr, u"setting/shared/@share_all", 0, kUInt},                        \
  {SETTING_SHARED_FLAGS, nullptr, u"setting/shared/@flags", 0, kUInt},                                \
  {SETTING_SHARED_DOWNLOAD_PATH, nullptr, u"setting/shared/download/@path", 0, kText},                \
  {SETTING_SHARED_ALLOW_ACCESS, nullptr, u"setting/shared/@allow_access", 0, kUInt},                  \
  {SETTING_FOLDERS_MAX_ID, nullptr, u"setting/shared/folders/@max_id", 0, kInt},                      \
  {SETTING_FOLDERS, u"setting/shared/folders", u"folder/@id", 0, kText},                              \
  {SETTING_FOLDER_NAME, kFolder, u"@name", 0, kText},                                                 \
  {SETTING_FOLDER_PATH, kFolder, u"@path", 0, kText},                                                 \
  {SETTING_FOLDER_NAME_SEND, kFolder, u"@name_send", 0, kText},                                       \
  {SETTING_FOLDER_DISABLE, kFolder, u"@disable", 0, kUInt},                                           \
  {SETTING_DRIVES, u"setting/shared/drives", u"driver/@name", 0, kText},                              \
  {SETTING_DRIVE_NAME, kDrive, u"@name", 0, kText},                                                   \
  {SETTING_STORAGES, u"setting/storages", u"storage/@type", 0, kText},                                \
  {SETTING_STORAGE_TYPE, kStorage, u"@type", 0, kText},                                               \
  {SETTING_STORAGE_ID, kStorage, u"@id", 0, kText},                                                   \
  {SETTING_STORAGE_DIR, kStorage, u"dir", 0, kText},                                                  \
  {SETTING_DATA_LIST, u"data_list", u"data/@id", 0, kText},                                           \
  {SETTING_DATA_ID, kData, u"@id", 0, kText},                                                         \
  {SETTING_DATA_NAME, kData, u"@name", 0, kText},                                                     \
  {SETTING_DATA_FILE, kData, u"@file", 0, kText},                                                     \
  {SETTING_PHONES, u"setting/phones", u"phone/@did", 0, kText},                                       \
  {SETTING_PHONE_NUMBER, kPhone, u"phone_number", 0, kText},                                          \
  {SETTING_PHONE_OS, kPhone, u"os", 0, kText},                                                        \
  {SETTING_PHONE_DID, kPhone, u"did", 0, kText},                                                      \
  {SETTING_PHONE_MANUFACTURER, kPhone, u"manufacturer", 0, kText},                                    \
  {SETTING_PHONE_MODEL, kPhone, u"model", 0, kText},                                                  \
  {SETTING_FAVORITES, u"setting/favorites", u"favorite/@id", 0, kText},                               \
  {SETTING_FAVORITE_INDEX, kFavorite, u"@index", 0, kUInt},                                           \
  {SETTING_FAVORITE_ID_MAX, kFavorite, u"@id_max", 0, kUInt},                                         \
  {SETTING_FAVORITE_FOLDERS, nullptr, u"folder/@id", 0, kUInt},                                       \
  {SETTING_FAVORITE_FOLDER_NAME, u"folder[@id=\"%s\"]", u"@name", 0, kText},                          \
  {SETTING_SYNC_CONTACT_TIME, nullptr, u"setting/synchronize/contact_time", 0, kText},                \
  {SETTING_SYNC_SMS_TIME, nullptr, u"setting/synchronize/sms_time", 0, kText},                        \
  {SETTING_SYNC_CALL_LOG_TIME, nullptr, u"setting/synchronize/call_log_time", 0, kText},              \
  {0, nullptr, nullptr, 0, 0}

// Each table is its macros spliced in order, so each ends with the tail's all-zero row, and
// std::size counts that row too.
const SMART_STORE_KEY kAccount10[] = {ACCOUNT_ROWS_HEAD, ACCOUNT_ROWS_MIDDLE, ACCOUNT_ROWS_TAIL};
const SMART_STORE_KEY kAccount11[] = {ACCOUNT_ROWS_HEAD, ACCOUNT_ROW_ACCESSCODE, ACCOUNT_ROWS_MIDDLE,
                                      ACCOUNT_ROW_DISABLE, ACCOUNT_ROWS_TAIL};
const SMART_STORE_KEY kAccount12[] = {ACCOUNT_ROWS_HEAD,   ACCOUNT_ROW_ACCESSCODE, ACCOUNT_ROWS_MIDDLE,
                                      ACCOUNT_ROW_DISABLE, ACCOUNT_ROWS_1_2,       ACCOUNT_ROWS_TAIL};
// Pins the row counts: 6 head + 9 middle + 35 tail (terminator included) = 50, plus the
// access-code and disable rows for 52, plus the three 1.2 rows for 55. A row added to a shared
// macro changes every count it appears in and stops the build here until these numbers, and the
// counts the header states, follow.
static_assert(std::size(kAccount10) == 50 && std::size(kAccount11) == 52 && std::size(kAccount12) == 55);

// The manager document's rows, used for every version. Unlike the account tables it has no
// all-zero closing row, so its count is 4. Storages are keyed by @id here, where the account
// tables key them by @type.
const SMART_STORE_KEY kManager[] = {
    {SETTING_MANAGER_ID_MAX, nullptr, u"setting/storages/@id_max", 0, kUInt},
    {SETTING_MANAGER_STORAGES, u"setting/storages", u"storage/@id", 0, kText},
    {SETTING_MANAGER_STORAGE_DIR, u"setting/storages/storage[@id=\"%s\"]", u"dir", 0, kText},
    {SETTING_MANAGER_STORAGE_ID, u"setting/storages/storage[@id=\"%s\"]", u"@id", 0, kText},
};

// One version's entry: the text it matches, its table, and that table's row count. A null table
// with count 0 is an entry that gives no rows.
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

// Every listed version, the empty one included, maps to kManager, so only a version outside these
// four gives the manager no rows.
const VersionTable kManagerVersions[] = {
    {u"1.0", kManager, std::size(kManager)},
    {u"1.1", kManager, std::size(kManager)},
    {u"1.2", kManager, std::size(kManager)},
    {u"", kManager, std::size(kManager)},
};

// Walks the entries in order and returns the count of the first one whose version equals `version`
// under platform::WStrICmp, storing that entry's table through `rows` when `rows` is non-null.
// With no match it stores null and returns 0; "2.0", for one, gives 0 rows from either list. The
// public getters deal with a null version before calling.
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

// Null goes straight to the 1.0 table without a search. Otherwise, for example, "1.1" gives 52 and
// kAccount11, and "1.3" gives 0 with *rows set to null.
DWORD GetAccountSettingKeyTable(const WCHAR* version, const SMART_STORE_KEY** rows) {
  if (!version) {
    if (rows) *rows = kAccount10;
    return DWORD(std::size(kAccount10));
  }
  return Lookup(kAccountVersions, version, rows);
}

// Same shape as the account getter, but here null and every listed version all give kManager with
// 4 rows.
DWORD GetManagerSettingKeyTable(const WCHAR* version, const SMART_STORE_KEY** rows) {
  if (!version) {
    if (rows) *rows = kManager;
    return DWORD(std::size(kManager));
  }
  return Lookup(kManagerVersions, version, rows);
}

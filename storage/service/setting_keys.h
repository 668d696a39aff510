// Setting identifiers of the account setting document and of the manager setting
// document: their XML paths and value types, by document version.
#pragma once

#include "platform/base/types.h"

// One key-table row; the layout of a setting document's key table. dwType is a VARIANT
// type: 8 text, 22 signed integer, 23 unsigned integer, 0 for the closing all-zero row.
struct SETTING_KEY_ROW {
  DWORD dwId;
  const WCHAR* pszListPath;  // null: a plain setting
  const WCHAR* pszNodePath;
  DWORD dwLanguage;
  DWORD dwType;
};

// The version of a manager document is read through this row, which no table holds.
extern const SETTING_KEY_ROW g_VersionKeyRow;

// The key table of an account setting document opened with `version`: without a version
// the "1.0" table (50 rows), else the first of "1.0" (50), "1.1" (52) and "1.2" (55 rows)
// that equals it (A-Z case folded); any other version gives 0 rows and a null table.
DWORD GetAccountSettingKeyTable(const WCHAR* version, const SETTING_KEY_ROW** rows);

// The key table of the manager setting document: the same four rows without a version
// and for "1.0", "1.1", "1.2" and the empty version; 0 rows for any other version.
DWORD GetManagerSettingKeyTable(const WCHAR* version, const SETTING_KEY_ROW** rows);

// Account setting identifiers.
enum : DWORD {
  SETTING_ACCOUNT_EMAIL = 0x10001,
  SETTING_ACCOUNT_PASSWORD = 0x10002,
  SETTING_ACCOUNT_COMPUTER_MAC = 0x10003,
  SETTING_ACCOUNT_VNQ_BOX = 0x10004,
  SETTING_ACCOUNT_ACLIVE_FREQUENCE = 0x10005,
  SETTING_ACCOUNT_USER_NAME = 0x10006,
  SETTING_ACCOUNT_COMPUTER_NAME = 0x10007,
  SETTING_ACCOUNT_VNQ_ID = 0x10008,
  SETTING_ACCOUNT_SAVE = 0x10009,
  SETTING_ACCOUNT_SYNCHRONIZE_INTERVAL = 0x1000a,
  SETTING_ACCOUNT_LOG_CONTACT = 0x1000b,
  SETTING_ACCOUNT_LOG_SMS = 0x1000c,
  SETTING_ACCOUNT_LOG_CALL = 0x1000d,
  SETTING_ACCOUNT_STATUS_COMPUTER = 0x1000e,
  SETTING_ACCOUNT_LOGIN_AUTO = 0x1000f,
  SETTING_ACCOUNT_LOGIN_DISABLE = 0x10011,
  SETTING_ACCOUNT_LOGIN_ACCESSCODE = 0x10012,
  SETTING_ACCOUNT_CONTACT_VERSION = 0x10013,
  SETTING_ACCOUNT_LOGIN_DEFAULT = 0x10015,
  SETTING_ACCOUNT_LOGIN_STATUS = 0x10016,
  SETTING_SHARED_SHARE_ALL = 0x20001,
  SETTING_SHARED_FLAGS = 0x20002,
  SETTING_SHARED_DOWNLOAD_PATH = 0x20003,
  SETTING_SHARED_ALLOW_ACCESS = 0x20004,
  SETTING_FOLDERS_MAX_ID = 0x20011,
  SETTING_FOLDERS = 0x20012,
  SETTING_FOLDER_NAME = 0x20013,
  SETTING_FOLDER_PATH = 0x20014,
  SETTING_FOLDER_NAME_SEND = 0x20015,
  SETTING_FOLDER_DISABLE = 0x20016,
  SETTING_DRIVES = 0x20021,
  SETTING_DRIVE_NAME = 0x20022,
  SETTING_STORAGES = 0x30001,
  SETTING_STORAGE_TYPE = 0x30002,
  SETTING_STORAGE_DIR = 0x30003,
  SETTING_STORAGE_ID = 0x30004,
  SETTING_DATA_LIST = 0x20030010,
  SETTING_DATA_ID = 0x20030011,
  SETTING_DATA_NAME = 0x20030012,
  SETTING_DATA_FILE = 0x20030013,
  SETTING_PHONES = 0x40000,
  SETTING_PHONE_NUMBER = 0x40001,
  SETTING_PHONE_OS = 0x40002,
  SETTING_PHONE_DID = 0x40003,
  SETTING_PHONE_MANUFACTURER = 0x40004,
  SETTING_PHONE_MODEL = 0x40005,
  SETTING_FAVORITES = 0x60000,
  SETTING_FAVORITE_INDEX = 0x60001,
  SETTING_FAVORITE_ID_MAX = 0x60002,
  SETTING_FAVORITE_FOLDERS = 0x60003,
  SETTING_FAVORITE_FOLDER_NAME = 0x60004,
  SETTING_SYNC_CONTACT_TIME = 0x70001,
  SETTING_SYNC_SMS_TIME = 0x70002,
  SETTING_SYNC_CALL_LOG_TIME = 0x70003,
};

// Manager setting identifiers.
enum : DWORD {
  SETTING_MANAGER_STORAGES = 0x10000,
  SETTING_MANAGER_ID_MAX = 0x10001,
  SETTING_MANAGER_STORAGE_DIR = 0x10010,
  SETTING_MANAGER_STORAGE_ID = 0x10011,
};

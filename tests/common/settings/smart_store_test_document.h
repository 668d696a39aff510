// A setting document class with a key table that covers every row shape, for the tests.
#pragma once

#include <iterator>
#include <string>

#include "common/settings/xml_stream_smart_store.h"
#include "platform/base/wstr.h"

namespace smart_store_test {

enum : DWORD {
  ID_EMAIL = 0x10001,        // text element
  ID_PORT = 0x10005,         // unsigned element
  ID_OFFSET = 0x10006,       // signed element
  ID_RATIO = 0x10007,        // double element
  ID_SCALE = 0x10008,        // float element
  ID_COUNT = 0x10009,        // signed attribute
  ID_OTHER_TYPE = 0x1000A,   // a type that is not converted
  ID_DOWNLOAD = 0x20003,     // text attribute
  ID_TITLE = 0x20004,        // text per language
  ID_SMS_TIME = 0x70002,     // date-and-time text
  ID_FOLDERS = 0x20012,      // container, key attribute
  ID_FOLDER_NAME = 0x20013,  // member attribute
  ID_FOLDER_SIZE = 0x20014,  // member element
  ID_FOLDER_LABEL = 0x20015, // member element per language
  ID_FOLDER_ID = 0x20016,    // member attribute that is the item's key
  ID_PHONES = 0x40000,       // container, key element
  ID_PHONE_NUMBER = 0x40001, // member element
  ID_FAVORITES = 0x60000,
  ID_FAVORITE_NAME = 0x60001,
  ID_FAVORITE_FOLDERS = 0x60003,  // container relative to a favourite
  ID_FAVORITE_FOLDER_NAME = 0x60004,
  ID_TAGS = 0x70010,         // container whose items are their own key
  ID_UNKNOWN = 0x99999,
};

inline constexpr SMART_STORE_KEY kKeys[] = {
    {ID_EMAIL, nullptr, u"setting/account/email", 0, VT_BSTR},
    {ID_PORT, nullptr, u"setting/account/port", 0, VT_UINT},
    {ID_OFFSET, nullptr, u"setting/account/offset", 0, VT_INT},
    {ID_RATIO, nullptr, u"setting/account/ratio", 0, VT_R8},
    {ID_SCALE, nullptr, u"setting/account/scale", 0, VT_R4},
    {ID_COUNT, nullptr, u"setting/account/@count", 0, VT_INT},
    {ID_OTHER_TYPE, nullptr, u"setting/account/other", 0, 11},
    {ID_DOWNLOAD, nullptr, u"setting/shared/download/@path", 0, VT_BSTR},
    {ID_TITLE, nullptr, u"setting/title", 1, VT_BSTR},
    {ID_SMS_TIME, nullptr, u"setting/synchronize/sms_time", 0, VT_BSTR},
    {ID_FOLDERS, u"setting/shared/folders", u"folder/@id", 0, VT_BSTR},
    {ID_FOLDER_NAME, u"setting/shared/folders/folder[@id=\"%s\"]", u"@name", 0, VT_BSTR},
    {ID_FOLDER_SIZE, u"setting/shared/folders/folder[@id=\"%s\"]", u"size", 0, VT_BSTR},
    {ID_FOLDER_LABEL, u"setting/shared/folders/folder[@id=\"%s\"]", u"label", 1, VT_BSTR},
    {ID_FOLDER_ID, u"setting/shared/folders/folder[@id=\"%s\"]", u"@id", 0, VT_BSTR},
    {ID_PHONES, u"setting/phones", u"phone/did", 0, VT_BSTR},
    {ID_PHONE_NUMBER, u"setting/phones/phone[did=\"%s\"]", u"phone_number", 0, VT_BSTR},
    {ID_FAVORITES, u"setting/favorites", u"favorite/@id", 0, VT_BSTR},
    {ID_FAVORITE_NAME, u"setting/favorites/favorite[@id=\"%s\"]", u"@name", 0, VT_BSTR},
    {ID_FAVORITE_FOLDERS, u"folders", u"folder/@id", 0, VT_BSTR},
    {ID_FAVORITE_FOLDER_NAME, u"folders/folder[@id=\"%s\"]", u"@name", 0, VT_BSTR},
    {ID_TAGS, u"setting/tags", u"tag", 0, VT_BSTR},
};

class CTestSetting : public CXMLStreamSmartStore {
 public:
  DWORD GetKeyTable(const SMART_STORE_KEY** rows) override {
    *rows = kKeys;
    return static_cast<DWORD>(std::size(kKeys));
  }
  DWORD Modified() const { return m_bModified; }
  void ClearModified() { m_bModified = 0; }
  void SetFilePath(std::u16string path) { m_filePath = std::move(path); }
};

// Takes a text handed out by the string out-convention.
class OutString {
 public:
  OutString() = default;
  ~OutString() { delete[] m_buffer; }
  OutString(const OutString&) = delete;
  OutString& operator=(const OutString&) = delete;

  LPWSTR* Buffer() { return &m_buffer; }
  DWORD* Capacity() { return &m_capacity; }
  std::u16string Text() const { return m_buffer ? std::u16string(m_buffer) : std::u16string(); }

 private:
  LPWSTR m_buffer = nullptr;
  DWORD m_capacity = 0;
};

}  // namespace smart_store_test

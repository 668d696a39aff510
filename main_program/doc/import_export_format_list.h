// CImportExportFormatList: the list of CSV formats delivered beside the program, one entry
// per format:
//
//   <formats>
//     <format id="3" name="联系人 (逗号分隔)" description="联系人 CSV 文件" kind="contact"
//             file="ContactCsvFormat.xml" format="csv" extents="csv;txt"/>
//   </formats>
//
// @id is the format id (decimal) that also picks the header inside the format file; @kind
// is "sms", "calllog" or "contact"; @file names the format file in the program folder;
// @extents are file extensions without dots, separated by ";".
#pragma once

#include <string>

#include "common/settings/xml_smart_store.h"

enum : DWORD {
  FORMAT_LIST = 0x20000,
  FORMAT_ID = 0x20001,
  FORMAT_NAME = 0x20002,
  FORMAT_KIND = 0x20003,
  FORMAT_FILE = 0x20004,
  FORMAT_DESCRIPTION = 0x20005,
  FORMAT_FORMAT = 0x20006,
  FORMAT_EXTENTS = 0x20007,
};

// Data kinds of the import and export wizards.
enum : DWORD { FORMAT_KIND_SMS = 1, FORMAT_KIND_CALL_LOG = 2, FORMAT_KIND_CONTACT = 3 };

enum : UINT {
  IDS_FORMAT_LIST_FILE = 538,
  IDS_ALL_FILES_FILTER = 575,
  IDS_FORMAT_FILTER = 576,
};

class CImportExportFormatList : public CXMLSmartStore {
 public:
  CImportExportFormatList() = default;
  ~CImportExportFormatList() override = default;
  DWORD GetKeyTable(const SMART_STORE_KEY** rows) override;

  // A text attribute of one format; false when it cannot be read.
  bool GetFormatText(DWORD id, const std::u16string& key, std::u16string* text);
  // The format file of a format: its @file reduced to a base name, joined to `folder`.
  // False without @file, or for a name that reduces to nothing, "." or "..".
  bool GetFormatFilePath(const std::u16string& key, const std::u16string& folder, std::u16string* path);
};

// The @kind text of a wizard kind; null for another number.
const WCHAR* FormatKindText(DWORD kind);

// The file dialog's filter of a format: "<description>(*.a;*.b)|*.a;*.b|" followed by the
// all-files entry, and the first extension as the default one. Empty pieces of `extents`
// are skipped. False, with nothing written, for null texts.
bool BuildFileFilter(const WCHAR* extents, const WCHAR* description, std::u16string* filter,
                     std::u16string* defaultExtension);

// A format id text as a number: its decimal digits with an optional leading '-', read
// without checks; -1 for null.
LONG FormatIdNumber(const WCHAR* id);

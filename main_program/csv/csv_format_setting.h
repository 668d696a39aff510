// CCSVFormatSetting: the format file of a CSV export or import, and the header choice both
// engines share.
//
//   <setting>
//     <fields>                       every database field a format knows
//       <field id="family" index="4104" aliases="Last Name;Surname"/>
//     </fields>
//     <headers>                      one per format id; the format id picks one
//       <header id="3" name="..." separator=",">
//         <field id="family" name="姓"/>   the columns, in file order
//       </header>
//     </headers>
//   </setting>
//
// @index is the record database's field id in decimal; @aliases are further header
// names an import accepts, separated by ";".
#pragma once

#include <string>
#include <vector>

#include "common/settings/xml_smart_store.h"

enum : DWORD {
  CSV_FIELDS = 0x10000,
  CSV_FIELD_ALIASES = 0x10001,
  CSV_FIELD_INDEX = 0x10002,
  CSV_HEADERS = 0x10010,
  CSV_HEADER = 0x10011,
  CSV_HEADER_NAME = 0x10012,
  CSV_HEADER_SEPARATOR = 0x10013,
  CSV_HEADER_COLUMNS = 0x10015,
  CSV_HEADER_COLUMN_NAME = 0x10016,
};

// One column of an engine: its database field (0: none) and its header text.
struct CSVColumn {
  INT nField = 0;
  std::u16string strName;
};

class CCSVFormatSetting : public CXMLSmartStore {
 public:
  CCSVFormatSetting() = default;
  ~CCSVFormatSetting() override = default;
  DWORD GetKeyTable(const SMART_STORE_KEY** rows) override;

  // Drops *format, then loads the format file at `path` into a new one, kept on success.
  // E_OUTOFMEMORY, or the load's result (E_FAIL for a missing or malformed file).
  static HRESULT Load(const WCHAR* path, platform::ComPtr<CCSVFormatSetting>* format);

  // The key of the header whose id equals the format id's decimal text (A-Z case folded),
  // else the first header. E_FAIL when the file has no header.
  HRESULT SelectHeader(LONG formatId, std::u16string* key);
  // The header's @separator; the read's failure when it has none.
  HRESULT GetSeparator(const std::u16string& key, std::u16string* separator);
  // The header's columns in file order, each with the @index of its field key (compared
  // without regard to case), or 0 when no field has that key. E_FAIL, with *columns
  // untouched, when a field lacks @index.
  HRESULT BuildHeaderColumns(const std::u16string& key, std::vector<CSVColumn>* columns);
};

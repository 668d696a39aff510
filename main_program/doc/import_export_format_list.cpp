/*
 * Describes the format list to the XML store and reads one format's attributes through it. Free
 * helpers serve the wizards: a kind's text, the file dialog filter and a format id's number.
 */
#include "main_program/doc/import_export_format_list.h"

#include <iterator>

#include "common/settings/out_text.h"
#include "main_program/doc/text_helpers.h"
#include "platform/base/format.h"
#include "platform/base/wstr.h"
#include "platform/res/string_table.h"

namespace {

const char kStrings[] = "orbeam";

// FORMAT_LIST reads every format's @id. Each other row picks the format whose @id matches the key
// given to GetStringAt and reads one of its attributes.
constexpr SMART_STORE_KEY kListKeys[] = {
    {FORMAT_LIST, u"formats", u"format/@id", 0, VT_BSTR},
    {FORMAT_ID, u"formats/format[@id=\"%s\"]", u"@id", 0, VT_BSTR},
    {FORMAT_NAME, u"formats/format[@id=\"%s\"]", u"@name", 0, VT_BSTR},
    {FORMAT_DESCRIPTION, u"formats/format[@id=\"%s\"]", u"@description", 0, VT_BSTR},
    {FORMAT_KIND, u"formats/format[@id=\"%s\"]", u"@kind", 0, VT_BSTR},
    {FORMAT_FILE, u"formats/format[@id=\"%s\"]", u"@file", 0, VT_BSTR},
    {FORMAT_FORMAT, u"formats/format[@id=\"%s\"]", u"@format", 0, VT_BSTR},
    {FORMAT_EXTENTS, u"formats/format[@id=\"%s\"]", u"@extents", 0, VT_BSTR},
};

constexpr struct {
  DWORD kind;
  const WCHAR* text;
} kKinds[] = {{FORMAT_KIND_SMS, u"sms"}, {FORMAT_KIND_CALL_LOG, u"calllog"}, {FORMAT_KIND_CONTACT, u"contact"}};

}  // namespace

DWORD CImportExportFormatList::GetKeyTable(const SMART_STORE_KEY** rows) {
  if (rows) *rows = kListKeys;
  return DWORD(std::size(kListKeys));
}

bool CImportExportFormatList::GetFormatText(DWORD id, const std::u16string& key, std::u16string* text) {
  OutText out;
  // On failure `text` is left untouched.
  if (FAILED(GetStringAt(id, nullptr, key.c_str(), &out.pszText, &out.cchText))) return false;
  *text = out.Str();
  return true;
}

bool CImportExportFormatList::GetFormatFilePath(const std::u16string& key, const std::u16string& folder,
                                                std::u16string* path) {
  std::u16string file;
  if (!GetFormatText(FORMAT_FILE, key, &file)) return false;
  // The list names a file of the program folder, never a path.
  const size_t slash = file.find_last_of(u"/\\");
  if (slash != std::u16string::npos) file.erase(0, slash + 1);
  if (file.empty() || file == u"." || file == u"..") return false;
  *path = folder;
  // An empty folder yields the bare file name; otherwise a '/' goes between folder and file unless
  // the folder already ends in one.
  if (!path->empty() && path->back() != u'/') path->push_back(u'/');
  path->append(file);
  return true;
}

const WCHAR* FormatKindText(DWORD kind) {
  for (const auto& k : kKinds) {
    if (k.kind == kind) return k.text;
  }
  return nullptr;
}

bool BuildFileFilter(const WCHAR* extents, const WCHAR* description, std::u16string* filter,
                     std::u16string* defaultExtension) {
  if (!extents || !description) return false;
  const std::u16string_view list(extents);
  std::u16string patterns, first;
  size_t from = 0;
  // The loop runs one step past the last ';' so the final piece is read. Example: "csv;;txt" gives
  // the pieces csv, empty and txt, the patterns "*.csv;*.txt" and the default "csv".
  while (from <= list.size()) {
    size_t end = list.find(u';', from);
    if (end == std::u16string_view::npos) end = list.size();
    const std::u16string_view extension = list.substr(from, end - from);
    if (!extension.empty()) {
      if (first.empty()) first = extension;
      if (!patterns.empty()) patterns += u";";
      patterns += platform::Format(u"*.%s", std::u16string(extension));
    }
    from = end + 1;
  }
  // The format's entry is built from the IDS_FORMAT_FILTER template with the description and
  // patterns, then placed into the IDS_ALL_FILES_FILTER template.
  const std::u16string entry =
      platform::FormatMessage(platform::LoadResourceString(kStrings, IDS_FORMAT_FILTER), description, patterns);
  *filter = platform::Format(platform::LoadResourceString(kStrings, IDS_ALL_FILES_FILTER), entry);
  // The default extension stays empty when every piece was empty.
  if (defaultExtension) *defaultExtension = first;
  return true;
}

LONG FormatIdNumber(const WCHAR* id) {
  if (!id) return -1;
  return TextToInt(id, DWORD(platform::WStrLen(id)));
}

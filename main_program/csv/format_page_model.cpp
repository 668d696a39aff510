/*
 * Builds the format page's rows from a format list, keeping each row's name in m_rows and its
 * format key at the same index in m_keys, and tracks one selection as row, id text and
 * description. Fill resets everything and must run before Click, which needs the list Fill stored.
 * Both of them write the chosen key back to the profile through Remember.
 */
#include "main_program/csv/format_page_model.h"

#include "main_program/csv/csv_text.h"

namespace {

constexpr char16_t kSection[] = u"CChoiceFormatDialog";
constexpr char16_t kLastSelected[] = u"LastSelected";

}  // namespace

void CFormatPageModel::Remember(const std::u16string& key) { m_profile.WriteString(kSection, kLastSelected, key); }

void CFormatPageModel::Fill(CImportExportFormatList* list) {
  m_pList = platform::ComPtr<CImportExportFormatList>(list);
  m_rows.clear();
  m_keys.clear();
  m_lSelectedRow = -1;
  m_strSelectedId.clear();
  m_bHasSelection = false;
  m_strDescription.clear();
  m_bComplete = false;
  // Every field was reset above, so a null list leaves an empty page with Complete still false.
  if (!list) return;
  const WCHAR* kindText = FormatKindText(m_dwKind);
  const std::u16string remembered = m_profile.GetString(kSection, kLastSelected, u"");
  for (const std::u16string& key : csv::ItemKeys(list, FORMAT_LIST, nullptr)) {
    std::u16string kind, name;
    if (!list->GetFormatText(FORMAT_KIND, key, &kind)) return;
    // A null kind text matches no format, so an unknown m_dwKind yields no rows and no selection,
    // though the page still ends complete.
    if (!kindText || kind != kindText) continue;
    if (!list->GetFormatText(FORMAT_NAME, key, &name)) return;
    m_rows.push_back(name);
    m_keys.push_back(key);
    if (key == remembered) {
      m_lSelectedRow = LONG(m_rows.size() - 1);
      m_strSelectedId = key;
      m_bHasSelection = true;
      list->GetFormatText(FORMAT_DESCRIPTION, key, &m_strDescription);
    }
  }
  if (!m_bHasSelection && !m_rows.empty()) {
    m_lSelectedRow = 0;
    m_strSelectedId = m_keys[0];
    m_bHasSelection = true;
    Remember(m_keys[0]);
    // The row chosen for the user is explained as one the user chose.
    list->GetFormatText(FORMAT_DESCRIPTION, m_keys[0], &m_strDescription);
  }
  m_bComplete = true;
}

void CFormatPageModel::Click(LONG row) {
  if (row < 0 || size_t(row) >= m_rows.size() || !m_pList) return;
  for (size_t i = 0; i < m_rows.size(); ++i) {
    if (m_rows[i] != m_rows[size_t(row)]) continue;
    m_lSelectedRow = LONG(i);
    Remember(m_keys[i]);
    m_strSelectedId = m_keys[i];
    m_bHasSelection = true;
    m_strDescription.clear();
    m_pList->GetFormatText(FORMAT_DESCRIPTION, m_keys[i], &m_strDescription);
    return;
  }
}

LONG CFormatPageModel::SelectedFormatNumber() const {
  return m_bHasSelection ? FormatIdNumber(m_strSelectedId.c_str()) : -1;
}

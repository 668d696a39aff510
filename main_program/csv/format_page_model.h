// CFormatPageModel: the state of the wizards' format page, without widgets. The page
// lists the formats of one data kind; the choice is remembered in the profile value
// "CChoiceFormatDialog"/"LastSelected", which the next wizard of any kind reads.
#pragma once

#include <string>
#include <vector>

#include "main_program/doc/import_export_format_list.h"
#include "platform/desktop/profile.h"

class CFormatPageModel {
 public:
  explicit CFormatPageModel(platform::desktop::IProfile& profile) : m_profile(profile) {}

  void SetKind(DWORD kind) { m_dwKind = kind; }
  DWORD Kind() const { return m_dwKind; }

  // The page's start: lists the formats of the kind in list order and selects the
  // remembered one, else the first (which then becomes the remembered one). A format
  // without @kind or @name ends the list there, and then nothing more is chosen. A null
  // list leaves the page empty.
  void Fill(CImportExportFormatList* list);
  // A click on a row (-1: beside the rows, which keeps the choice). The row's name picks
  // the first row of the page with that name, and its format.
  void Click(LONG row);

  const std::vector<std::u16string>& Rows() const { return m_rows; }
  LONG SelectedRow() const { return m_lSelectedRow; }
  // The selected format's id text; empty when none.
  const std::u16string& SelectedFormatId() const { return m_strSelectedId; }
  // The selected format id as a number, -1 when none.
  LONG SelectedFormatNumber() const;
  const std::u16string& Description() const { return m_strDescription; }
  // False when the list stopped at a format without @kind or @name: the page then leaves
  // its controls as they were.
  bool Complete() const { return m_bComplete; }

 private:
  void Remember(const std::u16string& key);

  platform::desktop::IProfile& m_profile;
  platform::ComPtr<CImportExportFormatList> m_pList;
  DWORD m_dwKind = 0;
  std::vector<std::u16string> m_rows;
  std::vector<std::u16string> m_keys;  // the format key of each row
  LONG m_lSelectedRow = -1;
  std::u16string m_strSelectedId;
  bool m_bHasSelection = false;
  std::u16string m_strDescription;
  bool m_bComplete = false;
};

// CDataViewCommands: the record commands of a data view on its current list tab: the
// recycle bin, favourites, making a contact, and the CSV import and export entry points.
// CDataView owns one and forwards its command members to it.
//
// Lock rule: called on the GUI thread without the views' lock. The selected rows are
// mapped to records under the views' lock, taken here and released before anything
// else; the database work runs under the storage lock through its guard (never across a
// dialog). After any change, a failed or partial one included, every tab is reloaded.
#pragma once

#include <functional>
#include <string>
#include <vector>

#include "main_program/csv/csv_import.h"
#include "main_program/views/data_view_document.h"

class CDataView;

class CDataViewCommands {
 public:
  explicit CDataViewCommands(CDataView& view) : m_view(view) {}
  CDataViewCommands(const CDataViewCommands&) = delete;
  CDataViewCommands& operator=(const CDataViewCommands&) = delete;

  // 1 when the change was written, else 0.
  int DeleteSelectedItems(UINT questionId, RECORD_FIELD flagsField, BOOL permanent);
  int UndeleteSelectedItems(RECORD_FIELD flagsField);
  int UndeleteAllItems(RECORD_FIELD flagsField);
  int DeletePermanentAll(RECORD_FIELD flagsField);
  // 1 when nothing is selected; E_FAIL when cancelled or the folder is unknown; else the
  // last database result.
  HRESULT AddFavorite(const WCHAR* kind, UINT rootNameId, RECORD_FIELD folderField);
  HRESULT RemoveFavorite(RECORD_FIELD folderField);
  // Mode 1 a new contact, 4 edit the selected contact.
  HRESULT AddContact(DWORD dataType, RECORD_FIELD numberField, DWORD mode);
  // The import shows the count and the lines and columns it left out; the export says where
  // it wrote, and returns 1 when cancelled.
  HRESULT OnImport(void* context, UINT titleId, DWORD kind, UINT dataNameId, CSVImportRecordCallback callback);
  HRESULT OnExport(UINT titleId, DWORD kind);

 private:
  // The records of rows of the current tab, under the views' lock; rows it no longer shows are dropped.
  std::vector<DWORD> RecordsOfRows(const std::vector<DWORD>& rows);
  // Restores the binned records of the current tab's rows and reloads; traceName names
  // the command in the exception trace.
  void UndeleteRows(const std::vector<DWORD>& rows, RECORD_FIELD flagsField, const char16_t* traceName);
  // Sets the folder field of `records` outside the bin to the folder that `findFolder` finds
  // under the storage lock (none: E_FAIL), or, without a finder, removes the field from
  // every one; reloads after any change. traceName names the command in the exception trace.
  HRESULT WriteFavoriteField(const std::vector<DWORD>& records, RECORD_FIELD folderField,
                             const std::function<LONG()>& findFolder, const char16_t* traceName);
  // The format file of a chosen format; false when the list or the file is unknown.
  bool FormatFilePath(LONG formatId, std::u16string* path);
  // Writes the view's records to `path` in the format and encoding given, under storage lock 1.
  HRESULT ExportTo(const std::u16string& path, LONG formatId, DWORD encoding);

  CDataView& m_view;
};

// The document as the frame and the navigation trees see it; null-safe over a missing
// document (GetVantyxDoc may answer null).
#pragma once

#include "main_program/doc/vantyx_doc.h"
#include "main_program/frame/frame_ports.h"
#include "main_program/frame/view_bar.h"

// Forwards the frame's find, time-filter, storage-lock and favourite-folder requests to one
// CVantyxDoc. The two list calls convert the document's arrays in the source file; every other
// call passes straight through and returns the document's answer.
class CFrameDocument final : public IFrameDocument, public IFavoritesSource {
 public:
  // Only a reference is held, so the document must outlive this object.
  explicit CFrameDocument(CVantyxDoc& document) : m_document(document) {}

  HRESULT SetFindText(const WCHAR* text) override { return m_document.SetFindText(text); }
  bool GetFindText(std::u16string* text) override;
  bool GetTimeFilter(SYSTEMTIME* start, SYSTEMTIME* end) override { return m_document.GetTimeFilter(start, end); }

  HRESULT LockStorage(StorageLockMode mode) override { return m_document.LockStorage(mode); }
  HRESULT UnlockStorage(StorageLockMode mode) override { return m_document.UnlockStorage(mode); }
  // Appends to names instead of replacing its contents.
  HRESULT GetFavoriteFolders(const WCHAR* kind, std::vector<std::u16string>* names) override;
  LONG FindFavoriteFolder(const WCHAR* kind, const WCHAR* name) override {
    return m_document.FindFavoriteFolder(kind, name);
  }
  // Replaces the contents of infos with the document's records.
  HRESULT GetFavoriteFolderInfos(const WCHAR* kind, std::vector<_tagFAVORITE_FOLDER_DATA_INFO>* infos) override;
  HRESULT DeleteFavoriteFolder(const WCHAR* kind, const WCHAR* name) override {
    return m_document.DeleteFavoriteFolder(kind, name);
  }
  BOOL IsFilterActive() override { return m_document.IsFilterActive(); }

 private:
  CVantyxDoc& m_document;
};

/*
 * Turns the document's raw out-parameter arrays into vectors for the frame. Each array the
 * document returns is owned here and freed after its contents are copied.
 */
#include "main_program/frame/frame_document.h"

#include <memory>

bool CFrameDocument::GetFindText(std::u16string* text) {
  // When no search is active, *text is left unchanged.
  if (!m_document.IsFindActive()) return false;
  *text = m_document.GetFindText();
  return true;
}

HRESULT CFrameDocument::GetFavoriteFolders(const WCHAR* kind, std::vector<std::u16string>* names) {
  WCHAR** list = nullptr;
  DWORD count = 0;
  const HRESULT hr = m_document.GetFavoriteFolders(kind, &list, &count);
  if (FAILED(hr)) return hr;
  // The document hands out an array of new[] texts.
  std::unique_ptr<WCHAR*[]> owned(list);
  for (DWORD i = 0; i < count; ++i) {
    std::unique_ptr<WCHAR[]> name(owned[i]);
    // A null entry is skipped, so names may gain fewer than count texts. New texts are appended to
    // whatever the vector already held.
    if (name) names->emplace_back(name.get());
  }
  return hr;
}

HRESULT CFrameDocument::GetFavoriteFolderInfos(const WCHAR* kind, std::vector<_tagFAVORITE_FOLDER_DATA_INFO>* infos) {
  _tagFAVORITE_FOLDER_DATA_INFO* list = nullptr;
  DWORD count = 0;
  const HRESULT hr = m_document.GetFavoriteFolderInfos(kind, &list, &count);
  if (FAILED(hr)) return hr;
  std::unique_ptr<_tagFAVORITE_FOLDER_DATA_INFO[]> owned(list);
  // assign replaces the earlier contents of infos, while GetFavoriteFolders appends. A count of
  // zero leaves infos empty.
  infos->assign(owned.get(), owned.get() + count);
  return hr;
}

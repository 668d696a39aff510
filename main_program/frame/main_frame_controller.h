// MainFrameController: the main frame's switchboard, without widgets. It keeps the
// navigation tab, the ribbon category, the shown data view and the caption bar in step,
// turns the ribbon's find box, combos and checks into messages for the active view and
// calls on the document, and keeps the find history and the look in the profile.
//
// Every ribbon operation works on the elements of the category that belongs to the active
// view, whichever category the user has open. Before CreateViews there is no active view
// and those operations only update the caption bar.
#pragma once

#include <string>

#include "main_program/frame/frame_ports.h"
#include "main_program/frame/frame_tables.h"
#include <functional>
#include <map>
#include <vector>
#include "platform/desktop/profile.h"

inline constexpr WCHAR kFindSection[] = u"Find";
inline constexpr WCHAR kLookSection[] = u"";
inline constexpr WCHAR kApplicationLook[] = u"ApplicationLook";
inline constexpr int kFindHistorySize = 10;

struct FrameCommandState {
  bool enabled = false;
  int check = 0;
  bool radio = false;
};

class MainFrameController {
 public:
  // The ports and the profile outlive the controller. Reads the look from the profile.
  MainFrameController(IFrameRibbon& ribbon, IFrameViews& views, IFramePanes& panes, platform::desktop::IProfile& profile);
  MainFrameController(const MainFrameController&) = delete;
  MainFrameController& operator=(const MainFrameController&) = delete;

  // The document, or null while there is none (every operation accepts null).
  void SetDocument(IFrameDocument* document) { m_pDocument = document; }

  // The frame's commands. The shell routes a command to the active view first (its
  // ViewCommands) and to the frame only when the view does not handle it.
  std::vector<UINT> CommandIds() const;
  bool HandlesCommand(UINT id) const { return m_handlers.count(id) != 0; }
  // Enabled when the frame handles the command, unless its update rule says otherwise.
  FrameCommandState QueryCommand(UINT id);
  // Runs the command when the frame handles it and it is enabled.
  bool Execute(UINT id);

  UINT Look() const { return m_uLook; }
  void OnApplicationLook(UINT id);

  void CreateViews();
  DWORD ActiveType() const { return m_dwActive; }
  void SwitchView(DWORD type);

  // The navigation bar's active tab changed to the pane of `type`.
  void OnChangeActiveTab(DWORD type);
  // The user opened another ribbon category.
  void OnChangeRibbonCategory();

  // Frame messages (wm::SelectTab, wm::Sorted, wm::DetailListPane, the detail list's
  // clearing, wm::DetailPane); false for others.
  bool OnMessage(UINT msg, WPARAM wParam, LPARAM lParam);
  bool OnMessage(const wm::PackedMessage& message) { return OnMessage(message.msg, message.wParam, message.lParam); }

  // wm::Refresh of every sub-view to the trees and the device pane; `how` is one of the
  // REFRESH_* values.
  void PostRefresh(LPARAM how);
  void RefreshPaneOfType(DWORD type, LONG subView);
  void UpdateCaptionBar(DWORD type);
  // The caption text of a pane type (without the bitmap).
  std::u16string CaptionText(DWORD type);

  void OnFind();
  void OnFindClear();
  void OnFindFields();
  void OnSubViewCombo();
  void OnSortCombo();
  void OnSelectSubView(const wm::SelectTab& select);
  void OnViewSorted(LONG field);
  // The sort combos are enabled while the active view shows a list tab.
  bool IsSortComboEnabled();

  void ShowDatePicker(bool start);
  // Writes the dates into the time edits of the active SMS or call-log category; null
  // leaves an edit unchanged.
  void ShowTimeFilter(const SYSTEMTIME* start, const SYSTEMTIME* end);
  void ClearTimeFilterTexts();

 private:
  void RegisterCommands();
  void FillViewCombos(DWORD type);
  void FillFindHistory(DWORD type);
  std::u16string ActiveCategory() const { return CategoryName(m_dwActive); }
  void HideDetailPanes(DWORD type);
  void TogglePane(UINT pane);

  IFrameRibbon& m_ribbon;
  IFrameViews& m_views;
  IFramePanes& m_panes;
  platform::desktop::IProfile& m_profile;
  IFrameDocument* m_pDocument = nullptr;
  std::map<UINT, std::function<void(UINT)>> m_handlers;
  std::map<UINT, std::function<void(UINT, FrameCommandState&)>> m_updates;
  static constexpr DWORD kTypeSlots = PANE_TYPE_CONTACT + 1;
  DWORD m_dwActive = PANE_TYPE_NONE;
  bool m_created[kTypeSlots] = {};
  UINT m_uLook = ID_VIEW_APPLOOK_OFF_2007_BLUE;
};

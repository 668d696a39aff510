// What the main frame's controller asks of the widgets around it. The shell implements
// these over the kit's ribbon, navigation bar, panes and the data views; tests use fakes.
#pragma once

#include <string>

#include "main_program/views/view_messages.h"
#include "platform/base/types.h"
#include "platform/sync/clock.h"

// A rectangle in global (screen) coordinates.
struct FrameRect {
  int left = 0;
  int top = 0;
  int right = 0;
  int bottom = 0;
};

// The ribbon: elements are found by (category name, element id); one id may stand in
// several categories. A missing element answers false, -1 or an empty text.
class IFrameRibbon {
 public:
  virtual ~IFrameRibbon() = default;
  virtual std::u16string ActiveCategory() = 0;
  virtual void ActivateCategory(const std::u16string& name) = 0;
  virtual bool HasElement(const std::u16string& category, UINT id) = 0;
  // The edit text of an edit box or a combo.
  virtual bool GetText(const std::u16string& category, UINT id, std::u16string* text) = 0;
  virtual bool SetText(const std::u16string& category, UINT id, const std::u16string& text) = 0;
  virtual int ItemCount(const std::u16string& category, UINT id) = 0;
  virtual std::u16string ItemText(const std::u16string& category, UINT id, int index) = 0;
  virtual bool AddItem(const std::u16string& category, UINT id, const std::u16string& text) = 0;
  virtual bool RemoveAllItems(const std::u16string& category, UINT id) = 0;
  virtual int CurSel(const std::u16string& category, UINT id) = 0;
  virtual bool SelectItem(const std::u16string& category, UINT id, int index) = 0;
  virtual bool ElementRect(const std::u16string& category, UINT id, FrameRect* rect) = 0;
};

// The three data views, one per pane type; exactly one is shown at a time.
class IFrameViews {
 public:
  virtual ~IFrameViews() = default;
  // Creates the view of the pane type (hidden) and runs its initial update.
  virtual bool CreateView(DWORD type) = 0;
  // The messages to the view of a pane type. Without a view, IsListTab answers false and
  // GetTab leaves its int as it was.
  virtual void SendToView(DWORD type, const wm::SelectTab& message) = 0;
  virtual void SendToView(DWORD type, const wm::GetTab& message) = 0;
  virtual bool SendToView(DWORD type, const wm::IsListTab& message) = 0;
  virtual void SendToView(DWORD type, const wm::SortByField& message) = 0;
  virtual void SendToView(DWORD type, const wm::ContactFindFields& message) = 0;
  // Hides the shown view, shows this one and gives it the focus.
  virtual void ShowView(DWORD type) = 0;
};

// Bars and docking panes by id (the PANE_* and BAR_* values).
enum : UINT {
  BAR_NAVIGATION = 185,
  BAR_CAPTION = 221,
  BAR_STATUS = 59393,
};

// The navigation bar, the caption bar, the docking panes and what the frame starts.
class IFramePanes {
 public:
  virtual ~IFramePanes() = default;
  // The pane type of the navigation bar's active tab; PANE_TYPE_NONE when none.
  virtual DWORD ActiveNavigationType() = 0;
  virtual void SelectNavigationTab(DWORD type) = 0;
  virtual void SetCaption(UINT bitmap, const std::u16string& text) = 0;
  // Shown and hidden without activation.
  virtual void ShowPane(UINT pane, bool show) = 0;
  virtual bool IsPaneVisible(UINT pane) = 0;
  // The navigation tree of a pane type (nothing when it has none) and the device pane.
  virtual void PostToTree(DWORD type, const wm::Refresh& message) = 0;
  virtual void SendToTree(DWORD type, const wm::SelectTab& message) = 0;
  virtual void PostToDevicePane(const wm::Refresh& message) = 0;
  virtual void ClearDetailList() = 0;
  // The date picker with its top-left corner at (x, y), global coordinates.
  virtual void ShowDatePicker(bool start, int x, int y) = 0;
  virtual void ClearTimeFilter() = 0;
  virtual void ApplyLook(UINT look) = 0;
  virtual void RunSettings() = 0;
  virtual void Synchronize() = 0;
  virtual bool CanSynchronize() = 0;
  // Starts the file transfer program; an HRESULT.
  virtual HRESULT StartParcelwing() = 0;
};

// The document's find and time filters.
class IFrameDocument {
 public:
  virtual ~IFrameDocument() = default;
  // An empty text clears the search.
  virtual HRESULT SetFindText(const WCHAR* text) = 0;
  // True with the text while a search is active.
  virtual bool GetFindText(std::u16string* text) = 0;
  // True with the dates while the time filter is active.
  virtual bool GetTimeFilter(SYSTEMTIME* start, SYSTEMTIME* end) = 0;
};

/*
 * Drives the main frame's ribbon, views and panes in response to commands and view messages. The
 * constructor registers commands once, in an id-to-handler map and an id-to-update map.
 * QueryCommand builds a command's state from these maps, and Execute runs the handler only when
 * that state is enabled. CreateViews must run first, because SwitchView and CaptionText act only
 * on pane types marked as created. Most handlers work on the active type m_dwActive and finish by
 * rebuilding the caption bar from the view's sub-view, the sort combo's selection and the
 * document's filters; every use of m_pDocument checks for null.
 */
#include "main_program/frame/main_frame_controller.h"

#include "main_program/startup/main_strings.h"
#include "platform/base/format.h"

using platform::Format;
namespace msg = platform::desktop;

namespace {

// Profile value names of the find history: Input0, Input1 and so on.
std::u16string HistoryKey(int index) { return Format(u"Input%d", index); }

// A side of the time filter that is not set (year 0) has no date to show.
std::u16string DateText(const SYSTEMTIME& date) {
  if (date.wYear == 0) return {};
  // The month and the day are padded to two digits.
  return Format(u"%d-%02d-%02d", date.wYear, date.wMonth, date.wDay);
}

// Returns the position of the first item with this value, or -1 when there is none. This bridges
// view values and combo positions.
int IndexOfValue(std::span<const ComboItem> items, LONG value) {
  for (size_t i = 0; i < items.size(); ++i)
    if (items[i].lValue == value) return int(i);
  return -1;
}

}  // namespace

MainFrameController::MainFrameController(IFrameRibbon& ribbon, IFrameViews& views, IFramePanes& panes,
                                         platform::desktop::IProfile& profile)
    : m_ribbon(ribbon), m_views(views), m_panes(panes), m_profile(profile) {
  // If the stored look lies outside ID_VIEW_APPLOOK_FIRST to ID_VIEW_APPLOOK_LAST, no look item
  // shows as checked.
  m_uLook = m_profile.GetInt(kLookSection, kApplicationLook, ID_VIEW_APPLOOK_OFF_2007_BLUE);
  RegisterCommands();
}

std::vector<UINT> MainFrameController::CommandIds() const {
  std::vector<UINT> ids;
  for (const auto& [id, handler] : m_handlers) ids.push_back(id);
  return ids;
}

FrameCommandState MainFrameController::QueryCommand(UINT id) {
  FrameCommandState state;
  // By default a command is enabled exactly when it has a handler. An update may then override
  // enabled, or set check or radio.
  state.enabled = HandlesCommand(id);
  if (auto update = m_updates.find(id); update != m_updates.end()) update->second(id, state);
  return state;
}

bool MainFrameController::Execute(UINT id) {
  auto handler = m_handlers.find(id);
  // Because the state is queried again here, a disabled command, such as synchronising while
  // CanSynchronize is false, is ignored and returns false.
  if (handler == m_handlers.end() || !QueryCommand(id).enabled) return false;
  handler->second(id);
  return true;
}

void MainFrameController::RegisterCommands() {
  m_handlers.emplace(IDM_PARCELWING, [this](UINT) { m_panes.StartParcelwing(); });
  m_handlers.emplace(IDM_SYNCHRONIZE_NOW, [this](UINT) { m_panes.Synchronize(); });
  m_updates.emplace(IDM_SYNCHRONIZE_NOW, [this](UINT, FrameCommandState& state) { state.enabled = m_panes.CanSynchronize(); });
  m_handlers.emplace(IDM_SETTING, [this](UINT) { m_panes.RunSettings(); });
  // The two find menu commands and the find combo all run the same search, using the combo's
  // current text.
  for (UINT id : {IDM_FIND, IDM_FIND_CONTACT_NAME, IDC_COMBO_FIND}) m_handlers.emplace(id, [this](UINT) { OnFind(); });
  m_handlers.emplace(IDM_FIND_CLEAR, [this](UINT) { OnFindClear(); });
  m_handlers.emplace(IDC_COMBO_FIND_CONTACT_AREA, [this](UINT) { OnFindFields(); });
  m_handlers.emplace(IDM_FILTER_TIME_START, [this](UINT) { ShowDatePicker(true); });
  m_handlers.emplace(IDM_FILTER_TIME_END, [this](UINT) { ShowDatePicker(false); });
  m_handlers.emplace(IDM_FILTER_TIME_CLEAR, [this](UINT) { m_panes.ClearTimeFilter(); });
  for (UINT id : {IDC_COMBO_SMS_SUB_VIEW, IDC_COMBO_CALL_LOG_SUB_VIEW, IDC_COMBO_CONTACT_SUB_VIEW})
    m_handlers.emplace(id, [this](UINT) { OnSubViewCombo(); });
  for (UINT id : {IDC_COMBO_SMS_SORT_COLUMN, IDC_COMBO_CALL_LOG_SORT_COLUMN, IDC_COMBO_CONTACT_SORT_COLUMN}) {
    m_handlers.emplace(id, [this](UINT) { OnSortCombo(); });
    m_updates.emplace(id, [this](UINT, FrameCommandState& state) { state.enabled = IsSortComboEnabled(); });
  }
  const auto check = [this](UINT id, UINT pane) {
    m_handlers.emplace(id, [this, pane](UINT) { TogglePane(pane); });
    m_updates.emplace(id, [this, pane](UINT, FrameCommandState& state) { state.check = m_panes.IsPaneVisible(pane); });
  };
  check(IDC_CHECK_VIEW_BAR_NAVIGATOR, BAR_NAVIGATION);
  check(IDC_CHECK_VIEW_BAR_STATUS, BAR_STATUS);
  check(IDC_CHECK_VIEW_BAR_CAPTION, BAR_CAPTION);
  // The device pane and the calendar pane go together, whatever the calendar pane's state.
  m_handlers.emplace(IDC_CHECK_VIEW_BAR_MOBILE_DEVICE, [this](UINT) {
    const bool show = !m_panes.IsPaneVisible(PANE_DEVICE);
    m_panes.ShowPane(PANE_DEVICE, show);
    m_panes.ShowPane(PANE_CALENDAR, show);
  });
  m_updates.emplace(IDC_CHECK_VIEW_BAR_MOBILE_DEVICE,
                      [this](UINT, FrameCommandState& state) { state.check = m_panes.IsPaneVisible(PANE_DEVICE); });
  // Each look id in the range gets a handler that receives its own id, so one lambda serves the
  // whole range.
  for (UINT id = ID_VIEW_APPLOOK_FIRST; id <= ID_VIEW_APPLOOK_LAST; ++id) {
    m_handlers.emplace(id, [this](UINT look) { OnApplicationLook(look); });
    m_updates.emplace(id, [this](UINT look, FrameCommandState& state) { state.radio = look == m_uLook; });
  }
  // The status display items have handlers that do nothing, so they count as enabled.
  for (UINT id : {IDM_STATUS_SERVICE, IDM_STATUS_SYNC}) m_handlers.emplace(id, [](UINT) {});
}

void MainFrameController::OnApplicationLook(UINT id) {
  // The look is remembered for the radio update before it is applied and written to the profile.
  m_uLook = id;
  m_panes.ApplyLook(id);
  m_profile.WriteInt(kLookSection, kApplicationLook, id);
}

void MainFrameController::CreateViews() {
  for (const NavigationPaneEntry& pane : NavigationPanes()) {
    // A view that fails to create stays unmarked, so later switches skip its type. Its combos and
    // find history are still filled.
    if (m_views.CreateView(pane.dwType)) m_created[pane.dwType] = true;
    FillViewCombos(pane.dwType);
    FillFindHistory(pane.dwType);
  }
  const std::u16string contacts = CategoryName(PANE_TYPE_CONTACT);
  for (const ComboItem& field : ContactFindFields())
    m_ribbon.AddItem(contacts, IDC_COMBO_FIND_CONTACT_AREA, field.pszText);
  // The find-field combo starts on its first item, the 0x7f row.
  m_ribbon.SelectItem(contacts, IDC_COMBO_FIND_CONTACT_AREA, 0);
  const DWORD type = m_panes.ActiveNavigationType();
  // With no known active navigation tab, no view is shown and no category is activated.
  if (FindNavigationPane(type)) {
    SwitchView(type);
    UpdateCaptionBar(type);
    m_ribbon.ActivateCategory(CategoryName(type));
  }
}

void MainFrameController::FillViewCombos(DWORD type) {
  const ViewComboEntry* combos = FindViewCombos(type);
  if (!combos) return;
  const std::u16string category = CategoryName(type);
  for (const ComboItem& item : combos->subViews) m_ribbon.AddItem(category, combos->uSubViewCombo, item.pszText);
  for (const ComboItem& item : combos->sortFields) m_ribbon.AddItem(category, combos->uSortCombo, item.pszText);
  // Position 0 of each combo is the first table row, so a fresh category shows the first sub-view
  // and the first sort field.
  m_ribbon.SelectItem(category, combos->uSubViewCombo, 0);
  m_ribbon.SelectItem(category, combos->uSortCombo, 0);
}

void MainFrameController::FillFindHistory(DWORD type) {
  const std::u16string category = CategoryName(type);
  // Empty profile entries are skipped, so gaps in the history never appear as blank items.
  for (int i = 0; i < kFindHistorySize; ++i) {
    const std::u16string text = m_profile.GetString(kFindSection, HistoryKey(i), u"");
    if (!text.empty()) m_ribbon.AddItem(category, IDC_COMBO_FIND, text);
  }
}

void MainFrameController::SwitchView(DWORD type) {
  // Out-of-range, uncreated and already-shown types are ignored, so ShowView is never asked to
  // show the current view again.
  if (type >= kTypeSlots || !m_created[type] || type == m_dwActive) return;
  m_views.ShowView(type);
  m_dwActive = type;
}

void MainFrameController::HideDetailPanes(DWORD type) {
  // The detail list pane is always hidden. The SMS detail pane stays only when the SMS type is
  // selected. Both go through OnMessage, the same path the views' messages take.
  OnMessage(wm::DetailListPane{false}.Pack());
  if (type != PANE_TYPE_SMS) OnMessage(wm::DetailPane{false}.Pack());
}

void MainFrameController::OnChangeActiveTab(DWORD type) {
  // A navigation tab change moves the ribbon category; OnChangeRibbonCategory does the reverse.
  if (!FindNavigationPane(type)) return;
  m_ribbon.ActivateCategory(CategoryName(type));
  SwitchView(type);
  UpdateCaptionBar(type);
  HideDetailPanes(type);
}

void MainFrameController::OnChangeRibbonCategory() {
  const NavigationPaneEntry* pane = FindNavigationPaneByCategory(m_ribbon.ActiveCategory());
  // A ribbon category without a pane row changes nothing.
  if (!pane) return;
  SwitchView(pane->dwType);
  m_panes.SelectNavigationTab(pane->dwType);
  UpdateCaptionBar(pane->dwType);
  HideDetailPanes(pane->dwType);
}

// Returns true for the messages it handles. Each show id and its hide id share one case, and
// Unpack reads show from the id.
bool MainFrameController::OnMessage(UINT message, WPARAM wParam, LPARAM lParam) {
  switch (message) {
    case wm::SelectTab::kId:
      OnSelectSubView(wm::SelectTab::Unpack(wParam, lParam));
      return true;
    case wm::Sorted::kId:
      OnViewSorted(LONG(wm::Sorted::Unpack(wParam, lParam).value));
      return true;
    case msg::WM_HIDE_DETAIL_LIST_PANE:
    case msg::WM_SHOW_DETAIL_LIST_PANE:
      m_panes.ShowPane(PANE_DETAIL_LIST, wm::DetailListPane::Unpack(message).show);
      return true;
    case msg::WM_CLEAR_DETAIL_LIST_PANE:
      m_panes.ClearDetailList();
      return true;
    case msg::WM_HIDE_DETAIL_PANE:
    case msg::WM_SHOW_DETAIL_PANE:
      m_panes.ShowPane(PANE_SMS_DETAIL, wm::DetailPane::Unpack(message).show);
      return true;
    default:
      return false;
  }
}

void MainFrameController::PostRefresh(LPARAM how) {
  // Every navigation tree refreshes all of its sub-views; the device pane receives sub-view 0.
  for (const NavigationPaneEntry& pane : NavigationPanes()) m_panes.PostToTree(pane.dwType, {wm::kAllSubViews, how});
  m_panes.PostToDevicePane({0, how});
  // Only the count-and-caption refresh rebuilds the caption, and it does so for the active
  // navigation tab's type.
  if (how == wm::REFRESH_COUNT_AND_CAPTION) UpdateCaptionBar(m_panes.ActiveNavigationType());
}

void MainFrameController::RefreshPaneOfType(DWORD type, LONG subView) {
  if (FindNavigationPane(type)) m_panes.PostToTree(type, {subView, wm::REFRESH_REBUILD});
}

std::u16string MainFrameController::CaptionText(DWORD type) {
  std::u16string text;
  const NavigationPaneEntry* pane = FindNavigationPane(type);
  const ViewComboEntry* combos = FindViewCombos(type);
  // The list part of the caption needs a created view with combos. Otherwise the caption holds
  // only the filter parts.
  if (pane && combos && type < kTypeSlots && m_created[type]) {
    int tab = -1;
    m_views.SendToView(type, wm::GetTab{&tab});
    // The tab starts at -1, and no item has that value. So when no view answers, or the view
    // reports a tab value missing from the table, the sub-view text is empty.
    const int subView = IndexOfValue(combos->subViews, tab);
    // The sort part follows the ribbon combo's selection, not the view.
    const int sort = m_ribbon.CurSel(CategoryName(type), combos->uSortCombo);
    const WCHAR* subViewText = subView >= 0 ? combos->subViews[size_t(subView)].pszText : u"";
    const WCHAR* sortText = sort >= 0 && size_t(sort) < combos->sortFields.size()
                                ? combos->sortFields[size_t(sort)].pszText
                                : u"";
    text = Format(LoadMainString(IDS_CAPTION_FORMAT), LoadMainString(pane->uList), subViewText, sortText);
  }
  if (m_pDocument) {
    SYSTEMTIME start{}, end{};
    if (m_pDocument->GetTimeFilter(&start, &end))
      text += Format(LoadMainString(IDS_CAPTION_TIME_FILTER), DateText(start), DateText(end));
    std::u16string find;
    if (m_pDocument->GetFindText(&find)) text += Format(LoadMainString(IDS_CAPTION_FIND), find);
  }
  return text;
}

void MainFrameController::UpdateCaptionBar(DWORD type) {
  const NavigationPaneEntry* pane = FindNavigationPane(type);
  m_panes.SetCaption(pane ? pane->uCaptionBitmap : 0, CaptionText(type));
}

void MainFrameController::OnFind() {
  const std::u16string category = ActiveCategory();
  std::u16string text;
  // Without a document or a readable combo text, only the caption is refreshed.
  if (m_pDocument && m_ribbon.GetText(category, IDC_COMBO_FIND, &text)) {
    const HRESULT hr = m_pDocument->SetFindText(text.c_str());
    bool known = false;
    const int count = m_ribbon.ItemCount(category, IDC_COMBO_FIND);
    for (int i = 0; i < count && !known; ++i) known = m_ribbon.ItemText(category, IDC_COMBO_FIND, i) == text;
    // An accepted, non-empty text that is not in the box yet goes to the head of the history. With
    // history A, B and new text C, the box becomes C, A, B, holding at most kFindHistorySize
    // items.
    if (SUCCEEDED(hr) && !text.empty() && !known) {
      m_ribbon.RemoveAllItems(category, IDC_COMBO_FIND);
      m_ribbon.AddItem(category, IDC_COMBO_FIND, text);
      // The other categories' boxes are stale, so the profile may already hold the text.
      for (int i = 0; i < kFindHistorySize - 1; ++i) {
        const std::u16string old = m_profile.GetString(kFindSection, HistoryKey(i), u"");
        if (!old.empty() && old != text) m_ribbon.AddItem(category, IDC_COMBO_FIND, old);
      }
      const int items = m_ribbon.ItemCount(category, IDC_COMBO_FIND);
      // Rewrites profile entries 0 to items-1 in the box's order.
      for (int i = 0; i < items; ++i)
        m_profile.WriteString(kFindSection, HistoryKey(i), m_ribbon.ItemText(category, IDC_COMBO_FIND, i));
    }
  }
  UpdateCaptionBar(m_dwActive);
}

void MainFrameController::OnFindClear() {
  // Clears the box text and the document's search; the history items stay.
  m_ribbon.SetText(ActiveCategory(), IDC_COMBO_FIND, u"");
  if (m_pDocument) m_pDocument->SetFindText(u"");
  UpdateCaptionBar(m_dwActive);
}

void MainFrameController::OnFindFields() {
  std::u16string text;
  if (m_ribbon.GetText(ActiveCategory(), IDC_COMBO_FIND_CONTACT_AREA, &text)) {
    for (const ComboItem& field : ContactFindFields()) {
      // Matched by text, because the combo reports its edit text rather than a position.
      if (text != field.pszText) continue;
      m_views.SendToView(m_dwActive, wm::ContactFindFields{DWORD(field.lValue)});
      break;
    }
  }
  UpdateCaptionBar(m_dwActive);
}

void MainFrameController::OnSubViewCombo() {
  const ViewComboEntry* combos = FindViewCombos(m_dwActive);
  if (!combos) return;
  const int index = m_ribbon.CurSel(ActiveCategory(), combos->uSubViewCombo);
  if (index < 0 || size_t(index) >= combos->subViews.size()) return;
  // The item's value, not its position, goes to both the view and the tree, so the two stay on the
  // same sub-view.
  const wm::SelectTab select{DWORD(combos->subViews[size_t(index)].lValue), 0};
  m_views.SendToView(m_dwActive, select);
  m_panes.SendToTree(m_dwActive, select);
  UpdateCaptionBar(m_dwActive);
}

void MainFrameController::OnSortCombo() {
  const ViewComboEntry* combos = FindViewCombos(m_dwActive);
  if (!combos) return;
  const int index = m_ribbon.CurSel(ActiveCategory(), combos->uSortCombo);
  if (index < 0 || size_t(index) >= combos->sortFields.size()) return;
  m_views.SendToView(m_dwActive, wm::SortByField{DWORD(combos->sortFields[size_t(index)].lValue)});
  UpdateCaptionBar(m_dwActive);
}

// The ribbon's sub-view combo is brought into line with the selected tab. A tab value missing from
// the table leaves the combo as it was.
void MainFrameController::OnSelectSubView(const wm::SelectTab& select) {
  const ViewComboEntry* combos = FindViewCombos(m_dwActive);
  if (!combos) return;
  m_views.SendToView(m_dwActive, select);
  const int index = IndexOfValue(combos->subViews, LONG(select.tab));
  if (index >= 0) m_ribbon.SelectItem(ActiveCategory(), combos->uSubViewCombo, index);
  UpdateCaptionBar(m_dwActive);
}

void MainFrameController::OnViewSorted(LONG field) {
  const ViewComboEntry* combos = FindViewCombos(m_dwActive);
  if (!combos) return;
  // A field value missing from the sort table leaves the combo's selection unchanged.
  const int index = IndexOfValue(combos->sortFields, field);
  if (index >= 0) m_ribbon.SelectItem(ActiveCategory(), combos->uSortCombo, index);
  UpdateCaptionBar(m_dwActive);
}

bool MainFrameController::IsSortComboEnabled() {
  // Sorting is enabled only while the active view shows a list tab. A type without combos, or
  // without a view, is disabled.
  return FindViewCombos(m_dwActive) && m_views.SendToView(m_dwActive, wm::IsListTab{0});
}

void MainFrameController::ShowDatePicker(bool start) {
  FrameRect button;
  // Without the button's rectangle, no picker appears.
  if (!m_ribbon.ElementRect(m_ribbon.ActiveCategory(), start ? IDM_FILTER_TIME_START : IDM_FILTER_TIME_END, &button))
    return;
  // The picker's top-left corner sits at the button's bottom-left corner, so it opens just below
  // the button.
  m_panes.ShowDatePicker(start, button.left, button.bottom);
}

void MainFrameController::ShowTimeFilter(const SYSTEMTIME* start, const SYSTEMTIME* end) {
  // The date boxes are written only for the SMS and call-log types, but the caption is refreshed
  // in every case.
  if (m_dwActive == PANE_TYPE_SMS || m_dwActive == PANE_TYPE_CALL_LOG) {
    const std::u16string category = ActiveCategory();
    // A null side leaves that box's text as it is.
    if (start) m_ribbon.SetText(category, IDC_FILTER_TIME_START, DateText(*start));
    if (end) m_ribbon.SetText(category, IDC_FILTER_TIME_END, DateText(*end));
  }
  UpdateCaptionBar(m_dwActive);
}

void MainFrameController::ClearTimeFilterTexts() {
  if (m_dwActive == PANE_TYPE_SMS || m_dwActive == PANE_TYPE_CALL_LOG) {
    const std::u16string category = ActiveCategory();
    m_ribbon.SetText(category, IDC_FILTER_TIME_START, u"");
    m_ribbon.SetText(category, IDC_FILTER_TIME_END, u"");
  }
  UpdateCaptionBar(m_dwActive);
}

// Flips the pane's current visibility.
void MainFrameController::TogglePane(UINT pane) { m_panes.ShowPane(pane, !m_panes.IsPaneVisible(pane)); }

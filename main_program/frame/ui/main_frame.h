// CMainFrame: the main program's main window. The ribbon on top, the navigation bar with
// one tree per data kind on the left, the caption bar over the client area where one data
// view is shown at a time, the device and calendar panes on the right and the SMS detail
// pane at the bottom. MainFrameController does the switching; this shell binds it to the
// kit's widgets and carries the numeric messages of the panes and views.
#pragma once

#include <QMainWindow>
#include <QPoint>
#include <array>
#include <functional>
#include <memory>

#include "main_program/frame/frame_document.h"
#include "main_program/frame/main_frame_controller.h"
#include "main_program/frame/ui/frame_views.h"
#include "main_program/frame/ui/nav_tree.h"
#include "main_program/time_filter/time_filter.h"
#include "main_program/views/data_view_document.h"
#include "platform/desktop/launch.h"
#include "platform/desktop/profile.h"
#include "platform/ui/clipboard.h"
#include "platform/ui/command_registry.h"
#include "platform/ui/command_updater.h"
#include "platform/ui/message_bus.h"
#include "platform/ui/prompt.h"
#include "platform/ui/timer_service.h"

class QStackedWidget;
class CCalendarBar;
class CDetailBar;
class CStatusDisplay;
class CDetailSMSBar;
class CMobileDeviceInfoBar;

namespace platform::ui {
class CaptionBar;
class DockPane;
class NavBar;
class RibbonBar;
}  // namespace platform::ui

class CMainFrame final : public QMainWindow,
                         private IFrameRibbon,
                         private IFrameViews,
                         private IFramePanes,
                         private IViewBarHost,
                         public ITimeFilterFrame {
  Q_OBJECT

 public:
  // The profile and the launcher outlive the frame. Without a factory the frame makes the
  // data views over its document, and empty pages while it has none.
  CMainFrame(platform::desktop::IProfile& profile, platform::desktop::ILaunch& launch, DataViewFactory views = {},
             QWidget* parent = nullptr);
  ~CMainFrame() override;

  // The document, or null; the frame does not own it.
  void SetDocument(CVantyxDoc* document);
  CVantyxDoc* VantyxDoc() const { return m_pDocument; }

  void CreateViews();
  void PostRefresh(LPARAM how) { m_controller.PostRefresh(how); }
  void RefreshPaneOfType(DWORD type, LONG subView) { m_controller.RefreshPaneOfType(type, subView); }
  void UpdateCaptionBar(DWORD type) { m_controller.UpdateCaptionBar(type); }
  // The document's reports: the service state, a synchronisation text of the program's
  // table, and hints for every data view.
  void ShowServiceConnected();
  void ShowServiceDisconnected();
  // The database was replaced without the account: the status says so and logs in again.
  void ShowAccountGone();
  void SetSyncStatus(UINT stringId);
  void UpdateAllViews(intptr_t hint);
  // ITimeFilterFrame: the calendar pane and the date pickers.
  void ShowTimeFilter(const SYSTEMTIME* start, const SYSTEMTIME* end) override {
    m_controller.ShowTimeFilter(start, end);
  }
  void ClearTimeFilterTexts() override { m_controller.ClearTimeFilterTexts(); }

  // The prompt of the views' record commands (message boxes, dialogs and wizards), set
  // before CreateViews; without it those commands do nothing.
  void SetPrompt(platform::ui::IPrompt* prompt) { m_prompt = prompt; }
  // The settings sheet, run by the application (it holds the prompts); a test may replace
  // the date picker.
  void SetSettingsHandler(std::function<void()> handler) { m_settings = std::move(handler); }
  void SetDatePickerHandler(std::function<void(bool start, QPoint global)> handler) { m_datePicker = std::move(handler); }
  // The last stop of the command route: the application menu's commands of the application
  // and its document (CAppCommands). The map outlives its place here; null removes it.
  void SetApplicationCommands(platform::ui::CommandMap* map) {
    m_registry.SetApplication(map);
    m_updater.Request();
  }

  // The frame's window messages, delivered by the bus to FrameTarget().
  platform::ui::MessageBus& Bus() { return m_bus; }
  platform::ui::TargetId FrameTarget() const { return m_frameTarget; }
  LRESULT OnMessage(UINT msg, WPARAM wParam, LPARAM lParam);

  MainFrameController& Controller() { return m_controller; }
  const platform::ui::CommandRegistry& Commands() const { return m_registry; }
  platform::ui::CommandUpdater& Updater() { return m_updater; }
  platform::ui::RibbonBar* Ribbon() const { return m_ribbon; }
  platform::ui::NavBar* Navigation() const { return m_navigation; }
  platform::ui::CaptionBar* Caption() const { return m_caption; }
  platform::ui::DockPane* Pane(UINT id) const;
  CDetailSMSBar* SmsDetail() const { return m_smsDetail; }
  CStatusDisplay& Status() const { return *m_status; }
  CCalendarBar* Calendar() const { return m_calendar; }
  CDetailBar* DetailList() const { return m_detailList; }
  CNavTree* Tree(DWORD type) const;
  IFrameDataView* View(DWORD type) const;

 protected:
  bool event(QEvent* event) override;

 private:
  // The smallest size at which every bar and pane shown gets its own minimum side by side,
  // which the dock layout alone does not add up; the window keeps it as its minimum.
  QSize ContentMinimum() const;
  void CreateRibbon();
  void CreateOutlookBar();
  void CreateCaptionBar();
  void CreateDockingWindows();
  void BindFrameCommands();

  // IFrameRibbon
  std::u16string ActiveCategory() override;
  void ActivateCategory(const std::u16string& name) override;
  bool HasElement(const std::u16string& category, UINT id) override;
  bool GetText(const std::u16string& category, UINT id, std::u16string* text) override;
  bool SetText(const std::u16string& category, UINT id, const std::u16string& text) override;
  int ItemCount(const std::u16string& category, UINT id) override;
  std::u16string ItemText(const std::u16string& category, UINT id, int index) override;
  bool AddItem(const std::u16string& category, UINT id, const std::u16string& text) override;
  bool RemoveAllItems(const std::u16string& category, UINT id) override;
  int CurSel(const std::u16string& category, UINT id) override;
  bool SelectItem(const std::u16string& category, UINT id, int index) override;
  bool ElementRect(const std::u16string& category, UINT id, FrameRect* rect) override;
  // IFrameViews
  bool CreateView(DWORD type) override;
  void SendToView(DWORD type, const wm::SelectTab& message) override { SendToView(type, message.Pack()); }
  void SendToView(DWORD type, const wm::GetTab& message) override { SendToView(type, message.Pack()); }
  bool SendToView(DWORD type, const wm::IsListTab& message) override { return SendToView(type, message.Pack()) != 0; }
  void SendToView(DWORD type, const wm::SortByField& message) override { SendToView(type, message.Pack()); }
  void SendToView(DWORD type, const wm::ContactFindFields& message) override { SendToView(type, message.Pack()); }
  void ShowView(DWORD type) override;
  // IFramePanes
  DWORD ActiveNavigationType() override;
  void SelectNavigationTab(DWORD type) override;
  void SetCaption(UINT bitmap, const std::u16string& text) override;
  void ShowPane(UINT pane, bool show) override;
  bool IsPaneVisible(UINT pane) override;
  void PostToTree(DWORD type, const wm::Refresh& message) override;
  void SendToTree(DWORD type, const wm::SelectTab& message) override;
  void PostToDevicePane(const wm::Refresh& message) override;
  void ClearDetailList() override;
  void ShowDatePicker(bool start, int x, int y) override;
  void ClearTimeFilter() override;
  void ApplyLook(UINT look) override;
  void RunSettings() override;
  void Synchronize() override;
  bool CanSynchronize() override;
  HRESULT StartParcelwing() override;
  // IViewBarHost
  IFavoritesSource* Document() override { return m_frameDocument.get(); }
  bool HasView(DWORD type) override { return View(type) != nullptr; }
  LONG SendToView(DWORD type, const wm::GetTotal& message) override { return LONG(SendToView(type, message.Pack())); }
  LONG SendToView(DWORD type, const wm::GetRows& message) override { return LONG(SendToView(type, message.Pack())); }
  void SendToMainWindow(const wm::SelectTab& message) override { m_controller.OnSelectSubView(message); }
  void PostCommand(UINT id) override;

  static size_t Slot(DWORD type) { return type - 1; }

  std::unique_ptr<IFrameDataView> MakeDataView(DWORD type, QWidget* parent);
  // A message to the view of a pane type; 0 without one.
  LRESULT SendToView(DWORD type, const wm::PackedMessage& message);
  void Post(platform::ui::TargetId target, const wm::PackedMessage& message);

  platform::desktop::IProfile& m_profile;
  platform::desktop::ILaunch& m_launch;
  platform::ui::IPrompt* m_prompt = nullptr;
  platform::ui::QtClipboard m_clipboard;
  platform::ui::QtBusyCursor m_cursor;
  DataViewFactory m_viewFactory;
  platform::ui::MessageBus m_bus;
  platform::ui::TimerService m_timers;
  platform::ui::CommandRegistry m_registry;
  platform::ui::CommandMap m_frameCommands;
  platform::ui::CommandUpdater m_updater;
  MainFrameController m_controller;
  CVantyxDoc* m_pDocument = nullptr;
  std::unique_ptr<CFrameDocument> m_frameDocument;
  std::unique_ptr<IDataViewDocument> m_viewDocument;

  platform::ui::RibbonBar* m_ribbon = nullptr;
  platform::ui::NavBar* m_navigation = nullptr;
  platform::ui::CaptionBar* m_caption = nullptr;
  QStackedWidget* m_client = nullptr;
  platform::ui::DockPane* m_devicePane = nullptr;
  platform::ui::DockPane* m_calendarPane = nullptr;
  platform::ui::DockPane* m_detailListPane = nullptr;
  platform::ui::DockPane* m_smsDetailPane = nullptr;
  CDetailSMSBar* m_smsDetail = nullptr;
  CDetailBar* m_detailList = nullptr;
  CMobileDeviceInfoBar* m_device = nullptr;
  CCalendarBar* m_calendar = nullptr;
  std::unique_ptr<CStatusDisplay> m_status;
  std::array<std::unique_ptr<CNavTree>, 3> m_trees;
  std::array<platform::ui::TargetId, 3> m_treeTargets{};
  platform::ui::TargetId m_deviceTarget = 0;
  platform::ui::TargetId m_frameTarget = 0;
  std::array<std::unique_ptr<IFrameDataView>, 3> m_views;
  DWORD m_dwShown = PANE_TYPE_NONE;

  std::function<void()> m_settings;
  std::function<void(bool, QPoint)> m_datePicker;
};

// The document of the main window, or null while there is none. Every caller accepts null.
CVantyxDoc* GetVantyxDoc();

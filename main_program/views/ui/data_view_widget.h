// DataViewWidget: the window of a data view. It hosts the view's controller (the tabs'
// lists and grid over CRecordView) and answers what the controller asks of its window.
//
// The frame creates one with CreateSmsViewWidget, CreateCallLogViewWidget or
// CreateContactViewWidget, gives it the
// kit's services through DataViewPorts, calls InitialUpdate once it is placed, sends it the
// WM_DATA_VIEW_* messages at Target(), passes document updates to OnDocumentUpdate, and
// routes commands to Commands() while the view is the active one. The widget posts
// wm::Refresh to the navigation pane and sends wm::Sorted and wm::DetailPane to the main
// window.
#pragma once

#include <QIcon>
#include <QWidget>
#include <memory>
#include <vector>

#include "main_program/views/record_view.h"
#include "platform/ui/command_registry.h"
#include "platform/ui/message_bus.h"

namespace platform::ui {
class CommandUpdater;
class IBusyCursor;
class IClipboard;
class IPrompt;
class TimerService;
}  // namespace platform::ui
namespace platform::desktop {
class IProfile;
}  // namespace platform::desktop

// The kit services a data view uses. Bus and timers are required; the rest may be null.
struct DataViewPorts {
  platform::ui::MessageBus* bus = nullptr;
  platform::ui::TimerService* timers = nullptr;
  platform::ui::IClipboard* clipboard = nullptr;
  platform::ui::IBusyCursor* cursor = nullptr;
  platform::ui::CommandUpdater* updater = nullptr;  // binds the context menus' commands
  // With both, the record commands run their dialogs (message boxes, favourites,
  // contacts, the import and export wizards); without them those commands do nothing.
  platform::ui::IPrompt* prompt = nullptr;
  platform::desktop::IProfile* profile = nullptr;
  platform::ui::TargetId navigationPane = 0;
  platform::ui::TargetId mainWindow = 0;
};

class DataViewWidget final : public QWidget, public IDataViewHost {
  Q_OBJECT

 public:
  DataViewWidget(std::unique_ptr<CRecordView> view, std::vector<QIcon> images, const DataViewPorts& ports,
                 QWidget* parent = nullptr);
  ~DataViewWidget() override;

  CRecordView& View() { return *m_view; }
  platform::ui::TargetId Target() const { return m_target; }
  platform::ui::CommandMap& Commands() { return m_commands; }
  // The first initial update: the tabs are made, a loader and the refresh timer start.
  void InitialUpdate();
  void OnDocumentUpdate(intptr_t hint);
  // The control of a tab (a list or a grid), null when there is none.
  QWidget* TabControl(DWORD tab) const { return tab < m_controls.size() ? m_controls[tab] : nullptr; }

  bool CreateTabControl(DWORD tab, int kind) override;
  void DestroyTabControls() override;
  void ShowTabControl(DWORD tab, bool show) override;
  bool IsTabControlVisible(DWORD tab) override;
  bool IsViewVisible() override { return isVisible(); }
  void SetItemCount(DWORD tab, DWORD count) override;
  void SetSortMarker(DWORD tab, int column, bool ascending) override;
  int GetSortColumn(DWORD tab) override;
  void InvalidateList(DWORD tab) override;
  std::vector<DWORD> GetSelectedRows(DWORD tab) override;
  void SelectRows(DWORD tab, const std::vector<DWORD>& rows) override;
  void FillGrid(DWORD tab, std::vector<DataViewGridGroup> groups) override;
  void PostRefresh(DWORD tab) override;
  void PostTabBuilt(DWORD tab) override;
  void SendToMainWindow(const wm::Sorted& message) override;
  void SendToMainWindow(const wm::DetailPane& message) override;
  void SetTimer(UINT id, DWORD periodMs, bool oneShot) override;
  void KillTimer(UINT id) override;
  void BeginWait() override;
  void EndWait() override;
  NameCollation MakeNameCollation() override;

 protected:
  void resizeEvent(QResizeEvent* event) override;
  void focusInEvent(QFocusEvent* event) override;
  bool eventFilter(QObject* watched, QEvent* event) override;

 private:
  void BindCommands();
  // Sends through the bus, the answer dropped; no target, no message.
  void Send(platform::ui::TargetId target, const wm::PackedMessage& message);
  void OnContextMenu(DWORD tab, const QPoint& position);
  void Copy();
  // A list column that holds telephone numbers.
  bool IsNumberField(DWORD field) const;

  std::unique_ptr<CRecordView> m_view;
  std::vector<QIcon> m_images;
  DataViewPorts m_ports;
  platform::ui::TargetId m_target = 0;
  platform::ui::CommandMap m_commands;
  std::vector<QWidget*> m_controls;  // children of this widget, by tab
  std::unique_ptr<IDataViewDialogs> m_dialogs;
};

// The views of the main frame, without a parent: the frame places them (and Qt's object
// tree owns them from then on). `doc` outlives the view.
std::unique_ptr<DataViewWidget> CreateSmsViewWidget(IDataViewDocument* doc, const DataViewPorts& ports);
std::unique_ptr<DataViewWidget> CreateCallLogViewWidget(IDataViewDocument* doc, const DataViewPorts& ports);
std::unique_ptr<DataViewWidget> CreateContactViewWidget(IDataViewDocument* doc, const DataViewPorts& ports);

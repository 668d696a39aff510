/*
 * Adapts a CRecordView controller to a Qt window. The widget owns the controller, registers it on
 * the message bus so that every message sent to Target() reaches the controller's OnMessage, and
 * implements IDataViewHost so the controller can create, show and fill a list or grid per tab.
 * Commands from kViewCommands that the controller handles are bound into m_commands, and their
 * enable state and action are forwarded to the controller; copy is the exception and goes to the
 * clipboard port. Lists are owner-data: the list pulls cells from the controller's GetCell as it
 * draws, and sends sort requests back to the controller as bus messages instead of sorting itself.
 * Teardown unregisters from the bus, destroys the controller and then cancels its timers, in that
 * order.
 */
#include "main_program/views/ui/data_view_widget.h"

#include <QContextMenuEvent>
#include <QCursor>
#include <QFontMetrics>
#include <QHeaderView>
#include <QItemSelectionModel>
#include <QMenu>
#include <algorithm>

#include "main_program/views/call_log_view.h"
#include "main_program/views/sms_view.h"
#include "main_program/views/ui/qt_data_view_dialogs.h"
#include "main_program/views/ui/view_resources.h"
#include "main_program/views/vantyx_contact_view.h"
#include "main_program/views/view_commands.h"
#include "platform/ui/child.h"
#include "platform/ui/clipboard.h"
#include "platform/ui/name_order.h"
#include "platform/ui/owner_data_list.h"
#include "platform/ui/property_grid.h"
#include "platform/ui/timer_service.h"

namespace ui = platform::ui;

namespace {

// Every command the widget may bind. BindCommands skips any command the controller's
// HandlesCommand refuses, so each view binds only the subset it handles.
constexpr UINT kViewCommands[] = {IDM_DELETE,         IDM_DELETE_PERMANENT, IDM_UNDELETE,       IDM_UNDELETE_ALL,
                                  IDM_EMPTY_RECYCLE_BIN, IDM_FAVORITE_ADD,   IDM_FAVORITE_REMOVE, IDM_FAVORITE_MANAGE,
                                  IDM_IMPORT,         IDM_EXPORT,           ID_EDIT_COPY,       ID_EDIT_PASTE,
                                  ID_EDIT_CUT,        IDM_CONTANT_ADD,      IDM_SET_AS_CONTACT, IDM_CONTACT_NEW,
                                  IDM_CONTACT_DELETE, IDM_CONTACT_EDIT,     IDM_CONTACT_SHOW};

// A telephone number as the lists hold one at its longest usual form: a mobile number
// with its country code.
constexpr char16_t kLongNumber[] = u"+8613911112222";

// A column is as wide as its table says; a number column at least as wide as a whole
// number needs in the list's font.
int FittedColumnWidth(const QFontMetrics& metrics, const DataViewColumn& column, bool number) {
  constexpr int kCellPadding = 16;  // the cell's margins and focus frame
  // A non-number column keeps its table width. A number column takes the larger of the table width
  // and the sample number's advance plus padding: a table width of 80 and an advance of 100 gives
  // 116.
  if (!number) return column.nWidth;
  return std::max(column.nWidth, metrics.horizontalAdvance(QString::fromUtf16(kLongNumber)) + kCellPadding);
}

}  // namespace

DataViewWidget::DataViewWidget(std::unique_ptr<CRecordView> view, std::vector<QIcon> images,
                               const DataViewPorts& ports, QWidget* parent)
    : QWidget(parent), m_view(std::move(view)), m_images(std::move(images)), m_ports(ports) {
  // Strong focus lets clicks and tabbing give the widget focus, and focusInEvent passes that on to
  // the controller.
  setFocusPolicy(Qt::StrongFocus);
  // The controller gets its host before anything below, so it can call back into this widget.
  m_view->SetHost(this);
  // Dialogs exist only when both prompt and profile are given; otherwise the controller is never
  // handed a dialogs object.
  if (m_ports.prompt && m_ports.profile) {
    m_dialogs = std::make_unique<QtDataViewDialogs>(m_view->Doc(), *m_ports.prompt, *m_ports.profile,
                                                    m_ports.clipboard, this);
    m_view->SetDialogs(m_dialogs.get());
  }
  // The callback captures this and calls m_view, which is why the destructor unregisters it before
  // the controller is destroyed.
  m_target = m_ports.bus->Register([this](ui::Message& m) { return m_view->OnMessage(m.msg, m.wParam, m.lParam); });
  BindCommands();
}

DataViewWidget::~DataViewWidget() {
  // Unregistering first stops bus messages from reaching a controller that is about to be
  // destroyed.
  m_ports.bus->Unregister(m_target);
  // The controller joins its loaders while this window still answers them.
  m_view.reset();
  // Timers still set for this widget are cancelled after the controller is gone.
  m_ports.timers->KillAll(this);
}

bool DataViewWidget::IsNumberField(DWORD field) const {
  // A field counts as a number when it is the view's declared number field, or, in the contact
  // view only, the work or home field.
  if (field == m_view->Traits().dwNumberField) return true;
  return m_view->DataType() == DOC_SOURCE_CONTACT && (field == CONTACT_FIELD_WORK || field == CONTACT_FIELD_HOME);
}

void DataViewWidget::InitialUpdate() { m_view->OnInitialUpdate(); }

void DataViewWidget::OnDocumentUpdate(intptr_t hint) { m_view->OnUpdate(hint); }

void DataViewWidget::BindCommands() {
  // Each handled command gets an update handler that asks the controller whether it is enabled,
  // and an action handler. Copy is routed to Copy so the text reaches the clipboard port; every
  // other command goes to the controller's OnCommand.
  for (UINT id : kViewCommands) {
    if (!m_view->HandlesCommand(id)) continue;
    m_commands.OnUpdate(id, [this](ui::CommandUpdate& update) { update.Enable(m_view->IsCommandEnabled(update.Id())); });
    if (id == ID_EDIT_COPY) m_commands.On(id, [this](UINT) { Copy(); });
    else m_commands.On(id, [this](UINT command) { m_view->OnCommand(command); });
  }
}

void DataViewWidget::Copy() {
  std::u16string text;
  // Nothing reaches the clipboard when there is no clipboard port or when CopyText reports no
  // text.
  if (m_ports.clipboard && m_view->CopyText(&text)) m_ports.clipboard->SetText(text);
}

bool DataViewWidget::CreateTabControl(DWORD tab, int kind) {
  // The control vector grows to cover the tab's index and fills any new slots with null, so
  // TabControl returns null for tabs that have no control.
  if (m_controls.size() <= tab) m_controls.resize(tab + 1, nullptr);
  // Grid tabs get a property grid that shares the icons and the clipboard; every other kind gets
  // an owner-data list.
  if (kind == TAB_GRID) {
    auto* grid = ui::Child<ui::PropertyGrid>(static_cast<QWidget*>(this));
    grid->SetImages(m_images);
    grid->SetClipboard(m_ports.clipboard);
    m_controls[tab] = grid;
  } else {
    auto* list = ui::Child<ui::OwnerDataList>(static_cast<QWidget*>(this));
    const DataViewColumn* columns = nullptr;
    // GetColumns returns the column count and points columns at the controller's own table.
    const DWORD count = m_view->GetColumns(tab, &columns, nullptr);
    std::vector<ui::ListColumn> listColumns;
    for (DWORD c = 0; c < count; ++c) {
      ui::ListColumn column;
      // A null header becomes an empty string.
      column.header = columns[c].pszHeader ? columns[c].pszHeader : u"";
      column.width = FittedColumnWidth(list->fontMetrics(), columns[c], IsNumberField(columns[c].dwField));
      // A header kind of 0 marks the column as showing an image.
      column.image = columns[c].nHeaderKind == 0;
      listColumns.push_back(std::move(column));
    }
    list->Model().SetColumns(std::move(listColumns));
    list->Model().SetImages(m_images);
    // Each drawn cell asks the controller for this tab's row and column, then moves the returned
    // text and image into the list's cell.
    list->Model().SetOwnerData([this, tab](int row, int column, ui::CellInfo& cell) {
      DataViewCell value;
      m_view->GetCell(tab, DWORD(row), DWORD(column), &value);
      cell.text = std::move(value.text);
      cell.image = value.image;
    });
    // The list moves only its marker; the view sorts its rows.
    connect(list, &ui::OwnerDataList::sortRequested, this, [this, tab](int column, bool ascending) {
      // The request is sent synchronously to this widget's own bus target, so it reaches the
      // controller's OnMessage as SortItems with the column, direction and tab.
      Send(m_target, wm::SortItems{DWORD(column), ascending, tab}.Pack());
    });
    list->setContextMenuPolicy(Qt::CustomContextMenu);
    connect(list, &QWidget::customContextMenuRequested, this,
            [this, tab](const QPoint& position) { OnContextMenu(tab, position); });
    // SMS view only. Tabs 0 to 2 select an item on a click. Those tabs and the bin tab also select
    // on a current-row change, but only when exactly one row is selected and it is the current
    // row, so a multiple selection never shows a single message.
    if (auto* sms = dynamic_cast<CVantyxSMSView*>(m_view.get())) {
      if (tab <= 2)
        connect(list, &QAbstractItemView::clicked, this,
                [sms, tab](const QModelIndex& index) { sms->SelectItem(tab, DWORD(index.row())); });
      if (tab <= 2 || tab == sms->Traits().nBinTab)
        connect(list->selectionModel(), &QItemSelectionModel::currentRowChanged, this,
                [sms, list, tab](const QModelIndex& current) {
                  const std::vector<int> rows = list->SelectedRows();
                  if (rows.size() == 1 && current.isValid() && rows[0] == current.row())
                    sms->SelectItem(tab, DWORD(current.row()));
                });
    }
    m_controls[tab] = list;
  }
  // Lists are named by their control id, tab + 1.
  m_controls[tab]->setObjectName(QStringLiteral("ctl_%1").arg(tab + 1));
  // The filter passes a focus-in on the child control to the controller, because clicking gives
  // focus to the child rather than to this widget.
  m_controls[tab]->installEventFilter(this);
  // Each control fills the whole widget and starts hidden. ShowTabControl reveals a control, and
  // resizeEvent keeps every control the size of the widget.
  m_controls[tab]->setGeometry(rect());
  m_controls[tab]->hide();
  return true;
}

void DataViewWidget::DestroyTabControls() {
  for (QWidget*& control : m_controls) {
    // deleteLater defers destruction to the event loop. The vector is then emptied, so TabControl
    // returns null for every tab.
    if (control) control->deleteLater();
    control = nullptr;
  }
  m_controls.clear();
}

void DataViewWidget::ShowTabControl(DWORD tab, bool show) {
  if (QWidget* control = TabControl(tab)) control->setVisible(show);
}

bool DataViewWidget::IsTabControlVisible(DWORD tab) {
  QWidget* control = TabControl(tab);
  // isVisibleTo(this) checks the control's shown state relative to this widget, so it can be true
  // while the widget itself is hidden.
  return control && control->isVisibleTo(this);
}

void DataViewWidget::SetItemCount(DWORD tab, DWORD count) {
  // This and the list methods below do nothing for a tab with no control or with a grid;
  // GetSortColumn then returns -1.
  if (auto* list = qobject_cast<ui::OwnerDataList*>(TabControl(tab))) list->Model().SetItemCount(int(count));
}

void DataViewWidget::SetSortMarker(DWORD tab, int column, bool ascending) {
  if (auto* list = qobject_cast<ui::OwnerDataList*>(TabControl(tab))) list->SetSortColumn(column, ascending);
}

int DataViewWidget::GetSortColumn(DWORD tab) {
  auto* list = qobject_cast<ui::OwnerDataList*>(TabControl(tab));
  return list ? list->SortColumn() : -1;
}

void DataViewWidget::InvalidateList(DWORD tab) {
  if (auto* list = qobject_cast<ui::OwnerDataList*>(TabControl(tab))) list->Model().Invalidate();
}

std::vector<DWORD> DataViewWidget::GetSelectedRows(DWORD tab) {
  // Rows are converted from the list's int to DWORD in the list's order; the result is empty when
  // the tab has no list.
  std::vector<DWORD> rows;
  if (auto* list = qobject_cast<ui::OwnerDataList*>(TabControl(tab)))
    for (int row : list->SelectedRows()) rows.push_back(DWORD(row));
  return rows;
}

void DataViewWidget::SelectRows(DWORD tab, const std::vector<DWORD>& rows) {
  auto* list = qobject_cast<ui::OwnerDataList*>(TabControl(tab));
  if (!list) return;
  std::vector<int> wanted;
  for (DWORD row : rows) wanted.push_back(int(row));
  list->SelectRows(wanted);
}

void DataViewWidget::FillGrid(DWORD tab, std::vector<DataViewGridGroup> groups) {
  auto* grid = qobject_cast<ui::PropertyGrid*>(TabControl(tab));
  if (!grid) return;
  // The groups arrive by value, so their strings are moved into the grid's own group type, and the
  // grid's contents are then replaced as a whole.
  std::vector<ui::PropertyGroup> shown;
  shown.reserve(groups.size());
  for (DataViewGridGroup& group : groups) {
    ui::PropertyGroup& to = shown.emplace_back();
    to.caption = std::move(group.caption);
    to.rows.reserve(group.rows.size());
    for (DataViewGridRow& row : group.rows)
      to.rows.push_back(ui::PropertyRow{std::move(row.name), std::move(row.value), row.image});
  }
  grid->ReplaceGroups(shown);
}

void DataViewWidget::PostRefresh(DWORD tab) {
  // Only done when a navigation pane target was given. The rebuild request for this tab is posted,
  // not sent, so it is handled later.
  if (!m_ports.navigationPane) return;
  const wm::PackedMessage refresh = wm::Refresh{LONG(tab), wm::REFRESH_REBUILD}.Pack();
  m_ports.bus->Post(m_ports.navigationPane, refresh.msg, refresh.wParam, refresh.lParam);
}

void DataViewWidget::PostTabBuilt(DWORD tab) {
  // Queued to this window's thread; dropped with the window (whose controller joins its
  // loaders first).
  QMetaObject::invokeMethod(this, [this, tab] { m_view->OnTabBuilt(tab); }, Qt::QueuedConnection);
}

void DataViewWidget::SendToMainWindow(const wm::Sorted& message) { Send(m_ports.mainWindow, message.Pack()); }

void DataViewWidget::SendToMainWindow(const wm::DetailPane& message) { Send(m_ports.mainWindow, message.Pack()); }

void DataViewWidget::Send(ui::TargetId target, const wm::PackedMessage& message) {
  LRESULT result = 0;
  if (target) m_ports.bus->Send(target, message.msg, message.wParam, message.lParam, {}, &result);
}

void DataViewWidget::SetTimer(UINT id, DWORD periodMs, bool oneShot) {
  // Timers are keyed by this widget and the id, which is how KillTimer and the destructor's
  // KillAll find them; each firing calls the controller's OnTimer with the id.
  m_ports.timers->Set(this, id, periodMs, [this, id] { m_view->OnTimer(id); }, oneShot);
}

void DataViewWidget::KillTimer(UINT id) { m_ports.timers->Kill(this, id); }

void DataViewWidget::BeginWait() {
  // Without a cursor port, the begin and end calls are dropped.
  if (m_ports.cursor) m_ports.cursor->Begin();
}

void DataViewWidget::EndWait() {
  if (m_ports.cursor) m_ports.cursor->End();
}

NameCollation DataViewWidget::MakeNameCollation() {
  // The program's name collation is fetched once per call, and the returned comparator applies it
  // to each pair's text and surname.
  return [compare = platform::ui::ProgramNameCollation()](const SortName& a, const SortName& b) {
    return compare({a.text, a.surname}, {b.text, b.surname});
  };
}

void DataViewWidget::resizeEvent(QResizeEvent* event) {
  QWidget::resizeEvent(event);
  for (QWidget* control : m_controls)
    if (control) control->setGeometry(rect());
}

void DataViewWidget::focusInEvent(QFocusEvent* event) {
  QWidget::focusInEvent(event);
  m_view->OnSetFocus();
}

bool DataViewWidget::eventFilter(QObject* watched, QEvent* event) {
  // Both the widget's own focus and any child control's focus-in call OnSetFocus; the filter never
  // consumes the event.
  if (event->type() == QEvent::FocusIn) m_view->OnSetFocus();
  return QWidget::eventFilter(watched, event);
}

void DataViewWidget::OnContextMenu(DWORD tab, const QPoint& position) {
  auto* list = qobject_cast<ui::OwnerDataList*>(TabControl(tab));
  if (!list) return;
  const QModelIndex index = list->indexAt(position);
  auto* sms = dynamic_cast<CVantyxSMSView*>(m_view.get());
  if (sms && tab == sms->Traits().nBinTab) {
    // A right click in the bin shows the message; the remembered cell stays.
    if (index.isValid()) sms->SelectItem(tab, DWORD(index.row()));
  } else if (tab != m_view->Traits().nGridTab) {
    // On other tabs, except the grid tab, the clicked cell is remembered, or -1, -1 when the click
    // hit no row.
    m_view->RememberCell(tab, index.isValid() ? index.row() : -1, index.isValid() ? index.column() : -1);
  }
  // The menu follows the controller's current tab, not the clicked tab. When there is no current
  // tab or the menu id is zero, no menu is shown.
  if (m_view->CurrentTab() < 0) return;
  const UINT menuId = m_view->ContextMenuOf(DWORD(m_view->CurrentTab()));
  if (!menuId) return;
  // The menu's commands are bound through the updater port. The menu is shown modally at the click
  // point, mapped from the viewport to the screen, and destroyed when exec returns.
  std::unique_ptr<QMenu> menu = ui::BuildMenu(ViewContextMenu(menuId), this, m_ports.updater);
  menu->exec(list->viewport()->mapToGlobal(position));
}

std::unique_ptr<DataViewWidget> CreateSmsViewWidget(IDataViewDocument* doc, const DataViewPorts& ports) {
  // Each factory pairs a controller with its own icon strip; the widget has no parent until the
  // caller places it.
  return std::make_unique<DataViewWidget>(std::make_unique<CVantyxSMSView>(doc), SmsViewImages(), ports);
}

std::unique_ptr<DataViewWidget> CreateCallLogViewWidget(IDataViewDocument* doc, const DataViewPorts& ports) {
  return std::make_unique<DataViewWidget>(std::make_unique<CVantyxCallLogView>(doc), CallLogViewImages(), ports);
}

std::unique_ptr<DataViewWidget> CreateContactViewWidget(IDataViewDocument* doc, const DataViewPorts& ports) {
  return std::make_unique<DataViewWidget>(std::make_unique<CVantyxContactView>(doc), ContactViewImages(), ports);
}

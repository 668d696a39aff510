/*
 * Builds the main window and acts as the ribbon, views and panes ports of MainFrameController. It
 * answers the controller's calls by finding the matching widget and acting on it, while the
 * controller decides what should happen. The constructor creates the parts in a fixed order: the
 * frame's bus target, the frame commands, the look, the ribbon, the status display, the navigation
 * bar with one tree and bus target per pane type, the caption bar over a stacked client area, and
 * the docking panes. Data views are made only through the controller's CreateViews. Each is added
 * hidden to the stack and shown by ShowView, which also puts its commands ahead of the frame's in
 * the registry.
 */
#include "main_program/frame/ui/main_frame.h"

#include <QApplication>
#include <QLayout>
#include <algorithm>
#include <QComboBox>
#include <QLineEdit>
#include <QStackedWidget>
#include <QStatusBar>
#include <QStyle>
#include <QTimer>
#include <QVBoxLayout>

#include "main_program/frame/ui/detail_panes.h"
#include "main_program/startup/main_strings.h"
#include "main_program/status/ui/status_display.h"
#include "main_program/time_filter/ui/calendar_pane.h"
#include "main_program/views/sms_view.h"
#include "main_program/views/ui/data_view_widget.h"
#include "platform/ui/caption_bar.h"
#include "platform/ui/child.h"
#include "platform/ui/dock_pane.h"
#include "platform/ui/icons.h"
#include "platform/ui/looks.h"
#include "platform/ui/nav_bar.h"
#include "platform/ui/ribbon_bar.h"

using platform::ui::Child;
using platform::ui::DockPane;

namespace {

QString Qs(const std::u16string& text) { return QString::fromStdU16String(text); }
QString Qs(UINT id) { return Qs(LoadMainString(id)); }

// The caption bar's image of a pane type's bitmap id: the theme's, or the style's own.
QPixmap CaptionImage(UINT bitmap, QStyle* style) {
  // The themed picture comes first. The style's standard icons stand in for the three caption
  // types, and any other bitmap gives an empty pixmap.
  const QIcon themed = platform::ui::PictureIcon(platform::ui::Program::Orbeam, bitmap);
  if (!themed.isNull()) return themed.pixmap(16, 16);
  switch (bitmap) {
    case platform::ui::kPictureCaptionSms:
      return style->standardIcon(QStyle::SP_FileDialogDetailedView).pixmap(16, 16);
    case platform::ui::kPictureCaptionCallLog:
      return style->standardIcon(QStyle::SP_FileDialogListView).pixmap(16, 16);
    case platform::ui::kPictureCaptionContacts:
      return style->standardIcon(QStyle::SP_FileDialogContentsView).pixmap(16, 16);
    default:
      return {};
  }
}

}  // namespace

// The controller gets this window as all three ports while the window is still being built. The
// ribbon, tabs and panes it will use exist only after the Create calls below.
CMainFrame::CMainFrame(platform::desktop::IProfile& profile, platform::desktop::ILaunch& launch, DataViewFactory views,
                       QWidget* parent)
    : QMainWindow(parent),
      m_profile(profile),
      m_launch(launch),
      m_viewFactory(std::move(views)),
      m_bus(this),
      m_updater(m_registry, this),
      m_controller(*this, *this, *this, profile) {
  setObjectName(QStringLiteral("main_frame"));
  setWindowTitle(Qs(IDS_APP_TITLE));
  resize(1280, 800);  // the size it has when not maximised
  // The frame's own bus target passes every message to the controller. Data views reach it through
  // ports.mainWindow.
  m_frameTarget = m_bus.Register([this](platform::ui::Message& message) {
    return OnMessage(message.msg, message.wParam, message.lParam);
  });
  // The frame's command map sits behind the active view's map in the registry, so a view sees each
  // command first.
  m_registry.SetFrame(&m_frameCommands);
  BindFrameCommands();
  // The look read from the profile goes back through OnApplicationLook before the ribbon and panes
  // are made.
  m_controller.OnApplicationLook(m_controller.Look());
  CreateRibbon();
  statusBar()->setObjectName(QStringLiteral("status_bar"));
  m_status = std::make_unique<CStatusDisplay>(this);
  m_status->AddTo(statusBar());
  // The application menu's 新建 (57600) is the program's login; the status element runs it
  // while the account is gone from a replaced database.
  m_status->Controller().SetLoginHandler([this] { m_registry.Execute(57600); });
  // What the status and view timers change (the service state, a synchronisation's end)
  // reaches the commands without waiting for input.
  m_updater.FollowTimers(m_timers);
  m_updater.FollowTimers(m_status->Timers());
  // Nesting lets one dock area hold several panes split against each other, as the device and
  // calendar panes are below.
  setDockNestingEnabled(true);
  CreateOutlookBar();
  CreateCaptionBar();
  CreateDockingWindows();
  // The status display starts only after every pane exists.
  m_status->Start();
}

CMainFrame::~CMainFrame() {
  m_bus.Stop();
  // The views (and their loaders) end before the bus, the timers and the document port.
  for (auto& view : m_views) {
    if (!view) continue;
    // The widget is taken into a unique_ptr, so it is deleted right after its wrapper and not
    // later by Qt's object tree. Neither wrapper in frame_views deletes it.
    const std::unique_ptr<QWidget> widget(view->Widget());
    view.reset();
  }
  // Children outlive this object's members; their signals must not reach them.
  m_ribbon->disconnect(this);
  m_navigation->disconnect(this);
  m_smsDetailPane->disconnect(this);
}

void CMainFrame::BindFrameCommands() {
  // Each controller command gets an execute handler and an update handler. The update always
  // copies the enabled state, but check and radio only when they are set, so a zero check leaves
  // the update's default.
  for (UINT id : m_controller.CommandIds()) {
    m_frameCommands.On(id, [this](UINT command) { m_controller.Execute(command); });
    m_frameCommands.OnUpdate(id, [this](platform::ui::CommandUpdate& update) {
      const FrameCommandState state = m_controller.QueryCommand(update.Id());
      update.Enable(state.enabled);
      if (state.check) update.SetCheck(state.check);
      if (state.radio) update.SetRadio(true);
    });
  }
}

void CMainFrame::CreateRibbon() {
  // The ribbon is built on the command updater, which keeps its controls' enabled and checked
  // states current.
  m_ribbon = Child<platform::ui::RibbonBar>(static_cast<QWidget*>(this), m_updater);
  // Each element's icon is looked up by its command id.
  m_ribbon->LoadFile(QStringLiteral(":/ribbons/orbeam.309.xml"), [](UINT id) {
    return platform::ui::CommandIcon(platform::ui::Program::Orbeam, id);
  });
  setMenuWidget(m_ribbon);
  // A category the user opens is reported to the controller, which may switch back to the active
  // view's category.
  connect(m_ribbon, &platform::ui::RibbonBar::categoryChanged, this, [this] { m_controller.OnChangeRibbonCategory(); });
}

void CMainFrame::CreateOutlookBar() {
  m_navigation = Child<platform::ui::NavBar>(static_cast<QWidget*>(this), Qs(IDS_NAVIGATION_BAR));
  m_navigation->setMinimumWidth(200);
  for (const NavigationPaneEntry& pane : NavigationPanes()) {
    // m_trees, m_views and m_treeTargets all use the same Slot of the pane type.
    const size_t slot = Slot(pane.dwType);
    m_trees[slot] = std::make_unique<CNavTree>(pane.dwType, static_cast<IViewBarHost&>(*this), m_navigation);
    CNavTree* tree = m_trees[slot].get();
    m_navigation->AddPage(tree->Pane(), Qs(pane.uCategory),
                          platform::ui::PictureIcon(platform::ui::Program::Orbeam, platform::ui::kStripNavigationTabs,
                                                    pane.nImage));
    // Each tree gets its own bus target. The tree's view receives it as ports.navigationPane, and
    // PostToTree posts to it.
    m_treeTargets[slot] = m_bus.Register(
        [tree](platform::ui::Message& message) { return tree->Bar().OnMessage(message.msg, message.wParam, message.lParam); });
  }
  // The navigation bar's context menu is filled and answered by whichever tree owns the clicked
  // page. A page without a tree gets no items.
  m_navigation->SetPaneMenuHooks(
      [this](QWidget* page, const QPoint& global, std::vector<platform::ui::MenuItem>* items) {
        for (auto& tree : m_trees)
          if (tree && tree->Pane() == page) tree->AddMenuItems(global, items);
      },
      [this](QWidget* page, UINT id) {
        for (auto& tree : m_trees)
          if (tree && tree->Pane() == page) tree->Bar().OnContextMenuCommand(id);
      });
  addDockWidget(Qt::LeftDockWidgetArea, m_navigation);
  // The newly active page is turned into its pane type for the controller, or PANE_TYPE_NONE when
  // no tree owns it.
  connect(m_navigation, &platform::ui::NavBar::activePageChanged, this,
          [this] { m_controller.OnChangeActiveTab(ActiveNavigationType()); });
}

void CMainFrame::CreateCaptionBar() {
  auto* client = Child<QWidget>(static_cast<QWidget*>(this));
  auto* layout = Child<QVBoxLayout>(client);
  layout->setContentsMargins(0, 0, 0, 0);
  layout->setSpacing(0);
  m_caption = Child<platform::ui::CaptionBar>(client);
  m_caption->SetText(Qs(IDS_CAPTION_DEFAULT));
  m_client = Child<QStackedWidget>(client);
  layout->addWidget(m_caption);
  // The stack gets stretch 1, so it takes all the height the caption bar does not need.
  layout->addWidget(m_client, 1);
  setCentralWidget(client);
}

void CMainFrame::CreateDockingWindows() {
  m_devicePane = Child<DockPane>(static_cast<QWidget*>(this), Qs(IDS_DEVICE_PANE), int(PANE_DEVICE));
  m_device = Child<CMobileDeviceInfoBar>(static_cast<QWidget*>(m_devicePane));
  m_devicePane->setWidget(m_device);
  // The device pane's bus target answers every message with 0.
  m_deviceTarget = m_bus.Register([](platform::ui::Message&) { return LRESULT(0); });

  m_detailListPane = Child<DockPane>(static_cast<QWidget*>(this), Qs(IDS_DETAIL_LIST_PANE), int(PANE_DETAIL_LIST));
  m_detailList = Child<CDetailBar>(static_cast<QWidget*>(m_detailListPane));
  m_detailListPane->setWidget(m_detailList);

  m_smsDetailPane = Child<DockPane>(static_cast<QWidget*>(this), Qs(IDS_SMS_DETAIL_PANE), int(PANE_SMS_DETAIL));
  m_smsDetail = Child<CDetailSMSBar>(static_cast<QWidget*>(m_smsDetailPane));
  m_smsDetailPane->setWidget(m_smsDetail);
  connect(m_smsDetailPane, &QDockWidget::visibilityChanged, this, [this](bool visible) {
    // visibilityChanged(false) also fires when the pane is only covered, for example tabbed behind
    // another dock. isHidden tells a real close apart, and only a close clears the message.
    if (!visible && m_smsDetailPane->isHidden()) m_smsDetail->OnClose();
  });

  m_calendarPane = Child<DockPane>(static_cast<QWidget*>(this), Qs(IDS_CALENDAR_PANE), int(PANE_CALENDAR));
  m_calendar = Child<CCalendarBar>(static_cast<QWidget*>(m_calendarPane), static_cast<ITimeFilterFrame&>(*this));
  m_calendarPane->setWidget(m_calendar);

  // The sides docked first keep their whole height: the navigation bar on the left, the device
  // and calendar panes on the right; the SMS detail pane lies between them at the bottom.
  setCorner(Qt::BottomLeftCorner, Qt::LeftDockWidgetArea);
  setCorner(Qt::BottomRightCorner, Qt::RightDockWidgetArea);
  m_devicePane->setAllowedAreas(Qt::RightDockWidgetArea);
  m_calendarPane->setAllowedAreas(Qt::RightDockWidgetArea);
  m_smsDetailPane->setAllowedAreas(Qt::BottomDockWidgetArea);
  addDockWidget(Qt::RightDockWidgetArea, m_devicePane);
  // The calendar pane goes below the device pane in the right column.
  splitDockWidget(m_devicePane, m_calendarPane, Qt::Vertical);
  addDockWidget(Qt::BottomDockWidgetArea, m_smsDetailPane);
  // The detail list pane is made but never docked.
  m_detailListPane->setFloating(true);
  m_detailListPane->hide();
  // The right column as wide as the calendar needs; the device pane 200 high.
  const QSize calendar = m_calendar->sizeHint();
  // The right column is at least 220 wide, or the calendar's hint plus 8 when that is wider, so a
  // 250-wide calendar gives 258.
  resizeDocks({m_devicePane}, {std::max(220, calendar.width() + 8)}, Qt::Horizontal);
  // The device pane is 200 high, and the calendar pane is its hint height plus 30.
  resizeDocks({m_devicePane, m_calendarPane}, {200, calendar.height() + 30}, Qt::Vertical);
  resizeDocks({m_smsDetailPane}, {140}, Qt::Vertical);
}

QSize CMainFrame::ContentMinimum() const {
  const int separator = style()->pixelMetric(QStyle::PM_DockWidgetSeparatorExtent, nullptr, this);
  // A pane counts only when it is neither hidden nor floating in its own window, so a closed or
  // floating pane adds nothing.
  auto shown = [](const QWidget* widget) { return widget && !widget->isHidden() && !widget->isWindow(); };
  // A column of panes one above the other: the widest, and the heights with a separator between.
  auto column = [&](std::initializer_list<const QWidget*> panes) {
    QSize size;
    for (const QWidget* pane : panes) {
      if (!shown(pane)) continue;
      const QSize minimum = pane->minimumSizeHint().expandedTo(pane->minimumSize());
      // Two panes with minimum heights 100 and 150 and a 4-pixel separator give 254. The first
      // pane adds no separator.
      size = QSize(std::max(size.width(), minimum.width()),
                   size.height() + (size.height() ? separator : 0) + minimum.height());
    }
    return size;
  };
  const QSize left = column({m_navigation});
  // The middle column is the client area (caption bar and views) above the SMS detail pane.
  const QSize middle = column({centralWidget(), m_smsDetailPane});
  const QSize right = column({m_devicePane, m_calendarPane});
  int width = middle.width();
  for (const QSize& side : {left, right})
    if (side.width()) width += side.width() + separator;
  int height = std::max({left.height(), middle.height(), right.height()});
  const QSize ribbon = m_ribbon->minimumSizeHint();
  // The ribbon sets the lowest width and adds its height above everything; a shown status bar adds
  // its height below.
  width = std::max(width, ribbon.width());
  height += ribbon.height();
  if (shown(statusBar())) height += statusBar()->minimumSizeHint().height();
  return QSize(width, height);
}

bool CMainFrame::event(QEvent* event) {
  const bool done = QMainWindow::event(event);
  // Checking m_ribbon and m_calendarPane skips layout requests that arrive during construction,
  // before the parts ContentMinimum reads exist.
  if (event->type() == QEvent::LayoutRequest && m_ribbon && m_calendarPane) {
    // Takes the larger of the panes' sum and the layout's own minimum. It is set only when it
    // changes, so an equal value starts no further layout round.
    const QSize minimum = ContentMinimum().expandedTo(layout()->totalMinimumSize());
    if (minimum != minimumSize()) setMinimumSize(minimum);
  }
  return done;
}

DockPane* CMainFrame::Pane(UINT id) const {
  switch (id) {
    case PANE_DEVICE:
      return m_devicePane;
    case PANE_CALENDAR:
      return m_calendarPane;
    case PANE_DETAIL_LIST:
      return m_detailListPane;
    case PANE_SMS_DETAIL:
      return m_smsDetailPane;
    default:
      return nullptr;
  }
}

CNavTree* CMainFrame::Tree(DWORD type) const {
  // Types outside the SMS-to-contact range give null, so Slot is only reached with a type in
  // range.
  return type >= PANE_TYPE_SMS && type <= PANE_TYPE_CONTACT ? m_trees[Slot(type)].get() : nullptr;
}

IFrameDataView* CMainFrame::View(DWORD type) const {
  return type >= PANE_TYPE_SMS && type <= PANE_TYPE_CONTACT ? m_views[Slot(type)].get() : nullptr;
}

void CMainFrame::SetDocument(CVantyxDoc* document) {
  m_pDocument = document;
  // Both document ports are made anew for each document, and a null document clears them and the
  // controller's document.
  m_frameDocument = document ? std::make_unique<CFrameDocument>(*document) : nullptr;
  m_viewDocument = document ? std::make_unique<CVantyxDocPort>(*document) : nullptr;
  m_controller.SetDocument(m_frameDocument.get());
  m_status->SetDocument(document);
  m_calendar->SetDocument(document);
}

void CMainFrame::ShowServiceConnected() { m_status->Controller().ShowServiceConnected(); }

void CMainFrame::ShowServiceDisconnected() { m_status->Controller().ShowServiceDisconnected(); }

void CMainFrame::ShowAccountGone() { m_status->Controller().ShowAccountGone(); }

void CMainFrame::SetSyncStatus(UINT stringId) { m_status->Controller().OnSyncReport(stringId); }

void CMainFrame::UpdateAllViews(intptr_t hint) {
  // Every created view gets the hint; an empty page ignores it through the default
  // OnDocumentUpdate.
  for (auto& view : m_views)
    if (view) view->OnDocumentUpdate(hint);
}

void CMainFrame::CreateViews() {
  m_controller.CreateViews();
  // A data view asks its tree to rebuild when it loads a tab; an empty page cannot.
  for (const NavigationPaneEntry& pane : NavigationPanes()) {
    IFrameDataView* view = View(pane.dwType);
    // kAllSubViews asks the tree to rebuild every one of its sub-views.
    if (view && view->IsPlaceholder()) RefreshPaneOfType(pane.dwType, wm::kAllSubViews);
  }
}

std::unique_ptr<IFrameDataView> CMainFrame::MakeDataView(DWORD type, QWidget* parent) {
  // A factory given to the constructor decides every view. Without one and without a document,
  // each type gets an empty page.
  if (m_viewFactory) return m_viewFactory(type, parent);
  if (!m_viewDocument) return CreateEmptyDataView(type, parent);
  DataViewPorts ports;
  ports.bus = &m_bus;
  ports.timers = &m_timers;
  ports.clipboard = &m_clipboard;
  ports.cursor = &m_cursor;
  ports.updater = &m_updater;
  ports.prompt = m_prompt;
  ports.profile = &m_profile;
  // Each view gets its own tree's target, so its refreshes reach only that tree.
  ports.navigationPane = m_treeTargets[Slot(type)];
  ports.mainWindow = m_frameTarget;
  if (type == PANE_TYPE_CALL_LOG)
    return AdoptDataViewWidget(CreateCallLogViewWidget(m_viewDocument.get(), ports), parent, m_bus);
  if (type == PANE_TYPE_CONTACT)
    return AdoptDataViewWidget(CreateContactViewWidget(m_viewDocument.get(), ports), parent, m_bus);
  // Any type other than call log and contact gets the SMS view.
  std::unique_ptr<DataViewWidget> widget = CreateSmsViewWidget(m_viewDocument.get(), ports);
  if (!widget) return nullptr;
  // The SMS view reports its selected message through this sink to the SMS detail pane.
  static_cast<CVantyxSMSView&>(widget->View()).SetDetailSink([this](const ::SmsDetail& detail) {
    m_smsDetail->SetMessage(detail.number.c_str(), detail.direction.c_str(), detail.name.c_str(),
                            detail.time.c_str(), detail.text.c_str());
  });
  return AdoptDataViewWidget(std::move(widget), parent, m_bus);
}

LRESULT CMainFrame::OnMessage(UINT msg, WPARAM wParam, LPARAM lParam) {
  // The controller's answer is dropped; the bus always gets 0.
  m_controller.OnMessage(msg, wParam, lParam);
  return 0;
}

void CMainFrame::PostCommand(UINT id) {
  // A zero-delay timer runs the command from the event loop after the current handler returns.
  QTimer::singleShot(0, this, [this, id] { m_registry.Execute(id); });
}

// --- IFrameRibbon ---

std::u16string CMainFrame::ActiveCategory() { return m_ribbon->ActiveCategory(); }
void CMainFrame::ActivateCategory(const std::u16string& name) { m_ribbon->SetActiveCategory(name); }
bool CMainFrame::HasElement(const std::u16string& category, UINT id) { return m_ribbon->FindElement(category, id); }

bool CMainFrame::GetText(const std::u16string& category, UINT id, std::u16string* text) {
  // A combo comes before a line edit with the same id, and a combo gives its current text. False
  // when the category has neither.
  if (QComboBox* combo = m_ribbon->FindCombo(category, id)) {
    *text = combo->currentText().toStdU16String();
    return true;
  }
  if (QLineEdit* edit = m_ribbon->FindEdit(category, id)) {
    *text = edit->text().toStdU16String();
    return true;
  }
  return false;
}

bool CMainFrame::SetText(const std::u16string& category, UINT id, const std::u16string& text) {
  if (QComboBox* combo = m_ribbon->FindCombo(category, id)) {
    // An editable combo takes the text as its edit text. A fixed combo selects the matching item,
    // and text not in its list gives index -1, which clears the selection.
    if (combo->isEditable())
      combo->setEditText(Qs(text));
    else
      combo->setCurrentIndex(combo->findText(Qs(text)));
    return true;
  }
  if (QLineEdit* edit = m_ribbon->FindEdit(category, id)) {
    edit->setText(Qs(text));
    return true;
  }
  return false;
}

int CMainFrame::ItemCount(const std::u16string& category, UINT id) {
  QComboBox* combo = m_ribbon->FindCombo(category, id);
  // -1 tells the caller that there is no such combo.
  return combo ? combo->count() : -1;
}

std::u16string CMainFrame::ItemText(const std::u16string& category, UINT id, int index) {
  QComboBox* combo = m_ribbon->FindCombo(category, id);
  return combo ? combo->itemText(index).toStdU16String() : std::u16string();
}

bool CMainFrame::AddItem(const std::u16string& category, UINT id, const std::u16string& text) {
  QComboBox* combo = m_ribbon->FindCombo(category, id);
  if (!combo) return false;
  // The edit text of an editable box stays what the user typed.
  const QString typed = combo->currentText();
  combo->addItem(Qs(text));
  if (combo->isEditable()) combo->setEditText(typed);
  return true;
}

bool CMainFrame::RemoveAllItems(const std::u16string& category, UINT id) {
  QComboBox* combo = m_ribbon->FindCombo(category, id);
  if (!combo) return false;
  // Like AddItem: an editable box keeps what the user typed after its list is emptied.
  const QString typed = combo->currentText();
  combo->clear();
  if (combo->isEditable()) combo->setEditText(typed);
  return true;
}

int CMainFrame::CurSel(const std::u16string& category, UINT id) {
  QComboBox* combo = m_ribbon->FindCombo(category, id);
  return combo ? combo->currentIndex() : -1;
}

bool CMainFrame::SelectItem(const std::u16string& category, UINT id, int index) {
  QComboBox* combo = m_ribbon->FindCombo(category, id);
  // An index out of range returns false and leaves the selection as it was.
  if (!combo || index < 0 || index >= combo->count()) return false;
  combo->setCurrentIndex(index);
  return true;
}

bool CMainFrame::ElementRect(const std::u16string& category, UINT id, FrameRect* rect) {
  const QRect global = m_ribbon->ElementGlobalRect(category, id);
  if (global.isNull()) return false;
  *rect = {global.left(), global.top(), global.left() + global.width(), global.top() + global.height()};
  return true;
}

// --- IFrameViews ---

bool CMainFrame::CreateView(DWORD type) {
  // An unknown type gives false. A type that already has a view gives true without making another.
  if (!FindNavigationPane(type) || View(type)) return View(type) != nullptr;
  std::unique_ptr<IFrameDataView> view = MakeDataView(type, m_client);
  if (!view) return false;
  m_client->addWidget(view->Widget());
  // The view is added hidden, and ShowView shows it.
  view->Widget()->hide();
  IFrameDataView* placed = view.get();
  // The view is stored before InitialUpdate, so anything InitialUpdate sets off that calls
  // View(type) finds it.
  m_views[Slot(type)] = std::move(view);
  placed->InitialUpdate();
  return true;
}

LRESULT CMainFrame::SendToView(DWORD type, const wm::PackedMessage& message) {
  IFrameDataView* view = View(type);
  // With no view, the answer is 0.
  return view ? view->OnMessage(message) : 0;
}

void CMainFrame::ShowView(DWORD type) {
  IFrameDataView* view = View(type);
  if (!view) return;
  m_client->setCurrentWidget(view->Widget());
  view->Widget()->show();
  // A category chosen from the keyboard keeps the focus on the ribbon's tabs.
  const bool ribbon = m_ribbon->isAncestorOf(QApplication::focusWidget());
  if (!ribbon) view->Widget()->setFocus(Qt::OtherFocusReason);
  // An inactive window (hidden, or not yet activated) delivers the focus only later, yet
  // the view must take its tab now, before the caption asks for it.
  if (!isActiveWindow() || ribbon) view->OnActivate();
  // Records the shown type and hands the view's command map (null for an empty page) to the
  // registry ahead of the frame's. It then asks for the command states to be refreshed.
  m_dwShown = type;
  m_registry.SetView(view->Commands());
  m_updater.Request();
}

// --- IFramePanes ---

DWORD CMainFrame::ActiveNavigationType() {
  // Matches the active page against each tree's pane.
  QWidget* page = m_navigation->Page(m_navigation->ActivePage());
  for (const NavigationPaneEntry& pane : NavigationPanes())
    if (m_trees[Slot(pane.dwType)] && m_trees[Slot(pane.dwType)]->Pane() == page) return pane.dwType;
  return PANE_TYPE_NONE;
}

void CMainFrame::SelectNavigationTab(DWORD type) {
  CNavTree* tree = Tree(type);
  if (!tree) return;
  // Switches to the page that holds the type's tree; a type without a tree is ignored.
  for (int i = 0; i < m_navigation->PageCount(); ++i)
    if (m_navigation->Page(i) == tree->Pane()) m_navigation->SetActivePage(i);
}

void CMainFrame::SetCaption(UINT bitmap, const std::u16string& text) {
  m_caption->SetImage(CaptionImage(bitmap, style()));
  m_caption->SetText(Qs(text));
}

void CMainFrame::ShowPane(UINT pane, bool show) {
  switch (pane) {
    case BAR_NAVIGATION:
      m_navigation->setVisible(show);
      break;
    case BAR_CAPTION:
      m_caption->setVisible(show);
      break;
    case BAR_STATUS:
      statusBar()->setVisible(show);
      break;
    default:
      // Any other id goes to its dock pane; an unknown id changes nothing.
      if (DockPane* dock = Pane(pane)) dock->ShowPane(show);
      break;
  }
}

bool CMainFrame::IsPaneVisible(UINT pane) {
  switch (pane) {
    case BAR_NAVIGATION:
      return !m_navigation->isHidden();
    case BAR_CAPTION:
      return !m_caption->isHidden();
    case BAR_STATUS:
      return !statusBar()->isHidden();
    default: {
      DockPane* dock = Pane(pane);
      // An unknown id reads as not visible.
      return dock && dock->IsPaneVisible();
    }
  }
}

void CMainFrame::PostToTree(DWORD type, const wm::Refresh& message) {
  // The refresh is queued on the tree's bus target, and only for a type that has a tree.
  if (Tree(type)) Post(m_treeTargets[Slot(type)], message.Pack());
}

void CMainFrame::SendToTree(DWORD type, const wm::SelectTab& message) {
  // The tab selection goes straight to the tree's bar rather than through the bus, so it takes
  // effect before this returns.
  if (CNavTree* tree = Tree(type)) tree->Bar().OnSelectSubView(LONG(message.tab));
}

void CMainFrame::PostToDevicePane(const wm::Refresh& message) { Post(m_deviceTarget, message.Pack()); }

void CMainFrame::Post(platform::ui::TargetId target, const wm::PackedMessage& message) {
  // Post queues the message, unlike the Send that data views use.
  m_bus.Post(target, message.msg, message.wParam, message.lParam);
}

void CMainFrame::ClearDetailList() { m_detailList->ClearList(); }

void CMainFrame::ShowDatePicker(bool start, int x, int y) {
  // A picker hook, when set, replaces the dialog. Otherwise the dialog opens at the given point on
  // the calendar's filter.
  if (m_datePicker)
    m_datePicker(start, QPoint(x, y));
  else
    CDateTimePickerDialog::Open(this, QPoint(x, y), start, m_calendar->Filter());
}

void CMainFrame::ClearTimeFilter() { m_calendar->ClearTimeFilter(); }

void CMainFrame::ApplyLook(UINT look) {
  // The wait cursor shows while the look is applied and is restored afterwards.
  QApplication::setOverrideCursor(Qt::WaitCursor);
  platform::ui::ApplyLook(look);
  QApplication::restoreOverrideCursor();
}

void CMainFrame::RunSettings() {
  // With no settings hook set, nothing happens.
  if (m_settings) m_settings();
}

void CMainFrame::Synchronize() { m_status->Controller().OnSynchronize(); }

bool CMainFrame::CanSynchronize() { return m_status->Controller().CanSynchronize(); }

// Launches the sibling program with no arguments and returns the launch result as it is.
HRESULT CMainFrame::StartParcelwing() { return m_launch.StartSibling(u"Parcelwing", {}); }

CVantyxDoc* GetVantyxDoc() {
  // Returns the document of the first top-level CMainFrame, or null when there is no main frame.
  for (QWidget* window : QApplication::topLevelWidgets())
    if (auto* frame = qobject_cast<CMainFrame*>(window)) return frame->VantyxDoc();
  return nullptr;
}

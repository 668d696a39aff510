/*
 * The side bar's tree widget and the shell its main view controller drives. It builds the tree
 * pictures, passes clicks and right clicks to the controller by model handle, and carries out the
 * controller's requests: timers on the shared timer service, posts to the frame's bus target,
 * device menus, the device information dialog and folder opening. Member order matters: the model,
 * then the view tree over it, the mirror and the controller are built in declaration order. The
 * destructor stops timers and the mirror before it leaves the bus.
 */
#include "transfer_program/shell/ui/side_bar_view.h"

#include <QContextMenuEvent>
#include <QCursor>
#include <QFile>
#include <QHeaderView>
#include <QMenu>
#include <QPainter>
#include <QPixmap>
#include <QStyledItemDelegate>

#include "platform/ui/child.h"
#include "platform/ui/command_updater.h"
#include "platform/ui/icons.h"
#include "platform/ui/looks.h"
#include "transfer_program/shell/ui/bus_message.h"
#include "transfer_program/shell/ui/device_info_dialog.h"

namespace {

constexpr int kImageSize = 40;

// The tree's texts are blue: the look's link colour, so that they read on a dark look's
// panes as on the light ones, and follow a change of look.
class LinkColouredItems final : public QStyledItemDelegate {
 public:
  using QStyledItemDelegate::QStyledItemDelegate;

 protected:
  // Each item's enabled text colour is replaced by the palette's link colour, so the texts follow
  // whatever palette the current look supplies.
  void initStyleOption(QStyleOptionViewItem* option, const QModelIndex& index) const override {
    QStyledItemDelegate::initStyleOption(option, index);
    platform::ui::SetEnabledColour(option->palette, QPalette::Text, option->palette.color(QPalette::Link));
  }
};

// A stand-in for a missing picture: a coloured disc with a head and shoulders; index 10
// is the blank picture of a blinking contact.
QIcon Placeholder(int index) {
  QPixmap pixmap(kImageSize, kImageSize);
  pixmap.fill(Qt::white);
  // The blank picture stays plain white, with no disc.
  if (index != kBlankUserImage) {
    static const QColor kColours[] = {QColor(0x2F, 0x6F, 0xB7), QColor(0x3A, 0x9A, 0x5B), QColor(0xC0, 0x7A, 0x1F),
                                      QColor(0x8E, 0x44, 0xAD), QColor(0x16, 0xA0, 0x85), QColor(0xC0, 0x39, 0x2B),
                                      QColor(0x7F, 0x8C, 0x8D), QColor(0x5D, 0x8A, 0xC8), QColor(0xD3, 0x54, 0x00),
                                      QColor(0x27, 0xAE, 0x60)};
    QPainter painter(&pixmap);
    painter.setRenderHint(QPainter::Antialiasing);
    painter.setPen(Qt::NoPen);
    // The index picks one of ten colours: for example, index 3 and index 13 both get the fourth
    // entry.
    painter.setBrush(kColours[index % 10]);
    // The disc is inset by 2 pixels on each side of the 40-pixel square.
    painter.drawEllipse(2, 2, kImageSize - 4, kImageSize - 4);
    painter.setBrush(Qt::white);
    painter.drawEllipse(14, 8, 12, 12);
    // Qt gives angles in sixteenths of a degree, so 0 to 180 * 16 is the upper half of the circle:
    // the shoulders.
    painter.drawChord(9, 22, 22, 22, 0, 180 * 16);
  }
  return QIcon(pixmap);
}

struct MenuEntry {
  UINT id;  // 0: separator
  const char16_t* text;
};

// Entries with id 0 become separators; an unknown menu number yields no entries, so the menu opens
// empty.
std::vector<MenuEntry> DeviceMenu(UINT menu) {
  switch (menu) {
    case MENU_LAN_DEVICE:
      return {{ID_PUSH_FILE, u"\u76f4\u63a5\u63a8\u9001\u6587\u4ef6"},
              {ID_RECEIVE_FOLDER, u"\u63a5\u6536\u6587\u4ef6\u5939"},
              {0, nullptr},
              {ID_DEVICE_INFO, u"\u7ec8\u7aef\u4fe1\u606f"}};
    case MENU_ASSOCIATED_OFFLINE:
      return {{ID_OFFLINE_PUSH, u"\u79bb\u7ebf\u63a8\u9001\u6587\u4ef6"},
              {0, nullptr},
              {ID_ASSOCIATED_RECEIVE_FOLDER, u"\u63a5\u6536\u6587\u4ef6\u5939"}};
    case MENU_ASSOCIATED_ONLINE:
      return {{ID_ASSOCIATED_OFFLINE_PUSH, u"\u79bb\u7ebf\u63a8\u9001\u6587\u4ef6"},
              {0, nullptr},
              {ID_ASSOCIATED_PUSH_FILE, u"\u76f4\u63a5\u63a8\u9001\u6587\u4ef6"},
              {0, nullptr},
              {ID_ASSOCIATED_DEVICE_INFO, u"\u7ec8\u7aef\u4fe1\u606f"}};
    default:
      return {};
  }
}

// The commands the controller carries out itself; any other entry is enabled only when a part has
// claimed it.
bool ViewHandles(UINT id) {
  switch (id) {
    case ID_DEVICE_INFO:
    case ID_ASSOCIATED_DEVICE_INFO:
    case ID_RECEIVE_FOLDER:
    case ID_ASSOCIATED_RECEIVE_FOLDER:
      return true;
    default:
      return false;
  }
}

}  // namespace

std::vector<platform::ui::MenuItem> SideBarEditMenu() {
  return {{ID_EDIT_CUT, u"\u526a\u5207(&T)", {}},    // 剪切
          {ID_EDIT_COPY, u"\u590d\u5236(&C)", {}},   // 复制
          {ID_EDIT_PASTE, u"\u7c98\u8d34(&P)", {}}};  // 粘贴
}

std::vector<QIcon> SideBarTreeImages() {
  std::vector<QIcon> images;
  // A compiled-in picture wins; otherwise the platform's picture strip is asked, with the drawn
  // placeholder as its fallback.
  for (int i = 0; i < kTreeImageCount; ++i) {
    const QString path = QStringLiteral(":/parcelwing/user_%1.png").arg(i);
    QPixmap pixmap;
    if (QFile::exists(path) && pixmap.load(path)) {
      // scaled() ignores the aspect ratio by default, so every picture becomes exactly 40 x 40.
      images.emplace_back(pixmap.scaled(kImageSize, kImageSize));
    } else {
      images.push_back(platform::ui::PictureIconOr(platform::ui::Program::Parcelwing, platform::ui::kStripUserPictures,
                                                   i, Placeholder(i)));
    }
  }
  return images;
}

CFerrimontView::CFerrimontView(AppState& state, platform::ui::MessageBus& bus, platform::ui::TimerService& timers,
                               platform::desktop::ILaunch& launch, LanPart& lan, MessagingPart& messaging, ChatPart& chat,
                               QWidget* parent)
    : QTreeWidget(parent),
      m_bus(bus),
      m_timers(timers),
      m_launch(launch),
      m_tree(m_model),
      m_mirror(std::make_unique<TreeWidgetMirror>(m_model, *this, bus, SideBarTreeImages())),
      m_controller(state, m_tree, *this, lan, messaging, chat) {
  setObjectName(QStringLiteral("side_bar_tree"));
  setHeaderHidden(true);
  setColumnCount(1);
  setIconSize(QSize(kImageSize, kImageSize));
  setItemDelegate(platform::ui::Child<LinkColouredItems>(static_cast<QObject*>(this)));
  connect(this, &QTreeWidget::itemClicked, this,
          [this](QTreeWidgetItem* item, int) { m_controller.OnTreeClick(HandleOf(item), false); });
  connect(this, &QTreeWidget::itemDoubleClicked, this,
          [this](QTreeWidgetItem* item, int) { m_controller.OnTreeClick(HandleOf(item), true); });
  // Until the program sets a message handler, messages to the view are answered with 0.
  m_target = m_bus.Register([this](platform::ui::Message& message) -> LRESULT {
    return m_messageHandler ? m_messageHandler(message) : 0;
  });
}

CFerrimontView::~CFerrimontView() {
  // Timers go first so that no callback reaches the controller while the mirror and the bus target
  // are taken down.
  m_timers.KillAll(this);
  m_mirror.reset();
  m_bus.Unregister(m_target);
}

void CFerrimontView::SetTimer(UINT id, DWORD periodMs) {
  m_timers.Set(this, id, periodMs, [this, id] { m_controller.OnTimer(id); });
}

void CFerrimontView::KillTimer(UINT id) { m_timers.Kill(this, id); }

void CFerrimontView::PostToFrame(FrameMessage message) {
  // With no frame target set (0), the message is dropped.
  if (m_frameTarget) PostPacked(m_bus, m_frameTarget, message.Packed());
}

void CFerrimontView::contextMenuEvent(QContextMenuEvent* event) {
  event->accept();
  // Only a mouse right click goes to the controller; the menu key goes straight to the "Edit"
  // menu.
  if (event->reason() == QContextMenuEvent::Mouse) {
    // The flag makes any device menu the controller opens during this call run modal and mark
    // itself shown.
    m_modalMenu = true;
    m_deviceMenuShown = false;
    m_controller.OnTreeRightClick(HandleOf(itemAt(event->pos())));
    m_modalMenu = false;
    // The device's own menu answered the click; its command (a file chooser, a dialog) has
    // run by now, and an "Edit" menu after it would open over the tree unasked.
    if (m_deviceMenuShown) return;
  }
  OnContextMenu(event->globalPos());
}

void CFerrimontView::OnContextMenu(const QPoint& global) {
  // The menu is rebuilt on every call; replacing the pointer destroys the previous one.
  m_editMenu = platform::ui::BuildMenu(SideBarEditMenu(), this, m_updater);
  m_editMenu->setObjectName(QStringLiteral("menu_%1").arg(kEditMenu));
  if (m_updater) {
    // The updater's pass sets each action's enabled state; with no updater, every entry is greyed.
    m_updater->RunPass();
  } else {
    for (QAction* action : m_editMenu->actions()) action->setEnabled(false);
  }
  m_editMenu->popup(global);
}

void CFerrimontView::TrackPopupMenu(UINT menu) {
  // Each call replaces the last device menu, which destroys it.
  m_menu = std::make_unique<QMenu>(this);
  m_menu->setObjectName(QStringLiteral("menu_%1").arg(menu));
  for (const MenuEntry& entry : DeviceMenu(menu)) {
    if (!entry.id) {
      m_menu->addSeparator();
      continue;
    }
    QAction* action = m_menu->addAction(QString::fromUtf16(entry.text));
    action->setObjectName(QStringLiteral("cmd_%1").arg(entry.id));
    // Commands nobody carries out stay off.
    const UINT id = entry.id;
    // Whether a part carries out the command is decided when the menu is built and captured in the
    // action's handler.
    const bool part = m_commandHandler && m_partCommands.count(id) != 0;
    action->setEnabled(ViewHandles(id) || part);
    connect(action, &QAction::triggered, this, [this, id, part] {
      if (part) m_commandHandler(id);
      else m_controller.OnCommand(id);
    });
  }
  // Inside a right click the menu blocks until closed, so its command has run before
  // contextMenuEvent checks m_deviceMenuShown; otherwise it opens without blocking.
  if (m_modalMenu) {
    m_deviceMenuShown = true;
    m_menu->exec(QCursor::pos());
  } else {
    m_menu->popup(QCursor::pos());
  }
}

void CFerrimontView::ShowDeviceInfo(const discover_devices_tag& device) {
  // The dialog is modal over the top-level window and is destroyed when it closes.
  CDeviceInfoDlg dialog(device, window());
  dialog.exec();
}

HRESULT CFerrimontView::OpenFolder(const std::u16string& folder) { return m_launch.OpenFolder(folder); }

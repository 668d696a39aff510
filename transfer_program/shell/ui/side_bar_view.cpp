#include "transfer_program/shell/ui/side_bar_view.h"

#include <QCursor>
#include <QFile>
#include <QHeaderView>
#include <QMenu>
#include <QPainter>
#include <QPixmap>

#include "transfer_program/shell/ui/device_info_dialog.h"

namespace {

QString Qs(const std::u16string& text) { return QString::fromStdU16String(text); }

constexpr int kImageSize = 40;

// A stand-in for a missing picture: a coloured disc with a head and shoulders; index 10
// is the blank picture of a blinking contact.
QIcon Placeholder(int index) {
  QPixmap pixmap(kImageSize, kImageSize);
  pixmap.fill(Qt::white);
  if (index != kBlankUserImage) {
    static const QColor kColours[] = {QColor(0x2F, 0x6F, 0xB7), QColor(0x3A, 0x9A, 0x5B), QColor(0xC0, 0x7A, 0x1F),
                                      QColor(0x8E, 0x44, 0xAD), QColor(0x16, 0xA0, 0x85), QColor(0xC0, 0x39, 0x2B),
                                      QColor(0x7F, 0x8C, 0x8D), QColor(0x5D, 0x8A, 0xC8), QColor(0xD3, 0x54, 0x00),
                                      QColor(0x27, 0xAE, 0x60)};
    QPainter painter(&pixmap);
    painter.setRenderHint(QPainter::Antialiasing);
    painter.setPen(Qt::NoPen);
    painter.setBrush(kColours[index % 10]);
    painter.drawEllipse(2, 2, kImageSize - 4, kImageSize - 4);
    painter.setBrush(Qt::white);
    painter.drawEllipse(14, 8, 12, 12);
    painter.drawChord(9, 22, 22, 22, 0, 180 * 16);
  }
  return QIcon(pixmap);
}

struct MenuEntry {
  UINT id;  // 0: separator
  const char16_t* text;
};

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

std::vector<QIcon> SideBarTreeImages() {
  std::vector<QIcon> images;
  for (int i = 0; i < kTreeImageCount; ++i) {
    const QString path = QStringLiteral(":/parcelwing/user_%1.png").arg(i);
    QPixmap pixmap;
    if (QFile::exists(path) && pixmap.load(path)) {
      images.emplace_back(pixmap.scaled(kImageSize, kImageSize));
    } else {
      images.push_back(Placeholder(i));
    }
  }
  return images;
}

CFerrimontView::CFerrimontView(AppState& state, platform::ui::MessageBus& bus, platform::ui::TimerService& timers,
                               platform::ui::ILaunch& launch, LanPart& lan, MessagingPart& messaging, ChatPart& chat,
                               QWidget* parent)
    : QTreeWidget(parent),
      m_bus(bus),
      m_timers(timers),
      m_launch(launch),
      m_controller(state, *this, *this, lan, messaging, chat),
      m_images(SideBarTreeImages()) {
  setObjectName(QStringLiteral("side_bar_tree"));
  setHeaderHidden(true);
  setColumnCount(1);
  setIconSize(QSize(kImageSize, kImageSize));
  // The tree's text is blue.
  QPalette palette = this->palette();
  palette.setColor(QPalette::Text, QColor(0, 0, 255));
  setPalette(palette);
  setContextMenuPolicy(Qt::CustomContextMenu);
  connect(this, &QWidget::customContextMenuRequested, this,
          [this](const QPoint& at) { m_controller.OnTreeRightClick(HandleOf(itemAt(at))); });
  connect(this, &QTreeWidget::itemClicked, this,
          [this](QTreeWidgetItem* item, int) { m_controller.OnTreeClick(HandleOf(item), false); });
  connect(this, &QTreeWidget::itemDoubleClicked, this,
          [this](QTreeWidgetItem* item, int) { m_controller.OnTreeClick(HandleOf(item), true); });
  m_target = m_bus.Register([this](platform::ui::Message& message) -> LRESULT {
    return m_messageHandler ? m_messageHandler(message) : 0;
  });
}

CFerrimontView::~CFerrimontView() {
  m_timers.KillAll(this);
  m_bus.Unregister(m_target);
}

QIcon CFerrimontView::Image(int32_t index) const {
  return index >= 0 && static_cast<size_t>(index) < m_images.size() ? m_images[static_cast<size_t>(index)] : QIcon();
}

QTreeWidgetItem* CFerrimontView::ItemOf(HTREEITEM item) const {
  auto it = m_items.find(item);
  return it == m_items.end() ? nullptr : it->second;
}

HTREEITEM CFerrimontView::HandleOf(const QTreeWidgetItem* item) const {
  auto it = m_handles.find(item);
  return it == m_handles.end() ? 0 : it->second;
}

HTREEITEM CFerrimontView::InsertItem(const std::u16string& text, int32_t image, HTREEITEM parent) {
  QTreeWidgetItem* parentItem = nullptr;
  if (parent && !(parentItem = ItemOf(parent))) return 0;
  auto* item = parentItem ? new QTreeWidgetItem(parentItem) : new QTreeWidgetItem(this);  // owned by the tree
  item->setText(0, Qs(text));
  item->setIcon(0, Image(image));
  const HTREEITEM handle = m_next++;
  m_items[handle] = item;
  m_handles[item] = handle;
  return handle;
}

bool CFerrimontView::SetItemText(HTREEITEM item, const std::u16string& text) {
  QTreeWidgetItem* widget = ItemOf(item);
  if (!widget) return false;
  widget->setText(0, Qs(text));
  return true;
}

bool CFerrimontView::SetItemImage(HTREEITEM item, int32_t image) {
  QTreeWidgetItem* widget = ItemOf(item);
  if (!widget) return false;
  widget->setIcon(0, Image(image));
  return true;
}

bool CFerrimontView::Expand(HTREEITEM item) {
  QTreeWidgetItem* widget = ItemOf(item);
  if (!widget) return false;
  widget->setExpanded(true);
  return true;
}

void CFerrimontView::Forget(QTreeWidgetItem* item) {
  for (int i = 0; i < item->childCount(); ++i) Forget(item->child(i));
  auto it = m_handles.find(item);
  if (it == m_handles.end()) return;
  m_items.erase(it->second);
  m_handles.erase(it);
}

bool CFerrimontView::DeleteItem(HTREEITEM item) {
  QTreeWidgetItem* widget = ItemOf(item);
  if (!widget) return false;
  Forget(widget);
  delete widget;  // a QTreeWidgetItem leaves its tree when deleted
  return true;
}

void CFerrimontView::DeleteAllItems() {
  clear();
  m_items.clear();
  m_handles.clear();
}

HTREEITEM CFerrimontView::GetParent(HTREEITEM item) const {
  QTreeWidgetItem* widget = ItemOf(item);
  return widget ? HandleOf(widget->parent()) : 0;
}

std::u16string CFerrimontView::GetItemText(HTREEITEM item) const {
  QTreeWidgetItem* widget = ItemOf(item);
  return widget ? widget->text(0).toStdU16String() : std::u16string();
}

void CFerrimontView::SetTimer(UINT id, DWORD periodMs) {
  m_timers.Set(this, id, periodMs, [this, id] { m_controller.OnTimer(id); });
}

void CFerrimontView::KillTimer(UINT id) { m_timers.Kill(this, id); }

void CFerrimontView::PostToFrame(UINT msg, UINT wParam) {
  if (m_frameTarget) m_bus.Post(m_frameTarget, msg, wParam, 0);
}

void CFerrimontView::TrackPopupMenu(UINT menu) {
  m_menu = std::make_unique<QMenu>(this);
  m_menu->setObjectName(QStringLiteral("menu_%1").arg(menu));
  for (const MenuEntry& entry : DeviceMenu(menu)) {
    if (!entry.id) {
      m_menu->addSeparator();
      continue;
    }
    QAction* action = m_menu->addAction(QString::fromUtf16(entry.text));
    action->setObjectName(QStringLiteral("cmd_%1").arg(entry.id));
    // The push commands belong to the transfer dialogs; until they are there, they stay off.
    action->setEnabled(ViewHandles(entry.id));
    const UINT id = entry.id;
    connect(action, &QAction::triggered, this, [this, id] { m_controller.OnCommand(id); });
  }
  m_menu->popup(QCursor::pos());
}

void CFerrimontView::ShowDeviceInfo(const discover_devices_tag& device) {
  CDeviceInfoDlg dialog(device, window());
  dialog.exec();
}

HRESULT CFerrimontView::OpenFolder(const std::u16string& folder) { return m_launch.OpenFolder(folder); }

/*
 * Turns nested MenuItem data into Qt menus and cuts image strips into icons. AddItems recurses: an
 * item with children becomes a submenu, id 0 with no text becomes a separator, and any other item
 * becomes an action named "cmd_<id>", bound to the updater when one is given. ImageStrip clears
 * mask-coloured pixels, then copies cells left to right along the strip's top.
 */
#include "platform/ui/resources.h"

#include <QAction>
#include <QMenu>
#include <QPixmap>

#include "platform/ui/command_updater.h"

namespace platform::ui {

namespace {

void AddItems(QMenu* menu, const std::vector<MenuItem>& items, CommandUpdater* updater) {
  for (const MenuItem& item : items) {
    QString text = QString::fromStdU16String(item.text);
    if (!item.items.empty()) {
      AddItems(menu->addMenu(text), item.items, updater);
    } else if (item.id == 0 && item.text.empty()) {
      menu->addSeparator();
    } else {
      QAction* action = menu->addAction(text);
      action->setObjectName(QStringLiteral("cmd_%1").arg(item.id));
      if (updater) updater->Bind(action, item.id);
    }
  }
}

}  // namespace

std::unique_ptr<QMenu> BuildMenu(const std::vector<MenuItem>& items, QWidget* parent, CommandUpdater* updater) {
  auto menu = std::make_unique<QMenu>(parent);
  AddItems(menu.get(), items, updater);
  return menu;
}

std::vector<QIcon> ImageStrip(const QImage& strip, QColor mask, QSize cell) {
  std::vector<QIcon> icons;
  if (cell.isEmpty() || strip.height() < cell.height()) return icons;
  QImage image = strip.convertToFormat(QImage::Format_ARGB32);
  // Alpha is masked off on both sides, so a pixel matches the mask whatever its opacity; a match
  // becomes 0, fully transparent.
  const QRgb key = mask.rgb() & 0xFFFFFF;
  for (int y = 0; y < image.height(); ++y) {
    QRgb* line = reinterpret_cast<QRgb*>(image.scanLine(y));
    for (int x = 0; x < image.width(); ++x)
      if ((line[x] & 0xFFFFFF) == key) line[x] = 0;
  }
  // A 40-pixel strip with 16-pixel cells gives cells at 0 and 16; the last 8 columns are dropped.
  for (int x = 0; x + cell.width() <= image.width(); x += cell.width())
    icons.emplace_back(QPixmap::fromImage(image.copy(x, 0, cell.width(), cell.height())));
  return icons;
}

std::vector<QIcon> LoadImageStrip(const QString& path, QColor mask, QSize cell) {
  QImage strip(path);
  if (strip.isNull()) return {};
  return ImageStrip(strip, mask, cell);
}

}  // namespace platform::ui

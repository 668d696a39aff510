/*
 * Tests for cutting image strips into icons, building menus from item data, and loading resource
 * strings. A strip is split into 16 × 16 cells from left to right, with the mask colour made
 * transparent, and a strip file is loaded the same way. Menu entries get cmd_<id> object names and
 * are greyed by the command updater when nothing handles them.
 */
#include "platform/ui/resources.h"

#include <gtest/gtest.h>

#include <QAction>
#include <QImage>
#include <QMenu>
#include <QPainter>

#include "platform/res/string_table.h"
#include "platform/ui/command_updater.h"
#include "tests/support/temp_root.h"

using namespace platform::ui;

namespace {

const QColor kMask(255, 0, 255);

// Three 16 x 16 cells on the mask colour, each with a 4 x 4 square of its own colour at (x, x).
QImage ThreeCellStrip() {
  QImage strip(48, 16, QImage::Format_RGB32);
  strip.fill(kMask);
  QPainter painter(&strip);
  const QColor colours[] = {Qt::red, Qt::green, Qt::blue};
  // Cell i's square sits at x = 16i + 2i, y = 2i; e.g. cell 1 at (18, 2), which is (2, 2) inside
  // its cell.
  for (int i = 0; i < 3; ++i) painter.fillRect(16 * i + 2 * i, 2 * i, 4, 4, colours[i]);
  return strip;
}

void ExpectCell(const QIcon& icon, int i, QColor colour) {
  QImage cell = icon.pixmap(16, 16).toImage().convertToFormat(QImage::Format_ARGB32);
  ASSERT_EQ(cell.size(), QSize(16, 16));
  // No square reaches (0, 15) in any cell, so that pixel is mask colour and must come out
  // transparent.
  EXPECT_EQ(qAlpha(cell.pixel(0, 15)), 0) << "cell " << i;  // mask colour is transparent
  // The point (2i + 1, 2i + 1) lies inside cell i's 4 × 4 square.
  QRgb inside = cell.pixel(2 * i + 1, 2 * i + 1);
  EXPECT_EQ(qAlpha(inside), 255) << "cell " << i;
  EXPECT_EQ(QColor(inside).rgb(), colour.rgb()) << "cell " << i;
}

TEST(ImageStrip, CutsCellsInOrderWithTheMaskTransparent) {
  std::vector<QIcon> icons = ImageStrip(ThreeCellStrip(), kMask);
  ASSERT_EQ(icons.size(), 3u);
  ExpectCell(icons[0], 0, Qt::red);
  ExpectCell(icons[1], 1, Qt::green);
  ExpectCell(icons[2], 2, Qt::blue);
}

TEST(ImageStrip, ReadsAFileAndIgnoresAPartialCell) {
  testing_support::TempRoot root;
  // 40 pixels is two whole cells plus 8 columns; the partial cell yields no icon.
  QImage strip = ThreeCellStrip().copy(0, 0, 40, 16);  // two cells and half a cell
  const QString path = QString::fromStdString(root / "strip.png");
  ASSERT_TRUE(strip.save(path));
  std::vector<QIcon> icons = LoadImageStrip(path, kMask);
  ASSERT_EQ(icons.size(), 2u);
  ExpectCell(icons[1], 1, Qt::green);
  EXPECT_TRUE(LoadImageStrip(QString::fromStdString(root / "missing.png"), kMask).empty());
  // A missing file and an 8-pixel-high strip both give no icons.
  EXPECT_TRUE(ImageStrip(QImage(48, 8, QImage::Format_RGB32), kMask).empty());
}

TEST(Menus, BuildFromDataWithCommandNames) {
  // The edit popup of the data views, with a separator and a submenu around it.
  const std::vector<MenuItem> items = {
      {57635, u"剪切(&T)\tCtrl+X", {}},         {57634, u"复制(&C)\tCtrl+C", {}}, {57637, u"粘贴(&P)\tCtrl+V", {}}, {},
      {0, u"收藏", {{32876, u"添加收藏", {}}}},
  };
  platform::ui::CommandRegistry registry;
  CommandUpdater updater(registry);
  std::unique_ptr<QMenu> menu = BuildMenu(items, nullptr, &updater);
  QList<QAction*> actions = menu->actions();
  // Three commands, the separator that the empty item makes, and the submenu.
  ASSERT_EQ(actions.size(), 5);
  EXPECT_EQ(actions[1]->objectName(), QStringLiteral("cmd_57634"));
  EXPECT_EQ(actions[1]->text(), QString::fromUtf8("复制(&C)\tCtrl+C"));
  EXPECT_TRUE(actions[3]->isSeparator());
  ASSERT_NE(actions[4]->menu(), nullptr);
  EXPECT_EQ(actions[4]->text(), QString::fromUtf8("收藏"));
  // findChild searches the submenu too, so a nested command is found by its name.
  QAction* nested = menu->findChild<QAction*>(QStringLiteral("cmd_32876"));
  ASSERT_NE(nested, nullptr);
  updater.RunPass();
  EXPECT_FALSE(nested->isEnabled());  // nobody handles it
}

TEST(Resources, CjkStringsReachTheKitUnchanged) {
  QString caption = QString::fromStdU16String(platform::LoadResourceString("orbeam", 583));
  // Nine UTF-16 units confirm that no character was lost or split on the way to a QString.
  EXPECT_EQ(caption, QString::fromUtf8("电话呼叫记录收藏夹"));
  EXPECT_EQ(caption.size(), 9);
}

}  // namespace

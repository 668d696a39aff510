// The kit's frame parts: tree pane, navigation bar, docking pane and looks.
#include <gtest/gtest.h>

#include <cstdlib>
#include <memory>

#include <QCheckBox>
#include <QHBoxLayout>
#include <QIcon>
#include <QLabel>
#include <QLineEdit>
#include <QProxyStyle>
#include <QPushButton>
#include <QRadioButton>
#include <QStyleOptionButton>
#include <QStyleFactory>
#include <QMainWindow>
#include <QPainter>
#include <QTest>
#include <QToolButton>

#include "platform/ui/child.h"
#include "platform/ui/dock_pane.h"
#include "platform/ui/looks.h"
#include "platform/ui/nav_bar.h"
#include "platform/ui/tree_pane.h"
#include "tests/platform/ui/support/qt_application.h"
#include "tests/platform/ui/support/screenshot.h"

using namespace platform::ui;

namespace {

TEST(TreePaneTest, ItemsKeepTheirDataAndARightClickSelects) {
  TreePane tree;
  tree.resize(200, 200);
  // The last argument is the item's data, which ItemData reads back later (43 for the folder); a
  // null parent puts the item at the top level.
  QTreeWidgetItem* inbox = tree.InsertItem(nullptr, QStringLiteral("收件箱"), 0, 42);
  QTreeWidgetItem* folder = tree.InsertItem(inbox, QStringLiteral("家人"), 6, 43);
  QTreeWidgetItem* bin = tree.InsertItem(nullptr, QStringLiteral("垃圾箱"), 4, 44);
  EXPECT_EQ(TreePane::ItemData(folder), 43u);
  EXPECT_EQ(folder->parent(), inbox);
  // With no item, ItemData answers 0 rather than failing.
  EXPECT_EQ(TreePane::ItemData(nullptr), 0u);
  tree.show();
  // The tree must be exposed before visualItemRect gives real geometry and before the mouse click
  // can land on a row.
  ASSERT_TRUE(QTest::qWaitForWindowExposed(&tree));
  int changes = 0;
  QObject::connect(&tree, &TreePane::selectionChanged, [&] { ++changes; });
  tree.setCurrentItem(inbox);
  // The counter is reset after selecting inbox so that only the right click's change is counted.
  changes = 0;
  // A right click at the centre of bin's row must make bin the current item and emit
  // selectionChanged exactly once.
  QTest::mouseClick(tree.viewport(), Qt::RightButton, {}, tree.visualItemRect(bin).center());
  EXPECT_EQ(tree.currentItem(), bin);
  EXPECT_EQ(changes, 1);
}

TEST(TreePaneTest, TheEndEditHookDecidesTheLabel) {
  TreePane tree;
  QTreeWidgetItem* item = tree.InsertItem(nullptr, QStringLiteral("工作"), 0, 1);
  tree.show();
  ASSERT_TRUE(QTest::qWaitForWindowExposed(&tree));
  bool accept = false;
  QString offered;
  // The hook sees each offered text and its answer decides the label; `accept` is switched per
  // pass.
  tree.SetEndEditHook([&](QTreeWidgetItem*, const QString& text) {
    offered = text;
    return accept;
  });
  // The first pass is refused, so the label stays 工作; the second is accepted, so it becomes 客户.
  for (bool keep : {false, true}) {
    accept = keep;
    tree.editItem(item);
    // editItem opens a QLineEdit inside the viewport; the test types into that editor directly.
    auto* editor = tree.viewport()->findChild<QLineEdit*>();
    ASSERT_NE(editor, nullptr);
    editor->setText(keep ? QStringLiteral("客户") : QStringLiteral("同事"));
    QTest::keyClick(editor, Qt::Key_Return);
    // The editor leaves through the event loop, so the test pumps until it is gone before reading
    // the label.
    ASSERT_TRUE(testing_support::PumpUntil([&] { return !tree.viewport()->findChild<QLineEdit*>(); }));
    EXPECT_EQ(item->text(0), keep ? QStringLiteral("客户") : QStringLiteral("工作"));
  }
  // The hook ran on both passes, so `offered` holds the later text, the accepted 客户.
  EXPECT_EQ(offered, QStringLiteral("客户"));
}

TEST(NavBarTest, PagesAndPaneMenuHooks) {
  QMainWindow window;
  auto* bar = Child<NavBar>(static_cast<QWidget*>(&window), QStringLiteral("快捷方式"));
  auto* first = Child<QWidget>(static_cast<QWidget*>(bar));
  auto* second = Child<QWidget>(static_cast<QWidget*>(bar));
  // AddPage answers the page's index in the order of adding: 0, then 1.
  EXPECT_EQ(bar->AddPage(first, QStringLiteral("短信")), 0);
  EXPECT_EQ(bar->AddPage(second, QStringLiteral("通讯录")), 1);
  std::vector<int> changes;
  QObject::connect(bar, &NavBar::activePageChanged, [&](int index) { changes.push_back(index); });
  // Setting the active page emits activePageChanged once, with the new index.
  bar->SetActivePage(1);
  EXPECT_EQ(bar->ActivePage(), 1);
  EXPECT_EQ(changes, std::vector<int>{1});

  EXPECT_TRUE(bar->PaneMenuItems(first, {}).empty());  // no hooks, no entries
  std::vector<std::pair<QWidget*, UINT>> chosen;
  // The first hook fills the menu for a page and point, adding entry 310 only on the first page;
  // the second hook receives the chosen command.
  bar->SetPaneMenuHooks(
      [&](QWidget* page, const QPoint&, std::vector<MenuItem>* items) {
        if (page == first) items->push_back({310, u"删除收藏夹", {}});
      },
      [&](QWidget* page, UINT id) { chosen.emplace_back(page, id); });
  ASSERT_EQ(bar->PaneMenuItems(first, {}).size(), 1u);
  EXPECT_TRUE(bar->PaneMenuItems(second, {}).empty());
  // OnPaneMenuCommand hands the page and the command id to the second hook unchanged.
  bar->OnPaneMenuCommand(first, 310);
  EXPECT_EQ(chosen, (std::vector<std::pair<QWidget*, UINT>>{{first, 310}}));
}

TEST(DockPaneTest, ShowingDoesNotTakeTheFocus) {
  QMainWindow window;
  auto* edit = Child<QLineEdit>(static_cast<QWidget*>(&window));
  window.setCentralWidget(edit);
  // The number given here names the pane: 481 gives "pane_481", checked below.
  auto* pane = Child<DockPane>(static_cast<QWidget*>(&window), QStringLiteral("详细信息"), 481);
  pane->setWidget(Child<QLineEdit>(static_cast<QWidget*>(pane)));
  window.addDockWidget(Qt::BottomDockWidgetArea, pane);
  // The pane is hidden before the window first shows.
  pane->ShowPane(false);
  window.show();
  ASSERT_TRUE(QTest::qWaitForWindowExposed(&window));
  // Focus goes to the central edit so the test can see whether showing the pane moves it.
  edit->setFocus();
  EXPECT_EQ(pane->objectName(), QStringLiteral("pane_481"));
  EXPECT_FALSE(pane->IsPaneVisible());
  pane->ShowPane(true);
  EXPECT_TRUE(pane->IsPaneVisible());
  // After ShowPane(true), focus is still on the edit and not in the pane's own line edit.
  EXPECT_EQ(window.focusWidget(), edit);
  pane->ShowPane(false);
  EXPECT_FALSE(pane->IsPaneVisible());
}

TEST(LooksTest, EveryLookHasItsOwnPalette) {
  std::vector<QRgb> windows;
  // Looks run from kFirstLook to kLastLook inclusive; each window colour must differ from every
  // earlier one.
  for (UINT look = kFirstLook; look <= kLastLook; ++look) {
    const QRgb colour = LookPalette(look).color(QPalette::Window).rgb();
    EXPECT_EQ(std::count(windows.begin(), windows.end(), colour), 0) << look;
    windows.push_back(colour);
  }
  // A number outside the range, such as 999, gets the default look's window colour.
  EXPECT_EQ(LookPalette(999).color(QPalette::Window), LookPalette(kDefaultLook).color(QPalette::Window));
  // Applying a look installs a QProxyStyle over Fusion as the application style and the look's
  // palette as the application palette.
  ApplyLook(216);
  auto* style = qobject_cast<QProxyStyle*>(QApplication::style());
  ASSERT_TRUE(style && style->baseStyle());
  EXPECT_EQ(style->baseStyle()->name(), QStringLiteral("fusion"));
  EXPECT_EQ(QApplication::palette().color(QPalette::Window), LookPalette(216).color(QPalette::Window));
}

// In every look a disabled control's text is greyed: another colour than the enabled
// text, nearer the pane's, for labels, buttons and edits alike.
TEST(LooksTest, DisabledTextIsGreyedInEveryLook) {
  // Sum of the channel differences, from 0 for equal colours to 765 for black against white.
  auto distance = [](const QColor& a, const QColor& b) {
    return std::abs(a.red() - b.red()) + std::abs(a.green() - b.green()) + std::abs(a.blue() - b.blue());
  };
  for (UINT look = kFirstLook; look <= kLastLook; ++look) {
    const QPalette palette = LookPalette(look);
    const QColor pane = palette.color(QPalette::Window);
    for (QPalette::ColorRole role : {QPalette::WindowText, QPalette::ButtonText, QPalette::Text}) {
      SCOPED_TRACE(testing::Message() << "look " << look << " role " << int(role));
      const QColor active = palette.color(QPalette::Active, role);
      const QColor disabled = palette.color(QPalette::Disabled, role);
      // The inactive group matches the active one, so text keeps its colour when the window loses
      // focus.
      EXPECT_EQ(palette.color(QPalette::Inactive, role), active);
      EXPECT_NE(disabled, active);
      // Disabled text lies nearer the pane colour than enabled text, yet stays more than 60 away
      // from it.
      EXPECT_LT(distance(disabled, pane), distance(active, pane));
      EXPECT_GT(distance(disabled, pane), 60);  // still readable
    }
  }
  // How it looks: an enabled and a disabled button and label in a light and the dark look.
  for (UINT look : {kDefaultLook, UINT(216)}) {
    const std::unique_ptr<QStyle> fusion(QStyleFactory::create(QStringLiteral("Fusion")));  // outlives the panel
    QWidget panel;
    panel.setPalette(LookPalette(look));
    panel.setAutoFillBackground(true);
    auto* layout = new QHBoxLayout(&panel);  // owned by the panel
    for (bool enabled : {true, false}) {
      auto* button = new QPushButton(enabled ? QStringLiteral("确定") : QStringLiteral("上一步"), &panel);
      auto* label = new QLabel(enabled ? QStringLiteral("可用") : QStringLiteral("不可用"), &panel);
      button->setEnabled(enabled);
      label->setEnabled(enabled);
      layout->addWidget(button);
      layout->addWidget(label);
    }
    panel.setStyle(fusion.get());
    // A widget's style does not pass to its children, so each child is given Fusion as well.
    for (QWidget* child : panel.findChildren<QWidget*>()) child->setStyle(fusion.get());
    std::string why;
    // The image is saved under the look's number; on failure `why` holds the reason.
    EXPECT_TRUE(testing_support::SaveScreenshot(&panel, "look_" + std::to_string(look) + "_disabled", &why)) << why;
  }
}

// In every look an unchecked box shows an outline apart from its field (a dark field with a
// dark outline reads as ticked), a chosen radio button a dot that stands out from its field,
// and a disabled icon is faint, also a light one on a dark look.
TEST(LooksTest, MarksAndDisabledIconsReadInEveryLook) {
  auto distance = [](const QColor& a, const QColor& b) {
    return std::abs(a.red() - b.red()) + std::abs(a.green() - b.green()) + std::abs(a.blue() - b.blue());
  };
  for (UINT look : {kDefaultLook, UINT(216)}) {
    SCOPED_TRACE(testing::Message() << "look " << look);
    // The look is applied to the whole application so that the widgets below draw with its
    // palette; the default look is restored at the end.
    ApplyLook(look);
    const QPalette palette = QApplication::palette();
    QWidget panel;
    auto* layout = new QHBoxLayout(&panel);  // owned by the panel
    auto* box = new QCheckBox(QStringLiteral("开机自动启动"), &panel);
    auto* chosen = new QRadioButton(QStringLiteral("Ansi 格式"), &panel);
    auto* other = new QRadioButton(QStringLiteral("UTF8 格式"), &panel);
    chosen->setChecked(true);
    QPixmap light(16, 16);
    light.fill(Qt::white);
    auto* icon = new QToolButton(&panel);
    icon->setIcon(QIcon(light));
    icon->setEnabled(false);
    for (QWidget* w : std::initializer_list<QWidget*>{box, chosen, other, icon}) layout->addWidget(w);
    panel.show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(&panel));
    // The grab is in panel coordinates, hence the translations by each child's position below.
    const QImage shot = panel.grab().toImage();

    QStyleOptionButton option;
    option.initFrom(box);
    // The style reports the indicator rectangle in the box's own coordinates; adding box->pos()
    // moves it into the grab's.
    const QRect field = box->style()->subElementRect(QStyle::SE_CheckBoxIndicator, &option, box).translated(box->pos());
    // The pixel on the indicator's left edge at mid height is the outline; it must be more than 90
    // from the Base colour.
    const QColor edge = shot.pixelColor(field.left(), field.center().y());
    EXPECT_GT(distance(edge, palette.color(QPalette::Base)), 90) << qPrintable(edge.name());
    option.initFrom(chosen);
    const QRect dot = chosen->style()->subElementRect(QStyle::SE_RadioButtonIndicator, &option, chosen)
                          .translated(chosen->pos());
    // The dot is drawn at the indicator's centre and must be more than 300 from Base.
    const QColor centre = shot.pixelColor(dot.center());
    EXPECT_GT(distance(centre, palette.color(QPalette::Base)), 300) << qPrintable(centre.name());

    // A white icon in disabled mode must be under half opaque at its centre, whatever the look
    // behind it.
    const QImage faint = QIcon(light).pixmap(16, QIcon::Disabled).toImage();
    EXPECT_LT(faint.pixelColor(8, 8).alpha(), 128);
    std::string why;
    EXPECT_TRUE(testing_support::SaveScreenshot(&panel, "look_" + std::to_string(look) + "_marks", &why)) << why;
  }
  ApplyLook(kDefaultLook);
}

// A flat push button is no bare text: in every look it keeps a frame apart from the pane,
// and under the mouse the look's selection tints it.
TEST(LooksTest, FlatButtonsKeepAFrameAndShowTheMouse) {
  auto distance = [](const QColor& a, const QColor& b) {
    return std::abs(a.red() - b.red()) + std::abs(a.green() - b.green()) + std::abs(a.blue() - b.blue());
  };
  for (UINT look : {kDefaultLook, UINT(216)}) {
    SCOPED_TRACE(testing::Message() << "look " << look);
    ApplyLook(look);
    const QPalette palette = QApplication::palette();
    const QColor pane = palette.color(QPalette::Window);
    QWidget panel;
    auto* layout = new QHBoxLayout(&panel);  // owned by the panel
    auto* accept = new QPushButton(QStringLiteral("接收"), &panel);
    auto* refuse = new QPushButton(QStringLiteral("拒绝"), &panel);
    for (QPushButton* button : {accept, refuse}) {
      // Flat with no auto-default, so no default-button frame accounts for the edge measured
      // below.
      button->setFlat(true);
      button->setAutoDefault(false);
      layout->addWidget(button);
    }
    panel.show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(&panel));
    const QImage shot = panel.grab().toImage();
    // geometry() is in panel coordinates, matching the grab; the pixel sampled is at the top
    // edge's middle.
    const QRect at = refuse->geometry();
    const QColor edge = shot.pixelColor(at.center().x(), at.top());
    EXPECT_GT(distance(edge, pane), 60) << qPrintable(edge.name());

    // Under the mouse: the inside takes a tint of the selection colour.
    QStyleOptionButton option;
    option.initFrom(refuse);
    // The option is for a flat, hovered button drawn at the origin at the button's size, apart
    // from the on-screen widget.
    option.features = QStyleOptionButton::Flat;
    option.state |= QStyle::State_MouseOver;
    option.rect = QRect(QPoint(), refuse->size());
    QImage hovered(refuse->size(), QImage::Format_ARGB32);
    // Filling with the pane colour means any pixel the bevel leaves untouched reads as pane.
    hovered.fill(pane);
    QPainter painter(&hovered);
    refuse->style()->drawControl(QStyle::CE_PushButtonBevel, &option, &painter, refuse);
    painter.end();
    // Three pixels in from the left at mid height lies inside the frame; the tint must differ from
    // the pane by more than 15.
    const QColor inside = hovered.pixelColor(3, refuse->height() / 2);
    EXPECT_GT(distance(inside, pane), 15) << qPrintable(inside.name());
    std::string why;
    EXPECT_TRUE(testing_support::SaveScreenshot(&panel, "look_" + std::to_string(look) + "_flat_buttons", &why))
        << why;
  }
  // Going back to the default look keeps this test's look from reaching later tests.
  ApplyLook(kDefaultLook);
}

}  // namespace

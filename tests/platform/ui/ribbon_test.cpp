// The ribbon's layout data and the bar built from it.
#include "platform/ui/ribbon_bar.h"

#include <gtest/gtest.h>

#include <QComboBox>
#include <QCoreApplication>
#include <QFile>
#include <QLineEdit>
#include <QMenu>
#include <QPainter>
#include <QPixmap>
#include <QTabBar>
#include <QTest>
#include <QVBoxLayout>
#include <QToolButton>

#include "platform/ui/child.h"
#include "platform/ui/command_registry.h"
#include "platform/ui/command_updater.h"

using namespace platform::ui;

namespace {

constexpr char kLayout[] = R"xml(<?xml version="1.0" encoding="UTF-8"?>
<!-- two categories -->
<ribbon id="309">
  <application-button text="文件">
    <item id="57600" text="新建(&amp;N)"/><separator/><item id="57607" text="打印(&amp;P)..."/><item id="57664" text="关于"/>
  </application-button>
  <tab-row><button id="32773" text="关于"/></tab-row>
  <category name="短信">
    <panel name="收藏"><button id="32927" text="取消收藏"/><label text="搜索:"/></panel>
    <panel name="搜索"><edit-combo id="32921" width="183"/><edit id="32908" width="70" fit="0000-00-00"/></panel>
    <panel name="存储"><button id="32877" text="导入" size="large"/><button id="32878" text="导出"/></panel>
  </category>
  <category name="通讯录">
    <panel name="搜索"><edit-combo id="32921" width="153"/><combo id="32927" width="200"/></panel>
    <panel name="窗口"><menu id="1" text="样式"><item id="215" text="蓝色"/><item id="216" text="黑色"/></menu></panel>
  </category>
</ribbon>
)xml";

// A bar over kLayout: its commands run in `frame` (nowhere without one), its buttons show
// the pictures of `icons`.
struct LoadedBar {
  explicit LoadedBar(CommandMap* frame, const RibbonIcons& icons = {}) : updater(registry), bar(updater) {
    registry.SetFrame(frame);
    RibbonLayout layout;
    EXPECT_TRUE(ParseRibbon(kLayout, &layout));
    bar.Load(layout, icons);
  }
  CommandRegistry registry;
  CommandUpdater updater;
  RibbonBar bar;
};

TEST(RibbonTest, ParsesCategoriesPanelsAndElements) {
  RibbonLayout layout;
  ASSERT_TRUE(ParseRibbon(kLayout, &layout));
  const std::vector<RibbonCategory>& categories = layout.categories;
  ASSERT_EQ(categories.size(), 2u);
  EXPECT_EQ(categories[0].name, u"短信");
  ASSERT_EQ(categories[0].panels[0].elements.size(), 2u);
  EXPECT_EQ(categories[0].panels[0].elements[0].id, 32927u);
  EXPECT_EQ(categories[0].panels[0].elements[1].kind, RibbonKind::Label);
  EXPECT_EQ(categories[0].panels[1].elements[0].width, 183);
  EXPECT_EQ(categories[0].panels[1].elements[1].fit, u"0000-00-00");
  EXPECT_TRUE(categories[0].panels[2].elements[0].large);
  EXPECT_FALSE(categories[0].panels[2].elements[1].large);
  ASSERT_EQ(layout.tabRow.size(), 1u);
  EXPECT_EQ(layout.tabRow[0].id, 32773u);
  EXPECT_EQ(layout.tabRow[0].text, u"关于");
  const RibbonElement& menu = categories[1].panels[1].elements[0];
  EXPECT_EQ(menu.kind, RibbonKind::Menu);
  ASSERT_EQ(menu.items.size(), 2u);
  EXPECT_EQ(menu.items[1].id, 216u);
  EXPECT_EQ(menu.items[1].text, u"黑色");
  ASSERT_TRUE(layout.application);
  EXPECT_EQ(layout.application->text, u"文件");
  ASSERT_EQ(layout.application->items.size(), 4u);
  EXPECT_EQ(layout.application->items[0].text, u"新建(&N)");
  EXPECT_EQ(layout.application->items[1].id, 0u);  // the separator
  EXPECT_TRUE(layout.application->items[1].text.empty());
  EXPECT_EQ(layout.application->items[3].id, 57664u);
}

TEST(RibbonTest, RefusesMalformedLayouts) {
  RibbonLayout layout;
  for (const char* bad : {"<ribbon><category name='a'><panel name='p'><slider id='1'/></panel></category></ribbon>",
                          "<ribbon><category name='a'><panel name='p'><button id='x'/></panel></category></ribbon>",
                          "<ribbon><tab-row><panel name='p'/></tab-row></ribbon>",
                          "<ribbon><tab-row><button id='x'/></tab-row></ribbon>",
                          "<ribbon><category name='a'><panel name='p'>", "<menu/>",
                          "<ribbon><application-button><button id='1'/></application-button></ribbon>",
                          "<ribbon><application-button><item id='x'/></application-button></ribbon>",
                          "<ribbon><application-button key='FX'/></ribbon>"}) {
    SCOPED_TRACE(bad);
    EXPECT_FALSE(ParseRibbon(bad, &layout));
  }
}

TEST(RibbonTest, OneIdInTwoCategoriesIsTwoElements) {
  CommandMap frame;
  int runs = 0;
  frame.On(32927, [&](UINT) { ++runs; });
  LoadedBar loaded(&frame);
  RibbonBar& bar = loaded.bar;
  CommandUpdater& updater = loaded.updater;
  EXPECT_EQ(bar.CategoryCount(), 2);
  auto* button = qobject_cast<QToolButton*>(bar.FindElement(u"短信", 32927));
  QComboBox* combo = bar.FindCombo(u"通讯录", 32927);
  ASSERT_TRUE(button && combo);
  EXPECT_EQ(bar.FindCombo(u"短信", 32921)->width(), 183);
  EXPECT_EQ(bar.FindCombo(u"通讯录", 32921)->width(), 153);
  // A drop-down list keeps its data width and grows to show a longer item whole.
  EXPECT_GE(combo->minimumWidth(), 200);
  combo->addItem(QStringLiteral("所有联系人及其电话号码和电子邮件地址列表"));
  EXPECT_GT(combo->sizeHint().width(), 200);
  EXPECT_EQ(bar.FindElement(u"短信", 32922), nullptr);
  EXPECT_EQ(bar.FindElement(u"主页", 32927), nullptr);

  std::vector<int> changes;
  QObject::connect(&bar, &RibbonBar::categoryChanged, [&](int index) { changes.push_back(index); });
  EXPECT_TRUE(bar.SetActiveCategory(u"通讯录"));
  EXPECT_FALSE(bar.SetActiveCategory(u"视图"));
  EXPECT_EQ(bar.ActiveCategory(), u"通讯录");
  EXPECT_EQ(changes, std::vector<int>{1});

  updater.RunPass();
  EXPECT_TRUE(combo->isEnabled());  // the frame handles 32927
  EXPECT_FALSE(bar.FindCombo(u"通讯录", 32921)->isEnabled());  // nobody handles 32921 here
  combo->addItem(QStringLiteral("全部"));
  emit combo->activated(0);
  button->click();
  EXPECT_EQ(runs, 2);
}

// A picture the table does not need: a filled square.
QIcon Square() {
  QPixmap pixmap(32, 32);
  pixmap.fill(Qt::darkBlue);
  return QIcon(pixmap);
}

TEST(RibbonTest, ButtonsShowTheirPictureLargeOrSmallAndTextAlone) {
  LoadedBar loaded(nullptr, [](UINT id) { return id == 32927 ? QIcon() : Square(); });
  RibbonBar& bar = loaded.bar;
  struct Case {
    UINT id;
    Qt::ToolButtonStyle style;
    int side;  // the picture's side; 0 for none
  };
  for (const Case& c : {Case{32877, Qt::ToolButtonTextUnderIcon, 32}, Case{32878, Qt::ToolButtonTextBesideIcon, 16},
                        Case{32927, Qt::ToolButtonTextOnly, 0}}) {
    SCOPED_TRACE(c.id);
    auto* button = qobject_cast<QToolButton*>(bar.FindElement(u"短信", c.id));
    ASSERT_NE(button, nullptr);
    EXPECT_EQ(button->toolButtonStyle(), c.style);
    EXPECT_EQ(button->icon().isNull(), c.side == 0);
    if (c.side) {
      EXPECT_EQ(button->iconSize(), QSize(c.side, c.side));
    }
  }
}

TEST(RibbonTest, TabRowElementsSitRightOfTheTabsAndRunTheirCommand) {
  CommandMap frame;
  int abouts = 0;
  frame.On(32773, [&](UINT) { ++abouts; });
  LoadedBar loaded(&frame);
  RibbonBar& bar = loaded.bar;
  CommandUpdater& updater = loaded.updater;
  bar.resize(400, bar.sizeHint().height());
  bar.show();
  auto* about = qobject_cast<QToolButton*>(bar.FindElement(u"", 32773));
  ASSERT_NE(about, nullptr);
  EXPECT_EQ(bar.FindElement(u"短信", 32773), nullptr);  // in no category
  EXPECT_EQ(about->text(), QStringLiteral("关于"));
  QTabBar* tabs = bar.findChild<QTabBar*>();
  ASSERT_NE(tabs, nullptr);
  const QRect lastTab(tabs->mapTo(&bar, tabs->tabRect(tabs->count() - 1).topLeft()), tabs->tabRect(tabs->count() - 1).size());
  const QRect button(about->mapTo(&bar, QPoint(0, 0)), about->size());
  EXPECT_GT(button.left(), lastTab.right());
  EXPECT_LE(button.right(), bar.width());
  EXPECT_TRUE(button.intersects(QRect(0, lastTab.top(), bar.width(), lastTab.height())));  // on the tab row
  updater.RunPass();
  EXPECT_TRUE(about->isEnabled());
  about->click();
  EXPECT_EQ(abouts, 1);
}

// The application button stands left of the tabs; its menu's entries show their pictures,
// run their commands and are greyed where nobody handles them. A layout without the button
// makes none.
TEST(RibbonTest, TheApplicationButtonOpensTheApplicationMenu) {
  CommandMap frame;
  std::vector<UINT> runs;
  frame.On(57600, [&](UINT id) { runs.push_back(id); });
  frame.On(57664, [&](UINT id) { runs.push_back(id); });
  LoadedBar loaded(&frame, [](UINT id) { return id == 57664 ? QIcon() : Square(); });
  RibbonBar& bar = loaded.bar;
  CommandUpdater& updater = loaded.updater;
  bar.resize(400, bar.sizeHint().height());
  bar.show();
  QToolButton* application = bar.ApplicationButton();
  ASSERT_NE(application, nullptr);
  EXPECT_EQ(application->text(), QStringLiteral("文件"));
  EXPECT_EQ(application->popupMode(), QToolButton::InstantPopup);
  QTabBar* tabs = bar.findChild<QTabBar*>();
  ASSERT_NE(tabs, nullptr);
  EXPECT_LT(application->mapTo(&bar, QPoint(application->width() - 1, 0)).x(), tabs->mapTo(&bar, QPoint(0, 0)).x());

  QMenu* menu = application->menu();
  ASSERT_NE(menu, nullptr);
  const QList<QAction*> actions = menu->actions();
  ASSERT_EQ(actions.size(), 4);
  EXPECT_TRUE(actions[1]->isSeparator());
  QAction* fresh = menu->findChild<QAction*>(QStringLiteral("cmd_57600"));
  QAction* print = menu->findChild<QAction*>(QStringLiteral("cmd_57607"));
  QAction* about = menu->findChild<QAction*>(QStringLiteral("cmd_57664"));
  ASSERT_TRUE(fresh && print && about);
  EXPECT_EQ(fresh->text(), QStringLiteral("新建(&N)"));
  EXPECT_FALSE(fresh->icon().isNull());
  EXPECT_TRUE(about->icon().isNull());
  updater.RunPass();
  EXPECT_TRUE(fresh->isEnabled());
  EXPECT_FALSE(print->isEnabled());  // nobody handles it
  fresh->trigger();
  about->trigger();
  EXPECT_EQ(runs, (std::vector<UINT>{57600, 57664}));

  RibbonBar plain(updater);
  RibbonLayout layout;
  ASSERT_TRUE(ParseRibbon("<ribbon><category name='a'/></ribbon>", &layout));
  EXPECT_FALSE(layout.application);
  plain.Load(layout);
  EXPECT_EQ(plain.ApplicationButton(), nullptr);
}

// The time edits of the main program's layout show a whole date, unscrolled, at the
// application's default font: the first and the last character are both in sight.
TEST(RibbonTest, ATimeEditShowsItsWholeDate) {
  CommandRegistry registry;
  CommandUpdater updater(registry);
  RibbonBar bar(updater);
  ASSERT_TRUE(bar.LoadFile(QStringLiteral(":/ribbons/orbeam.309.xml")));
  bar.resize(1280, bar.sizeHint().height());
  ASSERT_TRUE(bar.SetActiveCategory(u"短信"));
  bar.show();
  const QString date = QStringLiteral("2026-12-12");
  for (UINT id : {32908u, 32909u}) {
    SCOPED_TRACE(id);
    QLineEdit* edit = bar.FindEdit(u"短信", id);
    ASSERT_NE(edit, nullptr);
    EXPECT_TRUE(edit->isVisibleTo(&bar));
    EXPECT_GE(edit->width(), 70);  // the layout's width is a minimum
    edit->setText(date);
    edit->setCursorPosition(int(date.size()));  // where the text is scrolled to when it does not fit
    (void)edit->grab();                         // the edit scrolls while it paints
    const int middle = edit->height() / 2;
    EXPECT_EQ(edit->cursorPositionAt(QPoint(edit->contentsRect().left() + 4, middle)), 0);
    EXPECT_EQ(edit->cursorPositionAt(QPoint(edit->contentsRect().right() - 2, middle)), int(date.size()));
  }
  // A plain 70-pixel edit does not show it: the case the layout's fit is for.
  QLineEdit plain;
  plain.setFixedWidth(70);
  plain.setText(date);
  plain.setCursorPosition(int(date.size()));
  (void)plain.grab();
  EXPECT_GT(plain.cursorPositionAt(QPoint(plain.contentsRect().left() + 4, plain.height() / 2)), 0);
}

// The panels of the main program's SMS category on the page shown: each either whole on the
// page or folded into its button there, the folded ones last.
struct PageState {
  std::vector<QWidget*> whole;
  std::vector<QToolButton*> folded;
};

PageState ShownPanels(RibbonBar& bar) {
  PageState state;
  for (QToolButton* fold : bar.findChildren<QToolButton*>(QStringLiteral("panel_fold")))
    if (fold->parentWidget()->isVisibleTo(&bar) && fold->isVisibleTo(&bar)) state.folded.push_back(fold);
  for (QWidget* panel : bar.findChildren<QWidget*>(QStringLiteral("panel")))
    if (panel->parentWidget()->isVisibleTo(&bar) && panel->parentWidget()->objectName() != "panel_popup")
      state.whole.push_back(panel);
  return state;
}

// A bar narrower than a category's panels shows the first panels whole and folds the rest,
// each into a button with its name, never squeezing or hiding one; at the bar's minimum
// width every panel of every category is there, whole or folded.
TEST(RibbonTest, ANarrowBarFoldsItsLastPanelsInsteadOfSqueezingOrHidingThem) {
  CommandRegistry registry;
  CommandUpdater updater(registry);
  RibbonBar bar(updater);
  ASSERT_TRUE(bar.LoadFile(QStringLiteral(":/ribbons/orbeam.309.xml")));
  bar.show();
  const int minimum = bar.minimumSizeHint().width();
  EXPECT_LT(minimum, 796);
  for (const char16_t* category : {u"主页", u"电话呼叫记录", u"短信", u"通讯录", u"视图"}) {
    ASSERT_TRUE(bar.SetActiveCategory(category));
    for (int width : {minimum, 796, 1600}) {
      SCOPED_TRACE(QString::fromStdU16String(category).toStdString() + " " + std::to_string(width));
      bar.resize(width, bar.sizeHint().height());
      QCoreApplication::sendPostedEvents(nullptr, QEvent::LayoutRequest);
      const PageState page = ShownPanels(bar);
      const size_t panels = page.whole.size() + page.folded.size();
      EXPECT_EQ(panels, std::u16string(category) == u"视图" ? 2u : std::u16string(category) == u"主页" ? 5u : 7u);
      int right = 0;  // the folded panels come after the whole ones
      for (QWidget* panel : page.whole) {
        EXPECT_GE(panel->width(), panel->sizeHint().width());
        EXPECT_LE(panel->geometry().right(), width);
        right = std::max(right, panel->geometry().right());
        for (QToolButton* button : panel->findChildren<QToolButton*>())
          EXPECT_GE(button->width(), button->sizeHint().width()) << button->text().toStdString();
      }
      for (QToolButton* fold : page.folded) {
        EXPECT_GT(fold->geometry().left(), right);
        EXPECT_LE(fold->geometry().right(), width);
        EXPECT_GE(fold->width(), fold->sizeHint().width());
      }
      if (width == 1600) {
        EXPECT_TRUE(page.folded.empty());
      }
    }
  }
  ASSERT_TRUE(bar.SetActiveCategory(u"短信"));
  bar.resize(796, bar.sizeHint().height());
  QCoreApplication::sendPostedEvents(nullptr, QEvent::LayoutRequest);
  EXPECT_FALSE(bar.PanelButton(u"短信", u"文件")->isVisibleTo(&bar));
  EXPECT_EQ(bar.PanelButton(u"短信", u"无此面板"), nullptr);
}

// A folded panel's button drops the panel below it with every element whole; a command run
// there closes the drop-down, as a menu closes.
TEST(RibbonTest, AFoldedPanelDropsDownWholeAndClosesOnItsCommand) {
  CommandRegistry registry;
  CommandMap frame;
  std::vector<UINT> runs;
  frame.On(32877, [&](UINT id) { runs.push_back(id); });
  registry.SetFrame(&frame);
  CommandUpdater updater(registry);
  RibbonBar bar(updater);
  ASSERT_TRUE(bar.LoadFile(QStringLiteral(":/ribbons/orbeam.309.xml")));
  ASSERT_TRUE(bar.SetActiveCategory(u"短信"));
  bar.show();
  bar.resize(bar.minimumSizeHint().width(), bar.sizeHint().height());
  QCoreApplication::sendPostedEvents(nullptr, QEvent::LayoutRequest);
  updater.RunPass();
  QToolButton* storage = bar.PanelButton(u"短信", u"存储");
  ASSERT_NE(storage, nullptr);
  ASSERT_TRUE(storage->isVisible());
  EXPECT_EQ(storage->text(), QStringLiteral("存储"));
  auto* import = qobject_cast<QToolButton*>(bar.FindElement(u"短信", 32877));
  ASSERT_NE(import, nullptr);
  EXPECT_FALSE(import->isVisible());
  storage->click();
  QWidget* popup = import->window();
  ASSERT_NE(popup, bar.window());
  EXPECT_TRUE(popup->isVisible());
  EXPECT_TRUE(import->isVisible());
  EXPECT_GE(import->width(), import->sizeHint().width());
  EXPECT_TRUE(popup->rect().contains(QRect(import->mapTo(popup, QPoint(0, 0)), import->size())));
  EXPECT_GE(popup->geometry().top(), storage->mapToGlobal(QPoint(0, storage->height())).y());
  import->click();
  EXPECT_EQ(runs, std::vector<UINT>{32877});
  EXPECT_FALSE(popup->isVisible());
  // Wide again, the panel is back on the page.
  bar.resize(1600, bar.sizeHint().height());
  QCoreApplication::sendPostedEvents(nullptr, QEvent::LayoutRequest);
  EXPECT_TRUE(import->isVisible());
  EXPECT_EQ(import->window(), bar.window());
  EXPECT_FALSE(storage->isVisible());
}

// The keyboard alone reaches and runs a command: F10 to the tabs, Right to the next
// category, Tab to its first element, Right to the next one, Enter or Space to run it,
// Escape back to where the focus was; Alt+F opens the application menu.
TEST(RibbonTest, TheKeyboardReachesAndRunsTheRibbonsCommands) {
  CommandRegistry registry;
  CommandMap frame;
  std::vector<UINT> runs;
  for (UINT id : {32946u, 32929u, 57600u}) frame.On(id, [&](UINT command) { runs.push_back(command); });
  registry.SetFrame(&frame);
  CommandUpdater updater(registry);
  QWidget window;
  auto* layout = Child<QVBoxLayout>(&window);
  auto* bar = Child<RibbonBar>(&window, updater);
  layout->addWidget(bar);
  auto* work = Child<QLineEdit>(&window);  // where the user was before the ribbon
  layout->addWidget(work);
  RibbonLayout ribbon;
  QFile file(QStringLiteral(":/ribbons/orbeam.309.xml"));
  ASSERT_TRUE(file.open(QIODevice::ReadOnly));
  ASSERT_TRUE(ParseRibbon(file.readAll(), &ribbon));
  EXPECT_EQ(ribbon.applicationKey, u'F');
  bar->Load(ribbon);
  window.resize(1600, 300);
  window.show();
  window.activateWindow();
  ASSERT_TRUE(QTest::qWaitForWindowActive(&window));
  updater.RunPass();
  work->setFocus();
  ASSERT_TRUE(work->hasFocus());

  QTest::keyClick(work, Qt::Key_F10);
  QTabBar* tabs = bar->findChild<QTabBar*>();
  ASSERT_TRUE(tabs->hasFocus());
  EXPECT_EQ(bar->ActiveCategory(), u"主页");
  QTest::keyClick(tabs, Qt::Key_Right);
  EXPECT_EQ(bar->ActiveCategory(), u"电话呼叫记录");
  QTest::keyClick(tabs, Qt::Key_Tab);
  QWidget* transfer = bar->FindElement(u"电话呼叫记录", 32946);
  ASSERT_TRUE(transfer->hasFocus());
  QTest::keyClick(transfer, Qt::Key_Return);
  QWidget* sync = bar->FindElement(u"电话呼叫记录", 32929);
  QTest::keyClick(transfer, Qt::Key_Right);
  ASSERT_TRUE(sync->hasFocus());
  QTest::keyClick(sync, Qt::Key_Space);
  EXPECT_EQ(runs, (std::vector<UINT>{32946, 32929}));
  QTest::keyClick(sync, Qt::Key_Left);
  EXPECT_TRUE(transfer->hasFocus());
  QTest::keyClick(transfer, Qt::Key_Escape);
  EXPECT_TRUE(work->hasFocus());

  QTest::keyClick(work, Qt::Key_F, Qt::AltModifier);
  QMenu* menu = bar->ApplicationButton()->menu();
  ASSERT_TRUE(menu->isVisible());
  EXPECT_EQ(bar->ApplicationButton()->text(), QStringLiteral("文件"));
  QTest::keyClick(menu, Qt::Key_N);  // 新建(&N)
  EXPECT_FALSE(menu->isVisible());
  EXPECT_EQ(runs.back(), 57600u);
}

}  // namespace

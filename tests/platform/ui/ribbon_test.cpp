// The ribbon's layout data and the bar built from it.
#include "platform/ui/ribbon_bar.h"

#include <gtest/gtest.h>

#include <QComboBox>
#include <QCoreApplication>
#include <QLineEdit>
#include <QMenu>
#include <QPainter>
#include <QPixmap>
#include <QTabBar>
#include <QToolButton>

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
                          "<ribbon><application-button><item id='x'/></application-button></ribbon>"}) {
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

// A bar narrower than a category's panels shows the first panels whole and hides the rest;
// a wide one shows them all.
TEST(RibbonTest, ANarrowBarHidesItsLastPanelsInsteadOfSqueezingThem) {
  CommandRegistry registry;
  CommandUpdater updater(registry);
  RibbonBar bar(updater);
  ASSERT_TRUE(bar.LoadFile(QStringLiteral(":/ribbons/orbeam.309.xml")));
  ASSERT_TRUE(bar.SetActiveCategory(u"短信"));
  bar.show();
  for (int width : {520, 796, 1600}) {
    SCOPED_TRACE(width);
    bar.resize(width, bar.sizeHint().height());
    QCoreApplication::sendPostedEvents(nullptr, QEvent::LayoutRequest);
    std::vector<QWidget*> panels;
    for (QWidget* panel : bar.findChildren<QWidget*>(QStringLiteral("panel")))
      if (panel->parentWidget()->isVisibleTo(&bar)) panels.push_back(panel);  // the page shown
    ASSERT_EQ(panels.size(), 7u);
    size_t shown = 0;
    while (shown < panels.size() && panels[shown]->isVisibleTo(&bar)) ++shown;
    for (size_t i = shown; i < panels.size(); ++i) EXPECT_FALSE(panels[i]->isVisibleTo(&bar));  // the rest
    for (size_t i = 0; i < shown; ++i) {
      EXPECT_GE(panels[i]->width(), panels[i]->sizeHint().width());
      EXPECT_LE(panels[i]->geometry().right(), width);
      for (QToolButton* button : panels[i]->findChildren<QToolButton*>())
        EXPECT_GE(button->width(), button->sizeHint().width()) << button->text().toStdString();
    }
    if (width > 1500) EXPECT_EQ(shown, panels.size());
    else EXPECT_LT(shown, panels.size());
    EXPECT_GT(shown, 0u);
  }
}

}  // namespace

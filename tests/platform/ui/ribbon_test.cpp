// The ribbon's layout data and the bar built from it.
#include "platform/ui/ribbon_bar.h"

#include <gtest/gtest.h>

#include <QComboBox>
#include <QToolButton>

#include "platform/ui/command_registry.h"
#include "platform/ui/command_updater.h"

using namespace platform::ui;

namespace {

constexpr char kLayout[] = R"(<?xml version="1.0" encoding="UTF-8"?>
<!-- two categories -->
<ribbon id="309">
  <category name="短信">
    <panel name="收藏"><button id="32927" text="取消收藏"/><label text="搜索:"/></panel>
    <panel name="搜索"><edit-combo id="32921" width="183"/></panel>
  </category>
  <category name="通讯录">
    <panel name="搜索"><edit-combo id="32921" width="153"/><combo id="32927" width="200"/></panel>
    <panel name="窗口"><menu id="1" text="样式"><item id="215" text="蓝色"/><item id="216" text="黑色"/></menu></panel>
  </category>
</ribbon>
)";

TEST(RibbonTest, ParsesCategoriesPanelsAndElements) {
  std::vector<RibbonCategory> categories;
  ASSERT_TRUE(ParseRibbon(kLayout, &categories));
  ASSERT_EQ(categories.size(), 2u);
  EXPECT_EQ(categories[0].name, u"短信");
  ASSERT_EQ(categories[0].panels[0].elements.size(), 2u);
  EXPECT_EQ(categories[0].panels[0].elements[0].id, 32927u);
  EXPECT_EQ(categories[0].panels[0].elements[1].kind, RibbonKind::Label);
  EXPECT_EQ(categories[0].panels[1].elements[0].width, 183);
  const RibbonElement& menu = categories[1].panels[1].elements[0];
  EXPECT_EQ(menu.kind, RibbonKind::Menu);
  ASSERT_EQ(menu.items.size(), 2u);
  EXPECT_EQ(menu.items[1].id, 216u);
  EXPECT_EQ(menu.items[1].text, u"黑色");
}

TEST(RibbonTest, RefusesMalformedLayouts) {
  std::vector<RibbonCategory> categories;
  for (const char* bad : {"<ribbon><category name='a'><panel name='p'><slider id='1'/></panel></category></ribbon>",
                          "<ribbon><category name='a'><panel name='p'><button id='x'/></panel></category></ribbon>",
                          "<ribbon><category name='a'><panel name='p'>", "<menu/>"}) {
    SCOPED_TRACE(bad);
    EXPECT_FALSE(ParseRibbon(bad, &categories));
  }
}

TEST(RibbonTest, OneIdInTwoCategoriesIsTwoElements) {
  CommandMap frame;
  int runs = 0;
  frame.On(32927, [&](UINT) { ++runs; });
  CommandRegistry registry;
  registry.SetFrame(&frame);
  CommandUpdater updater(registry);
  RibbonBar bar(updater);
  std::vector<RibbonCategory> categories;
  ASSERT_TRUE(ParseRibbon(kLayout, &categories));
  bar.Load(categories);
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

}  // namespace

// The contact tree on screen: the view's tree widget mirrors the model while the messaging
// thread changes it.
#include <gtest/gtest.h>

#include <QPainter>
#include <QPixmap>
#include <QTreeWidget>
#include <string>
#include <thread>
#include <vector>

#include "tests/platform/ui/support/qt_application.h"
#include "tests/platform/ui/support/screenshot.h"
#include "tests/support/temp_root.h"
#include "tests/transfer_program/messaging/contact_test_support.h"
#include "tests/transfer_program/shell/tree_dump.h"
#include "transfer_program/shell/ui/tree_widget_mirror.h"

namespace {

// The widget as indented lines "text", "+" when expanded.
void DumpWidget(QTreeWidgetItem* item, int depth, std::vector<std::string>* lines) {
  // Indent is two spaces per depth, so a member under a group becomes "  张三". A "+" is added when
  // the item is expanded.
  lines->push_back(std::string(size_t(depth) * 2, ' ') + item->text(0).toStdString() + (item->isExpanded() ? "+" : ""));
  for (int i = 0; i < item->childCount(); ++i) DumpWidget(item->child(i), depth + 1, lines);
}
std::vector<std::string> DumpWidget(QTreeWidget& widget) {
  std::vector<std::string> lines;
  for (int i = 0; i < widget.topLevelItemCount(); ++i) DumpWidget(widget.topLevelItem(i), 0, &lines);
  return lines;
}
// The model in the same form (images left out).
std::vector<std::string> ModelLines(const TreeControl& tree) {
  std::vector<std::string> lines;
  for (std::string line : tree_test::Dump(tree)) {
    // Keeps the text before the first '|' and re-adds a trailing '+' from the dump line, dropping
    // the image part between them.
    const size_t bar = line.find('|');
    lines.push_back(line.substr(0, bar) + (line.back() == '+' ? "+" : ""));
  }
  return lines;
}

// Eight icons: index 7 is blue, index 1 is orange and the rest are grey.
std::vector<QIcon> Images() {
  std::vector<QIcon> images;
  for (int i = 0; i < 8; ++i) {
    QPixmap pixmap(16, 16);
    pixmap.fill(i == 7 ? QColor(60, 140, 220) : i == 1 ? QColor(240, 170, 40) : QColor(150, 150, 150));
    images.emplace_back(pixmap);
  }
  return images;
}

class ContactTreeWidgetTest : public contact_test::ContactTest {};

TEST_F(ContactTreeWidgetTest, TheWidgetFollowsTheModelChangedOnTheMessagingThread) {
  platform::ui::MessageBus bus;
  QTreeWidget widget;
  widget.setHeaderHidden(true);
  widget.resize(320, 260);
  InsertPlaceholder();  // before the mirror: it shows what is there
  TreeWidgetMirror mirror(m_tree, widget, bus, Images());
  // Before any list arrives, only the placeholder group shows, with a count of 0.
  ASSERT_TRUE(testing_support::PumpUntil([&] { return DumpWidget(widget) == std::vector<std::string>{"联系人 [ 0 ]"}; }));

  // The list, the details and the online change all come from a separate thread. After join the
  // model is complete, but the widget catches up only as pumped bus events arrive.
  std::thread messaging([&] {
    ContactList(R"({"fn":1,"id":"1","nickname":"5bCP5piO","mt":"9",
      "chatgroups":[{"groupid":"7","groupname":"5pyL5Y+L"},{"groupid":"8","groupname":"5ZCM5LqL"}],
      "chatfriends":[{"friendid":"42","groupid":"7","online":"true","mt":"5"},
                     {"friendid":"41","groupid":"7","online":"false","mt":"5"},
                     {"friendid":"43","groupid":"8","online":"true","mt":"5"},
                     {"friendid":"44","groupid":"8","online":"true","mt":"5"}]})");
    m_view.OnFriendDetails(Parse(R"({"fn":2,"chatfriends":[{"friendid":"42","nickname":"5bCP5piO"},
      {"friendid":"41","nickname":"5byg5LiJ"},{"friendid":"43","nickname":"PGI+5a625Lq6PC9iPg=="}]})"));
    // After this, both members of group 7 are online. The expected order lists 张三 (41) before 小明
    // (42), and 44 before 43 in group 8.
    m_view.OnFriendOnline(Parse(R"({"fn":6,"friendid":"41","online":"true"})"));
  });
  messaging.join();
  const std::vector<std::string> expected{"朋友 [2]+", "  张三", "  小明", "同事 [2]+", "  44", "  <b>家人</b>"};
  ASSERT_EQ(ModelLines(m_tree), expected);
  ASSERT_TRUE(testing_support::PumpUntil([&] { return DumpWidget(widget) == expected; }));
  // The mirror maps a model handle to its widget item and back again. A round trip of the first
  // group's handle must give the same handle.
  EXPECT_EQ(mirror.HandleOf(mirror.ItemOf(m_view.WithList([](const ::ContactList* l) {
              return l->groups[0].treeItem;
            }))),
            m_view.WithList([](const ::ContactList* l) { return l->groups[0].treeItem; }));

  widget.show();
  std::string why;
  EXPECT_TRUE(testing_support::SaveScreenshot(&widget, "contact_tree", &why)) << why;

  // A reload rebuilds the widget with the model.
  m_view.FillContactTree();
  // The reload rebuilds every item, so the widget must match the model line for line again.
  ASSERT_TRUE(testing_support::PumpUntil([&] { return DumpWidget(widget) == ModelLines(m_tree); }));
  // A reload writes the group label as "[ 2 ]" with spaces, unlike the "[2]" form left by the
  // incremental updates.
  EXPECT_EQ(DumpWidget(widget).front(), "朋友 [ 2 ]+");
}

}  // namespace

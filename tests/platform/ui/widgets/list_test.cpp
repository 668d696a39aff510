// The record list and the property grid: virtual rows, header clicks, selection, copying,
// and screenshots with Chinese text.
#include <QHeaderView>
#include <QPainter>
#include <QSignalSpy>
#include <QTest>
#include <memory>
#include <set>

#include "platform/ui/looks.h"
#include "platform/ui/owner_data_list.h"
#include "platform/ui/property_grid.h"
#include "platform/ui/resources.h"
#include "tests/fakes/ui/fake_seams.h"
#include "tests/platform/ui/support/screenshot.h"
#include "tests/support/temp_root.h"

using namespace platform::ui;

namespace {

// Four 16 x 16 images: received, sent, missed call, contact.
std::vector<QIcon> TestImages() {
  // The strip is filled with the mask colour and then holds four circles, each drawn at x = 16*i +
  // 2. Circle 3, for example, spans 50..61 inside cell 3. The untouched pixels keep the mask
  // colour, which is passed to ImageStrip with the strip.
  const QColor mask(255, 0, 255);
  QImage strip(64, 16, QImage::Format_RGB32);
  strip.fill(mask);
  QPainter painter(&strip);
  const QColor colours[] = {QColor(40, 120, 220), QColor(40, 170, 80), QColor(220, 60, 40), QColor(150, 90, 200)};
  for (int i = 0; i < 4; ++i) {
    painter.setBrush(colours[i]);
    painter.setPen(colours[i].darker());
    painter.drawEllipse(16 * i + 2, 2, 11, 11);
  }
  // The painter is ended before the strip is passed on, so no painting is still pending on the
  // image.
  painter.end();
  return ImageStrip(strip, mask);
}

// The first column is the 20-pixel image column and is the only one given a third field. The other
// four carry headings and widths.
std::vector<ListColumn> SmsColumns() {
  return {{u"", 20, true}, {u"手机号码", 130}, {u"联系人姓名", 70}, {u"时间", 150}, {u"内容", 380}};
}

const char16_t* const kNames[] = {u"张伟", u"王芳", u"李娜", u"刘洋", u"陈静", u"杨磊"};
const char16_t* const kTexts[] = {u"晚上一起吃饭吗？", u"收到，谢谢！", u"明天上午十点开会，请准时参加。",
                                  u"快递已放在门卫室", u"生日快乐！",   u"OK, 马上到"};

// Each cell is built from the row number alone, so any row of any count can be asked for without
// stored data. Row 5 gives number 13800138005, name and text index 5, day 15 and image 1.
void SmsCell(int row, int column, CellInfo& cell) {
  switch (column) {
    case 0:
      cell.image = row % 2;
      break;
    case 1:
      cell.text = u"1380013" + QString::number(8000 + row).toStdU16String();
      break;
    case 2:
      cell.text = kNames[row % 6];
      break;
    case 3:
      cell.text = u"2013-06-" + QString::number(10 + row % 20).toStdU16String() + u" 09:30:00";
      break;
    case 4:
      cell.text = kTexts[row % 6];
      break;
  }
}

// Returns the centre of a section in viewport coordinates, so a click there lands on that section
// even when the header is scrolled.
QPoint SectionPoint(QHeaderView* header, int section) {
  return QPoint(header->sectionViewportPosition(section) + header->sectionSize(section) / 2, header->height() / 2);
}

// Unclear means that some rows differ but the first and last differing rows have the same width.
enum class Arrow { None, Up, Down, Unclear };

// The arrow the header draws in `section`: the pixels that differ from the header drawn
// without a marker, read row by row. An arrow pointing up is narrow at its top and wide at
// its bottom.
Arrow MarkerShape(OwnerDataList& list, int section, bool ascending) {
  QHeaderView* header = list.horizontalHeader();
  const QRect area(header->sectionViewportPosition(section), 0, header->sectionSize(section), header->height());
  // Clearing the sort column first gives a reference picture with no marker, which the marked grab
  // is compared with.
  list.SetSortColumn(-1, true);
  const QImage plain = header->grab(area).toImage();
  list.SetSortColumn(section, ascending);
  const QImage marked = header->grab(area).toImage();
  std::vector<int> widths;
  for (int y = 0; y < marked.height(); ++y) {
    int width = 0;
    // Counts the differing pixels on each row. Rows with none are left out, so only the arrow's
    // own rows are compared.
    for (int x = 0; x < marked.width(); ++x) width += marked.pixel(x, y) != plain.pixel(x, y);
    if (width > 0) widths.push_back(width);
  }
  // Fewer than two differing rows cannot show which way the arrow points.
  if (widths.size() < 2) return Arrow::None;
  // Widths 1, 3, 5, 7 read as Up; widths 7, 5, 3, 1 read as Down.
  if (widths.front() < widths.back()) return Arrow::Up;
  if (widths.front() > widths.back()) return Arrow::Down;
  return Arrow::Unclear;
}

}  // namespace

class ListTest : public QObject {
  Q_OBJECT

 private slots:
  void init() { m_root = std::make_unique<testing_support::TempRoot>(); }
  void cleanup() { m_root.reset(); }

  void listAsksOnlyForVisibleRows() {
    // The second argument gives the list the object name "ctl_1", which is checked at the end of
    // the test.
    OwnerDataList list(nullptr, 1);
    std::set<int> asked;
    list.Model().SetColumns(SmsColumns());
    // Every row the model asks for is recorded, so the test can see exactly which rows were
    // fetched.
    list.Model().SetOwnerData([&](int row, int column, CellInfo& cell) {
      asked.insert(row);
      SmsCell(row, column, cell);
    });
    // A list that fetched every row would ask for rows far beyond the bound checked below.
    list.Model().SetItemCount(1000000);
    list.resize(640, 300);
    list.show();
    QVERIFY(QTest::qWaitForWindowExposed(&list));
    // Waits until painting has asked for at least one row.
    QTRY_VERIFY(!asked.empty());
    QCOMPARE(list.model()->rowCount(), 1000000);
    // The rows that fit in the viewport, plus one partly shown. A viewport 270 pixels high with
    // 30-pixel rows gives 10.
    const int visible = list.viewport()->height() / list.verticalHeader()->defaultSectionSize() + 1;
    // The set is ordered, so rbegin is the highest row asked for, and it must lie within the first
    // screen.
    QVERIFY2(*asked.rbegin() <= visible, qPrintable(QStringLiteral("asked row %1").arg(*asked.rbegin())));

    asked.clear();
    list.scrollToBottom();
    QTRY_VERIFY(!asked.empty());
    // After scrolling to the end, the lowest row asked for must be within a screen and one row of
    // the last row, 999999.
    QVERIFY(*asked.begin() >= 1000000 - visible - 1);
    QCOMPARE(list.objectName(), QStringLiteral("ctl_1"));
  }

  void ownerDataHeaderClickRequestsSortWithoutReordering() {
    OwnerDataList list;
    // Row r shows record 49 - r. The owner decides the order, and the list only displays what it
    // is given.
    std::vector<int> map(50);
    for (int i = 0; i < 50; ++i) map[i] = 49 - i;
    list.Model().SetColumns(SmsColumns());
    list.Model().SetOwnerData([&](int row, int column, CellInfo& cell) { SmsCell(map[row], column, cell); });
    list.Model().SetItemCount(50);
    // Starting with column 3 descending makes the first click on column 3 turn it ascending.
    list.SetSortColumn(3, false);
    list.resize(640, 300);
    list.show();
    QVERIFY(QTest::qWaitForWindowExposed(&list));
    const QString firstBefore = list.model()->index(0, 1).data().toString();

    QSignalSpy spy(&list, &OwnerDataList::sortRequested);
    QHeaderView* header = list.horizontalHeader();
    // Same column: the direction turns; another column: ascending.
    const struct {
      int column;
      bool ascending;
    } clicks[] = {{3, true}, {3, false}, {1, true}, {1, false}};
    for (const auto& c : clicks) {
      QTest::mouseClick(header->viewport(), Qt::LeftButton, {}, SectionPoint(header, c.column));
      // Each click emits exactly one sortRequested. takeFirst empties the spy, so the next click
      // is counted from zero.
      QCOMPARE(spy.count(), 1);
      QList<QVariant> args = spy.takeFirst();
      QCOMPARE(args.at(0).toInt(), c.column);
      QCOMPARE(args.at(1).toBool(), c.ascending);
      QCOMPARE(header->sortIndicatorSection(), c.column);
      QCOMPARE(header->sortIndicatorOrder(), c.ascending ? Qt::AscendingOrder : Qt::DescendingOrder);
    }
    // The list asks for the sort but does not reorder its rows, so row 0 still shows what it
    // showed before the clicks.
    QCOMPARE(list.model()->index(0, 1).data().toString(), firstBefore);

    // The view puts the selection back where its records went: exactly those rows, the
    // first current and in sight.
    list.selectRow(0);
    // Row 77 lies past the 50 rows and is dropped. The earlier selection of row 0 is replaced, and
    // 45, the first row given, becomes current.
    list.SelectRows({45, 2, 77});
    QCOMPARE(list.SelectedRows(), (std::vector<int>{2, 45}));
    QCOMPARE(list.currentIndex().row(), 45);
    QVERIFY(list.viewport()->rect().intersects(list.visualRect(list.model()->index(45, 0))));
  }

  // The marker follows the order as the user reads it: ascending up, descending down, in
  // the programs' own look and in the dark one.
  void theSortMarkerPointsUpForAscendingAndDownForDescending() {
    const struct {
      UINT look;
      int column;
      bool ascending;
      Arrow shown;
    } rows[] = {{kDefaultLook, 1, true, Arrow::Up},   {kDefaultLook, 3, false, Arrow::Down},
                {216, 1, true, Arrow::Up},            {216, 3, false, Arrow::Down}};
    for (const auto& row : rows) {
      // The look is applied before the list is built, so the list is drawn in that look.
      ApplyLook(row.look);
      OwnerDataList list;
      // Empty headings leave only the marker to differ between the plain and marked grabs.
      list.Model().SetColumns({{u"", 20, true}, {u"", 130}, {u"", 70}, {u"", 150}});
      list.resize(420, 120);
      list.show();
      QVERIFY(QTest::qWaitForWindowExposed(&list));
      QCOMPARE(int(MarkerShape(list, row.column, row.ascending)), int(row.shown));
      QCOMPARE(list.horizontalHeader()->sortIndicatorOrder(), row.ascending ? Qt::AscendingOrder : Qt::DescendingOrder);
    }

    // As the data views show them: the time newest first, then the number ascending.
    for (UINT look : {kDefaultLook, UINT(216)}) {
      ApplyLook(look);
      OwnerDataList list(nullptr, 1);
      list.Model().SetColumns(SmsColumns());
      list.Model().SetImages(TestImages());
      list.Model().SetOwnerData(SmsCell);
      list.Model().SetItemCount(12);
      list.resize(760, 200);
      list.show();
      QVERIFY(QTest::qWaitForWindowExposed(&list));
      // Dark-look screenshots get a "_dark" suffix, so the files for the two looks stay apart.
      const std::string suffix = look == kDefaultLook ? "" : "_dark";
      std::string why;
      list.SetSortColumn(3, false);
      // why carries SaveScreenshot's reason for a refusal into the failure message.
      QVERIFY2(testing_support::SaveScreenshot(&list, "list_sort_time_descending" + suffix, &why), why.c_str());
      list.SetSortColumn(1, true);
      QVERIFY2(testing_support::SaveScreenshot(&list, "list_sort_number_ascending" + suffix, &why), why.c_str());
    }
    ApplyLook(kDefaultLook);
  }

  void ownDataListSortsItself() {
    OwnerDataList list;
    list.Model().SetColumns({{u"联系人姓名", 100}, {u"手机", 120}});
    // SetRows gives the list its own data rather than an owner callback, so a header click sorts
    // in place and sortRequested is not emitted.
    list.Model().SetRows({{{u"王芳"}, {u"3"}}, {{u"Alice"}, {u"1"}}, {{u"Bob"}, {u"2"}}});
    list.resize(300, 200);
    list.show();
    QVERIFY(QTest::qWaitForWindowExposed(&list));
    list.selectRow(0);  // 王芳
    QSignalSpy spy(&list, &OwnerDataList::sortRequested);
    QHeaderView* header = list.horizontalHeader();
    QTest::mouseClick(header->viewport(), Qt::LeftButton, {}, SectionPoint(header, 1));
    QCOMPARE(spy.count(), 0);
    // Ascending by column 1 puts 1, 2, 3 from top to bottom. The selected first row, which holds
    // 3, therefore moves from row 0 to row 2.
    QCOMPARE(list.model()->index(0, 1).data().toString(), QStringLiteral("1"));
    QCOMPARE(list.model()->index(2, 1).data().toString(), QStringLiteral("3"));
    QCOMPARE(list.SelectedRows(), std::vector<int>{2});  // the selection follows its row
    // A second click on the same column turns the order descending, which puts 3 first.
    QTest::mouseClick(header->viewport(), Qt::LeftButton, {}, SectionPoint(header, 1));
    QCOMPARE(list.model()->index(0, 1).data().toString(), QStringLiteral("3"));
  }

  void rowsHaveOneHeightAndSeveralCanBeSelected() {
    OwnerDataList list;
    list.Model().SetColumns(SmsColumns());
    list.Model().SetOwnerData(SmsCell);
    list.Model().SetItemCount(20);
    list.resize(640, 300);
    list.show();
    QVERIFY(QTest::qWaitForWindowExposed(&list));
    // Rows 0 and 7 share one height, and the Fixed mode stops the user from dragging a row to
    // another height.
    QCOMPARE(list.rowHeight(0), list.rowHeight(7));
    QCOMPARE(list.verticalHeader()->sectionResizeMode(0), QHeaderView::Fixed);
    auto clickRow = [&](int row, Qt::KeyboardModifiers mods) {
      // Clicks land at the centre of the column 2 cell, away from the image column.
      QRect rect = list.visualRect(list.model()->index(row, 2));
      QTest::mouseClick(list.viewport(), Qt::LeftButton, mods, rect.center());
    };
    // A plain click selects row 1 and Ctrl adds row 3. Shift then extends from 3 to 6 and keeps
    // row 1, giving 1, 3, 4, 5, 6.
    clickRow(1, {});
    clickRow(3, Qt::ControlModifier);
    clickRow(6, Qt::ShiftModifier);
    QCOMPARE(list.SelectedRows(), (std::vector<int>{1, 3, 4, 5, 6}));
  }

  void gridShowsGroupsWithImagesAndOnlyCopiesValues() {
    // The second argument gives the grid the object name "ctl_1068".
    PropertyGrid grid(nullptr, 1068);
    testing_support::FakeClipboard clipboard;
    // The fake clipboard receives the copy, so its text can be read back below.
    grid.SetClipboard(&clipboard);
    grid.SetImages(TestImages());
    QTreeWidgetItem* group = grid.AddGroup(u"短信详细信息");
    grid.AddProperty(group, u"电话", u"13800138000", 0);
    QTreeWidgetItem* name = grid.AddProperty(group, u"姓名", u"张伟", 3);
    grid.resize(360, 200);
    grid.show();
    QVERIFY(QTest::qWaitForWindowExposed(&grid));
    QCOMPARE(grid.objectName(), QStringLiteral("ctl_1068"));
    QVERIFY(group->isExpanded());
    QVERIFY(!name->icon(0).isNull());

    grid.setCurrentItem(name);
    // Typing and F2 must not start an edit, so the value stays as it was added.
    QTest::keyClicks(&grid, QStringLiteral("xyz"));
    QTest::keyClick(&grid, Qt::Key_F2);
    QCOMPARE(name->text(1), QString::fromUtf8("张伟"));
    // Copy takes only the current row's value, never its name column.
    QTest::keySequence(&grid, QKeySequence::Copy);
    QCOMPARE(clipboard.text, std::optional<std::u16string>(u"张伟"));
  }

  // A heading made in one look takes the window colour of a look chosen while it shows, so
  // that its text reads in both.
  void gridHeadingsFollowALookChosenAfterThem() {
    // The look in force is saved here and restored at the end; a 0 from AppliedLook restores
    // kDefaultLook instead.
    const UINT look = AppliedLook();
    ApplyLook(kDefaultLook);
    PropertyGrid grid(nullptr, -1);
    QTreeWidgetItem* group = grid.AddGroup(u"王芳 13800138001");
    grid.AddProperty(group, u"2013-06-09 16:05:03", u"晚上一起吃饭吗？", 0);
    grid.resize(420, 120);
    grid.show();
    QVERIFY(QTest::qWaitForWindowExposed(&grid));
    // The heading must match the window colour both before and after the switch while also
    // changing, so a colour fixed when the heading was made fails.
    QCOMPARE(group->background(0).color(), grid.palette().window().color());
    const QColor before = group->background(0).color();
    ApplyLook(216);
    // Processing events lets the new palette reach the shown grid before the heading is read.
    QCoreApplication::processEvents();
    QVERIFY(group->background(0).color() != before);
    QCOMPARE(group->background(0).color(), grid.palette().window().color());
    std::string why;
    QVERIFY2(testing_support::SaveScreenshot(&grid, "grid_cjk_look_changed_dark", &why), why.c_str());
    ApplyLook(look ? look : kDefaultLook);
  }

  // Rows filled into a collapsed group of a shown grid: once the group is expanded, the name
  // column is as wide as their names (the fit at the fill saw the headings only).
  void aGroupExpandedAfterItsFillShowsItsNamesWhole() {
    PropertyGrid grid(nullptr, -1);
    grid.SetImages(TestImages());
    grid.resize(520, 160);
    grid.show();
    QVERIFY(QTest::qWaitForWindowExposed(&grid));
    QTreeWidgetItem* group = grid.AddGroup(u"王芳 13800138001");
    QTreeWidgetItem* row = grid.AddProperty(group, u"2013-06-09 16:05:03", u"晚上一起吃饭吗？", 0);
    // The group is collapsed and expanded again, with events processed after each step, so the
    // column fit runs again once the rows are showing.
    group->setExpanded(false);
    QCoreApplication::processEvents();
    group->setExpanded(true);
    QCoreApplication::processEvents();
    // A name 150 pixels wide in the grid's font needs a column at least 151 pixels wide.
    const int name = grid.fontMetrics().horizontalAdvance(row->text(0));
    QVERIFY2(grid.columnWidth(0) > name, std::to_string(grid.columnWidth(0)).c_str());
  }

  // Groups replaced in one step: the old ones gone, the new ones collapsed with their rows,
  // headings across both columns and in the window colour, rows with their images.
  void replacedGroupsShowCollapsedWithTheirRows() {
    PropertyGrid grid(nullptr, -1);
    grid.SetImages(TestImages());
    grid.resize(520, 200);
    grid.show();
    QVERIFY(QTest::qWaitForWindowExposed(&grid));
    // An old group is added first, so the test can see that the replacement removes it.
    grid.AddGroup(u"旧的会话");
    std::vector<PropertyGroup> groups(3);
    for (int g = 0; g < 3; ++g) {
      groups[g].caption = u"王芳 1380013800" + QString::number(g).toStdU16String();
      // Group g gets g + 1 rows, with images alternating between 0 and 1; group 2, for example,
      // holds rows 0, 1 and 2.
      for (int r = 0; r <= g; ++r) groups[g].rows.push_back({u"2013-06-09 16:05:0" + QString::number(r).toStdU16String(), u"晚上一起吃饭吗？", r % 2});
    }
    grid.ReplaceGroups(groups);
    QCOMPARE(grid.topLevelItemCount(), 3);
    for (int g = 0; g < 3; ++g) {
      QTreeWidgetItem* group = grid.topLevelItem(g);
      QCOMPARE(group->text(0).toStdU16String(), groups[g].caption);
      QVERIFY(!group->isExpanded());
      QVERIFY(group->isFirstColumnSpanned());
      QCOMPARE(group->background(0).color(), grid.palette().window().color());
      QCOMPARE(group->childCount(), g + 1);
      // child(g) is the last row of group g.
      QCOMPARE(group->child(g)->text(1), QString::fromUtf8("晚上一起吃饭吗？"));
      QVERIFY(!group->child(0)->icon(0).isNull());
    }
    // An empty list of groups clears the grid.
    grid.ReplaceGroups({});
    QCOMPARE(grid.topLevelItemCount(), 0);
  }

  void screenshotsOfAListAndAGridWithChineseText() {
    OwnerDataList list(nullptr, 1);
    list.Model().SetColumns(SmsColumns());
    list.Model().SetImages(TestImages());
    list.Model().SetOwnerData(SmsCell);
    list.Model().SetItemCount(40);
    list.SetSortColumn(3, false);
    list.resize(760, 260);
    list.show();
    QVERIFY(QTest::qWaitForWindowExposed(&list));
    // Selecting a row puts the selection colours into the picture.
    list.selectRow(2);
    std::string why;
    QVERIFY2(testing_support::SaveScreenshot(&list, "list_cjk", &why), why.c_str());

    PropertyGrid grid(nullptr, -1);
    grid.SetImages(TestImages());
    QTreeWidgetItem* sms = grid.AddGroup(u"王芳 (13800138001)");
    grid.AddProperty(sms, u"接收", u"晚上一起吃饭吗？", 0);
    grid.AddProperty(sms, u"发送", u"收到，谢谢！", 1);
    QTreeWidgetItem* calls = grid.AddGroup(u"电话呼叫记录");
    grid.AddProperty(calls, u"时间: 2013-06-12 09:30:00", u"通话时长 00:02:15", 2);
    grid.AddProperty(calls, u"姓名: 张伟", u"类型: 未接来电", 3);
    grid.resize(420, 220);
    grid.show();
    QVERIFY(QTest::qWaitForWindowExposed(&grid));
    QVERIFY2(testing_support::SaveScreenshot(&grid, "grid_cjk", &why), why.c_str());
  }

  // A widget filled with a single colour must be refused, and why must name the cause, so a blank
  // grab cannot pass as a screenshot.
  void oneColourPictureIsRefused() {
    QWidget blank;
    blank.setAutoFillBackground(true);
    blank.resize(50, 50);
    std::string why;
    QVERIFY(!testing_support::SaveScreenshot(&blank, "blank", &why));
    QVERIFY(why.find("one colour") != std::string::npos);
  }

 private:
  std::unique_ptr<testing_support::TempRoot> m_root;
};

// Returns QtTest's failure count, which the widget-test main adds up.
int RunListTests(int argc, char** argv) {
  ListTest test;
  return QTest::qExec(&test, argc, argv);
}

#include "list_test.moc"

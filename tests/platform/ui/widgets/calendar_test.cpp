// The time filter's calendars, the status bar elements and the folder choosers.
#include <QLabel>
#include <QPointer>
#include <QSignalSpy>
#include <QTableView>
#include <QTest>
#include <QToolButton>
#include <filesystem>
#include <fstream>
#include <memory>

#include "platform/ui/child.h"
#include "platform/ui/folder_browse.h"
#include "platform/ui/range_calendar.h"
#include "platform/ui/status_elements.h"
#include "tests/fakes/ui/fake_seams.h"
#include "tests/support/temp_root.h"

using namespace platform::ui;

namespace {

// The centre of a day's cell in the month the calendar shows.
QPoint CellOf(RangeCalendar& calendar, int day) {
  // Scans every cell of the day view's model for one whose display text converts to the day
  // number. The ok check keeps a text that is not a number, which converts to 0, from matching.
  QTableView* view = calendar.DayView();
  QAbstractItemModel* model = view->model();
  for (int row = 0; row < model->rowCount(); ++row) {
    for (int column = 0; column < model->columnCount(); ++column) {
      const QModelIndex index = model->index(row, column);
      bool ok = false;
      // Days 8..21 occur once in a month's grid.
      if (index.data(Qt::DisplayRole).toInt(&ok) == day && ok) return view->visualRect(index).center();
    }
  }
  return {};
}

}  // namespace

// Qt Test runs the private slots in the order they are declared, calling init before each one and
// cleanup after it, so every test gets a fresh TempRoot.
class CalendarTest : public QObject {
  Q_OBJECT

 private slots:
  void init() { m_root = std::make_unique<testing_support::TempRoot>(); }
  void cleanup() { m_root.reset(); }

  void aRangeLongerThanTheMaximumIsRefused() {
    RangeCalendar calendar;
    // The maximum counts days inclusively. First plus 355 days spans 356 days and is accepted;
    // plus 356 spans 357 and is refused, and the earlier range stays as it was.
    QCOMPARE(calendar.MaxSelectionDays(), 356);
    const QDate first(2013, 1, 1);
    QVERIFY(calendar.SetRange(first, first.addDays(355)));
    QVERIFY(!calendar.SetRange(first, first.addDays(356)));
    QCOMPARE(calendar.RangeStart(), first);
    QCOMPARE(calendar.RangeEnd(), first.addDays(355));
    QVERIFY(calendar.SetRange(QDate(2013, 3, 3), QDate(2013, 3, 1)));  // either order
    QCOMPARE(calendar.RangeStart(), QDate(2013, 3, 1));
  }

  void clickShiftClickAndDragEachReportOneRange() {
    RangeCalendar calendar;
    calendar.setCurrentPage(2013, 3);
    calendar.show();
    QVERIFY(QTest::qWaitForWindowExposed(&calendar));
    QWidget* cells = calendar.DayView()->viewport();
    QSignalSpy spy(&calendar, &RangeCalendar::rangeSelected);

    QTest::mouseClick(cells, Qt::LeftButton, {}, CellOf(calendar, 10));
    QCOMPARE(spy.count(), 1);
    QCOMPARE(spy.at(0).at(0).toDate(), QDate(2013, 3, 10));
    QCOMPARE(spy.at(0).at(1).toDate(), QDate(2013, 3, 10));

    // Shift extends the range from the previous click's day. Days inside the range get a
    // background in their date format, while the 14th, outside it, keeps the empty brush.
    QTest::mouseClick(cells, Qt::LeftButton, Qt::ShiftModifier, CellOf(calendar, 13));
    QCOMPARE(spy.count(), 2);
    QCOMPARE(spy.at(1).at(0).toDate(), QDate(2013, 3, 10));
    QCOMPARE(spy.at(1).at(1).toDate(), QDate(2013, 3, 13));
    QVERIFY(calendar.dateTextFormat(QDate(2013, 3, 12)).background() != QBrush());
    QCOMPARE(calendar.dateTextFormat(QDate(2013, 3, 14)).background(), QBrush());

    // A drag from the 20th back to the 15th.
    QTest::mousePress(cells, Qt::LeftButton, {}, CellOf(calendar, 20));
    QTest::mouseMove(cells, CellOf(calendar, 17));
    QTest::mouseMove(cells, CellOf(calendar, 15));
    QTest::mouseRelease(cells, Qt::LeftButton, {}, CellOf(calendar, 15));
    // The whole drag adds exactly one signal, with the earlier day first although the drag ran
    // backward.
    QCOMPARE(spy.count(), 3);
    QCOMPARE(spy.at(2).at(0).toDate(), QDate(2013, 3, 15));
    QCOMPARE(spy.at(2).at(1).toDate(), QDate(2013, 3, 20));

    // The far end is pulled in to the maximum.
    calendar.SetMaxSelectionDays(3);
    QTest::mouseClick(cells, Qt::LeftButton, {}, CellOf(calendar, 8));
    QTest::mouseClick(cells, Qt::LeftButton, Qt::ShiftModifier, CellOf(calendar, 21));
    // With a maximum of 3 days, the click on the 8th and the shift-click on the 21st each signal,
    // hence a count of 5. The end is cut to the 10th, three days counted inclusively.
    QCOMPARE(spy.count(), 5);
    QCOMPARE(spy.at(4).at(0).toDate(), QDate(2013, 3, 8));
    QCOMPARE(spy.at(4).at(1).toDate(), QDate(2013, 3, 10));
  }

  void aPopupClosesOnAClickOutsideAndGoesAway() {
    QWidget owner;
    owner.resize(900, 700);
    owner.show();
    QVERIFY(QTest::qWaitForWindowExposed(&owner));
    // The QPointer turns null once the popup deletes itself, which the QTRY checks below wait for.
    QPointer<PopupCalendar> popup = Child<PopupCalendar>(static_cast<QWidget*>(&owner));  // deletes itself on close
    popup->PopupAt(owner.mapToGlobal(QPoint(10, 10)));
    QVERIFY(QTest::qWaitForWindowExposed(popup.data()));
    QSignalSpy chosen(popup.data(), &PopupCalendar::dayChosen);
    QVERIFY(popup->Calendar()->isVisible());

    QVERIFY(!popup->geometry().contains(owner.mapToGlobal(QPoint(890, 690))));
    QTest::mouseClick(owner.windowHandle(), Qt::LeftButton, {}, QPoint(890, 690));  // through the window system
    // Hiding and deletion can come in later events, so both are polled rather than checked once.
    QTRY_VERIFY(!popup || !popup->isVisible());
    QTRY_VERIFY(popup.isNull());
    QCOMPARE(chosen.count(), 0);
  }

  void theIconAnimatesAndStandsStill() {
    AnimatedStatusIcon icon;
    QImage red(16, 16, QImage::Format_RGB32);
    red.fill(Qt::red);
    QImage blue = red;
    blue.fill(Qt::blue);
    QImage green = red;
    green.fill(Qt::green);
    icon.SetImages({QIcon(QPixmap::fromImage(red)), QIcon(QPixmap::fromImage(blue))}, QIcon(QPixmap::fromImage(green)));
    QCOMPARE(QColor(icon.pixmap().toImage().pixel(8, 8)), QColor(Qt::green));
    // The QTRY runs the event loop until the frame counter reaches 1; stopping brings back the
    // still green image.
    icon.StartAnimation(10);
    QVERIFY(icon.IsAnimating());
    QTRY_COMPARE(icon.Frame(), 1);
    icon.StopAnimation();
    QVERIFY(!icon.IsAnimating());
    QCOMPARE(QColor(icon.pixmap().toImage().pixel(8, 8)), QColor(Qt::green));
  }

  void theTextElementIsSizedForItsSizingText() {
    SizedStatusText text;
    // PaddedSizingText yields 54 UTF-16 units. The element must be at least as wide as that text
    // even though the text it shows is shorter.
    const std::u16string sizing = PaddedSizingText(u"同步进行中...", 54);
    QCOMPARE(sizing.size(), size_t(54));
    text.SetSizingText(sizing);
    text.SetText(u"同步完成");
    QVERIFY(text.width() >= QFontMetrics(text.font()).horizontalAdvance(QString::fromStdU16String(sizing)));
    QCOMPARE(text.text(), QStringLiteral("同步完成"));
  }

  void foldersArePickedFromTheTreeOrThePrompt() {
    namespace fs = std::filesystem;
    fs::create_directories(*m_root / "top/inner");
    std::ofstream(*m_root / "top/file.txt") << "x";
    const std::u16string top = QString::fromStdString(*m_root / "top").toStdU16String();
    // The tree rooted at top starts with nothing selected; selecting inner must report the same
    // path back.
    FolderTree tree(top);
    QVERIFY(!tree.SelectedPath());
    const std::u16string inner = QString::fromStdString(*m_root / "top/inner").toStdU16String();
    QVERIFY(tree.SelectPath(inner));
    QCOMPARE(tree.SelectedPath().value_or(u""), inner);
    auto* model = tree.model();
    // The model fills the folder in the background, hence QTRY. The one row is inner, because the
    // file is left out.
    QTRY_COMPARE(model->rowCount(tree.rootIndex()), 1);  // the file is not shown

    // The fake prompt answers in order: the first click gets /picked and the second gets nullopt,
    // which the edit treats as a cancel.
    testing_support::FakePrompt prompt;
    prompt.paths.push_back(u"/picked");
    prompt.paths.push_back(std::nullopt);
    BrowseEdit edit(prompt, u"当前接收目录");
    edit.SetText(u"/start");
    QSignalSpy changed(&edit, &BrowseEdit::textChanged);
    edit.Button()->click();
    QCOMPARE(edit.Text(), u"/picked");
    // The edit's current text is passed to the prompt as its caption.
    QCOMPARE(prompt.calls.at(0).caption, u"/start");
    edit.Button()->click();  // cancelled: the text stays
    QCOMPARE(edit.Text(), u"/picked");
    QCOMPARE(changed.count(), 1);
    // A folder wider than the edit shows its start; the whole folder comes up on hover.
    const std::u16string deep = u"/home/用户/文档/岚屿坊文件接收/" + std::u16string(80, u'长') + u"/最后一层";
    edit.resize(160, edit.sizeHint().height());
    edit.SetText(deep);
    // A cursor at 0 keeps the start of the long path visible in the 160-pixel edit.
    QCOMPARE(edit.Edit()->cursorPosition(), 0);
    QCOMPARE(edit.Edit()->toolTip(), QString::fromStdU16String(deep));
  }

 private:
  std::unique_ptr<testing_support::TempRoot> m_root;
};

// Runs every private slot of CalendarTest with Qt Test and returns its result, zero when all
// passed.
int RunCalendarTests(int argc, char** argv) {
  CalendarTest test;
  return QTest::qExec(&test, argc, argv);
}

#include "calendar_test.moc"

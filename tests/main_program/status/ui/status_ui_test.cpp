// The status display, the time filter's widgets and the settings sheet, on the offscreen
// platform with CJK text; each test takes screenshots of what it shows.
#include <stdlib.h>

#include <QApplication>
#include <QCheckBox>
#include <QLabel>
#include <QLineEdit>
#include <QListWidget>
#include <QMainWindow>
#include <QPointer>
#include <QPushButton>
#include <QStatusBar>
#include <QTableView>
#include <QTest>
#include <filesystem>
#include <memory>
#include <optional>
#include <string>

#include "account/account_storage.h"
#include "common/module/storage_loader.h"
#include "main_program/doc/vantyx_doc.h"
#include "main_program/settings/ui/orbeam_setting_dialog.h"
#include "platform/ui/looks.h"
#include "main_program/status/ui/status_display.h"
#include "main_program/time_filter/ui/calendar_pane.h"
#include "platform/fs/roots.h"
#include "platform/fs/user_folders.h"
#include "tests/account/support/user_places.h"
#include "tests/fakes/fake_http_server.h"
#include "tests/fakes/ui/fake_seams.h"
#include "tests/main_program/support/quiet_doc_sink.h"
#include "tests/platform/ui/support/screenshot.h"
#include "tests/support/scoped_env.h"
#include "tests/support/temp_root.h"

namespace fs = std::filesystem;

namespace {

// The same account name creates the storage in init and is handed to the document, so BindStorage
// in init binds the storage created just before it.
constexpr char16_t kAccount[] = u"ui@example.com";

using testing_support::ScopedEnv;

using NullSink = testing_support::QuietDocSink;

// Counts the controller's calls to the frame so a test can compare them after clicks; the start
// and end arguments of ShowTimeFilter are ignored.
class RecordingFrame final : public ITimeFilterFrame {
 public:
  int shown = 0;
  int cleared = 0;
  void ShowTimeFilter(const SYSTEMTIME*, const SYSTEMTIME*) override { ++shown; }
  void ClearTimeFilterTexts() override { ++cleared; }
};

// Walks every cell of the calendar's day model in row order and returns the centre, in viewport
// coordinates, of the first cell whose display text parses as the given day. If the model shows
// that number twice, the earlier row wins. When nothing matches it returns a null point, and a
// click there lands in the top-left corner.
QPoint CellOf(platform::ui::RangeCalendar* calendar, int day) {
  QTableView* view = calendar->DayView();
  QAbstractItemModel* model = view->model();
  for (int row = 0; row < model->rowCount(); ++row) {
    for (int column = 0; column < model->columnCount(); ++column) {
      bool ok = false;
      // The toInt call sets ok before the right operand reads it. The check on ok keeps text that
      // does not parse, which toInt turns into 0, from matching.
      if (model->index(row, column).data(Qt::DisplayRole).toInt(&ok) == day && ok)
        return view->visualRect(model->index(row, column)).center();
    }
  }
  return {};
}

}  // namespace

// QtTest runs each private slot in turn, with init before it and cleanup after it, so every test
// gets a new temporary root, storage and document.
class StatusUiTest : public QObject {
  Q_OBJECT

 private slots:
  // The order matters: the user folders and the receive folder exist before the account storage is
  // created with that receive path. The storage layer is then shut down, and the document is built
  // on the same root and bound.
  void init() {
    m_root = std::make_unique<testing_support::TempRoot>();
    m_web = std::make_unique<account_test::LoopbackWebService>();
    account_test::MakeUserFolders();
    m_receive = *m_root / "receive";
    fs::create_directories(m_receive);
    // The storage API takes UTF-16 strings, so the receive path goes through QString to get a
    // char16_t buffer that stays alive for the call.
    const std::u16string receive = QString::fromStdString(m_receive).toStdU16String();
    QCOMPARE(ServiceStorageCreateStorage(kAccount, u"pw", u"00-1A-2B-3C-4D-5E", u"张三的手机", u"书房电脑", nullptr,
                                         receive.c_str(), u"code"),
             S_OK);
    CallServiceStorageUninitialize();
    m_doc = std::make_unique<CVantyxDoc>(&m_sink, kAccount, *m_root / "helper/");
    QCOMPARE(m_doc->BindStorage(), S_OK);
  }
  // Teardown runs in reverse of init: the document goes first, then the storage layer, then the
  // web service, and the temporary root is deleted last.
  void cleanup() {
    m_doc.reset();
    CallServiceStorageUninitialize();
    m_web.reset();
    m_root.reset();
  }

  // The sheet's work is tested with the account layer (tests/account/ui); here, the main
  // program's controls and their screenshots.
  void okStaysDisabledUntilAPageChanges() {
    testing_support::FakePrompt prompt;
    testing_support::FakeLaunch launch;
    // The sheet reads its pages from the bound document. The last argument is the temporary root
    // as UTF-16.
    CSettingDialog sheet(*m_doc, prompt, launch, nullptr, QString::fromStdString(m_root->Path()).toStdU16String());
    sheet.resize(620, 440);
    sheet.show();
    QVERIFY(QTest::qWaitForWindowExposed(&sheet));
    // Nothing has been edited yet, so the sheet keeps OK disabled while opening.
    QVERIFY(!sheet.OkButton()->isEnabled());
    // The security page's name field shows the phone name passed to ServiceStorageCreateStorage in
    // init.
    auto* name = sheet.findChild<QLineEdit*>(QStringLiteral("ctl_1013"));
    QVERIFY(name);
    QCOMPARE(name->text(), QStringLiteral("张三的手机"));
    QVERIFY(testing_support::SaveScreenshot(&sheet, "settings_security"));

    // The screenshot names show the page order: 0 is security, 1 is browse and 2 is advanced.
    sheet.SetActivePage(2);
    QVERIFY(!sheet.OkButton()->isEnabled());  // the advanced page only loads
    // The advanced page's field starts empty for a new account.
    QCOMPARE(sheet.findChild<QLineEdit*>(QStringLiteral("ctl_1066"))->text(), QString());
    QVERIFY(testing_support::SaveScreenshot(&sheet, "settings_advanced"));

    sheet.SetActivePage(1);  // nor does the browse page
    QVERIFY(!sheet.OkButton()->isEnabled());
    auto* list = sheet.findChild<QListWidget*>(QStringLiteral("ctl_1025"));
    QVERIFY(list && list->count() >= 1);
    QVERIFY(!list->isEnabled());  // a new account shares everything
    std::string why;
    // QVERIFY2 reports the reason SaveScreenshot gives when it fails.
    QVERIFY2(testing_support::SaveScreenshot(&sheet, "settings_browse", &why), why.c_str());
    sheet.SetActivePage(0);
    QVERIFY(!sheet.OkButton()->isEnabled());

    sheet.SetActivePage(1);
    // Turning the checkbox off is the first real change. It enables OK and makes the folder list
    // editable.
    sheet.findChild<QCheckBox*>(QStringLiteral("ctl_1040"))->click();  // "全路径开放" off
    QVERIFY(sheet.OkButton()->isEnabled());
    QVERIFY(list->isEnabled());
    platform::ui::ApplyLook(216);  // "黑色"
    QCoreApplication::processEvents();  // the palette reaches the open windows
    QVERIFY(testing_support::SaveScreenshot(&sheet, "settings_browse_changed_dark"));
    // The other pages in the dark look as well.
    sheet.SetActivePage(0);
    QVERIFY(testing_support::SaveScreenshot(&sheet, "settings_security_dark"));
    sheet.SetActivePage(2);
    QVERIFY(testing_support::SaveScreenshot(&sheet, "settings_advanced_dark"));
    sheet.SetActivePage(1);
    // ApplyLook takes no widget, so the look is process-wide. The default is restored here so
    // later tests take their screenshots in it.
    platform::ui::ApplyLook(platform::ui::kDefaultLook);
    QCoreApplication::processEvents();
  }

  // A plain click on the 11th and a shift-click on the 14th of March 2013 select a range. Each
  // click makes one ShowTimeFilter call, so the frame counts two.
  void theCalendarPaneSetsTheFilterAndClears() {
    RecordingFrame frame;
    CCalendarBar bar(frame);
    bar.SetDocument(m_doc.get());
    // The extra 40 pixels make the bar wider than its hint, so the centring check below compares
    // against a width that is not the calendar's own.
    bar.resize(bar.sizeHint() + QSize(40, 0));
    bar.show();
    QVERIFY(QTest::qWaitForWindowExposed(&bar));
    platform::ui::RangeCalendar* calendar = bar.Dialog()->Calendar();
    // Months are 1-based here, so 3 pages to March.
    calendar->setCurrentPage(2013, 3);
    QWidget* cells = calendar->DayView()->viewport();
    QTest::mouseClick(cells, Qt::LeftButton, {}, CellOf(calendar, 11));
    QTest::mouseClick(cells, Qt::LeftButton, Qt::ShiftModifier, CellOf(calendar, 14));
    auto* start = bar.findChild<QLineEdit*>(QStringLiteral("ctl_1111"));
    auto* end = bar.findChild<QLineEdit*>(QStringLiteral("ctl_1113"));
    QCOMPARE(start->text(), QStringLiteral("2013-03-11"));
    QCOMPARE(end->text(), QStringLiteral("2013-03-14"));
    QVERIFY(m_doc->IsFilterActive());
    QCOMPARE(frame.shown, 2);
    // The block's top row sits 7 pixels below the calendar, the calendar centred.
    QCOMPARE(start->geometry().top(), calendar->geometry().bottom() + 1 + 7);
    QVERIFY(end->geometry().top() > start->geometry().bottom());
    // The one-pixel tolerance absorbs the rounding of width / 2 and of the calendar's centre.
    QVERIFY(qAbs(calendar->geometry().center().x() - bar.width() / 2) <= 1);
    QVERIFY(testing_support::SaveScreenshot(&bar, "calendar_pane"));

    // The clear button empties both fields and ends the filter with one ClearTimeFilterTexts call.
    // It also moves the calendar's range start back to today.
    bar.findChild<QPushButton*>(QStringLiteral("ctl_1109"))->click();
    QVERIFY(start->text().isEmpty());
    QVERIFY(!m_doc->IsFilterActive());
    QCOMPARE(frame.cleared, 1);
    QCOMPARE(calendar->RangeStart(), QDate::currentDate());
  }

  // August 2026 starts on a Saturday and has 31 days: its sixth week row, the one with
  // the 31st, ends above the start row.
  void aSixWeekMonthEndsAboveTheStartRow() {
    // No document is set because only the layout is checked.
    RecordingFrame frame;
    CCalendarBar bar(frame);
    // At the hinted size there is no extra width, so the pane has to fit six week rows in its own
    // hint.
    bar.resize(bar.sizeHint());
    bar.show();
    QVERIFY(QTest::qWaitForWindowExposed(&bar));
    platform::ui::RangeCalendar* calendar = bar.Dialog()->Calendar();
    calendar->setCurrentPage(2026, 8);
    QTableView* view = calendar->DayView();
    QAbstractItemModel* model = view->model();
    // The loop confirms that the model's last row really holds the 31st. Otherwise the test would
    // not be checking a six-row month.
    const int last = model->rowCount() - 1;
    bool holdsThe31st = false;
    for (int column = 0; column < model->columnCount(); ++column)
      holdsThe31st = holdsThe31st || model->index(last, column).data(Qt::DisplayRole).toInt() == 31;
    QVERIFY(holdsThe31st);
    const QRect cell = view->visualRect(model->index(last, 0));
    // The cell's bottom-left corner is mapped from the viewport into bar coordinates, so it can be
    // compared with the calendar edge and the controls in the same space.
    const int lastWeekBottom = view->viewport()->mapTo(&bar, cell.bottomLeft()).y();
    // The last week has to end above the calendar's lower edge, so it is not clipped.
    QVERIFY(lastWeekBottom < calendar->mapTo(&bar, QPoint(0, calendar->height())).y());
    // Each named control has to start below the last week row, so no control covers it.
    for (const char* name : {"ctl_1110", "ctl_1111"}) {
      auto* control = bar.findChild<QWidget*>(QString::fromLatin1(name));
      QVERIFY(control);
      QVERIFY2(lastWeekBottom < control->mapTo(&bar, QPoint(0, 0)).y(), name);
    }
    QVERIFY(testing_support::SaveScreenshot(&bar, "calendar_pane_six_weeks"));
  }

  // OnPickerDay(false, …) sets the end on the 3rd. The picker then opens for the start (true), and
  // a start after that end is refused.
  void aRefusedStartKeepsThePickerOpen() {
    RecordingFrame frame;
    CCalendarBar bar(frame);
    bar.SetDocument(m_doc.get());
    bar.show();
    QVERIFY(QTest::qWaitForWindowExposed(&bar));
    SYSTEMTIME end{};
    end.wYear = 2013;
    end.wMonth = 3;
    end.wDay = 3;
    QVERIFY(bar.Filter().OnPickerDay(false, end));

    // The picker closes itself when a day is accepted, so a QPointer is used to detect its
    // deletion instead of leaving a dangling pointer.
    QPointer<platform::ui::PopupCalendar> picker =
        CDateTimePickerDialog::Open(&bar, bar.mapToGlobal(QPoint(0, 0)), true, bar.Filter());
    QVERIFY(QTest::qWaitForWindowExposed(picker.data()));
    // Emitting dayChosen directly skips locating and clicking cells in the popup.
    emit picker->dayChosen(QDate(2013, 3, 4));  // after the end
    QVERIFY(picker && picker->isVisible());
    QVERIFY(testing_support::SaveScreenshot(picker.data(), "date_picker"));
    // The 1st comes before the end, so it is accepted. The picker goes away after the signal,
    // which is why QTRY waits for the pointer to become null. That accepted start is the frame's
    // second show, after the end set above.
    emit picker->dayChosen(QDate(2013, 3, 1));
    QTRY_VERIFY(picker.isNull());
    QCOMPARE(frame.shown, 2);
  }

  void theStatusBarShowsStatesAndThePrompt() {
    QMainWindow frame;
    frame.resize(760, 200);
    // AddTo places the icon and texts in the window's status bar. SetDocument links the display to
    // the document.
    CStatusDisplay status(&frame);
    status.AddTo(frame.statusBar());
    status.SetDocument(m_doc.get());
    frame.show();
    QVERIFY(QTest::qWaitForWindowExposed(&frame));
    // Before the first report neither the icon nor the text claims a state.
    QVERIFY(status.ServiceIcon()->pixmap().isNull());
    QVERIFY(status.ServiceText()->text().isEmpty());

    // The disconnected state animates the icon. The connected state stops the animation and leaves
    // a still pixmap.
    status.Controller().ShowServiceDisconnected();
    QVERIFY(status.ServiceIcon()->IsAnimating());
    QCOMPARE(status.ServiceText()->text(), QStringLiteral("服务未连接"));
    status.Controller().ShowServiceConnected();
    QVERIFY(!status.ServiceIcon()->IsAnimating());
    QVERIFY(!status.ServiceIcon()->pixmap().isNull());
    QCOMPARE(status.ServiceText()->text(), QStringLiteral("服务已连接"));

    status.Controller().OnSynchronize();
    // OnSynchronize opens the prompt. A QPointer tracks it because the prompt is deleted once the
    // finished report arrives.
    QPointer<CSynchronizeRunDialog> prompt = status.Prompt();
    QVERIFY(prompt && prompt->isVisible());
    QCOMPARE(prompt->windowTitle(), QStringLiteral("同步提示"));
    // The running report sets the sync text and arms the sync timeout timer. The finished report
    // closes the prompt and disarms the timer.
    status.Controller().OnSyncReport(IDS_SYNC_RUNNING);
    QCOMPARE(status.SyncText()->text(), QStringLiteral("同步进行中..."));
    QVERIFY(status.Timers().IsSet(&status, TIMER_SYNC_TIMEOUT));
    QVERIFY(testing_support::SaveScreenshot(&frame, "status_bar"));
    status.Controller().OnSyncReport(IDS_SYNC_FINISHED);
    QTRY_VERIFY(prompt.isNull());
    QVERIFY(!status.Timers().IsSet(&status, TIMER_SYNC_TIMEOUT));

    // A prompt closed by hand gives the command back.
    status.Controller().OnSynchronize();
    // With the prompt open the command is not offered again. The check also passes when the
    // document is offline.
    QVERIFY(!status.Controller().CanSynchronize() || !m_doc->IsOnline());
    status.Prompt()->close();
    // Closing takes turns of the event loop before Prompt() returns null, and only then is the
    // prompt no longer counted as open.
    QTRY_VERIFY(status.Prompt() == nullptr);
    QVERIFY(!status.Controller().IsPromptOpen());
  }

  // A database replaced without the account: the service element says so in full, in both
  // looks, and a click on it (or on the icon) runs the login; once the service reports
  // again a click does nothing.
  void aGoneAccountIsToldAndAClickOnTheStatusLogsIn() {
    // No document is set. ShowAccountGone alone drives the text, the animation and the tooltip.
    QMainWindow frame;
    frame.resize(760, 200);
    CStatusDisplay status(&frame);
    status.AddTo(frame.statusBar());
    int logins = 0;
    // The handler counts logins, so each click can be checked separately.
    status.Controller().SetLoginHandler([&] { ++logins; });
    frame.show();
    QVERIFY(QTest::qWaitForWindowExposed(&frame));
    status.Controller().ShowAccountGone();
    QCOMPARE(status.ServiceText()->text(), QString::fromStdU16String(kAccountGoneText));
    QVERIFY(status.ServiceIcon()->IsAnimating());
    QVERIFY(status.ServiceText()->toolTip().contains(QStringLiteral("新建")));
    // The label must be at least as wide as its text's advance, so the full message shows without
    // being cut.
    QVERIFY(status.ServiceText()->width() >=
            status.ServiceText()->fontMetrics().horizontalAdvance(status.ServiceText()->text()));
    QVERIFY(testing_support::SaveScreenshot(&frame, "status_bar_account_gone"));
    platform::ui::ApplyLook(216);  // "黑色"
    QCoreApplication::processEvents();
    QVERIFY(testing_support::SaveScreenshot(&frame, "status_bar_account_gone_dark"));
    platform::ui::ApplyLook(platform::ui::kDefaultLook);
    QCoreApplication::processEvents();

    // The clicks go through the event loop, so QTRY waits for the handler to run.
    QTest::mouseClick(status.ServiceText(), Qt::LeftButton);
    QTRY_COMPARE(logins, 1);
    QTest::mouseClick(status.ServiceIcon(), Qt::LeftButton);
    QTRY_COMPARE(logins, 2);
    // Any later service report drops the tooltip and ends the click-to-login behaviour.
    status.Controller().ShowServiceDisconnected();
    QVERIFY(status.ServiceText()->toolTip().isEmpty());
    QTest::mouseClick(status.ServiceText(), Qt::LeftButton);
    // Events are processed first, so a queued handler would have run before the count is checked.
    QCoreApplication::processEvents();
    QCOMPARE(logins, 2);
  }

 private:
  // The temporary directory holding the storage, the helper folder and the receive folder. It is
  // reset last in cleanup.
  std::unique_ptr<testing_support::TempRoot> m_root;
  std::unique_ptr<account_test::LoopbackWebService> m_web;
  // The receive folder's path, passed to the storage in init.
  std::string m_receive;
  // Takes the document's reports and ignores them.
  NullSink m_sink;
  // Declared last, so it is destroyed before the sink and root it uses, even without the explicit
  // reset in cleanup.
  std::unique_ptr<CVantyxDoc> m_doc;
};

// The widgets need a QApplication. qExec runs every slot with init and cleanup around it and
// returns the number of failures.
int main(int argc, char** argv) {
  QApplication app(argc, argv);
  StatusUiTest test;
  return QTest::qExec(&test, argc, argv);
}

#include "status_ui_test.moc"

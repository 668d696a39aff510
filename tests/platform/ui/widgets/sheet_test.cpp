// The settings sheet and the wizard.
#include <QAbstractButton>
#include <QApplication>
#include <QListWidget>
#include <QMessageBox>
#include <QPushButton>
#include <QSignalSpy>
#include <QStackedWidget>
#include <QTest>
#include <QTimer>
#include <QThread>
#include <QWizardPage>
#include <sys/stat.h>

#include <fstream>
#include <memory>

#include "platform/desktop/launch.h"
#include "platform/proc/process_launcher.h"
#include "platform/ui/child.h"
#include "platform/ui/looks.h"
#include "platform/ui/prompt.h"
#include "platform/ui/property_sheet.h"
#include "platform/ui/wizard_sheet.h"
#include "tests/platform/ui/support/screenshot.h"
#include "tests/support/temp_root.h"

using namespace platform::ui;

class SheetTest : public QObject {
  Q_OBJECT

 private slots:
  void init() { m_root = std::make_unique<testing_support::TempRoot>(); }
  void cleanup() { m_root.reset(); }

  // The message box's standard buttons read in Chinese, and the answer follows the button.
  void messageBoxButtonsReadInChinese() {
    // Each case gives the button flags, every button text expected, the button to click and the
    // answer that click must return.
    const struct {
      UINT type;
      QStringList texts;
      QString click;
      int answer;
    } cases[] = {
        {MB_OK, {QStringLiteral("确定")}, QStringLiteral("确定"), IDOK},
        {MB_OKCANCEL, {QStringLiteral("确定"), QStringLiteral("取消")}, QStringLiteral("取消"), IDCANCEL},
        {MB_YESNO, {QStringLiteral("是(&Y)"), QStringLiteral("否(&N)")}, QStringLiteral("否(&N)"), IDNO},
        {MB_YESNOCANCEL, {QStringLiteral("是(&Y)"), QStringLiteral("否(&N)"), QStringLiteral("取消")},
         QStringLiteral("是(&Y)"), IDYES},
    };
    for (const auto& c : cases) {
      QStringList seen;
      // The box is modal, so the click is queued before MessageBox is called. The zero-delay timer
      // fires inside the box's own event loop and finds the box as the active modal widget.
      QTimer::singleShot(0, [&] {
        QWidget* box = QApplication::activeModalWidget();
        // With no box found nothing is clicked and seen stays empty, so the comparison below
        // fails.
        if (!box) return;
        QAbstractButton* target = nullptr;
        for (QAbstractButton* button : box->findChildren<QAbstractButton*>()) {
          seen << button->text();
          if (button->text() == c.click) target = button;
        }
        if (target) target->click();
      });
      QtPrompt prompt;
      const int answer = prompt.MessageBox(nullptr, u"文本", u"标题", c.type);
      // Both lists are sorted, so the order in which the buttons are found does not matter.
      seen.sort();
      QStringList expected = c.texts;
      expected.sort();
      QCOMPARE(seen, expected);
      QCOMPARE(answer, c.answer);
    }
  }

  // A box that reports a success carries the information icon, one that reports a failure
  // the warning icon: screenshots in both looks.
  void noticeBoxesInBothLooks() {
    const struct {
      const char16_t* text;
      UINT type;
      QMessageBox::Icon icon;
      const char* name;
    } boxes[] = {
        {u"完成对 演示 手机 文件推送", MB_OK | MB_ICONINFORMATION, QMessageBox::Information, "message_box_done"},
        {u"无法打开网页：\r\nhttp://127.0.0.1/forgot_password\r\n\r\n没有找到能打开网页的程序（浏览器）。",
         MB_OK | MB_ICONWARNING, QMessageBox::Warning, "message_box_no_browser"},
    };
    for (const auto& [look, suffix] : {std::pair{kDefaultLook, ""}, std::pair{216u, "_dark"}}) {
      ApplyLook(look);
      for (const auto& b : boxes) {
        bool shot = false;
        std::string why;
        // The screenshot is taken while the box is up, then the box is accepted so MessageBox
        // returns and the next box can open.
        QTimer::singleShot(0, [&] {
          auto* box = qobject_cast<QMessageBox*>(QApplication::activeModalWidget());
          if (!box) return;
          QCOMPARE(box->icon(), b.icon);
          shot = testing_support::SaveScreenshot(box, std::string(b.name) + suffix, &why);
          box->accept();
        });
        QtPrompt prompt;
        prompt.MessageBox(nullptr, b.text, u"岚屿坊", b.type);
        QVERIFY2(shot, why.c_str());
      }
    }
    ApplyLook(kDefaultLook);
  }

  // An opener that starts and then finds no browser: its failure, seen on a watching
  // thread, is queued to the window's thread as the programs do and shown as the box of an
  // opener that does not start, in both looks.
  void aPageWhoseOpenerFailsAfterStartingIsToldInABox() {
    // A script that writes an error and exits with 3. The launch is pointed at its path, so the
    // opener starts and only then fails.
    const std::string opener = *m_root / "xdg-open";
    std::ofstream(opener) << "#!/bin/sh\necho 'xdg-open: no method available for opening' >&2\nexit 3\n";
    // Mode 0700 lets the owner run the script; without it the opener would fail to start rather
    // than fail after starting.
    QCOMPARE(::chmod(opener.c_str(), 0700), 0);
    const std::u16string url = u"http://127.0.0.1/forgot_password";
    for (const auto& [look, suffix] : {std::pair{kDefaultLook, ""}, std::pair{216u, "_dark"}}) {
      ApplyLook(look);
      platform::CSystemProcessLauncher launcher;
      platform::desktop::ProcessLaunch launch(launcher, opener);
      QtPrompt prompt;
      bool shown = false, onWindowThread = false, shot = false;
      QString text;
      std::string why;
      // The notice may arrive on a watching thread. A queued invokeMethod on qApp runs the box on
      // the application's thread instead.
      launch.SetFailureNotice([&](const std::u16string& told) {
        QMetaObject::invokeMethod(qApp, [&, told] {
          onWindowThread = QThread::currentThread() == qApp->thread();
          prompt.MessageBox(nullptr, told, u"岚屿坊", MB_OK | MB_ICONWARNING);
        }, Qt::QueuedConnection);
      });
      // A repeating 20 ms poll is used because the box appears only after the opener has exited
      // and the queued failure has been handled.
      QTimer poll;
      connect(&poll, &QTimer::timeout, [&] {
        auto* box = qobject_cast<QMessageBox*>(QApplication::activeModalWidget());
        if (!box) return;
        shown = true;
        text = box->text();
        shot = testing_support::SaveScreenshot(box, std::string("message_box_browser_failed") + suffix, &why);
        box->accept();
      });
      poll.start(20);
      // OpenUrl returns S_OK because the opener did start. Its later failure reaches the test only
      // through the notice.
      QCOMPARE(launch.OpenUrl(url), S_OK);
      // Waits up to 10 seconds for the poll to find the box and accept it.
      QTRY_VERIFY_WITH_TIMEOUT(shown, 10000);
      poll.stop();
      QVERIFY(onWindowThread);
      // The box must show exactly the text OpenUrlFailureText gives for this URL.
      QCOMPARE(text.toStdU16String(), platform::desktop::OpenUrlFailureText(url));
      QVERIFY2(shot, why.c_str());
    }
    ApplyLook(kDefaultLook);
  }

  void pageChangeEnablesOk() {
    PropertySheet sheet;
    auto* security = Child<PropertyPage>(static_cast<QWidget*>(&sheet));
    auto* browse = Child<PropertyPage>(static_cast<QWidget*>(&sheet));
    sheet.AddPage(security, u"安全设置");
    sheet.AddPage(browse, u"共享目录");
    sheet.show();
    QVERIFY(QTest::qWaitForWindowExposed(&sheet));
    QPushButton* ok = sheet.findChild<QPushButton*>(QStringLiteral("ctl_1"));
    QVERIFY(ok);
    QCOMPARE(ok->text(), QStringLiteral("确定"));
    QCOMPARE(sheet.findChild<QPushButton*>(QStringLiteral("ctl_2"))->text(), QStringLiteral("取消"));
    // OK stays disabled until a page reports a change.
    QVERIFY(!ok->isEnabled());

    // Index 1 is the second page added.
    sheet.SetActivePage(1);
    QCOMPARE(sheet.findChild<QStackedWidget*>()->currentWidget(), browse);
    QSignalSpy spy(&sheet, &PropertySheet::pageChanged);
    // One change emits pageChanged once, carrying that page, and enables OK.
    browse->NotifyChanged();
    QCOMPARE(spy.count(), 1);
    QCOMPARE(spy.at(0).at(0).value<PropertyPage*>(), browse);
    QVERIFY(ok->isEnabled());
  }

  void okRuleAndHandlerDecide() {
    PropertySheet sheet;
    auto* page = Child<PropertyPage>(static_cast<QWidget*>(&sheet));
    sheet.AddPage(page, u"新用户");
    bool valid = false;
    int saves = 0;
    // The rule is checked on each change: while valid is false, a change leaves OK disabled.
    sheet.SetOkRule([&](PropertyPage*) { return valid; });
    // The handler fails on its first call and succeeds on its second, so the first click must
    // leave the sheet open.
    sheet.SetOkHandler([&] { return ++saves >= 2; });
    sheet.show();
    QVERIFY(QTest::qWaitForWindowExposed(&sheet));
    page->NotifyChanged();
    QVERIFY(!sheet.OkButton()->isEnabled());
    valid = true;
    page->NotifyChanged();
    QVERIFY(sheet.OkButton()->isEnabled());

    QTest::mouseClick(sheet.OkButton(), Qt::LeftButton);
    QVERIFY(sheet.isVisible());  // the first save failed
    QTest::mouseClick(sheet.OkButton(), Qt::LeftButton);
    QVERIFY(!sheet.isVisible());
    QCOMPARE(sheet.result(), int(QDialog::Accepted));
  }

  void wizardAnswersFinishOrCancel() {
    for (bool finish : {true, false}) {
      WizardSheet wizard;
      wizard.AddPage(Child<QWizardPage>(static_cast<QWidget*>(&wizard)));
      wizard.AddPage(Child<QWizardPage>(static_cast<QWidget*>(&wizard)));
      // The lambda is queued on the wizard so it runs inside Run's loop. reject gives IDCANCEL;
      // next followed by a click on Finish, which is on the last page, gives ID_WIZFINISH.
      QTimer::singleShot(0, &wizard, [&wizard, finish] {
        if (!finish) {
          wizard.reject();
          return;
        }
        wizard.next();
        wizard.button(QWizard::FinishButton)->click();
      });
      QCOMPARE(wizard.Run(), finish ? ID_WIZFINISH : IDCANCEL);
    }
  }

 private:
  std::unique_ptr<testing_support::TempRoot> m_root;
};

int RunSheetTests(int argc, char** argv) {
  SheetTest test;
  return QTest::qExec(&test, argc, argv);
}

#include "sheet_test.moc"

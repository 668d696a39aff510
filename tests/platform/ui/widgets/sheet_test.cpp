// The settings sheet and the wizard.
#include <QAbstractButton>
#include <QListWidget>
#include <QPushButton>
#include <QSignalSpy>
#include <QStackedWidget>
#include <QTest>
#include <QTimer>
#include <QWizardPage>
#include <memory>

#include "platform/ui/child.h"
#include "platform/ui/prompt.h"
#include "platform/ui/property_sheet.h"
#include "platform/ui/wizard_sheet.h"
#include "tests/support/temp_root.h"

using namespace platform::ui;

class SheetTest : public QObject {
  Q_OBJECT

 private slots:
  void init() { m_root = std::make_unique<testing_support::TempRoot>(); }
  void cleanup() { m_root.reset(); }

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
    QVERIFY(!ok->isEnabled());

    sheet.SetActivePage(1);
    QCOMPARE(sheet.findChild<QStackedWidget*>()->currentWidget(), browse);
    QSignalSpy spy(&sheet, &PropertySheet::pageChanged);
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
    sheet.SetOkRule([&](PropertyPage*) { return valid; });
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

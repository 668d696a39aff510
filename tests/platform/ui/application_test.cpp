// What the programs set at start-up: Chinese dates in the kit's calendars whatever the
// process locale, and Qt's own texts in Chinese once its translations are installed.
#include "platform/ui/application.h"

#include <gtest/gtest.h>

#include <QAbstractItemModel>
#include <QApplication>
#include <QMimeDatabase>
#include <QTableView>
#include <QToolButton>
#include <QTranslator>
#include <algorithm>
#include <string>
#include <vector>

#include "platform/ui/range_calendar.h"

using namespace platform::ui;

namespace {

// The month button's text and the day names of the header row, as the calendar shows them.
struct Shown {
  QString month;
  QStringList days;
};

Shown ShownBy(QCalendarWidget& calendar) {
  calendar.setCurrentPage(2026, 12);
  Shown shown;
  if (auto* button = calendar.findChild<QToolButton*>(QStringLiteral("qt_calendar_monthbutton")))
    shown.month = button->text();
  if (auto* view = calendar.findChild<QTableView*>())
    for (int column = 0; column < view->model()->columnCount(); ++column)
      shown.days << view->model()->index(0, column).data().toString();
  return shown;
}

class ProcessLocale : public ::testing::Test {
 protected:
  // An English process, so only the calendars' own locale can make them Chinese.
  void SetUp() override { QLocale::setDefault(QLocale(QLocale::English, QLocale::UnitedStates)); }
  void TearDown() override { QLocale::setDefault(m_saved); }

 private:
  QLocale m_saved;
};

TEST_F(ProcessLocale, TheCalendarsShowChineseMonthAndDayNames) {
  const QStringList week = {QStringLiteral("周一"), QStringLiteral("周二"), QStringLiteral("周三"), QStringLiteral("周四"),
                            QStringLiteral("周五"), QStringLiteral("周六"), QStringLiteral("周日")};
  RangeCalendar range;
  PopupCalendar popup;
  for (QCalendarWidget* calendar : {static_cast<QCalendarWidget*>(&range), popup.Calendar()}) {
    SCOPED_TRACE(calendar->metaObject()->className());
    EXPECT_EQ(calendar->locale(), ProgramLocale());
    const Shown shown = ShownBy(*calendar);
    EXPECT_EQ(shown.month, QStringLiteral("十二月"));
    EXPECT_EQ(shown.days, week);
  }
}

// The programs' start makes a file's type (as Qt's file dialog writes it, from the MIME
// database) read in Chinese, as the database carries it for the programs' language.
TEST_F(ProcessLocale, AfterTheProgramsStartFileTypesReadInChinese) {
  auto* application = qobject_cast<QApplication*>(QCoreApplication::instance());
  ASSERT_NE(application, nullptr);
  const QMimeType csv = QMimeDatabase().mimeTypeForName(QStringLiteral("text/csv"));
  ASSERT_TRUE(csv.isValid());
  EXPECT_EQ(csv.comment(), QStringLiteral("CSV document"));
  const QList<QTranslator*> before = application->findChildren<QTranslator*>();
  StartApplication(*application);
  EXPECT_EQ(csv.comment(), QStringLiteral("CSV 文档"));
  // What the start installed goes again, for the tests after this one.
  for (QTranslator* translator : application->findChildren<QTranslator*>()) {
    if (before.contains(translator)) continue;
    QCoreApplication::removeTranslator(translator);
    delete translator;
  }
}

// Names in the program locale's order: Chinese names by pinyin (李 li, 王 wang, 张 zhang),
// letter case ignored, whatever the process locale is. The order comes from Qt's collation
// with its own data (ICU), so no system locale needs to be installed; a Qt built without it
// falls back to the C library, whose Chinese order needs the zh_CN locale.
TEST_F(ProcessLocale, NamesFollowThePinyinOrderOfTheProgramLocale) {
  const auto collation = ProgramCollation();
  if (collation(u"李", u"王") >= 0 || collation(u"王", u"张") >= 0)
    GTEST_SKIP() << "Qt's collation gives no pinyin order for zh_CN here (built without ICU, and the "
                    "zh_CN locale is not installed)";
  std::vector<std::u16string> names = {u"张伟", u"bob", u"李娜", u"Alice", u"王芳", u"李四"};
  std::sort(names.begin(), names.end(), [&](const std::u16string& a, const std::u16string& b) {
    return collation(a, b) < 0;
  });
  const auto at = [&](std::u16string_view name) { return std::find(names.begin(), names.end(), name) - names.begin(); };
  EXPECT_LT(at(u"李娜"), at(u"李四"));  // na before si
  EXPECT_LT(at(u"李四"), at(u"王芳"));
  EXPECT_LT(at(u"王芳"), at(u"张伟"));
  EXPECT_LT(at(u"Alice"), at(u"bob"));
  EXPECT_EQ(collation(u"alice", u"ALICE"), 0);
  // Each call has its own collator: two at once on two threads need no lock.
  const auto other = ProgramCollation();
  EXPECT_LT(other(u"李", u"张"), 0);
}

TEST(ApplicationTest, QtsOwnTextsAreChineseOnceTranslated) {
  auto* application = qobject_cast<QApplication*>(QCoreApplication::instance());
  ASSERT_NE(application, nullptr);
  EXPECT_EQ(QCoreApplication::translate("QPlatformTheme", "Cancel"), QStringLiteral("Cancel"));
  QTranslator* translator = InstallQtTranslations(*application);
  if (!translator) GTEST_SKIP() << "Qt's translations are not installed";
  EXPECT_EQ(QCoreApplication::translate("QPlatformTheme", "Cancel"), QStringLiteral("取消"));
  EXPECT_EQ(QCoreApplication::translate("QPlatformTheme", "OK"), QStringLiteral("确定"));
  QCoreApplication::removeTranslator(translator);
  delete translator;
  // A folder without them installs nothing.
  EXPECT_EQ(InstallQtTranslations(*application, QStringLiteral("/nonexistent")), nullptr);
}

}  // namespace

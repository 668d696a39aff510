// Every text of every look reads: 4.5:1 or better on what lies behind it, 3:1 for a disabled
// control. The palettes' pairs, then the kit's widgets as they show them: the calendars with
// their weekend colours (their day names also as drawn), the ribbon with its panel captions
// and its focused controls, a dialog's disabled button.
#include "platform/ui/looks.h"

#include <gtest/gtest.h>

#include <QApplication>
#include <QCalendarWidget>
#include <QCheckBox>
#include <QRadioButton>
#include <QCoreApplication>
#include <QDialog>
#include <QDialogButtonBox>
#include <QImage>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QTabBar>
#include <QTableView>
#include <QTest>
#include <QTextCharFormat>
#include <QToolButton>
#include <QVBoxLayout>

#include "platform/ui/command_registry.h"
#include "platform/ui/command_updater.h"
#include "platform/ui/icons.h"
#include "platform/ui/range_calendar.h"
#include "platform/ui/ribbon_bar.h"
#include "tests/platform/ui/support/contrast.h"
#include "tests/platform/ui/support/screenshot.h"

using namespace platform::ui;
using testing_support::Contrast;
using testing_support::LowContrastTexts;

namespace {

constexpr UINT kDarkLook = 216;

// Applies a look for one test and goes back to the default one after it.
class LookScope {
 public:
  explicit LookScope(UINT look) { Apply(look); }
  ~LookScope() { Apply(kDefaultLook); }
  static void Apply(UINT look) {
    ApplyLook(look);
    QCoreApplication::processEvents();  // the palette reaches the open windows
  }
};

std::string Joined(const std::vector<std::string>& lines) {
  std::string text;
  for (const std::string& line : lines) text += line + "\n";
  return text;
}

TEST(LookContrastTest, TheFormulaMatchesKnownPairs) {
  EXPECT_NEAR(Contrast(Qt::black, Qt::white), 21.0, 1e-9);
  EXPECT_NEAR(ContrastRatio(Qt::black, Qt::white), 21.0, 1e-9);
  // What users met: the calendar's red on the dark look's pane and list.
  EXPECT_NEAR(Contrast(Qt::red, QColor(0x3c3f44)), 2.64, 0.01);
  EXPECT_NEAR(Contrast(Qt::red, QColor(0x2a2c30)), 3.5, 0.05);
  EXPECT_NEAR(ContrastRatio(Qt::red, QColor(0x3c3f44)), Contrast(Qt::red, QColor(0x3c3f44)), 0.01);
}

// The walk over a window finds what users met: a calendar's plain red weekend on the dark
// pane, a caption greyed as a disabled control; a disabled control needs 3:1 only.
TEST(LookContrastTest, TheWalkFindsTextsThatDoNotRead) {
  LookScope scope(kDarkLook);
  QWidget window;
  auto* layout = new QVBoxLayout(&window);  // owned by the window
  auto* calendar = new QCalendarWidget(&window);
  QTextCharFormat red;
  red.setForeground(QColor(Qt::red));
  calendar->setWeekdayTextFormat(Qt::Sunday, red);
  layout->addWidget(calendar);
  auto* caption = new QLabel(QStringLiteral("搜索/过滤"), &window);
  QPalette faint = caption->palette();
  faint.setColor(QPalette::WindowText, QColor(0x6a6c70));
  caption->setPalette(faint);
  layout->addWidget(caption);
  auto* disabled = new QPushButton(QStringLiteral("确定"), &window);
  disabled->setEnabled(false);
  layout->addWidget(disabled);
  window.show();
  const std::string low = Joined(LowContrastTexts(window));
  EXPECT_NE(low.find("day name"), std::string::npos) << low;
  EXPECT_NE(low.find("date on"), std::string::npos) << low;
  EXPECT_NE(low.find("搜索/过滤"), std::string::npos) << low;
  EXPECT_EQ(low.find("确定"), std::string::npos) << low;
  caption->setPalette(LookPalette(kDarkLook));
  // Qt's own weekend format is the same plain red.
  for (Qt::DayOfWeek day : {Qt::Saturday, Qt::Sunday}) calendar->setWeekdayTextFormat(day, QTextCharFormat());
  EXPECT_EQ(Joined(LowContrastTexts(window)), "");
}

TEST(LookContrastTest, EveryPairOfEveryPaletteReads) {
  const struct {
    QPalette::ColorRole ink, paper;
    QPalette::ColorGroup group;
    double least;
  } pairs[] = {
      {QPalette::WindowText, QPalette::Window, QPalette::Active, 4.5},
      {QPalette::WindowText, QPalette::Window, QPalette::Inactive, 4.5},
      {QPalette::ButtonText, QPalette::Button, QPalette::Active, 4.5},
      {QPalette::Text, QPalette::Base, QPalette::Active, 4.5},
      {QPalette::Text, QPalette::AlternateBase, QPalette::Active, 4.5},
      {QPalette::HighlightedText, QPalette::Highlight, QPalette::Active, 4.5},
      {QPalette::HighlightedText, QPalette::Highlight, QPalette::Inactive, 4.5},
      {QPalette::PlaceholderText, QPalette::Base, QPalette::Active, 4.5},
      {QPalette::ToolTipText, QPalette::ToolTipBase, QPalette::Active, 4.5},
      {QPalette::Link, QPalette::Window, QPalette::Active, 4.5},
      {QPalette::Link, QPalette::Base, QPalette::Active, 4.5},
      {QPalette::WindowText, QPalette::Window, QPalette::Disabled, 3.0},
      {QPalette::ButtonText, QPalette::Button, QPalette::Disabled, 3.0},
      {QPalette::Text, QPalette::Base, QPalette::Disabled, 3.0},
      {QPalette::Text, QPalette::Window, QPalette::Disabled, 3.0},
      {QPalette::Link, QPalette::Window, QPalette::Disabled, 3.0},
  };
  for (UINT look = kFirstLook; look <= kLastLook; ++look) {
    const QPalette palette = LookPalette(look);
    for (const auto& pair : pairs) {
      const double ratio = Contrast(palette.color(pair.group, pair.ink), palette.color(pair.group, pair.paper));
      EXPECT_GE(ratio, pair.least) << "look " << look << ", role " << int(pair.ink) << " on " << int(pair.paper)
                                   << ", group " << int(pair.group);
    }
    // A disabled text still looks disabled: fainter than the enabled one.
    EXPECT_LT(Contrast(palette.color(QPalette::Disabled, QPalette::WindowText), palette.color(QPalette::Window)),
              Contrast(palette.color(QPalette::Active, QPalette::WindowText), palette.color(QPalette::Window)))
        << look;
  }
}

TEST(LookContrastTest, AReadableColourKeepsItsHueWhereItCan) {
  for (UINT look : {kDefaultLook, kDarkLook}) {
    const QPalette palette = LookPalette(look);
    const QColor red = ReadableColour(Qt::red, palette);
    for (QPalette::ColorRole paper : {QPalette::Window, QPalette::AlternateBase, QPalette::Base})
      EXPECT_GE(Contrast(red, palette.color(paper)), 4.5) << look << " " << int(paper);
    EXPECT_GT(red.red(), red.green() + 40) << look;  // still a red
    EXPECT_GT(red.red(), red.blue() + 40) << look;
  }
  // A colour that reads already stays as it is.
  const QPalette light = LookPalette(kDefaultLook);
  EXPECT_EQ(ReadableColour(QColor(0x1e1e1e), light), QColor(0x1e1e1e));
}

// The calendars of the time filter in every look, also one applied after they were made:
// day names and dates, the weekend's red among them, the days of the months around and the
// range read on the header row and the day cells.
TEST(LookContrastTest, CalendarsReadInEveryLookWithTheirWeekendInRed) {
  RangeCalendar range;
  range.setSelectedDate(QDate(2026, 12, 16));
  range.SetRange(QDate(2026, 12, 9), QDate(2026, 12, 16));
  PopupCalendar popup;
  popup.Calendar()->setSelectedDate(QDate(2026, 12, 16));
  range.show();
  popup.show();
  for (UINT look = kFirstLook; look <= kLastLook; ++look) {
    SCOPED_TRACE(look);
    LookScope scope(look);
    for (QWidget* calendar : {static_cast<QWidget*>(&range), static_cast<QWidget*>(&popup)}) {
      const std::vector<std::string> low = LowContrastTexts(*calendar);
      EXPECT_TRUE(low.empty()) << Joined(low);
    }
    const QColor sunday = range.weekdayTextFormat(Qt::Sunday).foreground().color();
    EXPECT_GT(sunday.red(), sunday.green() + 40);
    EXPECT_EQ(popup.Calendar()->weekdayTextFormat(Qt::Saturday).foreground().color(), sunday);
    // The range takes the look's selection.
    EXPECT_EQ(range.dateTextFormat(QDate(2026, 12, 12)).background().color(),
              range.palette().color(QPalette::Highlight));
    if (look == kDefaultLook || look == kDarkLook) {
      std::string why;
      const std::string name = look == kDarkLook ? "range_calendar_dark" : "range_calendar";
      EXPECT_TRUE(testing_support::SaveScreenshot(&range, name, &why)) << why;
    }
  }
  // The walk sees the calendar's cells: the weekend's names among them.
  bool sawSunday = false;
  for (const testing_support::ShownText& shown : testing_support::ShownTexts(range))
    sawSunday = sawSunday || shown.text == QStringLiteral("周日");
  EXPECT_TRUE(sawSunday);
}

// The weekend's day names as drawn, in every look: the thin strokes of the small font read
// weaker than the colour they are set in, so their pixels are measured on the header row.
TEST(LookContrastTest, TheWeekendsDayNamesReadAsDrawn) {
  RangeCalendar range;
  PopupCalendar popup;
  range.show();
  popup.show();
  for (UINT look = kFirstLook; look <= kLastLook; ++look) {
    SCOPED_TRACE(look);
    LookScope scope(look);
    for (QCalendarWidget* calendar : {static_cast<QCalendarWidget*>(&range), popup.Calendar()}) {
      QTableView* days = calendar->findChild<QTableView*>();
      ASSERT_TRUE(days);
      const QImage drawn = days->viewport()->grab().toImage();
      // The week starts on Monday: Saturday and Sunday are the last two columns of the header row.
      for (int column : {5, 6}) {
        const QModelIndex name = days->model()->index(0, column);
        const QString text = name.data(Qt::DisplayRole).toString();
        EXPECT_EQ(text, calendar->locale().dayName(column + 1, QLocale::ShortFormat));
        const double contrast = testing_support::DrawnContrast(drawn, days->visualRect(name));
        EXPECT_GE(contrast, kTextContrast) << text.toStdString();
      }
    }
  }
}

// A ribbon control the keyboard has reached shows it in both looks: what the focus draws stands
// at 3:1 or better against what was there without it, along at least a frame's length around
// the control (the tab F10 reaches, a large button with its picture, a small one with its
// text, the application button).
TEST(LookContrastTest, AFocusedRibbonControlStandsOut) {
  CommandRegistry registry;
  CommandMap frame;
  const UINT large = 32946, small = 32886;
  for (UINT id : {large, small}) frame.On(id, [](UINT) {});
  registry.SetFrame(&frame);
  CommandUpdater updater(registry);
  QWidget window;
  auto* layout = new QVBoxLayout(&window);  // owned by the window
  auto* bar = new RibbonBar(updater, &window);
  layout->addWidget(bar);
  auto* elsewhere = new QLineEdit(&window);
  layout->addWidget(elsewhere);
  ASSERT_TRUE(bar->LoadFile(QStringLiteral(":/ribbons/orbeam.309.xml"),
                            [](UINT id) { return CommandIcon(Program::Orbeam, id); }));
  ASSERT_TRUE(bar->SetActiveCategory(u"主页"));
  window.resize(1600, 300);
  window.show();
  window.activateWindow();
  ASSERT_TRUE(QTest::qWaitForWindowActive(&window));
  updater.RunPass();
  auto* tabs = bar->findChild<QTabBar*>();
  ASSERT_TRUE(tabs);
  const auto unfocused = [&] {
    elsewhere->setFocus(Qt::MouseFocusReason);
    return bar->grab().toImage();
  };
  // `where` in the focused control's own coordinates.
  const auto expectStandsOut = [&](const QImage& before, QWidget* focused, const QRect& where) {
    ASSERT_TRUE(focused->hasFocus()) << focused->metaObject()->className();
    const QImage after = bar->grab().toImage();
    const QRect area(focused->mapTo(bar, where.topLeft()), where.size());
    EXPECT_GE(testing_support::PixelsStandingOut(before, after, area, kFocusContrast),
              2 * (area.width() + area.height()))
        << focused->metaObject()->className() << ": strongest change "
        << testing_support::StrongestChange(before, after, area) << ":1";
  };
  for (UINT look : {kDefaultLook, kDarkLook}) {
    SCOPED_TRACE(look);
    LookScope scope(look);
    const std::string dark = look == kDarkLook ? "_dark" : "";
    std::string why;
    // As a user reaches the ribbon: F10 to its tabs, Tab to the category's first command.
    const QImage before = unfocused();
    QTest::keyClick(elsewhere, Qt::Key_F10);
    expectStandsOut(before, tabs, tabs->tabRect(tabs->currentIndex()));
    QTest::keyClick(tabs, Qt::Key_Tab);
    QWidget* first = bar->FindElement(u"主页", large);
    expectStandsOut(before, first, first->rect());
    EXPECT_TRUE(testing_support::SaveScreenshot(bar, "ribbon_focus" + dark, &why)) << why;
    for (QWidget* button : {bar->FindElement(u"主页", small), static_cast<QWidget*>(bar->ApplicationButton())}) {
      ASSERT_TRUE(button && button->isEnabled());
      const QImage without = unfocused();
      button->setFocus(Qt::ShortcutFocusReason);
      expectStandsOut(without, button, button->rect());
    }
    EXPECT_TRUE(testing_support::SaveScreenshot(bar, "ribbon_focus_application" + dark, &why)) << why;
  }
}

// A dialog's controls the keyboard reached show it too, in both looks, as the ribbon's do: a
// check box, a radio button, a push button (which Fusion marks only as it marks the default).
TEST(LookContrastTest, AFocusedDialogControlStandsOut) {
  QDialog dialog;
  auto* layout = new QVBoxLayout(&dialog);  // owned by the dialog
  auto* edit = new QLineEdit(&dialog);
  layout->addWidget(edit);
  auto* check = new QCheckBox(QStringLiteral("开机时自动启动"), &dialog);
  layout->addWidget(check);
  auto* radio = new QRadioButton(QStringLiteral("接收所有文件"), &dialog);
  layout->addWidget(radio);
  auto* button = new QPushButton(QStringLiteral("确定"), &dialog);
  layout->addWidget(button);
  dialog.show();
  dialog.activateWindow();
  ASSERT_TRUE(QTest::qWaitForWindowActive(&dialog));
  for (UINT look : {kDefaultLook, kDarkLook}) {
    SCOPED_TRACE(look);
    LookScope scope(look);
    for (QAbstractButton* control : std::initializer_list<QAbstractButton*>{check, radio, button}) {
      edit->setFocus(Qt::MouseFocusReason);
      const QImage before = dialog.grab().toImage();
      control->setFocus(Qt::ShortcutFocusReason);
      ASSERT_TRUE(control->hasFocus());
      const QImage after = dialog.grab().toImage();
      const QRect area(control->mapTo(&dialog, QPoint(0, 0)), control->size());
      // At least a frame around the control's text.
      const QString text = control->text();
      const int around = 2 * (control->fontMetrics().horizontalAdvance(text) + control->fontMetrics().height());
      EXPECT_GE(testing_support::PixelsStandingOut(before, after, area, kFocusContrast), around)
          << text.toStdString() << ": strongest change " << testing_support::StrongestChange(before, after, area)
          << ":1";
    }
    std::string why;
    EXPECT_TRUE(testing_support::SaveScreenshot(&dialog, look == kDarkLook ? "dialog_focus_dark" : "dialog_focus", &why))
        << why;
  }
}

// The ribbon of the main program in both looks: its panel captions are texts of the pane, not
// greyed as disabled controls; its disabled commands read at 3:1.
TEST(LookContrastTest, TheRibbonsCaptionsAndCommandsRead) {
  CommandRegistry registry;
  CommandUpdater updater(registry);
  RibbonBar bar(updater);
  ASSERT_TRUE(bar.LoadFile(QStringLiteral(":/ribbons/orbeam.309.xml")));
  bar.resize(1600, bar.sizeHint().height());
  ASSERT_TRUE(bar.SetActiveCategory(u"短信"));
  bar.show();
  const QList<QLabel*> captions = bar.findChildren<QLabel*>(QStringLiteral("panel_caption"));
  ASSERT_FALSE(captions.empty());
  for (UINT look : {kDefaultLook, kDarkLook}) {
    SCOPED_TRACE(look);
    LookScope scope(look);
    for (QLabel* caption : captions) EXPECT_TRUE(caption->isEnabled()) << caption->text().toStdString();
    const std::vector<std::string> low = LowContrastTexts(bar);
    EXPECT_TRUE(low.empty()) << Joined(low);
    std::string why;
    EXPECT_TRUE(testing_support::SaveScreenshot(&bar, look == kDarkLook ? "ribbon_dark" : "ribbon", &why)) << why;
  }
}

// A dialog with its OK button disabled until the input is complete, as the setting pages do.
TEST(LookContrastTest, ADisabledOkButtonReadsAtThreeToOne) {
  QDialog dialog;
  auto* layout = new QVBoxLayout(&dialog);  // owned by the dialog
  layout->addWidget(new QLabel(QStringLiteral("高级设置"), &dialog));
  auto* buttons = new QDialogButtonBox(QDialogButtonBox::Ok | QDialogButtonBox::Cancel, &dialog);
  buttons->button(QDialogButtonBox::Ok)->setText(QStringLiteral("确定"));
  buttons->button(QDialogButtonBox::Ok)->setEnabled(false);
  buttons->button(QDialogButtonBox::Cancel)->setText(QStringLiteral("取消"));
  layout->addWidget(buttons);
  dialog.show();
  for (UINT look = kFirstLook; look <= kLastLook; ++look) {
    SCOPED_TRACE(look);
    LookScope scope(look);
    bool sawOk = false;
    for (const testing_support::ShownText& shown : testing_support::ShownTexts(dialog)) {
      if (shown.text != QStringLiteral("确定")) continue;
      sawOk = true;
      EXPECT_TRUE(shown.disabled);
      EXPECT_GE(Contrast(shown.ink, shown.paper), 3.0);
    }
    EXPECT_TRUE(sawOk);
    const std::vector<std::string> low = LowContrastTexts(dialog);
    EXPECT_TRUE(low.empty()) << Joined(low);
  }
}

}  // namespace

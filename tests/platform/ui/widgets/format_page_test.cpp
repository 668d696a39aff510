// The settings page base: formats applied to the page's controls.
#include <QLabel>
#include <QTest>
#include <QVBoxLayout>
#include <cstdlib>
#include <memory>

#include "platform/ui/child.h"
#include "platform/ui/format_page.h"
#include "platform/ui/looks.h"
#include "tests/platform/ui/support/screenshot.h"
#include "tests/support/temp_root.h"

using namespace platform::ui;

namespace {

// Only controls 100 and 101 are in this table, so the test expects ctl_100 and ctl_101 to be
// formatted and ctl_102 to keep the page's own font and background.
constexpr FormatCtrl kCtrls[] = {{0, 100}, {1, 101}};

// A page with three labels named "ctl_" plus their id, so the test can look up each control by the
// id used in the format table.
class SamplePage : public FormatPage {
 public:
  SamplePage() : FormatPage("orbeam") {
    auto* layout = Child<QVBoxLayout>(static_cast<QWidget*>(this));
    for (auto [id, text] : {std::pair{100, u"安全设置"}, {101, u"账号信息"}, {102, u"用户名："}}) {
      auto* label = Child<QLabel>(static_cast<QWidget*>(this), QString::fromStdU16String(text));
      // Id 100 gives the object name "ctl_100", which is the name the test asks findChild for.
      label->setObjectName(QStringLiteral("ctl_%1").arg(id));
      layout->addWidget(label);
    }
  }
  // Overrides the base's table hook. The span views the file-scope array, so it stays valid
  // however long it is held.
  std::span<const FormatCtrl> GetFormatCtrls() const override { return kCtrls; }
};

}  // namespace

class FormatPageTest : public QObject {
  Q_OBJECT

 private slots:
  // Each test slot runs with its own TempRoot, which QtTest makes before the slot and destroys
  // after it.
  void init() { m_root = std::make_unique<testing_support::TempRoot>(); }
  void cleanup() { m_root.reset(); }

  void formatsReachTheControls() {
    SamplePage page;
    // The font is read before the page is shown, so that the unformatted label can be compared
    // with the font the page itself carries.
    const QFont pageFont = page.font();
    page.resize(300, 120);
    page.show();
    QVERIFY(QTest::qWaitForWindowExposed(&page));

    auto* title = page.findChild<QLabel*>(QStringLiteral("ctl_100"));
    auto* header = page.findChild<QLabel*>(QStringLiteral("ctl_101"));
    auto* plain = page.findChild<QLabel*>(QStringLiteral("ctl_102"));
    QCOMPARE(title->font().pixelSize(), 14);
    QCOMPARE(title->font().weight(), QFont::Bold);
    QVERIFY(!title->autoFillBackground());
    QCOMPARE(header->font().pixelSize(), 12);
    QVERIFY(header->autoFillBackground());
    QCOMPARE(header->palette().color(QPalette::Window), QColor(0xE4, 0xE4, 0xE4));
    QCOMPARE(plain->font(), pageFont);
    QVERIFY(!plain->autoFillBackground());
    QCOMPARE(page.palette().color(QPalette::Window), QColor(Qt::white));

    // Grabbing the header checks that the band is actually painted, not just set in the palette.
    // Pixel (1, 1) lies inside the label, clear of its text.
    const QImage shot = header->grab().toImage();
    QCOMPARE(QColor(shot.pixel(1, 1)), QColor(0xE4, 0xE4, 0xE4));
    QVERIFY(testing_support::SaveScreenshot(&page, "format_page"));
  }

  // The page takes the look: its own light colours in a light look, the look's dark pane
  // (the bands a shade lighter) in a dark one, also when the look changes while it is up;
  // its text reads on either, and a disabled text is greyed towards its background.
  void textReadsOnThePageInEveryLook() {
    // Each row names the look to end in, whether the page should then be dark, and the screenshot
    // file.
    const struct {
      UINT look;
      bool darkPage;
      bool changedWhileUp;  // the page is made in the other look first
      const char* shot;
    } rows[] = {{kDefaultLook, false, false, "format_page_text"},
                {216, true, false, "format_page_text_dark"},
                {216, true, true, "format_page_text_dark_changed"},
                {kDefaultLook, false, true, "format_page_text_changed"}};
    for (const auto& row : rows) {
      // A changed row starts in the opposite look: 216 starts in kDefaultLook, any other look
      // starts in 216. So the last row opens in 216 and switches to kDefaultLook.
      ApplyLook(row.changedWhileUp ? (row.look == 216 ? kDefaultLook : 216u) : row.look);
      SamplePage page;
      page.resize(300, 120);
      page.show();
      QVERIFY(QTest::qWaitForWindowExposed(&page));
      if (row.changedWhileUp) {
        ApplyLook(row.look);
        QCoreApplication::processEvents();  // the palette reaches the open windows
      }
      // Dark means a window colour whose HSL lightness is below 128, the middle of the 0–255
      // range.
      QVERIFY2((page.palette().color(QPalette::Window).lightness() < 128) == row.darkPage, row.shot);
      for (const char* name : {"ctl_100", "ctl_101", "ctl_102"}) {
        auto* label = page.findChild<QLabel*>(QString::fromLatin1(name));
        const QColor text = label->palette().color(QPalette::WindowText);
        // A label without a filled background shows the page behind it, so its text is measured
        // against the page colour.
        const QColor back = label->autoFillBackground() ? label->palette().color(QPalette::Window)
                                                        : page.palette().color(QPalette::Window);
        // Readable means the lightness values differ by more than 120. For example, text at 0 on a
        // background at 200 passes.
        QVERIFY2(std::abs(back.lightness() - text.lightness()) > 120, name);
        label->setEnabled(false);
        const QColor greyed = label->palette().color(QPalette::WindowText);
        // The greyed text must be nearer the background than the enabled text, yet still more than
        // 20 apart from it. With text 0 and background 255, a grey at 140 passes and one at 250
        // fails.
        QVERIFY2(std::abs(greyed.lightness() - back.lightness()) < std::abs(text.lightness() - back.lightness()) &&
                     std::abs(greyed.lightness() - back.lightness()) > 20,
                 name);
        // Re-enabled so that the screenshot shows the label in its normal state.
        label->setEnabled(true);
      }
      // A band stays apart from the page.
      auto* band = page.findChild<QLabel*>(QStringLiteral("ctl_101"));
      QVERIFY(band->palette().color(QPalette::Window) != page.palette().color(QPalette::Window));
      QVERIFY(testing_support::SaveScreenshot(&page, row.shot));
    }
    // The application is shared by all test classes, so the default look is put back for those
    // that follow.
    ApplyLook(kDefaultLook);
  }

 private:
  std::unique_ptr<testing_support::TempRoot> m_root;
};

// Returns QtTest's failure count, which the widget-test main adds up.
int RunFormatPageTests(int argc, char** argv) {
  FormatPageTest test;
  return QTest::qExec(&test, argc, argv);
}

#include "format_page_test.moc"

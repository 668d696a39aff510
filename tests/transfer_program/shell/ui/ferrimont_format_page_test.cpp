// The file transfer program's settings pages stand on the shared format page over the
// program's string table (account/ui/setting_dialog.h), ending with the two default formats.
#include "platform/ui/format_page.h"

#include <QApplication>
#include <QLabel>
#include <QTest>
#include <QVBoxLayout>
#include <memory>
#include <string>

#include "platform/res/string_table.h"
#include "platform/ui/child.h"
#include "tests/platform/ui/support/screenshot.h"
#include "tests/support/temp_root.h"

using namespace platform::ui;

namespace {

// Each entry pairs a format with a control: format 0 goes to control 100, and format 1 goes to 101
// and 103. The page has no 103, and 102 has no entry, so 102 keeps the page font.
constexpr FormatCtrl kCtrls[] = {{0, 100}, {1, 101}, {1, 103}};

// A page like the security page: a title, a section header, a plain label.
class SecurityLikePage : public FormatPage {
 public:
  // Each of the three labels is named "ctl_<id>" so the format table can find it by its id.
  SecurityLikePage() : FormatPage("parcelwing") {
    auto* layout = Child<QVBoxLayout>(static_cast<QWidget*>(this));
    for (auto [id, text] : {std::pair{100, u"\u5b89\u5168\u8bbe\u7f6e"}, {101, u"\u5e10\u53f7\u4fe1\u606f"},
                            {102, u"\u7528\u6237\u540d\uff1a"}}) {
      auto* label = Child<QLabel>(static_cast<QWidget*>(this), QString::fromStdU16String(text));
      label->setObjectName(QStringLiteral("ctl_%1").arg(id));
      layout->addWidget(label);
    }
  }
  // FormatPage reads this list to decide which control gets which format.
  std::span<const FormatCtrl> GetFormatCtrls() const override { return kCtrls; }
};

}  // namespace

class FerrimontFormatPageTest : public QObject {
  Q_OBJECT

 private slots:
  void init() { m_root = std::make_unique<testing_support::TempRoot>(); }
  void cleanup() { m_root.reset(); }

  // InitFormats must run before Formats() is read. Format 0 is drawn transparently with no brush,
  // and format 1 is filled with a grey brush.
  void endsWithTheTwoDefaultFormats() {
    SecurityLikePage page;
    page.InitFormats();
    const auto records = page.Formats().Records();
    QCOMPARE(records.size(), size_t(2));
    QCOMPARE(records[0].id, DWORD(0));
    QCOMPARE(records[0].font.height.value_or(-1), 14);
    QCOMPARE(records[0].font.weight.value_or(-1), 700);
    QVERIFY(!records[0].hasBrush);
    QCOMPARE(records[0].backMode, DWORD(kBackModeTransparent));
    QCOMPARE(records[1].id, DWORD(1));
    QCOMPARE(records[1].font.height.value_or(-1), 12);
    QCOMPARE(records[1].font.weight.value_or(-1), 700);
    QVERIFY(records[1].hasBrush);
    QCOMPARE(records[1].brushColor, DWORD(0xE4E4E4));
  }

  // The program's resource texts may end with their terminating null; one is read past.
  void aTrailingNullIsReadPast() {
    // A text is read as a number once at most one trailing null is dropped. "14\0" reads as 14,
    // while "12\0\0" and a lone null read as no value, which leaves both of format 1's font fields
    // empty.
    const auto lookup = [](UINT id) -> std::u16string {
      switch (id) {
        case 554: return std::u16string(u"14\0", 3);
        case 555: return std::u16string(u"12\0\0", 4);  // two: not a number
        case 556: return u"700";
        default: return std::u16string(u"\0", 1);       // a null alone: not a number
      }
    };
    // The table is built straight from the default formats, kCtrls and the lookup, with no page.
    const FormatTable table(GetDefaultFormats(), kCtrls, lookup);
    QCOMPARE(table.Records()[0].font.height.value_or(-1), 14);
    QCOMPARE(table.Records()[0].font.weight.value_or(-1), 700);
    QVERIFY(!table.Records()[1].font.height);
    QVERIFY(!table.Records()[1].font.weight);
  }

  // The shown labels must carry the formats. The title is 14 px bold, and the header is 12 px bold
  // and filled, with its pixel (1, 1) at 0xE4E4E4. The unlisted label 102 keeps the page's font.
  void titleAndHeaderLookAsInTheMainProgram() {
    SecurityLikePage page;
    page.resize(320, 140);
    page.show();
    QVERIFY(QTest::qWaitForWindowExposed(&page));
    auto* title = page.findChild<QLabel*>(QStringLiteral("ctl_100"));
    auto* header = page.findChild<QLabel*>(QStringLiteral("ctl_101"));
    auto* plain = page.findChild<QLabel*>(QStringLiteral("ctl_102"));
    QCOMPARE(title->font().pixelSize(), 14);
    QCOMPARE(title->font().weight(), QFont::Bold);
    QVERIFY(!title->autoFillBackground());
    QCOMPARE(header->font().pixelSize(), 12);
    QCOMPARE(header->font().weight(), QFont::Bold);
    QVERIFY(header->autoFillBackground());
    QCOMPARE(QColor(header->grab().toImage().pixel(1, 1)), QColor(0xE4, 0xE4, 0xE4));
    QCOMPARE(plain->font(), page.font());
    QVERIFY(testing_support::SaveScreenshot(&page, "parcelwing_format_page"));
  }

 private:
  std::unique_ptr<testing_support::TempRoot> m_root;
};

int main(int argc, char** argv) {
  QApplication app(argc, argv);
  FerrimontFormatPageTest test;
  return QTest::qExec(&test, argc, argv);
}

#include "ferrimont_format_page_test.moc"

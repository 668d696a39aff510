// The CSV import and export wizards: their buttons, Finish, browsing, the format list and
// screenshots.
#include <QAbstractButton>
#include <QApplication>
#include <QElapsedTimer>
#include <QFileDialog>
#include <QLabel>
#include <QLineEdit>
#include <QListWidget>
#include <QMessageBox>
#include <QRadioButton>
#include <QTest>
#include <QTimer>
#include <filesystem>
#include <fstream>
#include <memory>

#include "main_program/csv/import_result.h"
#include "main_program/csv/ui/import_export_dialog.h"
#include "main_program/doc/database_buffer.h"
#include "main_program/startup/ui/qt_message_prompt.h"
#include "platform/base/convert.h"
#include "platform/base/format.h"
#include "platform/fs/user_folders.h"
#include "platform/ui/application.h"
#include "platform/ui/looks.h"
#include "platform/ui/prompt.h"
#include "tests/fakes/ui/fake_seams.h"
#include "tests/platform/ui/support/screenshot.h"
#include "tests/support/temp_root.h"

using platform::ComPtr;
using testing_support::FakePrompt;
using testing_support::MemoryProfile;

namespace {

// Controls are found by object name "ctl_" plus the id, so a lookup returns null when no child of
// that type has the name.
template <class T>
T* Control(QWidget* dialog, int id) {
  return dialog->findChild<T*>(QStringLiteral("ctl_%1").arg(id));
}

// Two contact formats (ids 3 and 4) and one SMS format (id 1). Only 4 has no extents, which the
// browse tests rely on; 3 lists "csv;txt" and 1 lists "csv".
const char kFormats[] = R"xml(<formats>
  <format id="3" name="联系人 (逗号分隔)" description="联系人 CSV 文件" kind="contact" file="c.xml" extents="csv;txt"/>
  <format id="4" name="Outlook 联系人" description="Outlook 导出的联系人" kind="contact" file="o.xml"/>
  <format id="1" name="短信 (逗号分隔)" description="短信 CSV 文件" kind="sms" file="s.xml" extents="csv"/>
</formats>)xml";

// A wizard button counts as usable only when it is both shown and enabled, since a page may hide
// or disable it.
bool Usable(QAbstractButton* button) { return button->isVisible() && button->isEnabled(); }

}  // namespace

// Drives the real export and import wizards against a format list loaded from disk, a memory
// profile and a fake prompt that records every box and file picker and answers from queued paths
// and buttons.
class WizardTest : public QObject {
  Q_OBJECT

 private slots:
  // Each test gets a fresh temporary folder and list. The prompt and profile members outlive
  // single tests, so their recorded calls and stored strings are emptied here, and a remembered
  // format choice never carries over.
  void init() {
    m_root = std::make_unique<testing_support::TempRoot>();
    const std::string path = *m_root / "list.xml";
    std::ofstream(path) << kFormats;
    m_list = ComPtr<CImportExportFormatList>::Attach(new CImportExportFormatList);
    QCOMPARE(m_list->LoadFile(platform::Utf8ToUtf16(path).c_str()), S_OK);
    m_prompt.calls.clear();
    m_profile.strings.clear();
  }
  // The list is released before the temporary folder holding its file is removed.
  void cleanup() {
    m_list.Reset();
    m_root.reset();
  }

  // The caption passed by Start gives each page its title, as in "选择" + "导出联系人" + "格式". The title
  // changes on next().
  void nextOnlyOnTheFormatPageBackAndFinishOnTheFilePage() {
    CExportDialog sheet(m_list.Get(), m_profile, m_prompt);
    Start(&sheet, FORMAT_KIND_CONTACT);
    QVERIFY(Usable(sheet.button(QWizard::NextButton)));
    QVERIFY(!Usable(sheet.button(QWizard::BackButton)));
    QVERIFY(!Usable(sheet.button(QWizard::FinishButton)));
    QCOMPARE(sheet.windowTitle(), QStringLiteral("选择导出联系人格式"));
    sheet.next();
    QVERIFY(!Usable(sheet.button(QWizard::NextButton)));
    QVERIFY(Usable(sheet.button(QWizard::BackButton)));
    QVERIFY(Usable(sheet.button(QWizard::FinishButton)));
    QCOMPARE(sheet.windowTitle(), QStringLiteral("选择导出联系人文件"));
  }

  // Only the two contact formats are listed. The first row is chosen at once and its id is written
  // to the profile before any click. A click below the last row, checked first to hit no item,
  // must keep row 1 rather than clear the choice.
  void theFormatListFollowsClicksAndKeepsItsChoiceBesideTheRows() {
    CImportDialog sheet(m_list.Get(), m_profile, m_prompt);
    Start(&sheet, FORMAT_KIND_CONTACT);
    auto* list = Control<QListWidget>(&sheet, 1094);
    auto* description = Control<QLabel>(&sheet, 1095);
    QVERIFY(list && description);
    QCOMPARE(list->count(), 2);
    QCOMPARE(list->currentRow(), 0);
    QCOMPARE(sheet.GetSelectedFormatId(), 3);
    QCOMPARE(m_profile.GetString(u"CChoiceFormatDialog", u"LastSelected", u""), u"3");
    // The format chosen for the user is explained from the first view on.
    QCOMPARE(description->text(), QStringLiteral("联系人 CSV 文件"));

    QTest::mouseClick(list->viewport(), Qt::LeftButton, {}, list->visualItemRect(list->item(1)).center());
    QCOMPARE(sheet.GetSelectedFormatId(), 4);
    QCOMPARE(description->text(), QStringLiteral("Outlook 导出的联系人"));
    QCOMPARE(m_profile.GetString(u"CChoiceFormatDialog", u"LastSelected", u""), u"4");

    const QPoint beside(5, list->viewport()->height() - 3);
    QCOMPARE(list->indexAt(beside).row(), -1);
    QTest::mouseClick(list->viewport(), Qt::LeftButton, {}, beside);
    QCOMPARE(list->currentRow(), 1);
    QVERIFY(list->item(1)->isSelected());
    QCOMPARE(sheet.GetSelectedFormatId(), 4);
  }

  // Clearing the proposed file makes Finish stay open without any prompt. The fake picker then
  // answers a name without an extension.
  void exportFinishNeedsAFileAndBrowsingAppendsTheExtension() {
    CExportDialog sheet(m_list.Get(), m_profile, m_prompt);
    Start(&sheet, FORMAT_KIND_CONTACT);
    sheet.next();
    auto* file = Control<QLineEdit>(&sheet, 1096);
    QVERIFY(file->isReadOnly());
    // It looks read-only too: on the pane's colour, not an edit's.
    QCOMPARE(file->palette().color(QPalette::Base), file->palette().color(QPalette::Window));
    QVERIFY(file->text().endsWith(QStringLiteral("/ExportData.csv")));
    file->setText(QString());
    sheet.button(QWizard::FinishButton)->click();
    QVERIFY(sheet.isVisible());
    QVERIFY(m_prompt.calls.empty());

    m_prompt.paths.push_back(u"/home/u/通讯录");
    Control<QAbstractButton>(&sheet, 1099)->click();
    QCOMPARE(m_prompt.calls.size(), size_t(1));
    QCOMPARE(m_prompt.calls[0].kind, std::string("save"));
    QCOMPARE(m_prompt.calls[0].text, u"通讯录输出文件");
    // The filter comes from format 3: its description, then "*.csv;*.txt" from its extents
    // "csv;txt" twice (label and pattern), then an all-files pair, closed by "||".
    QCOMPARE(m_prompt.calls[0].caption, u"联系人 CSV 文件(*.csv;*.txt)|*.csv;*.txt|所有文件(*.*)|*.*||");
    QCOMPARE(m_prompt.calls[0].start, u"");  // no file proposed: no folder to start in
    // The picked name gains ".csv", the first of the format's extents.
    QCOMPARE(file->text(), QStringLiteral("/home/u/通讯录.csv"));
    // This radio button makes EncodingChoice report EXPORT_CHOICE_UTF16, checked after Finish
    // below.
    Control<QRadioButton>(&sheet, 1143)->click();
    sheet.button(QWizard::FinishButton)->click();
    QVERIFY(!sheet.isVisible());
    QCOMPARE(sheet.result(), int(QDialog::Accepted));
    QCOMPARE(sheet.FileName(), u"/home/u/通讯录.csv");
    QCOMPARE(sheet.EncodingChoice(), int(EXPORT_CHOICE_UTF16));
    QCOMPARE(sheet.GetSelectedFormatId(), 3);
  }

  // Where the file pickers start: the export's at the folder of the file it proposes, with
  // no name; the import's, after an export sheet alone, where a picker starts that knows
  // nothing, since an export's folder is remembered only once its file is written (the
  // data view's export, not the sheet).
  void choosersStartWhereTheUserIs() {
    const QString desktop = QString::fromStdString(platform::UserDesktopFolder());
    const QString documents = QString::fromStdString(platform::UserDocumentsFolder());
    std::filesystem::create_directories(desktop.toStdString());
    std::filesystem::create_directories(documents.toStdString());
    // The two folders must differ, or the export and import starts could not be told apart.
    QVERIFY(desktop != documents);  // where a picker starts that knows nothing
    // Each pass applies one look; the suffix keeps the dark look's screenshots under separate
    // names.
    for (const auto& [look, suffix] : {std::pair{platform::ui::kDefaultLook, ""}, std::pair{216u, "_dark"}}) {
      platform::ui::ApplyLook(look);
      const std::string tail = suffix;
      // A real QtPrompt is used here so an actual QFileDialog opens and its start folder can be
      // read.
      platform::ui::QtPrompt prompt;
      {
        CExportDialog sheet(m_list.Get(), m_profile, prompt);
        Start(&sheet, FORMAT_KIND_CONTACT);
        sheet.next();
        // The proposed export file sits on the desktop, so the picker is expected to start there.
        QCOMPARE(sheet.FilePage()->FileName(), (desktop + QStringLiteral("/ExportData.csv")).toStdU16String());
        const PickerStart start =
            CancelPicker([&] { Control<QAbstractButton>(&sheet, 1099)->click(); }, "orbeam_export_browse" + tail);
        QCOMPARE(start.folder, desktop);
        QCOMPARE(start.name, QString());
        sheet.button(QWizard::FinishButton)->click();
        // Cancelling the picker leaves the proposed file in place, so Finish still accepts.
        QCOMPARE(sheet.result(), int(QDialog::Accepted));
      }
      // The import sheet is built after the export sheet's scope ends.
      CImportDialog sheet(m_list.Get(), m_profile, prompt);
      Start(&sheet, FORMAT_KIND_SMS);
      sheet.next();
      const PickerStart start = CancelPicker([&] { Control<QAbstractButton>(&sheet, 1100)->click(); },
                                             "orbeam_import_browse_after_export" + tail);
      QCOMPARE(start.folder, documents);
    }
    platform::ui::ApplyLook(platform::ui::kDefaultLook);
  }

  // Finish on a file that is there asks before the export replaces it; No keeps the wizard
  // open. The picker asks itself about a file it chose as it is.
  void exportAsksBeforeReplacingAFile() {
    // old.csv is written with "keep" so that the end of the test can show no case wrote to it.
    const std::u16string folder = platform::Utf8ToUtf16(m_root->Path());
    std::ofstream(*m_root / "old.csv") << "keep";
    // The expected question is the full path followed by " 已存在。\r\n要替换它吗？".
    const std::u16string question = folder + u"/old.csv 已存在。\r\n要替换它吗？";
    const struct {
      const char* name;
      std::u16string picked;  // what the picker answers
      std::vector<int> answers;
      bool asked;
      bool finished;
    } cases[] = {
        {"a name that gains its extension, No", folder + u"/old", {platform::ui::IDNO}, true, false},
        {"a name that gains its extension, Yes", folder + u"/old", {platform::ui::IDYES}, true, true},
        {"the picker's own choice", folder + u"/old.csv", {}, false, true},
        {"a new file", folder + u"/new", {}, false, true},
    };
    // A picked "/old" becomes old.csv and collides, so Finish asks. A picked "old.csv" is the
    // picker's own choice, so the sheet does not ask again. "/new" collides with nothing.
    for (const auto& c : cases) {
      CExportDialog sheet(m_list.Get(), m_profile, m_prompt);
      Start(&sheet, FORMAT_KIND_CONTACT);
      sheet.next();
      // Calls from Start and next() are dropped, so only the browse and Finish calls are counted.
      m_prompt.calls.clear();
      m_prompt.paths.push_back(c.picked);
      Control<QAbstractButton>(&sheet, 1099)->click();
      // The answers are queued only after browsing, so they are waiting when Finish raises its
      // question.
      m_prompt.buttons.assign(c.answers.begin(), c.answers.end());
      sheet.button(QWizard::FinishButton)->click();
      std::vector<std::u16string> messages;
      for (const auto& call : m_prompt.calls)
        if (call.kind == "message") messages.push_back(call.text);
      // Only "message" calls are compared, which leaves out the "save" call from browsing.
      QVERIFY2(messages == (c.asked ? std::vector<std::u16string>{question} : std::vector<std::u16string>{}), c.name);
      if (c.asked) {
        QCOMPARE(m_prompt.calls.back().type, platform::ui::MB_YESNO | platform::ui::MB_ICONQUESTION);
      }
      QVERIFY2(sheet.isVisible() == !c.finished, c.name);
      if (c.finished) QCOMPARE(sheet.result(), int(QDialog::Accepted));
    }
    // Even the case answered Yes leaves old.csv as it was, so accepting the sheet does not itself
    // write the file.
    std::ifstream old(*m_root / "old.csv");
    QCOMPARE(std::string(std::istreambuf_iterator<char>(old), {}), std::string("keep"));
  }

  // The remembered "4" preselects the format with no extents, and with it Browse opens no picker
  // and leaves the field alone.
  void browsingAFormatWithoutExtensionsDoesNothing() {
    m_profile.WriteString(u"CChoiceFormatDialog", u"LastSelected", u"4");
    CExportDialog sheet(m_list.Get(), m_profile, m_prompt);
    Start(&sheet, FORMAT_KIND_CONTACT);
    QCOMPARE(sheet.GetSelectedFormatId(), 4);
    sheet.next();
    const QString before = Control<QLineEdit>(&sheet, 1096)->text();
    Control<QAbstractButton>(&sheet, 1099)->click();
    QVERIFY(m_prompt.calls.empty());
    QCOMPARE(Control<QLineEdit>(&sheet, 1096)->text(), before);
  }

  // Finish with no file shows one error box and keeps the sheet open.
  void importFinishRefusesAnEmptyFileAndReadsTheOption() {
    CImportDialog sheet(m_list.Get(), m_profile, m_prompt);
    Start(&sheet, FORMAT_KIND_SMS);
    sheet.next();
    sheet.button(QWizard::FinishButton)->click();
    QVERIFY(sheet.isVisible());
    QCOMPARE(m_prompt.calls.size(), size_t(1));
    QCOMPARE(m_prompt.calls[0].text, u"请选择导入文件");
    QCOMPARE(m_prompt.calls[0].type, platform::ui::MB_ICONERROR);

    // Not allowing duplicates is the default. Clicking the other radio unchecks it and flips
    // AllowDuplicates to TRUE.
    auto* noDuplicates = Control<QRadioButton>(&sheet, 1117);
    auto* duplicates = Control<QRadioButton>(&sheet, 1116);
    QVERIFY(noDuplicates->isChecked() && !duplicates->isChecked());
    QCOMPARE(sheet.AllowDuplicates(), FALSE);
    duplicates->click();
    QVERIFY(!noDuplicates->isChecked());
    QCOMPARE(sheet.AllowDuplicates(), TRUE);

    m_prompt.paths.push_back(u"/data/短信.csv");
    Control<QAbstractButton>(&sheet, 1100)->click();
    QCOMPARE(m_prompt.calls.back().kind, std::string("open"));
    // The SMS format has only "csv" among its extents, so the filter holds just "*.csv" beside all
    // files.
    QCOMPARE(m_prompt.calls.back().caption, u"短信 CSV 文件(*.csv)|*.csv|所有文件(*.*)|*.*||");
    sheet.button(QWizard::FinishButton)->click();
    QCOMPARE(sheet.result(), int(QDialog::Accepted));
    QCOMPARE(sheet.FileName(), u"/data/短信.csv");
    QCOMPARE(sheet.GetSelectedFormatId(), 1);
  }

  // A null format list leaves the list empty and the selection at -1.
  void withoutAListNothingIsSelected() {
    CImportDialog sheet(nullptr, m_profile, m_prompt);
    Start(&sheet, FORMAT_KIND_SMS);
    QCOMPARE(Control<QListWidget>(&sheet, 1094)->count(), 0);
    QCOMPARE(sheet.GetSelectedFormatId(), -1);
    // This second AddPages, after the one in Start, answers E_UNEXPECTED.
    QCOMPARE(sheet.AddPages(u"x", u"y"), E_UNEXPECTED);
  }

  // The boxes around an export and an import in both looks: the question before a file is
  // replaced, where the export wrote, and an import that left lines out (from a real import).
  void boxScreenshots() {
    // A contact format whose header, id 3, maps four named columns, comma separated, to field ids.
    const std::string format = *m_root / "contact.xml";
    std::ofstream(format) << R"(<setting><fields>
        <field id="family" index="4104" aliases=""/><field id="given" index="4105" aliases=""/>
        <field id="mobile" index="4101" aliases=""/><field id="note" index="4112" aliases=""/></fields>
      <headers><header id="3" separator=","><field id="family" name="姓"/><field id="given" name="名"/>
        <field id="mobile" name="移动电话"/><field id="note" name="附注"/></header></headers></setting>)";
    const std::string file = *m_root / "通讯录.csv";
    // Five data rows follow the header, one with text after a closing quote and one with only two
    // fields. The import below counts 3, so its report carries a warning.
    std::ofstream(file) << "姓,名,移动电话,备注\r\n张,伟,13800138000,同事\r\n王,\"芳\"x,13800138001,\r\n"
                           "李,娜,13800138002,\r\n赵,13800138003\r\n钱,进,13800138004,\r\n";
    auto table = ComPtr<CDataBaseBuffer>::Attach(new CDataBaseBuffer);
    CCSVImport reader;
    QCOMPARE(reader.LoadFormat(platform::Utf8ToUtf16(format).c_str()), S_OK);
    // The record callback answers 1 for every record.
    const DWORD count = reader.Import(table.Get(), platform::Utf8ToUtf16(file).c_str(), 3, FALSE, nullptr,
                                      [](CSVImportRecord*, DWORD, IDataBase*, void*) { return 1; });
    QCOMPARE(count, DWORD(3));
    const CSVImportResultText result =
        ImportResultText(platform::Format(u"导入%d条通讯录数据", int(count)), reader.Report());
    QVERIFY(result.bWarning);

    // The existing ExportData.csv makes Finish ask before replacing it; the answer No keeps the
    // sheet open.
    std::ofstream(*m_root / "ExportData.csv") << "old";
    const std::u16string exported = platform::Utf8ToUtf16(*m_root / "ExportData.csv");
    for (const auto& [look, suffix] : {std::pair{platform::ui::kDefaultLook, ""}, std::pair{216u, "_dark"}}) {
      platform::ui::ApplyLook(look);
      const std::string tail = suffix;
      platform::ui::QtPrompt prompt;
      {
        CExportDialog sheet(m_list.Get(), m_profile, prompt);
        Start(&sheet, FORMAT_KIND_CONTACT);
        sheet.next();
        // The page proposes the desktop's file; this one is there already.
        Control<QLineEdit>(&sheet, 1096)->setText(QString::fromStdU16String(exported));
        QCOMPARE(AnswerBox([&] { sheet.button(QWizard::FinishButton)->click(); }, "orbeam_export_replace" + tail,
                           QMessageBox::No),
                 QStringLiteral("%1 已存在。\r\n要替换它吗？").arg(QString::fromStdU16String(exported)));
        QVERIFY(sheet.isVisible());
      }
      {
        CImportDialog sheet(m_list.Get(), m_profile, prompt);
        Start(&sheet, FORMAT_KIND_SMS);
        sheet.next();
        QCOMPARE(AnswerBox([&] { sheet.button(QWizard::FinishButton)->click(); }, "orbeam_import_no_file" + tail,
                           QMessageBox::Ok),
                 QStringLiteral("请选择导入文件"));
        QVERIFY(sheet.isVisible());
      }
      // QtMessagePrompt shows its boxes through the real prompt, so AnswerBox can catch them. A
      // non-empty text means a box appeared.
      QtMessagePrompt boxes(prompt, nullptr);
      QVERIFY(
          !AnswerBox(
               [&] { boxes.MessageBox(u"导出完成，已写入文件：\r\n" + exported, platform::ui::MB_ICONINFORMATION); },
               "orbeam_export_done" + tail, QMessageBox::Ok)
               .isEmpty());
      QVERIFY(!AnswerBox([&] { boxes.MessageBox(result.strText, platform::ui::MB_ICONWARNING); },
                         "orbeam_import_result" + tail, QMessageBox::Ok)
                   .isEmpty());
      // A file in no encoding the import reads, and lines of a call log left out for their
      // duration, as repeated and as cut off at the file's end.
      CSVImportReport unknown;
      // These reports are filled by hand. One has only a file problem; the other has three
      // left-out lines, each with its line number and reason.
      unknown.fileProblem = CSV_FILE_UNKNOWN_ENCODING;
      CSVImportReport calls;
      calls.cLeftOut = 3;
      calls.firstLeftOut = {{3, CSV_LINE_BAD_DURATION}, {5, CSV_LINE_DUPLICATE}, {9, CSV_LINE_CUT}};
      for (const auto& [report, shot] :
           {std::pair{&unknown, "orbeam_import_encoding"}, std::pair{&calls, "orbeam_import_cut"}}) {
        const CSVImportResultText text = ImportResultText(u"导入6条电话呼叫记录数据", *report);
        QVERIFY(!AnswerBox([&] { boxes.MessageBox(text.strText, platform::ui::MB_ICONWARNING); }, shot + tail,
                           QMessageBox::Ok)
                     .isEmpty());
      }
    }
    platform::ui::ApplyLook(platform::ui::kDefaultLook);
  }

  // Both pages of both sheets are captured in each look. The import's file page is captured after
  // browsing has filled its field.
  void screenshots() {
    std::string why;
    // The default look, then the dark one.
    for (const auto& [look, suffix] : {std::pair{platform::ui::kDefaultLook, ""}, std::pair{216u, "_dark"}}) {
      platform::ui::ApplyLook(look);
      const std::string tail = suffix;
      {
        CExportDialog sheet(m_list.Get(), m_profile, m_prompt);
        Start(&sheet, FORMAT_KIND_CONTACT);
        QVERIFY2(testing_support::SaveScreenshot(&sheet, "orbeam_export_format" + tail, &why), why.c_str());
        sheet.next();
        QVERIFY2(testing_support::SaveScreenshot(&sheet, "orbeam_export_file" + tail, &why), why.c_str());
      }
      {
        CImportDialog sheet(m_list.Get(), m_profile, m_prompt);
        Start(&sheet, FORMAT_KIND_SMS);
        QVERIFY2(testing_support::SaveScreenshot(&sheet, "orbeam_import_format" + tail, &why), why.c_str());
        sheet.next();
        m_prompt.paths.push_back(u"/home/u/文档/短信备份.csv");
        Control<QAbstractButton>(&sheet, 1100)->click();
        QVERIFY2(testing_support::SaveScreenshot(&sheet, "orbeam_import_file" + tail, &why), why.c_str());
      }
    }
    platform::ui::ApplyLook(platform::ui::kDefaultLook);
  }

 private:
  // Where a file picker opened: its folder and the name in its file-name edit.
  struct PickerStart {
    QString folder;  // empty when no picker opened
    QString name;
  };
  // Runs `open`, which shows a modal file picker; notes where the picker starts, saves its
  // screenshot as `shot` and cancels it.
  template <class F>
  PickerStart CancelPicker(F open, const std::string& shot) {
    PickerStart start;
    QTimer poll;
    QElapsedTimer waited;
    waited.start();
    // open() blocks inside the picker's modal loop, and this timer still fires in that loop. Every
    // 20 ms it looks for an active QFileDialog, records it, saves a screenshot and rejects it so
    // open() returns. After 10 s with no picker the timer stops, and folder stays empty.
    connect(&poll, &QTimer::timeout, [&] {
      auto* picker = qobject_cast<QFileDialog*>(QApplication::activeModalWidget());
      if (picker) {
        start.folder = picker->directory().absolutePath();
        if (auto* name = picker->findChild<QLineEdit*>(QStringLiteral("fileNameEdit"))) start.name = name->text();
        testing_support::SaveScreenshot(picker, shot);
        picker->reject();
      } else if (waited.elapsed() < 10000) {
        return;
      }
      poll.stop();
    });
    poll.start(20);
    open();
    // Stops the timer again, since open() may return before any picker was found.
    poll.stop();
    return start;
  }

  // Runs `open`, which shows a modal message box; saves its screenshot as `shot`, answers it
  // with `button` and returns its text (empty when no box opened).
  template <class F>
  QString AnswerBox(F open, const std::string& shot, QMessageBox::StandardButton button) {
    QString text;
    QTimer poll;
    QElapsedTimer waited;
    waited.start();
    connect(&poll, &QTimer::timeout, [&] {
      auto* box = qobject_cast<QMessageBox*>(QApplication::activeModalWidget());
      // A box is handled only once it is visible, so its text and screenshot come from a shown
      // box. A failed screenshot only warns.
      if (box && box->isVisible()) {
        text = box->text();
        std::string why;
        if (!testing_support::SaveScreenshot(box, shot, &why)) qWarning("%s", why.c_str());
        // Clicking the given standard button closes the box, so open() returns.
        box->button(button)->click();
      } else if (waited.elapsed() < 10000) {
        return;
      }
      poll.stop();
    });
    poll.start(20);
    open();
    poll.stop();
    return text;
  }

  // The caller's steps: pages titled from the command's caption, the kind, then the run.
  template <class Sheet>
  void Start(Sheet* sheet, DWORD kind) {
    // The export sheet gets "导出联系人" and any other sheet "导入短信". The kind is set before show(), and
    // the wait lets the first page appear before the test continues.
    const std::u16string caption = std::is_same_v<Sheet, CExportDialog> ? u"导出联系人" : u"导入短信";
    QCOMPARE(sheet->AddPages(u"选择" + caption + u"格式", u"选择" + caption + u"文件"), S_OK);
    sheet->SetKind(kind);
    sheet->show();
    QVERIFY(QTest::qWaitForWindowExposed(sheet));
  }

  // Holds the temporary folder, created in init and removed in cleanup, which the format list file
  // and test files live in.
  std::unique_ptr<testing_support::TempRoot> m_root;
  // The format list the sheets are built on, loaded from the file init writes.
  ComPtr<CImportExportFormatList> m_list;
  // Stands in for stored settings; the sheets' remembered format choice is kept in it.
  MemoryProfile m_profile;
  // Records each box and picker call and answers from the queued paths and buttons.
  FakePrompt m_prompt;
};

int main(int argc, char** argv) {
  QApplication app(argc, argv);
  // The program's own file pickers read in Chinese, their file types too, as after its start.
  QLocale::setDefault(platform::ui::ProgramLocale());
  platform::ui::InstallQtTranslations(app);
  // The locale and translations are set before any test, so every picker opened by the tests uses
  // them.
  WizardTest test;
  return QTest::qExec(&test, argc, argv);
}

#include "wizard_test.moc"

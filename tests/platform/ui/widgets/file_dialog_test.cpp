// The programs' file dialogs: where they start, their title, the type texts and the date
// column of Qt's own dialog.
#include <QAbstractFileIconProvider>
#include <QApplication>
#include <QDateTime>
#include <QDir>
#include <QFileInfo>
#include <QFileDialog>
#include <QFileSystemModel>
#include <QHeaderView>
#include <QLineEdit>
#include <QMimeDatabase>
#include <QSettings>
#include <QTest>
#include <QTranslator>
#include <QTreeView>
#include <filesystem>
#include <fstream>
#include <memory>

#include "platform/fs/user_folders.h"
#include "platform/ui/application.h"
#include "platform/ui/folder_browse.h"
#include "platform/ui/looks.h"
#include "tests/platform/ui/support/screenshot.h"
#include "tests/support/temp_root.h"

using namespace platform::ui;
namespace fs = std::filesystem;

class FileDialogTest : public QObject {
  Q_OBJECT

 private slots:
  // The programs make their locale the default and install Qt's own texts at their start
  // (StartApplication), before any file dialog is made.
  void initTestCase() {
    QLocale::setDefault(ProgramLocale());
    m_qtTexts.reset(InstallQtTranslations(*qApp));
  }
  void cleanupTestCase() {
    if (m_qtTexts) QCoreApplication::removeTranslator(m_qtTexts.get());
    m_qtTexts.reset();
    QLocale::setDefault(m_savedLocale);
  }
  void init() {
    m_root = std::make_unique<testing_support::TempRoot>();
    m_documents = QString::fromStdString(platform::UserDocumentsFolder());
    fs::create_directories(m_documents.toStdString() + "/照片");
    std::ofstream(m_documents.toStdString() + "/短信备份.csv") << "\"手机号码\"\r\n";
  }
  void cleanup() { m_root.reset(); }

  void startsAtTheGivenPlaceElseTheLastFolderElseTheDocuments() {
    const QString last = QString::fromStdString(*m_root / "last");
    fs::create_directories(last.toStdString());
    const QString gone = QString::fromStdString(*m_root / "gone");
    const QString home = QString::fromStdString(platform::UserHomeFolder());
    const struct {
      const char* name;
      QString start;
      QString lastFolder;
      QString missing;  // removed before the dialog is made
      QString expected;
    } cases[] = {
        {"nothing known", {}, {}, {}, m_documents},
        {"the last folder", {}, last, {}, last},
        {"a last folder that is gone", {}, gone, {}, m_documents},
        {"a start of the caller's", m_documents + QStringLiteral("/照片"), last, {}, m_documents + QStringLiteral("/照片")},
        {"a start that is gone", gone + QStringLiteral("/照片"), {}, {}, m_documents},
        {"no documents folder", {}, gone, m_documents, home},
        {"no home folder", {}, gone, home, QDir(QDir::tempPath()).absolutePath()},
    };
    for (const auto& c : cases) {
      fs::create_directories(m_documents.toStdString() + "/照片");
      if (!c.missing.isEmpty()) fs::remove_all(c.missing.toStdString());
      std::unique_ptr<QFileDialog> dialog = MakeFileDialog(
          nullptr, FileDialogKind::OpenMany, QStringLiteral("选择要推送的文件"), {}, c.start, c.lastFolder);
      QVERIFY2(dialog->directory().absolutePath() == c.expected, c.name);
      // Qt takes the last name of a start that is missing for a file name.
      auto* name = dialog->findChild<QLineEdit*>(QStringLiteral("fileNameEdit"));
      QVERIFY2(name && name->text().isEmpty(), c.name);
      QCOMPARE(dialog->windowTitle(), QStringLiteral("选择要推送的文件"));
      QCOMPARE(dialog->fileMode(), QFileDialog::ExistingFiles);
    }
  }

  // A file's type comes from its name: no entry's contents are read (a read of /proc/kmsg
  // never returns), in the dialog and in the folder tree alike.
  void typesComeFromNamesWithoutReadingContents() {
    const QString plain = m_documents + QStringLiteral("/无扩展名");
    std::ofstream(plain.toStdString()) << "%PDF-1.4\n";
    const QString pdf = QMimeDatabase().mimeTypeForName(QStringLiteral("application/pdf")).comment();
    QCOMPARE(QMimeDatabase().mimeTypeForFile(plain).comment(), pdf);  // what reading it tells
    std::unique_ptr<QFileDialog> dialog =
        MakeFileDialog(nullptr, FileDialogKind::Open, QStringLiteral("选择要导入的文件"), {}, {}, {});
    QCOMPARE(dialog->directory().absolutePath(), m_documents);
    const QAbstractFileIconProvider* provider = dialog->iconProvider();
    QVERIFY(provider);
    QVERIFY(provider->type(QFileInfo(plain)) != pdf);
    QCOMPARE(provider->type(QFileInfo(m_documents + QStringLiteral("/短信备份.csv"))), QStringLiteral("CSV 文档"));
    QCOMPARE(provider->type(QFileInfo(m_documents + QStringLiteral("/照片"))), QStringLiteral("文件夹"));
    FolderTree tree(m_documents.toStdU16String());
    auto* model = qobject_cast<QFileSystemModel*>(tree.model());
    QVERIFY(model && model->iconProvider());
    QVERIFY(model->iconProvider()->type(QFileInfo(plain)) != pdf);
  }

  // A file to save keeps the name the caller proposes, in the folder it names.
  // The dialogs' history and last folder go to the program's own settings under the root,
  // not into the user's shared Qt settings.
  void theHistoryStaysWithTheProgramUnderTheRoot() {
    const QString expected = QString::fromStdString(platform::UserHomeFolder()) + QStringLiteral("/.config/Vantyx/") +
                             QCoreApplication::applicationName() + QStringLiteral("/QtProject.conf");
    {
      std::unique_ptr<QFileDialog> dialog =
          MakeFileDialog(nullptr, FileDialogKind::Open, QStringLiteral("选择要导入的文件"), {}, {}, {});
      dialog->setHistory({m_documents});
    }  // a dialog writes its settings when it goes
    QCOMPARE(QSettings(QSettings::UserScope, QStringLiteral("QtProject")).fileName(), expected);
    QVERIFY2(QFileInfo::exists(expected), qPrintable(expected));
    QSettings written(expected, QSettings::IniFormat);
    const QString history = written.value(QStringLiteral("FileDialog/history")).toStringList().join(u'\n');
    QVERIFY2(history.contains(m_documents), qPrintable(history));
  }

  void aFileToSaveStartsInItsFolderWithItsName() {
    std::unique_ptr<QFileDialog> dialog = MakeFileDialog(nullptr, FileDialogKind::Save, QStringLiteral("另存为"), {},
                                                         m_documents + QStringLiteral("/岚屿坊.vty"), {});
    QCOMPARE(dialog->directory().absolutePath(), m_documents);
    auto* name = dialog->findChild<QLineEdit*>(QStringLiteral("fileNameEdit"));
    QVERIFY(name);
    QCOMPARE(name->text(), QStringLiteral("岚屿坊.vty"));
  }

  // A folder's and a file's type, a file's size and every date read in Chinese, and a date
  // shows whole; in both looks.
  void qtsOwnDialogShowsTypesInChineseAndWholeDates() {
    QVERIFY2(m_qtTexts, "Qt's Chinese texts are installed");
    for (const auto& [look, name] : {std::pair{kDefaultLook, "file_dialog"}, std::pair{216u, "file_dialog_dark"}}) {
      ApplyLook(look);
      std::unique_ptr<QFileDialog> dialog =
          MakeFileDialog(nullptr, FileDialogKind::Open, QStringLiteral("选择要导入的文件"), {}, {}, {});
      dialog->show();
      QVERIFY(QTest::qWaitForWindowExposed(dialog.get()));
      auto* details = dialog->findChild<QTreeView*>(QStringLiteral("treeView"));
      QVERIFY(details);
      dialog->setViewMode(QFileDialog::Detail);
      QAbstractItemModel* model = details->model();
      QTRY_COMPARE(model->rowCount(details->rootIndex()), 2);
      QModelIndex folder, file;
      for (int row = 0; row < 2; ++row) {
        const QModelIndex index = model->index(row, 0, details->rootIndex());
        if (index.data().toString() == QStringLiteral("照片")) folder = index;
        if (index.data().toString() == QStringLiteral("短信备份.csv")) file = index;
      }
      QVERIFY(folder.isValid() && file.isValid());
      QCOMPARE(folder.siblingAtColumn(2).data().toString(), QStringLiteral("文件夹"));
      // The file's type is the Chinese comment the MIME database carries.
      QTRY_COMPARE(file.siblingAtColumn(2).data().toString(), QStringLiteral("CSV 文档"));
      const QLocale chinese = ProgramLocale();
      const QFileInfo info(m_documents + QStringLiteral("/短信备份.csv"));
      QTRY_COMPARE(file.siblingAtColumn(1).data().toString(),
                   chinese.formattedDataSize(info.size(), 2, QLocale::DataSizeTraditionalFormat));
      QVERIFY2(!file.siblingAtColumn(1).data().toString().contains(QStringLiteral("byte")),
               qPrintable(file.siblingAtColumn(1).data().toString()));
      QCOMPARE(file.siblingAtColumn(3).data().toString(), chinese.toString(info.lastModified(), QLocale::ShortFormat));
      QCoreApplication::sendPostedEvents(nullptr, QEvent::LayoutRequest);
      const QString date = folder.siblingAtColumn(3).data().toString();
      QVERIFY(!date.isEmpty());
      QVERIFY2(details->columnWidth(3) > details->fontMetrics().horizontalAdvance(date), qPrintable(date));
      std::string why;
      QVERIFY2(testing_support::SaveScreenshot(dialog.get(), name, &why), why.c_str());
    }
    ApplyLook(kDefaultLook);
  }

 private:
  QLocale m_savedLocale;
  std::unique_ptr<QTranslator> m_qtTexts;
  std::unique_ptr<testing_support::TempRoot> m_root;
  QString m_documents;
};

int RunFileDialogTests(int argc, char** argv) {
  FileDialogTest test;
  return QTest::qExec(&test, argc, argv);
}

#include "file_dialog_test.moc"

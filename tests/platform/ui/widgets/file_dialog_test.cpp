// The programs' file dialogs: where they start, their title, the type texts and the date
// column of Qt's own dialog.
#include <QApplication>
#include <QDateTime>
#include <QFileDialog>
#include <QFileSystemModel>
#include <QHeaderView>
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
    const struct {
      const char* name;
      QString start;
      QString lastFolder;
      QString expected;
    } cases[] = {
        {"nothing known", {}, {}, m_documents},
        {"the last folder", {}, last, last},
        {"a last folder that is gone", {}, gone, m_documents},
        {"a start of the caller's", m_documents + QStringLiteral("/照片"), last, m_documents + QStringLiteral("/照片")},
    };
    for (const auto& c : cases) {
      std::unique_ptr<QFileDialog> dialog = MakeFileDialog(
          nullptr, FileDialogKind::OpenMany, QStringLiteral("选择要推送的文件"), {}, c.start, c.lastFolder);
      QVERIFY2(dialog->directory().absolutePath() == c.expected, c.name);
      QCOMPARE(dialog->windowTitle(), QStringLiteral("选择要推送的文件"));
      QCOMPARE(dialog->fileMode(), QFileDialog::ExistingFiles);
    }
  }

  // A folder's type reads in Chinese, and a date shows whole; in both looks.
  void qtsOwnDialogShowsTypesInChineseAndWholeDates() {
    // Qt's own texts as the programs install them at their start.
    std::unique_ptr<QTranslator> qtTexts(InstallQtTranslations(*qApp));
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
      QModelIndex folder;
      for (int row = 0; row < 2; ++row) {
        const QModelIndex index = model->index(row, 0, details->rootIndex());
        if (index.data().toString() == QStringLiteral("照片")) folder = index;
      }
      QVERIFY(folder.isValid());
      QCOMPARE(folder.siblingAtColumn(2).data().toString(), QStringLiteral("文件夹"));
      QCoreApplication::sendPostedEvents(nullptr, QEvent::LayoutRequest);
      const QString date = folder.siblingAtColumn(3).data().toString();
      QVERIFY(!date.isEmpty());
      QVERIFY2(details->columnWidth(3) > details->fontMetrics().horizontalAdvance(date), qPrintable(date));
      std::string why;
      QVERIFY2(testing_support::SaveScreenshot(dialog.get(), name, &why), why.c_str());
    }
    ApplyLook(kDefaultLook);
    if (qtTexts) QCoreApplication::removeTranslator(qtTexts.get());
  }

 private:
  std::unique_ptr<testing_support::TempRoot> m_root;
  QString m_documents;
};

int RunFileDialogTests(int argc, char** argv) {
  FileDialogTest test;
  return QTest::qExec(&test, argc, argv);
}

#include "file_dialog_test.moc"

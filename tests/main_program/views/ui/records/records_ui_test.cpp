// The contact view window, the contact dialogs and the favourites dialogs over an account
// storage: the edit mode of the add dialog, the name check, the manage dialog's delete,
// and screenshots with CJK text.
#include <QApplication>
#include <QComboBox>
#include <QLineEdit>
#include <QPushButton>
#include <QTest>
#include <QTreeWidget>
#include <filesystem>
#include <memory>

#include "account/account_storage.h"
#include "common/interfaces/storage_lock.h"
#include "common/module/storage_loader.h"
#include "common/vocabulary/record_fields.h"
#include "main_program/views/sms_view.h"
#include "main_program/views/ui/contact_dialogs.h"
#include "main_program/views/ui/data_view_widget.h"
#include "main_program/views/ui/favorite_dialogs.h"
#include "main_program/views/vantyx_contact_view.h"
#include "platform/fs/roots.h"
#include "platform/fs/user_folders.h"
#include "platform/ui/looks.h"
#include "platform/ui/owner_data_list.h"
#include "platform/ui/timer_service.h"
#include "tests/fakes/ui/fake_seams.h"
#include "tests/main_program/support/quiet_doc_sink.h"
#include "tests/platform/ui/support/qt_application.h"
#include "tests/platform/ui/support/screenshot.h"
#include "tests/support/temp_root.h"

namespace ui = platform::ui;
using platform::ComPtr;

namespace {

// The account that init both creates the storage for and binds the document to, so the two calls
// must name the same one.
constexpr char16_t kAccount[] = u"records@example.com";

using QuietSink = testing_support::QuietDocSink;

// Finds a dialog's control by the object name "ctl_<id>"; for example, id 1124 looks for
// "ctl_1124", and the result is null when no child carries that name.
template <class T>
T* Control(QWidget* parent, int id) {
  return parent->findChild<T*>(QStringLiteral("ctl_%1").arg(id));
}

}  // namespace

// QtTest runs each private slot as a test, calling init before it and cleanup after it, so every
// test starts from a fresh temporary root, storage, document and folder set.
class RecordsUiTest : public QObject {
  Q_OBJECT

 private slots:
  // Creates the storage, closes it, then binds the document once before FillContacts, which needs
  // its storage, and again after it, before the port and the favourite folders are built over the
  // document.
  void init() {
    m_root = std::make_unique<testing_support::TempRoot>();
    // Creates the shared documents folder and the home Desktop and Documents folders inside the
    // temporary root before the storage is created.
    std::filesystem::create_directories(platform::CommonDocumentsFolder());
    const std::string home = platform::UserHomeFolder();
    std::filesystem::create_directories(home + "/Desktop");
    std::filesystem::create_directories(home + "/Documents");
    QCOMPARE(ServiceStorageCreateStorage(kAccount, u"pw", u"00-1A-2B-3C-4D-5E", u"PC", u"PC-1", nullptr, u"/receive",
                                         u"code"),
             S_OK);
    // The storage library is uninitialised after creation so that the document's BindStorage opens
    // the new storage itself.
    CallServiceStorageUninitialize();
    m_doc = std::make_unique<CVantyxDoc>(&m_sink, kAccount, *m_root / "helper/");
    QCOMPARE(m_doc->BindStorage(), S_OK);
    FillContacts();
    QCOMPARE(m_doc->BindStorage(), S_OK);
    m_port = std::make_unique<CVantyxDocPort>(*m_doc);
    m_folders = std::make_unique<CFavoriteFolders>(*m_doc, u"sms", 582);
  }

  // Tears down in the reverse order of init: the folders and port are built over *m_doc and go
  // first, and the temporary root is removed only after the storage library is uninitialised.
  void cleanup() {
    m_folders.reset();
    m_port.reset();
    m_doc.reset();
    CallServiceStorageUninitialize();
    m_root.reset();
  }

  // Editing locks the given-name box under caption 669; a new contact keeps both.
  void editModeLocksTheGivenNameUnderItsCaption() {
    // The fake prompt records every message box; this test expects none to be shown.
    testing_support::FakePrompt prompt;
    CAddContactDialog dialog(prompt);
    QLineEdit* given = Control<QLineEdit>(&dialog, 1124);
    QVERIFY(given);
    QCOMPARE(dialog.windowTitle(), QStringLiteral("添加联系人"));
    QVERIFY(given->isEnabled());
    QVERIFY(!Control<QLineEdit>(&dialog, 1126)->isEnabled());
    // Switching to edit mode after construction changes both the caption and the given-name box's
    // state on the live dialog.
    dialog.SetEdit(true);
    QVERIFY(!given->isEnabled());
    QCOMPARE(dialog.windowTitle(), QStringLiteral("编辑联系人"));
  }

  // OK takes a name of 20 characters and refuses 21 (and none) with string 638.
  void okChecksTheNameLength() {
    // 0 and 21 are refused and 20 is accepted, so both sides of the limit and the empty name are
    // checked.
    struct Case {
      int length;
      bool accepted;
    } cases[] = {{0, false}, {21, false}, {20, true}};
    for (const Case& c : cases) {
      testing_support::FakePrompt prompt;
      // The answer the fake prompt gives to the error box shown for a refused name.
      prompt.buttons = {ui::IDOK};
      CAddContactDialog dialog(prompt);
      // The name is c.length copies of one character; for example, 21 gives a 21-character name.
      Control<QLineEdit>(&dialog, 1124)->setText(QString(c.length, QChar(u'名')));
      // A mobile number is filled in so that only the name's length decides the outcome.
      Control<QLineEdit>(&dialog, 1135)->setText(QStringLiteral("13800001111"));
      // The dialog is shown so that the click reaches it and isVisible can show whether OK closed
      // it.
      dialog.show();
      QTest::mouseClick(Control<QPushButton>(&dialog, ui::IDOK), Qt::LeftButton);
      QCOMPARE(dialog.result() == QDialog::Accepted, c.accepted);
      QCOMPARE(dialog.isVisible(), !c.accepted);
      if (c.accepted) {
        QVERIFY(prompt.calls.empty());
        // Accepted values, built with 1 as the second argument, yield 69 column entries.
        const ContactEntries entries = BuildContactColumns(dialog.Values(), 1);
        QCOMPARE(entries.size(), size_t(69));
      } else {
        // Both an empty name and a 21-character name raise exactly one error box with the same
        // text.
        QCOMPARE(int(prompt.calls.size()), 1);
        QCOMPARE(QString::fromStdU16String(prompt.calls[0].text), QStringLiteral("联系人姓名不能为空，请输入姓名！"));
        QCOMPARE(prompt.calls[0].type, UINT(ui::MB_ICONERROR));
      }
    }
  }

  // Delete asks, removes the folder and fills the tree again; rename and delete follow
  // the selection.
  void manageDialogDeletesTheSelectedFolder() {
    // Both folders exist before the dialog is built, so its tree holds them from the start.
    QVERIFY(m_folders->CreateFolder(u"工作"));
    QVERIFY(m_folders->CreateFolder(u"家人"));
    testing_support::FakePrompt prompt;
    // Answers the delete confirmation with Yes, so OnDelete goes on to remove the folder.
    prompt.buttons = {ui::IDYES};
    CManageFavoriteDialog dialog(*m_folders, prompt);
    QTreeWidget* tree = dialog.Tree();
    QCOMPARE(tree->topLevelItemCount(), 1);
    QTreeWidgetItem* root = tree->topLevelItem(0);
    QCOMPARE(root->text(0), QStringLiteral("短信收藏夹"));
    QCOMPARE(root->childCount(), 2);
    QPushButton* remove = Control<QPushButton>(&dialog, 1091);
    QVERIFY(!remove->isEnabled());
    // Child 0 is 工作, the folder created first, as the confirmation text checked below shows.
    tree->setCurrentItem(root->child(0));
    QVERIFY(remove->isEnabled());
    QVERIFY(Control<QPushButton>(&dialog, 32867)->isEnabled());
    // Called directly rather than through a click; the selection set above decides which folder it
    // deletes.
    dialog.OnDelete();
    QCOMPARE(int(prompt.calls.size()), 1);
    QCOMPARE(QString::fromStdU16String(prompt.calls[0].text), QStringLiteral("是否删除\"工作\"收藏夹？"));
    QVERIFY(dialog.FolderDeleted());
    QCOMPARE(tree->topLevelItem(0)->childCount(), 1);
    QCOMPARE(tree->topLevelItem(0)->child(0)->text(0), QStringLiteral("家人"));
  }

  // Each image is saved under its name; why receives SaveScreenshot's reason on failure and
  // QVERIFY2 prints it.
  void screenshots() {
    std::string why;
    // The contact list in the default look, then the dark one.
    for (const auto& [look, name] :
         {std::pair{ui::kDefaultLook, "contact_view"}, std::pair{216u, "contact_view_dark"}}) {
      // The look is applied before the view is created so that the widget is built and drawn in
      // it.
      ui::ApplyLook(look);
      // The bus, timers and clipboard are declared before the view, so the view is destroyed first
      // at the end of each pass while still borrowing them through ports.
      ui::MessageBus bus;
      ui::TimerService timers;
      testing_support::FakeClipboard clipboard;
      DataViewPorts ports;
      ports.bus = &bus;
      ports.timers = &timers;
      ports.clipboard = &clipboard;
      auto view = CreateContactViewWidget(m_port.get(), ports);
      view->resize(820, 260);
      view->show();
      // The window must be exposed before InitialUpdate and the tab selection that fills it.
      QVERIFY(QTest::qWaitForWindowExposed(view.get()));
      view->InitialUpdate();
      LRESULT result = 0;
      bus.Send(view->Target(), platform::desktop::WM_DATA_VIEW_SELECT_TAB, 0, -1, {}, &result);
      // PumpUntil runs the event loop until tab 0's rows are loaded, since loading is not finished
      // when Send returns.
      QVERIFY(testing_support::PumpUntil([&] { return view->View().TabState(0) == TAB_SHOWN; }));
      auto* list = qobject_cast<ui::OwnerDataList*>(view->TabControl(0));
      QVERIFY(list);
      // The first view is in the order its caption names, descending, as a Chinese reader
      // reads names: by pinyin, Latin names among them by letter, 曾 read zēng as a
      // surname, then by the given name under one surname; a service's name, which has no
      // surname, by its ordinary reading (查 chá).
      QStringList names;
      // Reads the name column, column 1, of every row in display order.
      for (int row = 0; row < list->Model().rowCount(); ++row) names << list->Model().index(row, 1).data().toString();
      QCOMPARE(names, (QStringList{"赵敏", "张伟", "张三", "曾小明", "李", "查号台", "Bob Smith", "白云", "Alice"}));
      // A mobile number with its country code shows whole in the 手机 column.
      QCOMPARE(list->Model().index(4, 2).data().toString(), QStringLiteral("+8613911112222"));
      // The column must be wider than the number's drawn width plus an 8-pixel margin, so the text
      // is not cut.
      QVERIFY(list->columnWidth(2) > list->fontMetrics().horizontalAdvance(QStringLiteral("+8613911112222")) + 8);
      QVERIFY2(testing_support::SaveScreenshot(view.get(), name, &why), why.c_str());
    }
    // Restores the default look so the dialog screenshots are not taken in the dark look left by
    // the loop.
    ui::ApplyLook(ui::kDefaultLook);
    testing_support::FakePrompt prompt;
    {
      CAddContactDialog add(prompt);
      ContactDialogValues values;
      values.values[CONTACT_BOX_GIVEN] = u"王小明";
      values.values[CONTACT_BOX_COMPANY] = u"岚屿坊科技有限公司";
      values.values[CONTACT_BOX_TITLE] = u"工程师";
      values.values[CONTACT_BOX_EMAIL] = u"wang@example.cn";
      values.values[CONTACT_BOX_MOBILE] = u"13800001111";
      values.values[CONTACT_BOX_CITY] = u"北京市";
      values.values[CONTACT_BOX_STREET] = u"中关村大街1号";
      values.values[CONTACT_BOX_COUNTRY] = u"中国";
      add.SetValues(values);
      add.SetEdit(true);
      add.show();
      QVERIFY(QTest::qWaitForWindowExposed(&add));
      QVERIFY2(testing_support::SaveScreenshot(&add, "contact_edit_dialog", &why), why.c_str());
      // The show dialog gets the same values with the name split into family 王 and given 小明, plus
      // a fax number.
      CShowContactDialog show;
      values.values[CONTACT_BOX_FAMILY] = u"王";
      values.values[CONTACT_BOX_GIVEN] = u"小明";
      values.values[CONTACT_BOX_FAX] = u"010-66668888";
      show.SetValues(values);
      show.show();
      QVERIFY(QTest::qWaitForWindowExposed(&show));
      QVERIFY2(testing_support::SaveScreenshot(&show, "contact_show_dialog", &why), why.c_str());
    }
    {
      // init makes a fresh root for each test, so 家人 does not clash with the folder of the same
      // name from the delete test.
      QVERIFY(m_folders->CreateFolder(u"重要短信"));
      QVERIFY(m_folders->CreateFolder(u"家人"));
      CManageFavoriteDialog manage(*m_folders, prompt);
      manage.show();
      QVERIFY(QTest::qWaitForWindowExposed(&manage));
      QVERIFY2(testing_support::SaveScreenshot(&manage, "favorites_manage_dialog", &why), why.c_str());
      testing_support::MemoryProfile profile;
      CAddFavoriteDialog add(*m_folders, profile, prompt);
      // With the two folders just created, the add dialog's folder list holds three entries.
      QCOMPARE(add.FolderList()->count(), 3);
      add.show();
      QVERIFY(QTest::qWaitForWindowExposed(&add));
      QVERIFY2(testing_support::SaveScreenshot(&add, "favorites_add_dialog", &why), why.c_str());
    }
  }

 private:
  // Writes nine contacts under a write lock, including a family name without a given name (李),
  // given names without a family name (Alice, 查号台) and a Latin pair (Bob, Smith).
  void FillContacts() {
    IServiceStorage* storage = m_doc->GetStorage();
    {
      CStorageLockGuard lock(storage, StorageLockMode::kWrite);
      auto db = ComPtr<CLocalDataBase>::Attach(m_doc->OpenLocalDataBase(TRUE, DOC_SOURCE_CONTACT));
      QVERIFY(db);
      const std::vector<std::vector<std::pair<RECORD_FIELD, std::u16string>>> contacts = {
          {{CONTACT_FIELD_NAME_FAMILY, u"张"},
           {CONTACT_FIELD_NAME_GIVEN, u"三"},
           {CONTACT_FIELD_MOBILE, u"13800001111"},
           {CONTACT_FIELD_COMPANY, u"岚屿坊科技"},
           {CONTACT_FIELD_TITLE, u"经理"}},
          {{CONTACT_FIELD_NAME_FAMILY, u"李"},
           {CONTACT_FIELD_MOBILE, u"+8613911112222"},
           {CONTACT_FIELD_WORK, u"010-65521234"},
           {CONTACT_FIELD_EMAIL, u"li@example.cn"}},
          {{CONTACT_FIELD_NAME_FAMILY, u"赵"},
           {CONTACT_FIELD_NAME_GIVEN, u"敏"},
           {CONTACT_FIELD_HOME, u"021-88886666"},
           {CONTACT_FIELD_COMPANY, u"上海分公司"}},
          {{CONTACT_FIELD_NAME_FAMILY, u"张"}, {CONTACT_FIELD_NAME_GIVEN, u"伟"}, {CONTACT_FIELD_MOBILE, u"13700002222"}},
          {{CONTACT_FIELD_NAME_FAMILY, u"曾"}, {CONTACT_FIELD_NAME_GIVEN, u"小明"}},
          {{CONTACT_FIELD_NAME_GIVEN, u"Alice"}, {CONTACT_FIELD_EMAIL, u"alice@example.com"}},
          {{CONTACT_FIELD_NAME_FAMILY, u"Bob"}, {CONTACT_FIELD_NAME_GIVEN, u"Smith"}},
          {{CONTACT_FIELD_NAME_FAMILY, u"白"}, {CONTACT_FIELD_NAME_GIVEN, u"云"}},
          {{CONTACT_FIELD_NAME_GIVEN, u"查号台"}, {CONTACT_FIELD_MOBILE, u"114"}},
      };
      for (const auto& fields : contacts) {
        DWORD record = 0;
        QCOMPARE(db->AppendRecord(&record), S_OK);
        // Moves to the record AppendRecord just numbered, so the field writes that follow land on
        // the new record.
        QCOMPARE(db->MoveTo(DB_MOVE_BEGIN, LONG(record)), S_OK);
        for (const auto& [field, text] : fields)
          QCOMPARE(db->SetFieldString(field, text.c_str(), DWORD(text.size())), S_OK);
      }
      // Flushes inside the lock's scope, before the guard is released.
      QCOMPARE(db->Flush(), S_OK);
    }
    // Gives back the reference GetStorage handed out, only after the guard that used it has gone.
    storage->Release();
  }

  std::unique_ptr<testing_support::TempRoot> m_root;
  // Declared before m_doc, which keeps its address, so the sink outlives the document.
  QuietSink m_sink;
  std::unique_ptr<CVantyxDoc> m_doc;
  std::unique_ptr<CVantyxDocPort> m_port;
  std::unique_ptr<CFavoriteFolders> m_folders;
};

int main(int argc, char** argv) {
  // The QApplication must exist before any widget is created by the tests.
  QApplication app(argc, argv);
  RecordsUiTest test;
  return QTest::qExec(&test, argc, argv);
}

#include "records_ui_test.moc"

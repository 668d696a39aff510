// The SMS and call-log view windows over an account storage: sorting from the header, the
// synchronisation timer on a fake clock, and screenshots with CJK text.
#include <QApplication>
#include <QHeaderView>
#include <QTreeWidgetItem>
#include <QTest>
#include <QVBoxLayout>
#include <QLabel>
#include <filesystem>
#include <memory>

#include "account/account_storage.h"
#include "common/interfaces/storage_lock.h"
#include "common/module/storage_loader.h"
#include "common/vocabulary/record_fields.h"
#include "main_program/views/call_log_view.h"
#include "main_program/views/sms_view.h"
#include "main_program/views/ui/data_view_widget.h"
#include "main_program/views/ui/view_resources.h"
#include "main_program/views/vantyx_contact_view.h"
#include "platform/fs/roots.h"
#include "platform/fs/user_folders.h"
#include "platform/ui/looks.h"
#include "platform/ui/owner_data_list.h"
#include "platform/ui/property_grid.h"
#include "platform/ui/timer_service.h"
#include "tests/fakes/ui/fake_seams.h"
#include "tests/main_program/support/quiet_doc_sink.h"
#include "tests/platform/ui/support/qt_application.h"
#include "tests/platform/ui/support/screenshot.h"
#include "tests/support/temp_root.h"

namespace ui = platform::ui;
using platform::ComPtr;

namespace {

constexpr char16_t kAccount[] = u"viewshot@example.com";
// 2013-06-09 08:05:03 UTC.
constexpr INT64 kTime = 1370765103000;

using QuietSink = testing_support::QuietDocSink;

class CountingPort : public CVantyxDocPort {
 public:
  using CVantyxDocPort::CVantyxDocPort;
  HRESULT SynchronizeAll() override {
    ++synchronisations;
    return S_OK;
  }
  int synchronisations = 0;
};

// A tick count the test moves.
class StepClock : public platform::IClock {
 public:
  StepClock() { platform::SetClock(this); }
  ~StepClock() override { platform::SetClock(nullptr); }
  uint64_t TickCount64() override { return ticks; }
  SYSTEMTIME LocalTime() override { return SYSTEMTIME{2013, 6, 0, 9, 16, 5, 3, 0}; }
  SYSTEMTIME SystemTime() override { return SYSTEMTIME{2013, 6, 0, 9, 8, 5, 3, 0}; }
  uint64_t ticks = 1000;
};

void SetText(IDataBase* db, RECORD_FIELD field, const std::u16string& text) {
  if (!text.empty()) QVERIFY(SUCCEEDED(db->SetFieldString(field, text.c_str(), DWORD(text.size()))));
}

// The pixels of a row's icon cell (the start of its first column, as wide as the icon) that
// stand at 3:1 or better against the list's colour, read from what the view drew.
int ReadableIconPixels(const QImage& shown, const QRect& cell, int iconWidth, const QColor& base) {
  const double ratio = shown.devicePixelRatio();
  int readable = 0;
  for (int y = cell.top(); y <= cell.bottom(); ++y)
    for (int x = cell.left(); x < cell.left() + iconWidth + 4; ++x)
      if (ui::ContrastRatio(shown.pixelColor(int(x * ratio), int(y * ratio)), base) >= 3.0) ++readable;
  return readable;
}

}  // namespace

class DataViewWidgetTest : public QObject {
  Q_OBJECT

 private slots:
  void init() {
    m_root = std::make_unique<testing_support::TempRoot>();
    std::filesystem::create_directories(platform::CommonDocumentsFolder());
    const std::string home = platform::UserHomeFolder();
    std::filesystem::create_directories(home + "/Desktop");
    std::filesystem::create_directories(home + "/Documents");
    QCOMPARE(ServiceStorageCreateStorage(kAccount, u"pw", u"00-1A-2B-3C-4D-5E", u"PC", u"PC-1", nullptr, u"/receive",
                                         u"code"),
             S_OK);
    CallServiceStorageUninitialize();
    m_doc = std::make_unique<CVantyxDoc>(&m_sink, kAccount, *m_root / "helper/");
    QCOMPARE(m_doc->BindStorage(), S_OK);
    FillAccount();
    QCOMPARE(m_doc->BindStorage(), S_OK);
    QCOMPARE(m_doc->BuildContactNumberIndex(), S_OK);
    m_port = std::make_unique<CountingPort>(*m_doc);
    m_mainWindow = m_bus.Register([this](ui::Message& m) {
      m_mainMessages.push_back({m.msg, m.wParam});
      return LRESULT(0);
    });
    m_mainMessages.clear();
  }

  void cleanup() {
    m_bus.Unregister(m_mainWindow);
    m_port.reset();
    m_storage.Reset();
    m_doc.reset();
    CallServiceStorageUninitialize();
    m_root.reset();
  }

  // A header click moves the marker and asks the view to sort; the list keeps its count
  // and its cells come from the view's new order.
  void headerClickSortsThroughTheView() {
    auto widget = CreateSmsViewWidget(m_port.get(), Ports());
    widget->resize(800, 300);
    widget->show();
    QVERIFY(QTest::qWaitForWindowExposed(widget.get()));
    widget->InitialUpdate();
    LRESULT result = 0;
    QCOMPARE(m_bus.Send(widget->Target(), platform::desktop::WM_DATA_VIEW_SELECT_TAB, 0, -1, {}, &result), S_OK);
    auto* list = qobject_cast<ui::OwnerDataList*>(widget->TabControl(0));
    QVERIFY(list);
    QVERIFY(list->Model().IsOwnerData());
    QVERIFY(testing_support::PumpUntil([&] { return widget->View().TabState(0) == TAB_SHOWN; }));
    const int rows = list->Model().rowCount();
    QCOMPARE(rows, 4);
    QCOMPARE(list->SortColumn(), 3);

    QHeaderView* header = list->horizontalHeader();
    const QPoint number(header->sectionViewportPosition(1) + 10, header->height() / 2);
    QTest::mouseClick(header->viewport(), Qt::LeftButton, {}, number);
    QCOMPARE(m_mainMessages.back(), (std::pair<UINT, WPARAM>{platform::desktop::WM_DATA_VIEW_SORTED, SMS_FIELD_NUMBER}));
    QCOMPARE(list->SortColumn(), 1);
    QVERIFY(list->SortAscending());
    QCOMPARE(list->Model().rowCount(), rows);
    QStringList numbers;
    for (int row = 0; row < rows; ++row) numbers << list->Model().index(row, 1).data().toString();
    QCOMPARE(numbers, (QStringList{"10086", "13800001111", "13800001111", "13900002222"}));
  }

  // A conversation row's value can be copied but not changed.
  void gridValuesAreReadOnly() {
    auto sms = CreateSmsViewWidget(m_port.get(), Ports());
    sms->resize(600, 200);
    sms->show();
    QVERIFY(QTest::qWaitForWindowExposed(sms.get()));
    sms->InitialUpdate();
    LRESULT result = 0;
    m_bus.Send(sms->Target(), platform::desktop::WM_DATA_VIEW_SELECT_TAB, 3, -1, {}, &result);
    QVERIFY(testing_support::PumpUntil([&] { return sms->View().TabState(3) == TAB_SHOWN; }));
    auto* grid = qobject_cast<ui::PropertyGrid*>(sms->TabControl(3));
    QVERIFY(grid && grid->topLevelItemCount() > 0);
    QTreeWidgetItem* row = grid->topLevelItem(0)->child(0);
    QVERIFY(row);
    const QString value = row->text(1);
    grid->setFocus();
    grid->setCurrentItem(row, 1);
    QTest::keyClick(grid, Qt::Key_F2);
    QTest::keyClicks(grid, "xyz");
    QTest::keyClick(grid, Qt::Key_Return);
    QCOMPARE(row->text(1), value);
    QTest::keySequence(grid, QKeySequence::Copy);
    QVERIFY(m_clipboard.text.has_value());
    QCOMPARE(QString::fromStdU16String(*m_clipboard.text), value);
  }

  // Changes at 0, 5 and 10 s give one synchronisation, 15 s after the last.
  void burstOfChangesSynchronisesOnce() {
    StepClock clock;
    ui::TimerService timers;
    DataViewPorts ports = Ports();
    ports.timers = &timers;
    auto widget = CreateCallLogViewWidget(m_port.get(), ports);
    for (uint64_t at : {0, 5000, 10000}) {
      clock.ticks = 1000 + at;
      widget->View().RestartSyncTimer();
    }
    clock.ticks = 1000 + 24999;
    timers.RunDue();
    QCOMPARE(m_port->synchronisations, 0);
    clock.ticks = 1000 + 25000;
    timers.RunDue();
    QCOMPARE(m_port->synchronisations, 1);
    clock.ticks = 1000 + 60000;
    timers.RunDue();
    QCOMPARE(m_port->synchronisations, 1);
  }

  void screenshots() {
    auto sms = CreateSmsViewWidget(m_port.get(), Ports());
    sms->resize(760, 220);
    sms->show();
    QVERIFY(QTest::qWaitForWindowExposed(sms.get()));
    sms->InitialUpdate();
    LRESULT result = 0;
    m_bus.Send(sms->Target(), platform::desktop::WM_DATA_VIEW_SELECT_TAB, 0, -1, {}, &result);
    QVERIFY(testing_support::PumpUntil([&] { return sms->View().TabState(0) == TAB_SHOWN; }));
    std::string why;
    QVERIFY2(testing_support::SaveScreenshot(sms.get(), "sms_view", &why), why.c_str());

    m_bus.Send(sms->Target(), platform::desktop::WM_DATA_VIEW_SELECT_TAB, 3, -1, {}, &result);
    QVERIFY(testing_support::PumpUntil([&] { return sms->View().TabState(3) == TAB_SHOWN; }));
    auto* grid = qobject_cast<ui::PropertyGrid*>(sms->TabControl(3));
    QVERIFY(grid);
    QCOMPARE(grid->topLevelItemCount(), 3);
    grid->expandAll();
    // The grid fits its name column once the event loop ran.
    QCoreApplication::processEvents();
    QVERIFY2(testing_support::SaveScreenshot(sms.get(), "sms_view_conversations", &why), why.c_str());

    auto calls = CreateCallLogViewWidget(m_port.get(), Ports());
    calls->resize(760, 200);
    calls->show();
    QVERIFY(QTest::qWaitForWindowExposed(calls.get()));
    calls->InitialUpdate();
    m_bus.Send(calls->Target(), platform::desktop::WM_DATA_VIEW_SELECT_TAB, 0, -1, {}, &result);
    QVERIFY(testing_support::PumpUntil([&] { return calls->View().TabState(0) == TAB_SHOWN; }));
    auto* list = qobject_cast<ui::OwnerDataList*>(calls->TabControl(0));
    QVERIFY(list);
    QCOMPARE(list->Model().rowCount(), 3);
    QCOMPARE(list->Model().index(2, 4).data().toString(), QStringLiteral("01:02:05"));  // the oldest call
    QVERIFY2(testing_support::SaveScreenshot(calls.get(), "call_log_view", &why), why.c_str());
  }

  // A reload of the contact list: while a loader builds the rows again the list shows those it
  // had, under the wait cursor; then the new rows, and the cursor is back. The loader is held
  // at its first slice (the test keeps the views' lock) for the picture of the wait; each
  // picture in the default look and in the dark one.
  void reloadShowsTheOldRowsUntilTheNewLand() {
    AddContacts(1, 12);
    auto contacts = CreateContactViewWidget(m_port.get(), Ports());
    contacts->resize(760, 240);
    contacts->show();
    QVERIFY(QTest::qWaitForWindowExposed(contacts.get()));
    contacts->InitialUpdate();
    LRESULT result = 0;
    m_bus.Send(contacts->Target(), platform::desktop::WM_DATA_VIEW_SELECT_TAB, 0, -1, {}, &result);
    auto* list = qobject_cast<ui::OwnerDataList*>(contacts->TabControl(0));
    QVERIFY(list);
    CDataView& view = contacts->View();
    QVERIFY(testing_support::PumpUntil([&] { return view.TabState(0) == TAB_SHOWN; }));
    const UINT look = ui::AppliedLook();
    for (const auto& [id, suffix] : {std::pair<UINT, std::string>{215, ""}, {216, "_dark"}}) {
      ui::ApplyLook(id);
      AddContacts(13 + (id - 215) * 10, 10);
      std::string why;
      {
        platform::AutoLock held(m_doc->ViewsLock());
        view.ReloadAll();
        QCOMPARE(view.TabState(0), TAB_RELOADING);
        QCOMPARE(m_cursor.depth, 1);
        QCOMPARE(list->Model().rowCount(), 13 + int(id - 215) * 10);
        QCoreApplication::processEvents();
        QVERIFY2(testing_support::SaveScreenshot(contacts.get(), "contact_view_reloading" + suffix, &why), why.c_str());
      }
      QVERIFY(testing_support::PumpUntil([&] { return view.TabState(0) == TAB_SHOWN; }));
      QCOMPARE(m_cursor.depth, 0);
      QCOMPARE(list->Model().rowCount(), 23 + int(id - 215) * 10);
      QVERIFY2(testing_support::SaveScreenshot(contacts.get(), "contact_view_reloaded" + suffix, &why), why.c_str());
      QVERIFY(testing_support::PumpUntil([&] {
        for (DWORD tab = 0; tab < view.TabCount(); ++tab)
          if (view.TabState(tab) == TAB_RELOADING || view.TabState(tab) == TAB_UNLOADED) return false;
        return true;
      }));
    }
    if (look) ui::ApplyLook(look);
  }

  // A tab opened before it was ever built (the contact view's first tab, chosen right after the
  // view was made): the list shows at once, empty, under the wait cursor while a loader builds
  // it; then its rows, and the cursor is back. The loader is held at its first slice (the test
  // keeps the views' lock) for the picture of the wait; each picture in the default look and in
  // the dark one, over a new view each.
  void aTabOpenedFirstShowsEmptyUntilItsRowsLand() {
    AddContacts(1, 12);
    const UINT look = ui::AppliedLook();
    for (const auto& [id, suffix] : {std::pair<UINT, std::string>{215, ""}, {216, "_dark"}}) {
      ui::ApplyLook(id);
      auto contacts = CreateContactViewWidget(m_port.get(), Ports());
      contacts->resize(760, 240);
      contacts->show();
      QVERIFY(QTest::qWaitForWindowExposed(contacts.get()));
      CDataView& view = contacts->View();
      ui::OwnerDataList* list = nullptr;
      std::string why;
      {
        platform::AutoLock held(m_doc->ViewsLock());
        contacts->InitialUpdate();
        LRESULT result = 0;
        m_bus.Send(contacts->Target(), platform::desktop::WM_DATA_VIEW_SELECT_TAB, 0, -1, {}, &result);
        list = qobject_cast<ui::OwnerDataList*>(contacts->TabControl(0));
        QVERIFY(list);
        QCOMPARE(view.TabState(0), TAB_RELOADING);
        QCOMPARE(m_cursor.depth, 1);
        QCOMPARE(list->Model().rowCount(), 0);
        QCoreApplication::processEvents();
        QVERIFY(list->isVisible());
        QVERIFY2(testing_support::SaveScreenshot(contacts.get(), "contact_view_first_opening" + suffix, &why),
                 why.c_str());
      }
      QVERIFY(testing_support::PumpUntil([&] { return view.TabState(0) == TAB_SHOWN; }));
      QCOMPARE(m_cursor.depth, 0);
      // The twelve and the account's own contact.
      QCOMPARE(list->Model().rowCount(), 13);
      QVERIFY(!list->Model().index(0, 1).data().toString().isEmpty());
      QVERIFY2(testing_support::SaveScreenshot(contacts.get(), "contact_view_first_opened" + suffix, &why),
               why.c_str());
    }
    if (look) ui::ApplyLook(look);
  }

  // The conversations' sent and received icons stand out from the rows behind them in the
  // default look and in the dark one, read from what the grid draws: enough of each icon's
  // pixels at 3:1 or better against the list's colour.
  void conversationIconsReadInBothLooks() {
    auto sms = ShowConversations();
    QVERIFY(sms);
    auto* grid = qobject_cast<ui::PropertyGrid*>(sms->TabControl(3));
    QVERIFY(grid);
    grid->setCurrentItem(nullptr);
    grid->clearSelection();
    const UINT look = ui::AppliedLook();
    for (const UINT id : {215u, 216u}) {
      ui::ApplyLook(id);
      grid->expandAll();
      QCoreApplication::processEvents();
      const QImage shown = grid->viewport()->grab().toImage();
      const QColor base = grid->palette().color(QPalette::Base);
      int rows = 0;
      for (int g = 0; g < grid->topLevelItemCount(); ++g) {
        for (int r = 0; r < grid->topLevelItem(g)->childCount(); ++r) {
          QTreeWidgetItem* row = grid->topLevelItem(g)->child(r);
          if (row->icon(0).isNull()) continue;
          ++rows;
          const int readable = ReadableIconPixels(shown, grid->visualItemRect(row), grid->iconSize().width(), base);
          QVERIFY2(readable >= 12, qPrintable(QStringLiteral("look %1, %2: %3 pixels at 3:1")
                                                  .arg(id)
                                                  .arg(row->text(1))
                                                  .arg(readable)));
        }
      }
      QVERIFY(rows >= 3);
    }
    if (look) ui::ApplyLook(look);
  }

  // The program's own pictures, which stand where the icon theme has none, are drawn once for
  // both looks: every drawn one has enough pixels at 3:1 or better against the list's colour in
  // the default look and in the dark one.
  void paintedPicturesReadInBothLooks() {
    const UINT look = ui::AppliedLook();
    for (const UINT id : {215u, 216u}) {
      ui::ApplyLook(id);
      const QColor base = QApplication::palette().color(QPalette::Base);
      const std::pair<const char*, std::vector<QIcon>> strips[] = {
          {"sms", PaintedSmsImages()}, {"calls", PaintedCallLogImages()}, {"contacts", PaintedContactImages()}};
      for (const auto& [name, icons] : strips) {
        int drawn = 0;
        for (size_t i = 0; i < icons.size(); ++i) {
          const QImage shown = icons[i].pixmap(16, 16).toImage().convertToFormat(QImage::Format_ARGB32);
          int painted = 0;
          int readable = 0;
          for (int y = 0; y < shown.height(); ++y)
            for (int x = 0; x < shown.width(); ++x) {
              const QColor colour = shown.pixelColor(x, y);
              if (colour.alpha() < 128) continue;
              ++painted;
              if (ui::ContrastRatio(colour, base) >= 3.0) ++readable;
            }
          if (painted < 12) continue;  // the strip's empty cell (a neighbour's edge may reach into it)
          ++drawn;
          QVERIFY2(readable >= 12,
                   qPrintable(QStringLiteral("look %1, %2 %3: %4 pixels at 3:1").arg(id).arg(name).arg(i).arg(readable)));
        }
        QVERIFY2(drawn >= 1, name);
      }
      // A picture of the three strips on the look's list colour.
      QWidget sheet;
      sheet.setAutoFillBackground(true);
      QPalette palette = sheet.palette();
      palette.setColor(QPalette::Window, base);
      sheet.setPalette(palette);
      auto* rows = new QVBoxLayout(&sheet);
      for (const auto& [name, icons] : strips) {
        auto* row = new QHBoxLayout;
        for (const QIcon& icon : icons) {
          auto* cell = new QLabel;
          cell->setPixmap(icon.pixmap(32, 32));
          row->addWidget(cell);
        }
        row->addStretch();
        rows->addLayout(row);
      }
      sheet.resize(360, 140);
      sheet.show();
      QVERIFY(QTest::qWaitForWindowExposed(&sheet));
      std::string why;
      QVERIFY2(testing_support::SaveScreenshot(&sheet, std::string("painted_pictures") + (id == 216u ? "_dark" : ""), &why),
               why.c_str());
    }
    if (look) ui::ApplyLook(look);
  }

  // The contact list's person icons stand out from the rows behind them in the default look
  // and in the dark one, as the conversations' icons do: enough of each shown row's icon
  // pixels at 3:1 or better against the list's colour.
  void contactIconsReadInBothLooks() {
    AddContacts(1, 6);
    auto contacts = CreateContactViewWidget(m_port.get(), Ports());
    contacts->resize(760, 240);
    contacts->show();
    QVERIFY(QTest::qWaitForWindowExposed(contacts.get()));
    contacts->InitialUpdate();
    LRESULT result = 0;
    m_bus.Send(contacts->Target(), platform::desktop::WM_DATA_VIEW_SELECT_TAB, 0, -1, {}, &result);
    auto* list = qobject_cast<ui::OwnerDataList*>(contacts->TabControl(0));
    QVERIFY(list);
    QVERIFY(testing_support::PumpUntil([&] { return contacts->View().TabState(0) == TAB_SHOWN; }));
    list->clearSelection();
    list->setCurrentIndex({});
    const UINT look = ui::AppliedLook();
    for (const UINT id : {215u, 216u}) {
      ui::ApplyLook(id);
      QCoreApplication::processEvents();
      const QImage shown = list->viewport()->grab().toImage();
      const QColor base = list->palette().color(QPalette::Base);
      int rows = 0;
      for (int row = 0; row < list->Model().rowCount(); ++row) {
        const QModelIndex index = list->Model().index(row, 0);
        const QRect cell = list->visualRect(index);
        if (!cell.isValid() || cell.bottom() >= list->viewport()->height()) continue;
        ++rows;
        const int readable = ReadableIconPixels(shown, cell, list->iconSize().width(), base);
        QVERIFY2(readable >= 12, qPrintable(QStringLiteral("look %1, row %2: %3 pixels at 3:1")
                                                .arg(id)
                                                .arg(row)
                                                .arg(readable)));
      }
      QVERIFY(rows >= 3);
    }
    if (look) ui::ApplyLook(look);
  }

  // A reload of the conversations: while a loader reads and groups the messages again the grid
  // shows the conversations it had, as they were (an expanded one stays expanded), under the
  // wait cursor; then the new ones, and the cursor is back. The loader is held at its first
  // slice (the test keeps the views' lock) for the picture of the wait; each picture in the
  // default look and in the dark one.
  void conversationsShowTheOldGroupsUntilTheNewLand() {
    auto sms = ShowConversations();
    QVERIFY(sms);
    auto* grid = qobject_cast<ui::PropertyGrid*>(sms->TabControl(3));
    QVERIFY(grid);
    CDataView& view = sms->View();
    QCOMPARE(grid->topLevelItemCount(), 3);
    const UINT look = ui::AppliedLook();
    int conversations = 3;
    for (const auto& [id, suffix] : {std::pair<UINT, std::string>{215, ""}, {216, "_dark"}}) {
      ui::ApplyLook(id);
      grid->expandAll();
      QCoreApplication::processEvents();
      const QString newest = grid->topLevelItem(0)->text(0);
      AddMessage(u"1860000" + QString::number(1000 + id).toStdU16String(), u"R",
                 u"新会话：周末去爬山吗？" + QString::number(id).toStdU16String(), 10800000 + INT64(id) * 1000);
      std::string why;
      {
        platform::AutoLock held(m_doc->ViewsLock());
        view.ReloadAll();
        QCOMPARE(view.TabState(3), TAB_RELOADING);
        QCOMPARE(m_cursor.depth, 1);
        QCoreApplication::processEvents();
        QCOMPARE(grid->topLevelItemCount(), conversations);
        QCOMPARE(grid->topLevelItem(0)->text(0), newest);
        QVERIFY(grid->topLevelItem(0)->isExpanded());
        QVERIFY2(testing_support::SaveScreenshot(sms.get(), "sms_view_conversations_reloading" + suffix, &why),
                 why.c_str());
      }
      QVERIFY(testing_support::PumpUntil([&] { return view.TabState(3) == TAB_SHOWN; }));
      QCOMPARE(m_cursor.depth, 0);
      ++conversations;
      QCOMPARE(grid->topLevelItemCount(), conversations);
      QVERIFY(grid->topLevelItem(0)->text(0).startsWith(QStringLiteral("1860000")));
      grid->expandAll();
      QCoreApplication::processEvents();
      QVERIFY2(testing_support::SaveScreenshot(sms.get(), "sms_view_conversations_reloaded" + suffix, &why),
               why.c_str());
      QVERIFY(testing_support::PumpUntil([&] {
        for (DWORD tab = 0; tab < view.TabCount(); ++tab)
          if (view.TabState(tab) == TAB_RELOADING || view.TabState(tab) == TAB_UNLOADED) return false;
        return true;
      }));
    }
    if (look) ui::ApplyLook(look);
  }

 private:
  // The SMS view shown with its conversations grid chosen and built; null when it did not show.
  std::unique_ptr<DataViewWidget> ShowConversations() {
    auto sms = CreateSmsViewWidget(m_port.get(), Ports());
    sms->resize(760, 300);
    sms->show();
    if (!QTest::qWaitForWindowExposed(sms.get())) return nullptr;
    sms->InitialUpdate();
    LRESULT result = 0;
    m_bus.Send(sms->Target(), platform::desktop::WM_DATA_VIEW_SELECT_TAB, 3, -1, {}, &result);
    if (!testing_support::PumpUntil([&] { return sms->View().TabState(3) == TAB_SHOWN; })) return nullptr;
    return sms;
  }

  // One message, `offset` ms after the account's first.
  void AddMessage(const std::u16string& number, const std::u16string& direction, const std::u16string& text,
                  INT64 offset) {
    CStorageLockGuard lock(m_storage.Get(), StorageLockMode::kWrite);
    QVERIFY(lock.Locked());
    auto sms = ComPtr<CLocalDataBase>::Attach(m_doc->OpenLocalDataBase(TRUE, DOC_SOURCE_SMS));
    QVERIFY(sms);
    DWORD record = 0;
    QVERIFY(SUCCEEDED(sms->AppendRecord(&record)));
    QVERIFY(SUCCEEDED(sms->MoveTo(DB_MOVE_BEGIN, LONG(record))));
    SetText(sms.Get(), SMS_FIELD_NUMBER, number);
    SetText(sms.Get(), SMS_FIELD_DIRECTION, direction);
    SetText(sms.Get(), SMS_FIELD_TEXT, text);
    QVERIFY(SUCCEEDED(sms->SetInt64(SMS_FIELD_TIME, kTime + offset)));
    QVERIFY(SUCCEEDED(sms->Flush()));
    QCOMPARE(lock.Commit(), S_OK);
  }

  // `count` contacts "联系人n", n from `first`, each with a mobile number and a company.
  void AddContacts(int first, int count) {
    CStorageLockGuard lock(m_storage.Get(), StorageLockMode::kWrite);
    QVERIFY(lock.Locked());
    auto contacts = ComPtr<CLocalDataBase>::Attach(m_doc->OpenLocalDataBase(TRUE, DOC_SOURCE_CONTACT));
    QVERIFY(contacts);
    for (int i = first; i < first + count; ++i) {
      DWORD record = 0;
      QVERIFY(SUCCEEDED(contacts->AppendRecord(&record)));
      QVERIFY(SUCCEEDED(contacts->MoveTo(DB_MOVE_BEGIN, LONG(record))));
      SetText(contacts.Get(), CONTACT_FIELD_NAME_FAMILY, u"联系人" + QString::number(i).toStdU16String());
      SetText(contacts.Get(), CONTACT_FIELD_MOBILE, u"1390000" + QString::number(1000 + i).toStdU16String());
      SetText(contacts.Get(), CONTACT_FIELD_COMPANY, u"长城宽带");
    }
    QVERIFY(SUCCEEDED(contacts->Flush()));
    QCOMPARE(lock.Commit(), S_OK);
  }

  DataViewPorts Ports() {
    DataViewPorts ports;
    ports.bus = &m_bus;
    ports.timers = &m_timers;
    ports.clipboard = &m_clipboard;
    ports.cursor = &m_cursor;
    ports.mainWindow = m_mainWindow;
    return ports;
  }

  void FillAccount() {
    m_storage = ComPtr<IServiceStorage>::Attach(m_doc->GetStorage());
    CStorageLockGuard lock(m_storage.Get(), StorageLockMode::kWrite);
    QVERIFY(lock.Locked());
    auto sms = ComPtr<CLocalDataBase>::Attach(m_doc->OpenLocalDataBase(TRUE, DOC_SOURCE_SMS));
    auto calls = ComPtr<CLocalDataBase>::Attach(m_doc->OpenLocalDataBase(TRUE, DOC_SOURCE_CALL_LOG));
    auto contacts = ComPtr<CLocalDataBase>::Attach(m_doc->OpenLocalDataBase(TRUE, DOC_SOURCE_CONTACT));
    QVERIFY(sms && calls && contacts);
    const struct {
      const char16_t* number;
      const char16_t* direction;
      const char16_t* text;
      INT64 offset;
    } messages[] = {
        {u"13800001111", u"R", u"晚上一起吃饭吗？七点在老地方见。", 0},
        {u"13800001111", u"S", u"好的，不见不散！", 60000},
        {u"13900002222", u"R", u"您的快递已到达小区门口，请及时领取。", 3600000},
        {u"10086", u"R", u"尊敬的客户，您本月话费账单已生成。", 7200000},
    };
    for (const auto& m : messages) {
      DWORD record = 0;
      QVERIFY(SUCCEEDED(sms->AppendRecord(&record)));
      QVERIFY(SUCCEEDED(sms->MoveTo(DB_MOVE_BEGIN, LONG(record))));
      SetText(sms.Get(), SMS_FIELD_NUMBER, m.number);
      SetText(sms.Get(), SMS_FIELD_DIRECTION, m.direction);
      SetText(sms.Get(), SMS_FIELD_TEXT, m.text);
      QVERIFY(SUCCEEDED(sms->SetInt64(SMS_FIELD_TIME, kTime + m.offset)));
    }
    QVERIFY(SUCCEEDED(sms->Flush()));
    const struct {
      const char16_t* number;
      const char16_t* type;
      UINT duration;
      INT64 offset;
    } log[] = {
        {u"13800001111", u"TYPE_RECEIVED_CALL", 3725, 0},
        {u"13900002222", u"TYPE_PLACED_CALL", 48, 600000},
        {u"021-55550000", u"TYPE_MISSED_CALL_UNOPENED", 0, 1200000},
    };
    for (const auto& c : log) {
      DWORD record = 0;
      QVERIFY(SUCCEEDED(calls->AppendRecord(&record)));
      QVERIFY(SUCCEEDED(calls->MoveTo(DB_MOVE_BEGIN, LONG(record))));
      SetText(calls.Get(), CALL_FIELD_NUMBER, c.number);
      SetText(calls.Get(), CALL_FIELD_TYPE, c.type);
      QVERIFY(SUCCEEDED(calls->SetUInt(CALL_FIELD_DURATION, c.duration)));
      QVERIFY(SUCCEEDED(calls->SetInt64(CALL_FIELD_TIME, kTime + c.offset)));
    }
    QVERIFY(SUCCEEDED(calls->Flush()));
    const ContactColumnEntry pairs[] = {{CONTACT_FIELD_NAME_FAMILY, u"王"},
                                        {CONTACT_FIELD_NAME_GIVEN, u"小明"},
                                        {CONTACT_FIELD_MOBILE, u"13800001111"}};
    QCOMPARE(m_doc->SaveContactRecord(contacts.Get(), 0, pairs, 3, 1), S_OK);
  }

  std::unique_ptr<testing_support::TempRoot> m_root;
  QuietSink m_sink;
  std::unique_ptr<CVantyxDoc> m_doc;
  std::unique_ptr<CountingPort> m_port;
  ComPtr<IServiceStorage> m_storage;
  ui::MessageBus m_bus;
  ui::TimerService m_timers;
  testing_support::FakeClipboard m_clipboard;
  testing_support::FakeBusyCursor m_cursor;
  ui::TargetId m_mainWindow = 0;
  std::vector<std::pair<UINT, WPARAM>> m_mainMessages;
};

int main(int argc, char** argv) {
  QApplication app(argc, argv);
  DataViewWidgetTest test;
  return QTest::qExec(&test, argc, argv);
}

#include "data_view_widget_test.moc"

// The program's side bar with its transfers, on loopback: a phone found on the local
// network takes files pushed from the device menu, a phone's offer opens the receive
// dialog and its files land, and files go to an associated device through the sync
// service. Screenshots of the dialogs over the running side bar, with Chinese names.
#include <QAction>
#include <QApplication>
#include <QMenu>
#include <QMessageBox>
#include <QPointer>
#include <QPushButton>
#include <QTest>
#include <QTreeWidget>
#include <atomic>
#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <memory>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "platform/base/convert.h"
#include "platform/ui/looks.h"
#include "tests/fakes/fake_form_parts.h"
#include "tests/fakes/fake_http_server.h"
#include "tests/fakes/fake_lan_phone.h"
#include "tests/fakes/fake_lan_phone_transfer.h"
#include "tests/fakes/ui/fake_seams.h"
#include "tests/platform/ui/support/qt_application.h"
#include "tests/platform/ui/support/screenshot.h"
#include "tests/support/loopback_sync_service.h"
#include "tests/support/scoped_env.h"
#include "tests/support/temp_root.h"
#include "transfer_program/app/side_bar_assembly.h"
#include "transfer_program/lan/receive_dialog_controller.h"
#include "transfer_program/lan/ui/lan_bus_view_sink.h"
#include "transfer_program/lan/ui/pfts_dialog.h"
#include "transfer_program/lan/ui/push_file_dialog.h"
#include "transfer_program/lan/ui/receive_file_dialog.h"
#include "transfer_program/shell/ui/side_bar_frame.h"
#include "transfer_program/shell/ui/side_bar_view.h"

namespace {

using testing_support::FakeLanPhone;
using testing_support::FakeLanPhoneReceiver;
using testing_support::FakeLanPhoneSender;
using testing_support::PumpUntil;

using testing_support::ScopedEnv;

std::u16string U(const std::string& s) { return platform::Utf8ToUtf16(s); }

std::string Read(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  std::stringstream s;
  s << in.rdbuf();
  return s.str();
}

template <class Dialog>
std::vector<Dialog*> Open() {
  std::vector<Dialog*> found;
  for (QWidget* widget : QApplication::topLevelWidgets())
    if (auto* dialog = qobject_cast<Dialog*>(widget); dialog && dialog->isVisible()) found.push_back(dialog);
  return found;
}

// "老爸的手机" in Base64; no '1' anywhere, so the same body is also a successful upload reply.
constexpr char kAccountDevices[] =
    "[{\"id\":7,\"userid\":\"2\",\"devicename\":\"6ICB54i455qE5omL5py6\",\"devicetype\":\"android\",\"deviceid\":\"d7\"}]";

}  // namespace

class SideBarLanTest : public QObject {
  Q_OBJECT

 private slots:
  void init() {
    m_root = std::make_unique<testing_support::TempRoot>();
    m_state = std::make_unique<AppState>();
    m_state->SetComputerDisplayName(u"\u4e66\u623f\u7535\u8111");  // 书房电脑
    m_state->SetLogin(u"\u674e\u96f7", u"pw%\u5bc6");
    m_state->SetLoggedIn(1);
    m_prompt.calls.clear();
    m_prompt.buttons.clear();
    m_prompt.fileLists.clear();
    m_answer = false;
    m_receiveFolder = *m_root / "接收";
    m_state->SetReceiveFolder(U(m_receiveFolder));
    m_sync = std::make_unique<testing_support::LoopbackSyncService>();
    m_sync->server.SetDefaultResponse(testing_support::FakeHttpResponse{200, "OK", {}, kAccountDevices});
    m_discoveryPort = FakeLanPhone::FreeUdpPort();
    m_phone = std::make_unique<FakeLanPhone>(m_discoveryPort);
    QVERIFY(m_phone->Ready());
    FakeLanPhoneReceiver::Script script;
    script.beforeAnswer = [this] {
      // The push dialog's picture is taken while the phone has not answered yet.
      const auto end = std::chrono::steady_clock::now() + std::chrono::seconds(20);
      while (!m_answer.load() && std::chrono::steady_clock::now() < end)
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
    };
    m_receiver = std::make_unique<FakeLanPhoneReceiver>(std::move(script));
    QVERIFY(m_receiver->Ready());
    const std::pair<const char*, std::string> settings[] = {
        {"VANTYX_LAN_ADAPTER", "lo"},
        {"VANTYX_LAN_LOOPBACK_ONLY", "1"},
        {"VANTYX_LAN_BROADCAST", "127.255.255.255"},
        {"VANTYX_LAN_DISCOVERY_PORT", std::to_string(m_discoveryPort)},
        // The PC listens on 127.0.0.1 on the ports the phone holds on 127.0.0.2, so no
        // other test takes them (a fixed default would be shared by parallel runs).
        {"VANTYX_LAN_COMMAND_PORT", std::to_string(m_receiver->CommandPort())},
        {"VANTYX_LAN_DATA_PORT", std::to_string(m_receiver->DataPort())},
    };
    for (const auto& [name, value] : settings) m_env.push_back(std::make_unique<ScopedEnv>(name, value));
    m_environment = std::make_unique<SideBarEnvironment>(
        SideBarEnvironment{*m_state, m_document, m_profile, m_prompt, m_launch, nullptr, [] { return 0; }});
    m_widget = CreateSideBar(*m_environment);
    m_frame = qobject_cast<CSideBarFrame*>(m_widget.get());
    QVERIFY(m_frame);
    m_frame->setGeometry(900, 80, 320, 520);
    m_frame->show();
    QVERIFY(QTest::qWaitForWindowExposed(m_frame));
  }

  void cleanup() {
    m_answer = true;
    m_widget.reset();  // the view's close stops the LAN threads; the dialogs go with it
    m_env.clear();
    m_receiver.reset();
    m_phone.reset();
    m_sync.reset();
    m_state.reset();
    m_root.reset();
  }

  // Menu 331's "直接推送文件" on a phone found on the local network: the push dialog, the
  // phone's agreement, both files on the data connection, the dialog's end.
  void aPushFromTheDeviceMenuReachesThePhone() {
    const HTREEITEM item = FindPhone();
    QVERIFY(item);
    const std::string folder = *m_root / "照片";
    std::filesystem::create_directories(folder);
    std::ofstream(folder + "/春节合影.jpg", std::ios::binary) << std::string(3000, 'j');
    std::ofstream(folder + "/旅行.mp4", std::ios::binary) << std::string(70000, 'm');
    m_prompt.fileLists.push_back(std::vector<std::u16string>{U(folder + "/春节合影.jpg"), U(folder + "/旅行.mp4")});
    QAction* push = MenuAction(item, QStringLiteral("menu_331"), ID_PUSH_FILE);
    QVERIFY(push && push->isEnabled());
    push->trigger();
    QVERIFY(PumpUntil([&] { return Open<CUploadFileProgressDlg>().size() == 1; }));
    CUploadFileProgressDlg* dialog = Open<CUploadFileProgressDlg>()[0];
    QCOMPARE(dialog->CellText(0, 1), QStringLiteral("春节合影.jpg"));
    QCOMPARE(dialog->CellText(1, 2), QStringLiteral("68.36 KB"));
    QVERIFY(dialog->x() < m_frame->x());  // left of the side bar

    dialog->PushButton()->click();
    QVERIFY(PumpUntil([&] { return !m_receiver->Request().empty(); }));
    QVERIFY(m_receiver->Request().find("<NAME>旅行.mp4</NAME>") != std::string::npos);
    QVERIFY(testing_support::SaveScreenshot(dialog, "parcelwing_lan_push_in_side_bar"));
    m_answer = true;
    QVERIFY(PumpUntil([&] { return Open<CUploadFileProgressDlg>().empty() && m_receiver->DataEnded(); }));
    QCOMPARE(m_receiver->Data(), std::string(3000, 'j') + std::string(70000, 'm'));
    QVERIFY(HasBox(u"完成对 小米手机 文件推送"));
  }

  // A phone's offer: the receive dialog over the side bar, accepted; the two files land in
  // the receive folder under the phone's name.
  void anOfferFromAPhoneIsReceivedThroughItsDialog() {
    QVERIFY(FindPhone());
    FakeLanPhoneSender sender;
    QVERIFY(Offer(sender, testing_support::PhoneRequest("小米手机", {{"1", "会议纪要.txt", "10"}, {"2", "图.png", "6"}})));
    QVERIFY(PumpUntil([&] { return Open<CDownLoadFileDlg>().size() == 1; }));
    CDownLoadFileDlg* dialog = Open<CDownLoadFileDlg>()[0];
    QCOMPARE(dialog->windowTitle(), QStringLiteral("接收进度--来源：小米手机  总数(2)"));
    dialog->AcceptButton()->click();
    const std::string answer = sender.Answer();
    QVERIFY(FakeLanPhoneSender::PortOf(answer) != 0);
    QVERIFY(sender.ConnectData(FakeLanPhoneSender::PortOf(answer)));
    QVERIFY(sender.SendData("01234"));
    QVERIFY(PumpUntil([&] { return dialog->CellText(0, 3).contains(QStringLiteral("50.00%")); }));
    QVERIFY(testing_support::SaveScreenshot(dialog, "parcelwing_lan_receive_in_side_bar"));
    m_prompt.buttons.push_back(platform::ui::IDNO);  // the folder stays closed
    QVERIFY(sender.SendData("56789PNGPNG"));
    QVERIFY(PumpUntil([&] { return Open<CDownLoadFileDlg>().empty(); }));
    QVERIFY(HasBox(u"小米手机 的文件接收结束，是否要打开目录"));
    QCOMPARE(Read(m_receiveFolder + "/小米手机/会议纪要.txt"), std::string("0123456789"));
    QCOMPARE(Read(m_receiveFolder + "/小米手机/图.png"), std::string("PNGPNG"));
  }

  // The device owner message changes the known flag of the listed phone only.
  void theOwnerMessageMarksTheListedPhone() {
    QVERIFY(FindPhone());
    MainViewController& controller = m_frame->View().Controller();
    auto post = [&](const char16_t* text, LPARAM known) {
      auto owner = std::make_unique<LanTextPayload>();
      owner->text = text;
      m_frame->Bus().Post(m_frame->View().Target(), WM_LAN_DEVICE_OWNER, 0, known,
                          std::make_unique<LanBusPayload>(std::move(owner)));
    };
    post(u"127.0.0.2%d7", 0);
    QVERIFY(PumpUntil([&] { return controller.DiscoveredDevices()[0]->known == 0; }));
    post(u"127.0.0.2%other", 1);
    post(u"127.0.0.2", 1);
    post(u"127.0.0.3%d7", 1);
    // A record after them: once it is listed, the three were handled.
    auto other = std::make_unique<discover_devices_tag>();
    other->address = u"127.0.0.9";
    m_frame->Bus().Post(m_frame->View().Target(), WM_LAN_DEVICE_ADD, 0, 0,
                        std::make_unique<LanBusPayload>(std::move(other)));
    QVERIFY(PumpUntil([&] { return controller.DiscoveredDevices().size() == 2; }));
    QCOMPARE(int(controller.DiscoveredDevices()[0]->known), 0);
    post(u"127.0.0.2%d7", 1);
    QVERIFY(PumpUntil([&] { return controller.DiscoveredDevices()[0]->known == 1; }));
  }

  // Menu 350's "离线推送文件" on a device of the account: the upload dialog, the file in
  // a multipart post to the sync service, the dialog's end.
  void anOfflinePushGoesThroughTheSyncService() {
    CFerrimontView& view = m_frame->View();
    MainViewController& controller = view.Controller();
    QVERIFY(PumpUntil([&] {
      const QTreeWidgetItem* root = view.ItemOf(controller.AssociatedRoot());
      return root && root->childCount() == 1;
    }));
    const std::string folder = *m_root / "文档";
    std::filesystem::create_directories(folder);
    std::ofstream(folder + "/报告 2024.docx", std::ios::binary) << std::string(2048, 'd');
    m_prompt.fileLists.push_back(std::vector<std::u16string>{U(folder + "/报告 2024.docx")});
    const HTREEITEM item = view.HandleOf(view.ItemOf(controller.AssociatedRoot())->child(0));
    QAction* push = MenuAction(item, QStringLiteral("menu_350"), ID_OFFLINE_PUSH);
    QVERIFY(push && push->isEnabled());
    push->trigger();
    QVERIFY(PumpUntil([&] { return Open<CPftsDlg>().size() == 1; }));
    CPftsDlg* dialog = Open<CPftsDlg>()[0];
    QCOMPARE(dialog->windowTitle(), QStringLiteral("文件上传进度 - 对象：老爸的手机 总数(1)"));
    QVERIFY(testing_support::SaveScreenshot(dialog, "parcelwing_offline_push_in_side_bar"));
    const size_t before = m_sync->server.Requests().size();
    m_prompt.buttons.push_back(platform::ui::IDOK);
    dialog->OnUpload();
    QVERIFY(PumpUntil([&] { return Open<CPftsDlg>().empty(); }));
    QVERIFY(HasBox(u"文件上传结束"));
    const std::vector<testing_support::FakeHttpRequest> requests = m_sync->server.Requests();
    QVERIFY(requests.size() > before);
    const testing_support::FakeHttpRequest* upload = nullptr;
    for (const auto& request : requests)
      if (testing_support::TargetPath(request.target) == "/pc/file/upload") upload = &request;
    QVERIFY(upload);
    std::vector<testing_support::FakeFormPart> parts;
    QVERIFY(testing_support::ParseMultipartBody(testing_support::MultipartBoundary(*upload->Header("Content-Type")),
                                                upload->body, &parts));
    QCOMPARE(parts.size(), size_t(4));
    QCOMPARE(parts[0].data, std::string("李雷"));
    QCOMPARE(parts[1].data, std::string("pw%密"));
    QCOMPARE(parts[2].data, std::string("7"));
    QCOMPARE(parts[3].data, std::string(2048, 'd'));
  }

  // A second push to a phone that is still busy with the first: the notice names the phone
  // in a box that shows the name as it came, never as markup.
  void aBusyPhoneIsNamedInAPlainTextBox() {
    const std::string name = "<b>小米</b>手机";
    const HTREEITEM item = FindPhone(name, "&lt;b&gt;小米&lt;/b&gt;手机");
    QVERIFY(item);
    const std::string file = *m_root / "合同.pdf";
    std::ofstream(file, std::ios::binary) << std::string(100, 'p');
    for (int i = 0; i < 2; ++i) {
      m_prompt.fileLists.push_back(std::vector<std::u16string>{U(file)});
      QAction* push = MenuAction(item, QStringLiteral("menu_331"), ID_PUSH_FILE);
      QVERIFY(push);
      push->trigger();
      QVERIFY(PumpUntil([&] { return Open<CUploadFileProgressDlg>().size() == size_t(i + 1); }));
    }
    const std::vector<CUploadFileProgressDlg*> dialogs = Open<CUploadFileProgressDlg>();
    dialogs[0]->PushButton()->click();
    QVERIFY(PumpUntil([&] { return !m_receiver->Request().empty(); }));  // waits for the phone's answer
    dialogs[1]->PushButton()->click();
    const QString expected = QString::fromStdString(name) + QStringLiteral("正在接收文件，请稍后...");
    QMessageBox* box = nullptr;
    QVERIFY(PumpUntil([&] {
      for (QWidget* widget : QApplication::topLevelWidgets())
        if (auto* found = qobject_cast<QMessageBox*>(widget); found && found->text() == expected) box = found;
      return box != nullptr;
    }));
    QCOMPARE(box->textFormat(), Qt::PlainText);
    QVERIFY(testing_support::SaveScreenshot(box, "parcelwing_lan_busy_notice"));
    box->close();
  }

  // The side bar goes while an offer and an upload wait for the user: both dialogs go with
  // it, after the LAN threads stopped.
  void closingTheSideBarTakesItsTransferDialogs() {
    QVERIFY(FindPhone());
    FakeLanPhoneSender sender;
    QVERIFY(Offer(sender, testing_support::PhoneRequest("小米手机", {{"1", "a.txt", "1"}})));
    QVERIFY(PumpUntil([&] { return Open<CDownLoadFileDlg>().size() == 1; }));
    QPointer<CDownLoadFileDlg> receive(Open<CDownLoadFileDlg>()[0]);

    CFerrimontView& view = m_frame->View();
    MainViewController& controller = view.Controller();
    controller.ShowAssociatedDevices();
    QVERIFY(PumpUntil([&] {
      const QTreeWidgetItem* root = view.ItemOf(controller.AssociatedRoot());
      return root && root->childCount() == 1;
    }));
    const std::string file = *m_root / "备忘.txt";
    std::ofstream(file, std::ios::binary) << "memo";
    m_prompt.fileLists.push_back(std::vector<std::u16string>{U(file)});
    // Discovery goes on under the associated list: the phone heard on the network (device
    // id d7, the account's) is that list's online phone.
    QAction* push = MenuAction(view.HandleOf(view.ItemOf(controller.AssociatedRoot())->child(0)),
                               QStringLiteral("menu_359"), ID_ASSOCIATED_OFFLINE_PUSH);
    QVERIFY(push);
    push->trigger();
    QVERIFY(PumpUntil([&] { return Open<CPftsDlg>().size() == 1; }));
    QPointer<CPftsDlg> upload(Open<CPftsDlg>()[0]);

    m_widget.reset();
    m_frame = nullptr;
    QVERIFY(receive.isNull());
    QVERIFY(upload.isNull());
    QVERIFY(sender.CommandClosed());
  }

 private:
  // The phone announces itself until the discovered list's pass shows it; its tree item.
  // `announced`: the name as the announcement writes it (escaped), when it differs.
  HTREEITEM FindPhone(const std::string& name = "小米手机", const std::string& announced = {}) {
    CFerrimontView& view = m_frame->View();
    MainViewController& controller = view.Controller();
    controller.ShowDiscoveredDevices();
    const std::string announcement = FakeLanPhone::Announcement(
        {{"deviceName", announced.empty() ? name : announced}, {"ipAddress", "127.0.0.2"}, {"deviceState", "Add"},
         {"macsAddress", "AA-BB-CC-DD-EE-02"}, {"port", "9025"}, {"deviceType", "Android"},
         {"username", "李雷"}, {"deviceid", "d7"}, {"server", "vantyx.com"}});
    auto last = std::chrono::steady_clock::time_point{};
    const bool found = PumpUntil([&] {
      if (controller.DiscoveredDevices().empty() && std::chrono::steady_clock::now() - last > std::chrono::milliseconds(300)) {
        m_phone->Announce(announcement);
        last = std::chrono::steady_clock::now();
      }
      // The tree pass the view's 5 s timer runs, at once.
      if (!controller.DiscoveredDevices().empty()) controller.OnTimer(VIEW_TIMER_DISCOVERED);
      const QTreeWidgetItem* root = view.ItemOf(controller.DiscoveredRoot());
      return root && root->childCount() == 1;
    });
    if (!found) return 0;
    const QTreeWidgetItem* root = view.ItemOf(controller.DiscoveredRoot());
    if (root->child(0)->text(0) != QString::fromStdString(name)) return 0;
    QTest::qWait(0);
    (void)testing_support::SaveScreenshot(m_frame, "parcelwing_side_bar_with_phone");
    platform::ui::ApplyLook(216);  // "黑色"
    QTest::qWait(0);
    (void)testing_support::SaveScreenshot(m_frame, "parcelwing_side_bar_with_phone_dark");
    platform::ui::ApplyLook(platform::ui::kDefaultLook);
    return view.HandleOf(root->child(0));
  }

  // The phone's offer, once the PC's command listener takes connections: the LAN threads
  // list a phone they hear before that listener may be open.
  bool Offer(FakeLanPhoneSender& sender, const std::string& request) {
    return PumpUntil([&] { return sender.Offer(m_receiver->CommandPort(), request); });
  }

  // The right-click menu of the item, checked by name, and its action for the command.
  QAction* MenuAction(HTREEITEM item, const QString& menuName, UINT command) {
    CFerrimontView& view = m_frame->View();
    view.Controller().OnTreeRightClick(item);
    QMenu* menu = view.LastMenu();
    if (!menu || menu->objectName() != menuName) return nullptr;
    menu->close();
    return menu->findChild<QAction*>(QStringLiteral("cmd_%1").arg(command));
  }

  bool HasBox(const std::u16string& text) const {
    for (const auto& call : m_prompt.calls)
      if (call.kind == "message" && call.text == text) return true;
    return false;
  }

  std::unique_ptr<testing_support::TempRoot> m_root;
  std::unique_ptr<AppState> m_state;
  std::string m_receiveFolder;
  std::unique_ptr<testing_support::LoopbackSyncService> m_sync;
  uint16_t m_discoveryPort = 0;
  std::unique_ptr<FakeLanPhone> m_phone;
  std::atomic<bool> m_answer{false};
  std::unique_ptr<FakeLanPhoneReceiver> m_receiver;
  std::vector<std::unique_ptr<ScopedEnv>> m_env;
  CFerrimontDoc m_document;
  testing_support::MemoryProfile m_profile;
  testing_support::FakePrompt m_prompt;
  testing_support::FakeLaunch m_launch;
  std::unique_ptr<SideBarEnvironment> m_environment;
  std::unique_ptr<QWidget> m_widget;
  CSideBarFrame* m_frame = nullptr;
};

int main(int argc, char** argv) {
  QApplication app(argc, argv);
  SideBarLanTest test;
  return QTest::qExec(&test, argc, argv);
}

#include "side_bar_lan_test.moc"

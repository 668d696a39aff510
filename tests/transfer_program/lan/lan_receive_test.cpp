// Receiving files from a phone on the loopback network: the PC's listeners on 127.0.0.1,
// a phone on 127.0.0.2 that offers and streams files, a stranger on 127.0.0.3.
#include <arpa/inet.h>
#include <dirent.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <algorithm>
#include <fstream>
#include <atomic>
#include <functional>
#include <future>
#include <map>
#include <mutex>
#include <thread>
#include <sstream>

#include "platform/base/convert.h"
#include "platform/debug/debug_output.h"
#include "tests/fakes/fake_lan_phone.h"
#include "tests/fakes/full_disk.h"
#include "tests/fakes/fake_lan_phone_transfer.h"
#include "tests/support/open_descriptors.h"
#include "tests/support/temp_root.h"
#include "tests/support/thread_sync.h"
#include "tests/transfer_program/lan/lan_test_support.h"
#include "transfer_program/lan/lan_device_manager.h"
#include "transfer_program/lan/receive_dialog_controller.h"

using testing_support::Eventually;
using testing_support::FakeLanPhone;
using testing_support::FakeLanPhoneSender;
using testing_support::OfferedFile;
using testing_support::PhoneRequest;
using Pair = lan_testing::RecordingProgress::Pair;

namespace {

constexpr char16_t kPhone[] = u"127.0.0.2";

std::string Read(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  std::stringstream s;
  s << in.rdbuf();
  return s.str();
}

// Every path below the folder, relative, sorted ("dir/" for folders).
void Walk(const std::string& base, const std::string& relative, std::vector<std::string>* out) {
  DIR* d = ::opendir((base + "/" + relative).c_str());
  if (!d) return;
  while (dirent* e = ::readdir(d)) {
    const std::string n = e->d_name;
    if (n == "." || n == "..") continue;
    const std::string path = relative.empty() ? n : relative + "/" + n;
    struct stat st;
    ::lstat((base + "/" + path).c_str(), &st);
    if (S_ISDIR(st.st_mode)) {
      out->push_back(path + "/");
      Walk(base, path, out);
    } else {
      out->push_back(path);
    }
  }
  ::closedir(d);
}

std::vector<std::string> Tree(const std::string& base) {
  std::vector<std::string> paths;
  Walk(base, "", &paths);
  std::sort(paths.begin(), paths.end());
  return paths;
}

class LanReceive : public ::testing::Test {
 protected:
  // `dataPort`: the data listener's port (0: any free one); `documentDeadline`: how long a
  // device may take to send one command document, short so that the deadline tests are quick.
  // `dataSilence`: how long a data connection may move nothing.
  // `minRateBytes` in each `minRateWindow`: the least a data connection moves.
  explicit LanReceive(WORD dataPort = 0, DWORD documentDeadline = 500, DWORD dataSilence = 60000,
                      DWORD minRateBytes = 1024, DWORD minRateWindow = 60000) {
    shell.folder = platform::Utf8ToUtf16(folder);
    LanConfig config = lan_testing::LoopbackConfig(FakeLanPhone::FreeUdpPort());
    config.dataPort = dataPort;
    LanTiming t;
    t.piecePause = 0;
    t.documentSendPause = 0;
    t.listenWait = 50;
    t.listenIdlePause = 0;
    t.announceInterval = 1000;
    t.socketTimeout = 100;
    t.removeRepeatPause = 1;
    t.documentDeadline = documentDeadline;
    t.dataSilence = dataSilence;
    t.minRateBytes = minRateBytes;
    t.minRateWindow = minRateWindow;
    t.expirySeconds = 3600;  // the phones here announce once
    manager = std::make_unique<CLanDeviceManager>(config, t, view, shell, adapters);
    manager->SetLocalAdapter(lan_testing::LoopbackAdapter());
    EXPECT_EQ(manager->Start(), S_OK);
    const std::string announcement = FakeLanPhone::Announcement({{"deviceName", "Mi"}, {"ipAddress", "127.0.0.2"},
                                                                 {"deviceState", "Add"}, {"macsAddress", "AA-BB-CC-DD-EE-02"},
                                                                 {"port", "9025"}, {"deviceType", "Android"}});
    EXPECT_EQ(manager->OnDeviceDatagram(announcement.data(), announcement.size(), "127.0.0.2"), S_OK);
    view.Take();
  }
  // The scanner's handling of a phone's announcement from `address` (dotted).
  HRESULT Link(const std::string& address, const std::string& name) {
    const std::string announcement = FakeLanPhone::Announcement(
        {{"deviceName", name}, {"ipAddress", address}, {"deviceState", "Add"}, {"macsAddress", "AA-BB-CC-DD-EE-02"},
         {"port", "9025"}, {"deviceType", "Android"}});
    return manager->OnDeviceDatagram(announcement.data(), announcement.size(), address);
  }
  ~LanReceive() override { manager->Stop(); }

  // Waits for the view to be offered files; their records.
  std::vector<lan_offer_tag> OfferShown(std::chrono::milliseconds patience = testing_support::kPatience) {
    std::vector<lan_offer_tag> offers;
    Eventually(
        [&] {
          for (const auto& p : view.Take()) {
            if (p.msg == WM_LAN_FILE_REQUEST) offers = p.offers;
          }
          return !offers.empty();
        },
        patience);
    return offers;
  }
  LONG ReceiveState(const std::u16string& address = kPhone) {
    LONG state = -1;
    manager->GetReceiveState(address, &state);
    return state;
  }
  bool Ended(const std::shared_ptr<lan_testing::RecordingProgress>& progress, const std::u16string& address = kPhone) {
    return Eventually([&] {
      return progress->Count(LAN_PROGRESS_ALL_DONE) + progress->Count(LAN_PROGRESS_FAILED) > 0;
    }) && Eventually([&] { return ReceiveState(address) == device_link_tag::RECEIVE_IDLE; });
  }
  // One whole offer of one file from the sender: offered, agreed, streamed.
  void ReceiveOne(const std::string& sender, const std::string& name, const std::string& bytes,
                  const std::string& from = "127.0.0.2") {
    const std::u16string address = platform::Utf8ToUtf16(from);
    FakeLanPhoneSender phone(from);
    ASSERT_TRUE(phone.Offer(manager->GetCommandPort(),
                            PhoneRequest(sender, {{"1", name, std::to_string(bytes.size())}})));
    const auto offers = OfferShown();
    ASSERT_EQ(offers.size(), 1u);
    ASSERT_EQ(offers[0].address, address);
    auto progress = std::make_shared<lan_testing::RecordingProgress>();
    ASSERT_EQ(manager->SendAgreeResponse(address, progress), S_OK);
    ASSERT_TRUE(phone.ConnectData(FakeLanPhoneSender::PortOf(phone.Answer())));
    ASSERT_TRUE(phone.SendData(bytes));
    ASSERT_TRUE(Ended(progress, address));
    EXPECT_EQ(progress->Count(LAN_PROGRESS_ALL_DONE), 1u);
  }

  testing_support::TempRoot root;
  std::string folder = root / "received";
  lan_testing::RecordingView view;
  lan_testing::FixedShell shell;
  lan_testing::FakeAdapterSource adapters;
  std::unique_ptr<CLanDeviceManager> manager;
};

// A port of 127.0.0.1 another program listens on.
class TakenPort {
 public:
  TakenPort() {
    m_socket = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t length = sizeof(a);
    if (m_socket >= 0 && ::bind(m_socket, reinterpret_cast<sockaddr*>(&a), sizeof(a)) == 0 &&
        ::listen(m_socket, 1) == 0 && ::getsockname(m_socket, reinterpret_cast<sockaddr*>(&a), &length) == 0) {
      m_port = ntohs(a.sin_port);
    }
  }
  ~TakenPort() {
    if (m_socket >= 0) ::close(m_socket);
  }
  TakenPort(const TakenPort&) = delete;
  TakenPort& operator=(const TakenPort&) = delete;

 protected:
  int m_socket = -1;
  WORD m_port = 0;
};

// The data port is taken before the manager starts.
class LanReceiveWithoutDataListener : private TakenPort, public LanReceive {
 protected:
  LanReceiveWithoutDataListener() : LanReceive(m_port) {}
  WORD TakenDataPort() const { return m_port; }
};

// Data connections that go quiet fail soon.
class LanReceiveShortSilence : public LanReceive {
 protected:
  LanReceiveShortSilence() : LanReceive(0, 500, 300) {}
};

}  // namespace

TEST_F(LanReceiveWithoutDataListener, AnOfferIsNotAgreedWithPortZeroAndCanStillBeRefused) {
  ASSERT_NE(TakenDataPort(), 0);
  ASSERT_EQ(manager->GetDataPort(), 0);
  ASSERT_NE(manager->GetCommandPort(), 0);
  FakeLanPhoneSender phone;
  ASSERT_TRUE(phone.Offer(manager->GetCommandPort(), PhoneRequest("Mi", {{"1", "a.txt", "4"}})));
  ASSERT_EQ(OfferShown().size(), 1u);
  auto progress = std::make_shared<lan_testing::RecordingProgress>();
  EXPECT_EQ(manager->SendAgreeResponse(kPhone, progress), E_FAIL);
  // Nothing went out; the offer is still there to refuse, and the refusal is the answer.
  EXPECT_EQ(manager->CanAnswerRequest(kPhone), 1);
  EXPECT_EQ(ReceiveState(), device_link_tag::RECEIVE_OFFERED);
  ASSERT_EQ(manager->SendRefuseResponse(kPhone), S_OK);
  EXPECT_EQ(phone.Answer(),
            "<?xml version=\"1.0\" encoding=\"UTF-8\" ?>\r\n"
            "<protocol version=\"2.0\">\n"
            "<command name=\"RESPONSE\" agree=\"0\" reason=\"DownLoading Files\"/>\n"
            "</protocol>");
  EXPECT_EQ(ReceiveState(), device_link_tag::RECEIVE_IDLE);
}

TEST_F(LanReceive, OfferAgreedAndStreamedIsSplitBySize) {
  ASSERT_NE(manager->GetCommandPort(), 0);
  ASSERT_NE(manager->GetDataPort(), 0);
  // The offer reaches the view with the link lock released: another thread gets the link.
  std::atomic<int> answered{-1};
  view.onPost = [&](UINT msg) {
    if (msg != WM_LAN_FILE_REQUEST) return;
    auto other = std::async(std::launch::async, [&] { return manager->CanAnswerRequest(kPhone); });
    if (other.wait_for(testing_support::kPatience) == std::future_status::ready) answered = other.get();
  };
  FakeLanPhoneSender phone;
  ASSERT_TRUE(phone.Offer(manager->GetCommandPort(),
                          PhoneRequest("Mi 手机", {{"1", "a.txt", "10"}, {"2", "/sdcard/b.txt", "5"}})));
  const auto offers = OfferShown();
  ASSERT_EQ(offers.size(), 2u);
  EXPECT_EQ(offers[0].fileName, u"a.txt");
  EXPECT_EQ(offers[0].size, 10);
  EXPECT_EQ(offers[0].senderName, u"Mi 手机");
  EXPECT_EQ(offers[0].address, kPhone);
  EXPECT_EQ(offers[1].fileName, u"/sdcard/b.txt");
  EXPECT_EQ(ReceiveState(), device_link_tag::RECEIVE_OFFERED);
  EXPECT_EQ(manager->GetReceiveFolder(), platform::Utf8ToUtf16(folder + "/Mi 手机"));
  ASSERT_FALSE(view.FramePosts().empty());
  EXPECT_EQ(view.FramePosts()[0].msg, WM_TRAY_NOTIFY);
  EXPECT_EQ(view.FramePosts()[0].wParam, 128u);
  EXPECT_EQ(view.FramePosts()[0].lParam, 0x414);
  EXPECT_EQ(manager->CanAnswerRequest(kPhone), 1);
  EXPECT_EQ(answered.load(), 1);
  view.onPost = nullptr;

  auto progress = std::make_shared<lan_testing::RecordingProgress>();
  ASSERT_EQ(manager->SendAgreeResponse(kPhone, progress), S_OK);
  const std::string answer = phone.Answer();
  EXPECT_EQ(answer,
            "<?xml version=\"1.0\" encoding=\"UTF-8\" ?>\r\n"
            "<protocol version=\"2.0\">\n"
            "<command name=\"RESPONSE\" agree=\"1\" port=\"" +
                std::to_string(manager->GetDataPort()) +
                "\">\n"
                "<Files note=\"\">\n"
                "<file id=\"1\">\n<NAME>a.txt</NAME>\n<SIZE>10</SIZE>\n</file>\n"
                "<file id=\"2\">\n<NAME>/sdcard/b.txt</NAME>\n<SIZE>5</SIZE>\n</file>\n"
                "</Files>\n"
                "</command>\n"
                "</protocol>");
  ASSERT_TRUE(phone.ConnectData(FakeLanPhoneSender::PortOf(answer)));
  ASSERT_TRUE(phone.SendData("0123456789abcde"));
  ASSERT_TRUE(Ended(progress));
  EXPECT_EQ(progress->Milestones(), (std::vector<Pair>{{10, 0}, {1, 0}, {0, 1}, {1, 2},
                                                       {5, 0}, {1, 0}, {0, 1}, {2, 2}, {1, 3}}));
  for (UINT msg : progress->Messages()) EXPECT_EQ(msg, WM_LAN_RECEIVE_PROGRESS);
  EXPECT_EQ(Read(folder + "/Mi 手机/a.txt"), "0123456789");
  EXPECT_EQ(Read(folder + "/Mi 手机/b.txt"), "abcde");
  EXPECT_EQ(Tree(folder), (std::vector<std::string>{"Mi 手机/", "Mi 手机/a.txt", "Mi 手机/b.txt"}));
  EXPECT_TRUE(phone.DataClosed());
  EXPECT_TRUE(phone.CommandClosed());
}

TEST_F(LanReceive, ReceivePathsStayInsideAndReplaceNothing) {
  ASSERT_EQ(::mkdir(folder.c_str(), 0700), 0);
  ASSERT_EQ(::mkdir((folder + "/Mi").c_str(), 0700), 0);
  std::ofstream(folder + "/Mi/a.txt") << "existing";
  const std::string outside = root / "outside.txt";
  std::ofstream(outside) << "outside";
  ASSERT_EQ(::symlink(outside.c_str(), (folder + "/Mi/link.txt").c_str()), 0);

  const struct {
    std::string sender, name, bytes;
  } offers[] = {
      {"Mi", "a.txt", "first"},
      {"Mi", "a.txt", "second"},
      {"Mi", "/sdcard/DCIM/IMG 1.jpg", "jpeg"},
      {"Mi", "x:y*z.txt", "xyz"},
      {"Mi", "?x.png", "png"},
      {"Mi", "link.txt", "not through the link"},
      {"..", "up.txt", "up"},
      {"a/b", "ab.txt", "ab"},
  };
  for (const auto& o : offers) {
    SCOPED_TRACE(o.sender + " " + o.name);
    ReceiveOne(o.sender, o.name, o.bytes);
  }
  EXPECT_EQ(Tree(folder), (std::vector<std::string>{"Mi/", "Mi/IMG 1.jpg", "Mi/a(0).txt", "Mi/a(1).txt", "Mi/a.txt",
                                                    "Mi/link(0).txt", "Mi/link.txt", "Mi/x#y#z.txt",
                                                    "Mi/未命名文件.png", "b/", "b/ab.txt", "未命名文件/",
                                                    "未命名文件/up.txt"}));
  EXPECT_EQ(Read(folder + "/Mi/a.txt"), "existing");
  EXPECT_EQ(Read(folder + "/Mi/a(0).txt"), "first");
  EXPECT_EQ(Read(folder + "/Mi/a(1).txt"), "second");
  EXPECT_EQ(Read(folder + "/Mi/link(0).txt"), "not through the link");
  EXPECT_EQ(Read(outside), "outside");
}

TEST_F(LanReceive, DataBeforeAgreementOrFromAnotherAddressWritesNothing) {
  FakeLanPhoneSender phone;
  ASSERT_TRUE(phone.Offer(manager->GetCommandPort(), PhoneRequest("Mi", {{"1", "a.txt", "4"}})));
  ASSERT_EQ(OfferShown().size(), 1u);
  ASSERT_TRUE(phone.ConnectData(manager->GetDataPort()));
  phone.SendData("evil");
  EXPECT_TRUE(phone.DataClosed());
  EXPECT_EQ(ReceiveState(), device_link_tag::RECEIVE_OFFERED);

  auto progress = std::make_shared<lan_testing::RecordingProgress>();
  ASSERT_EQ(manager->SendAgreeResponse(kPhone, progress), S_OK);
  const uint16_t port = FakeLanPhoneSender::PortOf(phone.Answer());
  FakeLanPhoneSender stranger("127.0.0.3");
  ASSERT_TRUE(stranger.ConnectData(port));
  stranger.SendData("evil");
  EXPECT_TRUE(stranger.DataClosed());
  EXPECT_EQ(ReceiveState(), device_link_tag::RECEIVE_OFFERED);
  EXPECT_TRUE(progress->Posts().empty());
  EXPECT_EQ(Tree(folder), std::vector<std::string>{});  // the sender's folder comes with its first file

  ASSERT_TRUE(phone.ConnectData(port));
  ASSERT_TRUE(phone.SendData("good"));
  ASSERT_TRUE(Ended(progress));
  EXPECT_EQ(Read(folder + "/Mi/a.txt"), "good");
}

TEST_F(LanReceive, StrangersAndBoundsAreNotOffered) {
  FakeLanPhoneSender stranger("127.0.0.3");
  ASSERT_TRUE(stranger.Offer(manager->GetCommandPort(), PhoneRequest("X", {{"1", "a.txt", "4"}})));
  EXPECT_TRUE(stranger.CommandClosed());
  EXPECT_EQ(stranger.Answer(), "");

  std::vector<OfferedFile> many;
  for (size_t i = 1; i <= kMaxOfferedFiles + 1; ++i) many.push_back({std::to_string(i), "f.txt", "1"});
  // Past the document bound: one file whose name alone is longer.
  const std::vector<OfferedFile> huge = {{"1", std::string(kMaxProtocolDocument, 'n'), "1"}};
  const struct {
    const char* row;
    std::vector<OfferedFile> files;
    const char16_t* reason;
  } refused[] = {
      {"a negative size", {{"1", "a.txt", "10"}, {"2", "b.txt", "-1"}}, u"文件大小不是有效的数字"},
      {"a size past 63 bits", {{"1", "a.txt", "9223372036854775808"}}, u"文件大小不是有效的数字"},
      {"the largest 64-bit size", {{"1", "a.txt", "18446744073709551615"}}, u"文件大小不是有效的数字"},
      {"two to the 64th, which wraps to 0", {{"1", "a.txt", "18446744073709551616"}}, u"文件大小不是有效的数字"},
      {"one past two to the 64th", {{"1", "a.txt", "18446744073709551617"}}, u"文件大小不是有效的数字"},
      {"letters", {{"1", "a.txt", "abc"}}, u"文件大小不是有效的数字"},
      {"an empty size", {{"1", "a.txt", ""}}, u"文件大小不是有效的数字"},
      {"too many files", many, u"一次最多接收 8192 个文件"},
      {"a document past the bound", huge, u"文件请求过大"},
  };
  for (const auto& c : refused) {
    SCOPED_TRACE(c.row);
    FakeLanPhoneSender phone;
    // The PC stops reading a document past the bound, so the rest of it may not go out.
    phone.Offer(manager->GetCommandPort(), PhoneRequest("Mi", c.files));
    EXPECT_NE(phone.Answer().find("agree=\"0\""), std::string::npos);
    EXPECT_TRUE(phone.CommandClosed());
    // Never silent: the user is told which device and why.
    ASSERT_TRUE(Eventually([&] { return !view.Notices().empty(); }));
    EXPECT_EQ(view.Notices().back(), std::u16string(u"已拒绝“Mi”发来的文件：") + c.reason + u"。");
    view.ClearNotices();
  }
  testing_support::GiveOtherThreadsTime();
  for (const auto& p : view.Take()) EXPECT_NE(p.msg, WM_LAN_FILE_REQUEST);
  EXPECT_EQ(ReceiveState(), device_link_tag::RECEIVE_IDLE);
  EXPECT_TRUE(Tree(folder).empty());
}

// Offers of megabytes, which a loaded machine under the sanitisers needs more than the
// short deadline to read and parse. The deadline and the wait are bounds against a hang,
// not a measure (bench/lan_offer_bench times the reading): with every core taken by other
// tests, the sanitisers' allocations alone took more than the common patience.
constexpr std::chrono::milliseconds kLargeOfferPatience = 4 * testing_support::kPatience;
class LanReceiveLargeOffers : public LanReceive {
 protected:
  LanReceiveLargeOffers() : LanReceive(0, DWORD(kLargeOfferPatience.count())) {}
};

TEST_F(LanReceiveLargeOffers, OffersOfThousandsOfPhotosAreShown) {
  // The bound itself, each name 255 bytes of UTF-8 as a file system's longest, escaped on the wire.
  const std::string filler(231, 'p');
  const struct {
    const char* row;
    size_t files;
    std::string wireEnd, nameEnd;
    size_t nameBytes;
  } offers[] = {
      {"a thousand photos", 1000, ".jpg", ".jpg", 13},
      {"as many as an offer may name", kMaxOfferedFiles, filler + "&amp;&lt;&gt;&apos;&quot;照片.jpg",
       filler + "&<>'\"照片.jpg", 255},
  };
  for (const auto& o : offers) {
    SCOPED_TRACE(o.row);
    std::vector<OfferedFile> photos;
    std::vector<std::u16string> names;
    for (size_t i = 1; i <= o.files; ++i) {
      const std::string n = std::to_string(i);
      const std::string stem = "IMG_" + std::string(5 - n.size(), '0') + n;
      photos.push_back({n, stem + o.wireEnd, "2048"});
      names.push_back(platform::Utf8ToUtf16(stem + o.nameEnd));
    }
    ASSERT_EQ(platform::Utf16ToUtf8(names.back()).size(), o.nameBytes);
    FakeLanPhoneSender phone;
    ASSERT_TRUE(phone.Offer(manager->GetCommandPort(), PhoneRequest("Mi", photos)));
    const auto shown = OfferShown(kLargeOfferPatience);
    ASSERT_EQ(shown.size(), o.files);
    for (size_t i = 0; i < o.files; ++i) ASSERT_EQ(shown[i].fileName, names[i]) << i;
    EXPECT_TRUE(view.Notices().empty());
    ASSERT_EQ(manager->SendRefuseResponse(kPhone), S_OK);
    EXPECT_TRUE(phone.CommandClosed());
  }
}

TEST_F(LanReceive, SilentConnectionsHoldUpNoOffer) {
  // More silent connections from the phone's own address than it may have readers, each
  // stopping mid-document, and one from a stranger: the real offer still comes at once.
  std::vector<std::unique_ptr<FakeLanPhoneSender>> silent;
  for (size_t i = 0; i <= LanCommandReaders::kMaxReadersPerAddress; ++i) {
    silent.push_back(std::make_unique<FakeLanPhoneSender>());
    ASSERT_TRUE(silent.back()->Offer(manager->GetCommandPort(), "<?xml version=\"1.0\""));
  }
  FakeLanPhoneSender stranger("127.0.0.3");
  ASSERT_TRUE(stranger.Offer(manager->GetCommandPort(), "<?xml"));
  FakeLanPhoneSender phone;
  const auto start = std::chrono::steady_clock::now();
  ASSERT_TRUE(phone.Offer(manager->GetCommandPort(), PhoneRequest("Mi", {{"1", "a.txt", "4"}})));
  ASSERT_EQ(OfferShown().size(), 1u);
  EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::seconds(5));
}

TEST_F(LanReceive, RefusalBeforeDataAnswersAndReleases) {
  FakeLanPhoneSender phone;
  ASSERT_TRUE(phone.Offer(manager->GetCommandPort(), PhoneRequest("Mi", {{"1", "a.txt", "4"}})));
  ASSERT_EQ(OfferShown().size(), 1u);
  ASSERT_EQ(manager->SendRefuseResponse(kPhone), S_OK);
  EXPECT_EQ(phone.Answer(),
            "<?xml version=\"1.0\" encoding=\"UTF-8\" ?>\r\n"
            "<protocol version=\"2.0\">\n"
            "<command name=\"RESPONSE\" agree=\"0\" reason=\"DownLoading Files\"/>\n"
            "</protocol>");
  EXPECT_TRUE(phone.CommandClosed());
  EXPECT_EQ(ReceiveState(), device_link_tag::RECEIVE_IDLE);
}

TEST_F(LanReceive, RefusalOrCloseMidDataEndsWithFourAndLeavesNoFile) {
  const std::function<void(FakeLanPhoneSender&)> interruptions[] = {
      [&](FakeLanPhoneSender&) { ASSERT_EQ(manager->SendRefuseResponse(kPhone), S_OK); },
      [&](FakeLanPhoneSender& phone) { phone.CloseData(); },
  };
  for (const auto& interrupt : interruptions) {
    FakeLanPhoneSender phone;
    ASSERT_TRUE(phone.Offer(manager->GetCommandPort(), PhoneRequest("Mi", {{"1", "a.txt", "100000"}})));
    ASSERT_EQ(OfferShown().size(), 1u);
    auto progress = std::make_shared<lan_testing::RecordingProgress>();
    ASSERT_EQ(manager->SendAgreeResponse(kPhone, progress), S_OK);
    ASSERT_TRUE(phone.ConnectData(FakeLanPhoneSender::PortOf(phone.Answer())));
    ASSERT_TRUE(phone.SendData(std::string(1000, 'q')));
    ASSERT_TRUE(Eventually([&] { return progress->Count(LAN_PROGRESS_BYTES) > 0; }));
    EXPECT_EQ(manager->CanAnswerRequest(kPhone), 0);
    // A second data connection while the link receives is closed at once.
    FakeLanPhoneSender again;
    ASSERT_TRUE(again.ConnectData(manager->GetDataPort()));
    again.SendData("more");
    EXPECT_TRUE(again.DataClosed());
    interrupt(phone);
    ASSERT_TRUE(Ended(progress));
    EXPECT_EQ(progress->Posts().back(), Pair(0, 4));
    EXPECT_EQ(progress->Count(LAN_PROGRESS_ALL_DONE), 0u);
    EXPECT_TRUE(phone.CommandClosed());
    EXPECT_EQ(Tree(folder), (std::vector<std::string>{"Mi/"})) << "no file, no temporary file";
  }
}

TEST_F(LanReceive, ASecondRequestWhileTheOfferIsShownIsDroppedAndTakesTheAnswer) {
  FakeLanPhoneSender first, second;
  ASSERT_TRUE(first.Offer(manager->GetCommandPort(), PhoneRequest("Mi", {{"1", "a.txt", "4"}})));
  ASSERT_EQ(OfferShown().size(), 1u);
  ASSERT_TRUE(second.Offer(manager->GetCommandPort(), PhoneRequest("Mi", {{"1", "other.txt", "3"}})));
  EXPECT_TRUE(first.CommandClosed());
  testing_support::GiveOtherThreadsTime();
  for (const auto& p : view.Take()) EXPECT_NE(p.msg, WM_LAN_FILE_REQUEST);
  auto progress = std::make_shared<lan_testing::RecordingProgress>();
  ASSERT_EQ(manager->SendAgreeResponse(kPhone, progress), S_OK);
  const std::string answer = second.Answer();
  EXPECT_NE(answer.find("<NAME>a.txt</NAME>"), std::string::npos);
  ASSERT_TRUE(second.ConnectData(FakeLanPhoneSender::PortOf(answer)));
  ASSERT_TRUE(second.SendData("data"));
  ASSERT_TRUE(Ended(progress));
  EXPECT_EQ(Read(folder + "/Mi/a.txt"), "data");
}

TEST_F(LanReceive, HalfADocumentIsDroppedAtTheDeadlineAndTheListenerGoesOn) {
  FakeLanPhoneSender slow;
  const std::string request = PhoneRequest("Mi", {{"1", "a.txt", "4"}});
  ASSERT_TRUE(slow.Offer(manager->GetCommandPort(), request.substr(0, request.size() / 2)));
  EXPECT_TRUE(slow.CommandClosed());
  {
    FakeLanPhoneSender closing;  // gone after a part
    ASSERT_TRUE(closing.Offer(manager->GetCommandPort(), request.substr(0, 50)));
  }
  FakeLanPhoneSender phone;
  ASSERT_TRUE(phone.Offer(manager->GetCommandPort(), request));
  EXPECT_EQ(OfferShown().size(), 1u);
}

TEST(LanShellSeam, ReadsTheAppStateValuesWhenAsked) {
  testing_support::TempRoot root;
  AppState state;
  AppStateLanShell shell(state);
  state.SetComputerDisplayName(u"书房电脑");
  state.SetReceiveFolder(platform::Utf8ToUtf16(root / "in"));
  EXPECT_EQ(shell.ComputerDisplayName(), u"书房电脑");
  EXPECT_EQ(shell.ReceiveFolder(), platform::Utf8ToUtf16(root / "in"));
  state.SetReceiveFolder(u"");
  EXPECT_EQ(shell.ReceiveFolder(), u"");
}

// A phone that stops sending fails its file at the silence limit: the partial is gone, the
// dialog hears why, and the phone's next offer is shown.
TEST_F(LanReceiveShortSilence, APhoneThatGoesSilentFailsItsFile) {
  const struct {
    const char* phone;
    size_t sent;  // bytes of the 2,000,000 before the silence
  } rows[] = {{"connects and sends nothing", 0}, {"sends part and stops", 100000}};
  for (const auto& row : rows) {
    SCOPED_TRACE(row.phone);
    FakeLanPhoneSender phone;
    ASSERT_TRUE(phone.Offer(manager->GetCommandPort(), PhoneRequest("Mi", {{"1", "big.bin", "2000000"}})));
    ASSERT_EQ(OfferShown().size(), 1u);
    auto progress = std::make_shared<lan_testing::RecordingProgress>();
    ASSERT_EQ(manager->SendAgreeResponse(kPhone, progress), S_OK);
    ASSERT_TRUE(phone.ConnectData(FakeLanPhoneSender::PortOf(phone.Answer())));
    if (row.sent) {
      ASSERT_TRUE(phone.SendData(std::string(row.sent, 's')));
    }
    ASSERT_TRUE(Ended(progress));
    EXPECT_EQ(progress->Posts().back(), Pair(kLanFailedSilent, LAN_PROGRESS_FAILED));
    EXPECT_TRUE(phone.DataClosed());
    EXPECT_TRUE(phone.CommandClosed());
    EXPECT_EQ(Tree(folder), (std::vector<std::string>{"Mi/"})) << "no file, no partial";
  }
  ReceiveOne("Mi", "next.txt", "next");
  EXPECT_EQ(Read(folder + "/Mi/next.txt"), "next");
}

// Another offer while files arrive is refused on its own connection; the transfer under
// way keeps its connections and ends well.
TEST_F(LanReceive, AnOfferWhileFilesArriveIsRefused) {
  FakeLanPhoneSender phone;
  ASSERT_TRUE(phone.Offer(manager->GetCommandPort(), PhoneRequest("Mi", {{"1", "a.txt", "8"}})));
  ASSERT_EQ(OfferShown().size(), 1u);
  auto progress = std::make_shared<lan_testing::RecordingProgress>();
  ASSERT_EQ(manager->SendAgreeResponse(kPhone, progress), S_OK);
  ASSERT_TRUE(phone.ConnectData(FakeLanPhoneSender::PortOf(phone.Answer())));
  ASSERT_TRUE(phone.SendData("1234"));
  ASSERT_TRUE(Eventually([&] { return ReceiveState() == device_link_tag::RECEIVE_RECEIVING; }));

  FakeLanPhoneSender again;
  ASSERT_TRUE(again.Offer(manager->GetCommandPort(), PhoneRequest("Mi", {{"1", "b.txt", "3"}})));
  EXPECT_EQ(again.Answer(),
            "<?xml version=\"1.0\" encoding=\"UTF-8\" ?>\r\n"
            "<protocol version=\"2.0\">\n"
            "<command name=\"RESPONSE\" agree=\"0\" reason=\"DownLoading Files\"/>\n"
            "</protocol>");
  EXPECT_TRUE(again.CommandClosed());
  for (const auto& p : view.Take()) EXPECT_NE(p.msg, WM_LAN_FILE_REQUEST);

  ASSERT_TRUE(phone.SendData("5678"));
  ASSERT_TRUE(Ended(progress));
  EXPECT_EQ(progress->Count(LAN_PROGRESS_ALL_DONE), 1u);
  EXPECT_EQ(Read(folder + "/Mi/a.txt"), "12345678");
}

namespace {

// The receive dialog's controller on the transfer thread's posts, with a window that keeps
// what it was told.
class DialogWindow : public ITransferDialogWindow {
 public:
  void SetCaption(const std::u16string&) override {}
  void SetControlText(int id, const std::u16string& text) override { texts[id] = text; }
  void SetProgressRange(int) override {}
  void SetProgressPosition(int) override {}
  void SetProgressBetween(int, double) override {}
  void AppendRow(const std::u16string&, const std::u16string&, const std::u16string&) override { rows.emplace_back(); }
  void SetCell(int row, int column, const std::u16string& text) override {
    if (row < int(rows.size()) && column == kStateColumn) rows[size_t(row)] = text;
  }
  void TickRow(int) override {}
  void UntickRow(int) override {}
  void ScrollToRow(int) override {}
  int MessageBox(const std::u16string& text, const std::u16string&, UINT) override {
    boxes.push_back(text);
    return 7;  // No
  }
  void OpenFolder(const std::u16string&) override {}
  void End() override { ++ends; }

  std::map<int, std::u16string> texts;
  std::vector<std::u16string> rows, boxes;
  int ends = 0;
};

class DialogSink : public ILanProgressSink {
 public:
  explicit DialogSink(ReceiveDialogController& controller) : m_controller(controller) {}
  void PostSendProgress(const LanProgress&) override {}
  void PostReceiveProgress(const LanProgress& progress) override {
    std::lock_guard<std::mutex> hold(m_lock);
    m_controller.OnReceiveProgress(progress);
  }
  template <class F>
  auto Read(F f) {
    std::lock_guard<std::mutex> hold(m_lock);
    return f();
  }

 private:
  std::mutex m_lock;
  ReceiveDialogController& m_controller;
};

}  // namespace

// The lines traced while it lives (the log file's lines go there too).
class TraceLines {
 public:
  TraceLines() {
    platform::SetDebugSink([this](std::u16string_view line) {
      std::lock_guard<std::mutex> hold(m_lock);
      m_lines.emplace_back(line);
    });
  }
  ~TraceLines() { platform::SetDebugSink({}); }
  bool Has(std::u16string_view text) {
    std::lock_guard<std::mutex> hold(m_lock);
    for (const auto& line : m_lines) {
      if (line.find(text) != std::u16string::npos) return true;
    }
    return false;
  }

 private:
  std::mutex m_lock;
  std::vector<std::u16string> m_lines;
};

// The user's receive folder lies on a file system of 1 MiB: the video that does not fit is
// failed and gone, the photo after it arrives, and the dialog says so.
TEST_F(LanReceive, AFileThatDoesNotFitIsShownFailedAndTheEndSaysWhatArrived) {
  // The receive folder itself, which the first file makes, is the small file system.
  testing_support::SmallTmpfs small(folder, "1m");
  if (!small.Mounted()) GTEST_SKIP() << small.Why() << " (needs root)";
  const std::string& target = folder;
  TraceLines traces;
  const std::string video(4000000, 'v'), photo(20000, 'p');
  FakeLanPhoneSender phone;
  ASSERT_TRUE(phone.Offer(manager->GetCommandPort(),
                          PhoneRequest("Mi", {{"1", "video.mp4", std::to_string(video.size())},
                                              {"2", "photo.jpg", std::to_string(photo.size())}})));
  const auto offers = OfferShown();
  ASSERT_EQ(offers.size(), 2u);
  DialogWindow window;
  ReceiveDialogController controller(window, nullptr);
  auto sink = std::make_shared<DialogSink>(controller);
  std::vector<offered_file_tag> rows;
  for (const auto& o : offers) rows.push_back({u"", o.fileName, u"", o.senderName, o.address});
  controller.SetFileList(rows);
  ASSERT_EQ(manager->SendAgreeResponse(kPhone, sink), S_OK);
  ASSERT_TRUE(phone.ConnectData(FakeLanPhoneSender::PortOf(phone.Answer())));
  ASSERT_TRUE(phone.SendData(video + photo));
  ASSERT_TRUE(Eventually([&] { return sink->Read([&] { return window.ends; }) == 1; }));
  ASSERT_TRUE(Eventually([&] { return ReceiveState() == device_link_tag::RECEIVE_IDLE; }));
  EXPECT_EQ(window.rows[0], u"  磁盘已满");
  EXPECT_EQ(window.rows[1], u"  100%");
  EXPECT_EQ(window.texts[IDC_RECEIVE_COUNT], u"1 / 2");
  EXPECT_EQ(window.texts[IDC_RECEIVE_PERCENT], u"50%");
  EXPECT_EQ(window.texts[IDC_RECEIVE_STATUS], u"接收结束，有文件未保存");
  ASSERT_EQ(window.boxes.size(), 1u);
  EXPECT_EQ(window.boxes[0], u"Mi 的文件接收结束：收到 1 个，1 个未能保存（磁盘空间不足）。是否要打开目录");
  EXPECT_EQ(Tree(target), (std::vector<std::string>{"Mi/", "Mi/photo.jpg"})) << "no video, no partial";
  EXPECT_EQ(Read(target + "/Mi/photo.jpg"), photo);
  EXPECT_TRUE(phone.DataClosed());
  // The log says which file and why.
  EXPECT_TRUE(traces.Has(u"DownLoadFileThread: Mi/video.mp4 未能保存：磁盘空间不足 (112)"));
}

// A phone whose agreed offer never gets its data connection: the offer fails at the silence
// limit as a silent transfer does, and the phone's next offer is served.
TEST_F(LanReceiveShortSilence, AnAgreedOfferWhoseDataNeverComesFails) {
  FakeLanPhoneSender phone;
  ASSERT_TRUE(phone.Offer(manager->GetCommandPort(), PhoneRequest("Mi", {{"1", "a.txt", "4"}})));
  ASSERT_EQ(OfferShown().size(), 1u);
  auto progress = std::make_shared<lan_testing::RecordingProgress>();
  ASSERT_EQ(manager->SendAgreeResponse(kPhone, progress), S_OK);
  ASSERT_NE(FakeLanPhoneSender::PortOf(phone.Answer()), 0);
  ASSERT_TRUE(Ended(progress));
  EXPECT_EQ(progress->Posts(), std::vector<Pair>{Pair(kLanFailedSilent, LAN_PROGRESS_FAILED)});
  EXPECT_TRUE(phone.CommandClosed());
  EXPECT_TRUE(Tree(folder).empty());
  ReceiveOne("Mi", "next.txt", "next");
  EXPECT_EQ(Read(folder + "/Mi/next.txt"), "next");
}

// A new offer while the agreed one waits for its data is refused on its own connection;
// the agreed one keeps its connection and arrives.
TEST_F(LanReceive, AnOfferWhileTheAgreedOneWaitsForDataIsRefused) {
  FakeLanPhoneSender phone;
  ASSERT_TRUE(phone.Offer(manager->GetCommandPort(), PhoneRequest("Mi", {{"1", "a.txt", "4"}})));
  ASSERT_EQ(OfferShown().size(), 1u);
  auto progress = std::make_shared<lan_testing::RecordingProgress>();
  ASSERT_EQ(manager->SendAgreeResponse(kPhone, progress), S_OK);
  const uint16_t port = FakeLanPhoneSender::PortOf(phone.Answer());
  ASSERT_NE(port, 0);
  FakeLanPhoneSender again;
  ASSERT_TRUE(again.Offer(manager->GetCommandPort(), PhoneRequest("Mi", {{"1", "b.txt", "3"}})));
  EXPECT_NE(again.Answer().find("agree=\"0\""), std::string::npos);
  EXPECT_TRUE(again.CommandClosed());
  for (const auto& p : view.Take()) EXPECT_NE(p.msg, WM_LAN_FILE_REQUEST);
  ASSERT_TRUE(phone.ConnectData(port));
  ASSERT_TRUE(phone.SendData("data"));
  ASSERT_TRUE(Ended(progress));
  EXPECT_EQ(progress->Count(LAN_PROGRESS_ALL_DONE), 1u);
  EXPECT_EQ(Read(folder + "/Mi/a.txt"), "data");
}

// A "Remove" in the phone's name (forged or not) while its offer waits: the phone leaves
// the list, its link stays for the offer, and its next announcement lists it again; the
// offer is answered and stored whole. Without a transfer a "Remove" ends the link at once,
// and a link kept for its transfer goes at the next tick once the transfer has ended.
TEST_F(LanReceive, ARemoveInThePhonesNameLosesNoOfferPosted) {
  auto announce = [&](const std::string& state) {
    const std::string text = FakeLanPhone::Announcement({{"deviceName", "Mi"}, {"ipAddress", "127.0.0.2"},
                                                         {"deviceState", state}, {"macsAddress", "AA-BB-CC-DD-EE-02"},
                                                         {"port", "9025"}, {"deviceType", "Android"}});
    return manager->OnDeviceDatagram(text.data(), text.size(), "127.0.0.2");
  };
  auto posts = [&] {
    std::vector<UINT> msgs;
    for (const auto& p : view.Take()) msgs.push_back(p.msg);
    return msgs;
  };
  FakeLanPhoneSender phone;
  ASSERT_TRUE(phone.Offer(manager->GetCommandPort(), PhoneRequest("Mi", {{"1", "a.txt", "4"}})));
  ASSERT_EQ(OfferShown().size(), 1u);
  ASSERT_EQ(announce("Remove"), S_OK);
  EXPECT_EQ(posts(), std::vector<UINT>{WM_LAN_DEVICE_REMOVE});
  EXPECT_EQ(manager->GetLinkCount(), 1u);
  EXPECT_EQ(manager->CanAnswerRequest(kPhone), 1);
  ASSERT_EQ(announce("Remove"), S_OK);  // out of the list already
  EXPECT_EQ(posts(), std::vector<UINT>{});
  ASSERT_EQ(announce("Update"), S_OK);
  EXPECT_EQ(posts(), std::vector<UINT>{WM_LAN_DEVICE_ADD});
  // Another "Remove", then the offer is answered while the phone is out of the list.
  ASSERT_EQ(announce("Remove"), S_OK);
  auto progress = std::make_shared<lan_testing::RecordingProgress>();
  ASSERT_EQ(manager->SendAgreeResponse(kPhone, progress), S_OK);
  ASSERT_TRUE(phone.ConnectData(FakeLanPhoneSender::PortOf(phone.Answer())));
  ASSERT_TRUE(phone.SendData("data"));
  ASSERT_TRUE(Ended(progress));
  EXPECT_EQ(progress->Count(LAN_PROGRESS_ALL_DONE), 1u);
  EXPECT_EQ(Read(folder + "/Mi/a.txt"), "data");
  view.Take();
  // Its transfer over, the kept link holds its place, out of the list, until it is stale;
  // it goes at a later tick without another REMOVE.
  manager->ExpireDeviceLinks();
  EXPECT_EQ(manager->GetLinkCount(), 1u);
  EXPECT_EQ(posts(), std::vector<UINT>{});
  // Heard again: listed again. A "Remove" takes it out of the list again.
  ASSERT_EQ(announce("Add"), S_OK);
  ASSERT_EQ(announce("Remove"), S_OK);
  EXPECT_EQ(posts(), (std::vector<UINT>{WM_LAN_DEVICE_ADD, WM_LAN_DEVICE_REMOVE}));
  EXPECT_TRUE(Eventually([&] {
    manager->ExpireDeviceLinks();
    return manager->GetLinkCount() == 0;
  }));
  EXPECT_EQ(posts(), std::vector<UINT>{});
}

namespace {

// A command document may take long: an offer waits for the link of its phone.
class LanReceiveLongDeadline : public LanReceive {
 protected:
  LanReceiveLongDeadline() : LanReceive(0, DWORD(testing_support::kPatience.count())) {}
};

}  // namespace

// A phone's offer that comes before the scanner handled its announcement is not closed: it
// is shown once the phone is linked.
TEST_F(LanReceiveLongDeadline, AnOfferFromAPhoneNotLinkedYetWaitsForItsLink) {
  FakeLanPhoneSender phone("127.0.0.4");
  ASSERT_TRUE(phone.Offer(manager->GetCommandPort(), PhoneRequest("Pad", {{"1", "a.txt", "4"}})));
  testing_support::GiveOtherThreadsTime();  // the listener takes the connection before the link
  ASSERT_EQ(Link("127.0.0.4", "Pad"), S_OK);
  const auto offers = OfferShown();
  ASSERT_EQ(offers.size(), 1u);
  EXPECT_EQ(offers[0].address, u"127.0.0.4");
  auto progress = std::make_shared<lan_testing::RecordingProgress>();
  ASSERT_EQ(manager->SendAgreeResponse(u"127.0.0.4", progress), S_OK);
  ASSERT_TRUE(phone.ConnectData(FakeLanPhoneSender::PortOf(phone.Answer())));
  ASSERT_TRUE(phone.SendData("data"));
  ASSERT_TRUE(Ended(progress, u"127.0.0.4"));
  EXPECT_EQ(Read(folder + "/Pad/a.txt"), "data");
}

namespace {

// Short limits: 1 s of silence, at least 1000 bytes in each 1.5 s.
class LanReceivePeers : public LanReceive {
 protected:
  LanReceivePeers() : LanReceive(0, 500, 1000, 1000, 1500) {}
};

}  // namespace

// One phone misbehaves in each way a peer can; its transfer ends as stated, it holds no
// thread or descriptor after, and another phone is served while it misbehaves and after.
TEST_F(LanReceivePeers, APhoneThatMisbehavesEndsItsOwnTransferAndOthersAreServed) {
  ASSERT_EQ(Link("127.0.0.3", "Pad"), S_OK);  // the same MAC as the first phone: both linked
  view.Take();
  using Behaviour = std::function<void(FakeLanPhoneSender&, uint16_t port, const std::atomic<bool>& stop)>;
  const std::string offered(100000, 'x');
  const struct {
    const char* phone;
    Behaviour behave;
    bool done;  // the transfer ends well (else as a silent one)
  } rows[] = {
      {"never opens the data connection", [](FakeLanPhoneSender&, uint16_t, const std::atomic<bool>&) {}, false},
      {"opens it and sends nothing",
       [](FakeLanPhoneSender& p, uint16_t port, const std::atomic<bool>&) { p.ConnectData(port); }, false},
      {"sends part and stops",
       [&](FakeLanPhoneSender& p, uint16_t port, const std::atomic<bool>&) {
         if (p.ConnectData(port)) p.SendData(offered.substr(0, 5000));
       },
       false},
      {"trickles a byte every 20 ms",
       [](FakeLanPhoneSender& p, uint16_t port, const std::atomic<bool>& stop) {
         if (!p.ConnectData(port)) return;
         while (!stop.load() && p.SendData("t")) std::this_thread::sleep_for(std::chrono::milliseconds(20));
       },
       false},
      {"floods past what it offered",
       [&](FakeLanPhoneSender& p, uint16_t port, const std::atomic<bool>&) {
         if (p.ConnectData(port)) p.SendData(offered + std::string(1000000, 'f'));
       },
       true},
      {"goes silent after its file",
       [&](FakeLanPhoneSender& p, uint16_t port, const std::atomic<bool>&) {
         if (p.ConnectData(port)) p.SendData(offered);
       },
       true},
  };
  const size_t threads = testing_support::ThreadsOfThisProcess();
  const size_t descriptors = testing_support::OpenDescriptors();
  int served = 0;
  for (const auto& row : rows) {
    SCOPED_TRACE(row.phone);
    testing_support::RemoveTree(folder + "/Mi");
    {
      FakeLanPhoneSender phone;
      ASSERT_TRUE(phone.Offer(manager->GetCommandPort(),
                              PhoneRequest("Mi", {{"1", "a.bin", std::to_string(offered.size())}})));
      ASSERT_EQ(OfferShown().size(), 1u);
      auto progress = std::make_shared<lan_testing::RecordingProgress>();
      ASSERT_EQ(manager->SendAgreeResponse(kPhone, progress), S_OK);
      const uint16_t port = FakeLanPhoneSender::PortOf(phone.Answer());
      ASSERT_NE(port, 0);
      std::atomic<bool> stop{false};
      std::thread misbehaving([&] { row.behave(phone, port, stop); });
      // Served while the first one misbehaves.
      ReceiveOne("Pad", "during" + std::to_string(++served) + ".txt", "during", "127.0.0.3");
      const bool ended = Ended(progress);
      stop = true;
      misbehaving.join();
      ASSERT_TRUE(ended);
      if (row.done) {
        EXPECT_EQ(progress->Count(LAN_PROGRESS_ALL_DONE), 1u);
        EXPECT_EQ(Read(folder + "/Mi/a.bin"), offered);
      } else {
        EXPECT_EQ(progress->Posts().back(), Pair(kLanFailedSilent, LAN_PROGRESS_FAILED));
        EXPECT_EQ(Tree(folder + "/Mi"), std::vector<std::string>{}) << "no file, no partial";
      }
      EXPECT_TRUE(phone.CommandClosed());
      EXPECT_TRUE(phone.DataClosed());
    }
    // And after.
    ReceiveOne("Pad", "after" + std::to_string(served) + ".txt", "after", "127.0.0.3");
    EXPECT_TRUE(Eventually([&] { return testing_support::ThreadsOfThisProcess() <= threads; }))
        << testing_support::ThreadsOfThisProcess() << " threads, " << threads << " before";
    EXPECT_TRUE(Eventually([&] { return testing_support::OpenDescriptors() <= descriptors; }))
        << testing_support::OpenDescriptors() << " descriptors, " << descriptors << " before";
  }
  EXPECT_EQ(Read(folder + "/Pad/during1.txt"), "during");
  EXPECT_EQ(Read(folder + "/Pad/after6.txt"), "after");
}

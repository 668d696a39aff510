// Pushing files to a phone on the loopback network: the PC on 127.0.0.1, a scripted phone
// with its command and data servers on 127.0.0.2.
#include <sys/stat.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <chrono>
#include <fstream>
#include <memory>

#include "platform/base/convert.h"
#include "platform/reg/registry.h"
#include "tests/fakes/fake_lan_phone.h"
#include "tests/fakes/fake_lan_phone_transfer.h"
#include "tests/support/full_listener.h"
#include "tests/support/temp_root.h"
#include "tests/support/thread_sync.h"
#include "tests/transfer_program/lan/lan_test_support.h"
#include "transfer_program/lan/lan_device_manager.h"

using testing_support::Eventually;
using testing_support::FakeLanPhone;
using testing_support::FakeLanPhoneReceiver;
using Pair = lan_testing::RecordingProgress::Pair;
using Answer = FakeLanPhoneReceiver::Answer;

namespace {

// Address of the fake phone; the announcement in StartPhone registers a link under it.
constexpr char16_t kPhone[] = u"127.0.0.2";

// Only the answer is set; the script's other fields keep their defaults.
FakeLanPhoneReceiver::Script Scripted(Answer answer) {
  FakeLanPhoneReceiver::Script script;
  script.answer = answer;
  return script;
}

class LanPush : public ::testing::Test {
 protected:
  // Stores the computer name that the REQUEST command carries, so the expected request text can
  // name it.
  LanPush() {
    platform::RegistryKey key;
    platform::RegistryKey::CurrentUser().Create(u"Software\\Vantyx\\岚屿坊\\Settings", platform::KEY_ALL_ACCESS, &key);
    key.SetString(u"ComputerName", u"书房电脑");
  }
  ~LanPush() override {
    manager.reset();  // its workers end before the phone goes
    phone.reset();
  }

  // Replaces the phone and the manager on each call and points the command port at the new phone.
  // The Add announcement is fed straight into OnDeviceDatagram, so a link for kPhone exists
  // without running discovery. The manager copies `timing` here, so any change to it must come
  // before this call.
  void StartPhone(FakeLanPhoneReceiver::Script script) {
    phone = std::make_unique<FakeLanPhoneReceiver>(std::move(script));
    ASSERT_TRUE(phone->Ready());
    LanConfig config;
    config.commandPort = phone->CommandPort();
    config.serviceDomain = u"vantyx.com";
    manager = std::make_unique<CLanDeviceManager>(config, timing, view, shell, adapters);
    const std::string announcement = FakeLanPhone::Announcement({{"deviceName", "Mi"}, {"ipAddress", "127.0.0.2"},
                                                                 {"deviceState", "Add"}, {"macsAddress", "AA-BB-CC-DD-EE-01"},
                                                                 {"port", "9025"}, {"deviceType", "Android"}});
    ASSERT_EQ(manager->OnDeviceDatagram(announcement.data(), announcement.size(), "127.0.0.2"), S_OK);
  }
  // Zero pauses keep the pushes fast; the other fields stay at their defaults unless a test sets
  // them.
  static LanTiming Timing() {
    LanTiming t;
    t.piecePause = 0;
    t.documentSendPause = 0;
    t.replyReadPause = 0;
    t.replyWaitRound = 50;
    t.replyWaitPause = 0;
    t.connectPause = 10;
    return t;
  }
  // A file of `size` bytes whose content tells its bytes apart.
  std::u16string MakeFile(const std::string& name, size_t size) {
    std::string bytes(size, '\0');
    // Byte i is 'a' + (i * 7 + name length) mod 26; for "a.bin" (5 characters) byte 0 is 'f' and
    // byte 1 is 'm'. The bytes are kept in `contents` to compare with what the phone received.
    for (size_t i = 0; i < size; ++i) bytes[i] = static_cast<char>('a' + (i * 7 + name.size()) % 26);
    std::ofstream(root / name, std::ios::binary).write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
    contents[name] = bytes;
    return platform::Utf8ToUtf16(root / name);
  }
  // The returned result only says whether the push started; how it ended arrives through the
  // progress posts.
  HRESULT Push(const std::vector<std::u16string>& paths) {
    manager->SetPushFileList(paths);
    return manager->PushFiles(kPhone, progress);
  }
  // The push has ended once any of the four closing kinds has been posted at least once.
  bool Ended() {
    return Eventually([&] {
      return progress->Count(LAN_PROGRESS_ALL_DONE) + progress->Count(LAN_PROGRESS_FAILED) +
                 progress->Count(LAN_PROGRESS_REFUSED) + progress->Count(LAN_PROGRESS_NO_ANSWER) >
             0;
    });
  }
  bool Idle() {
    return Eventually([&] {
      LONG state = -1;
      return manager->GetPushState(kPhone, &state) && state == device_link_tag::PUSH_IDLE;
    });
  }

  testing_support::TempRoot root;
  LanTiming timing = Timing();
  lan_testing::RecordingView view;
  lan_testing::FixedShell shell;
  lan_testing::FakeAdapterSource adapters;
  std::unique_ptr<FakeLanPhoneReceiver> phone;
  std::unique_ptr<CLanDeviceManager> manager;
  // Tests that push more than once replace it so each push is checked against a fresh record.
  std::shared_ptr<lan_testing::RecordingProgress> progress = std::make_shared<lan_testing::RecordingProgress>();
  std::map<std::string, std::string> contents;
};

}  // namespace

// Ids are the 1-based places in the list: the empty file is position 2 and is not offered, so the
// offer holds ids 1 and 3.
TEST_F(LanPush, FilesOfTenZeroAndFiveBytesAreOfferedAsOneAndThreeAndSent) {
  StartPhone({});
  ASSERT_EQ(Push({MakeFile("a.bin", 10), MakeFile("empty.bin", 0), MakeFile("c.bin", 5)}), S_OK);
  ASSERT_TRUE(Ended());
  EXPECT_EQ(phone->Request(),
            "<?xml version=\"1.0\" encoding=\"UTF-8\" ?>\r\n"
            "<protocol version=\"2.0\">\n"
            "<command name=\"REQUEST\" DeveiceName=\"书房电脑\">\n"
            "<Files note=\"\">\n"
            "<file id=\"1\">\n<NAME>a.bin</NAME>\n<SIZE>10</SIZE>\n</file>\n"
            "<file id=\"3\">\n<NAME>c.bin</NAME>\n<SIZE>5</SIZE>\n</file>\n"
            "</Files>\n"
            "</command>\n"
            "</protocol>");
  // Each sent file gives a run that starts with its size; that run's last post counts the files
  // done, {1, 2} after a.bin and {2, 2} after c.bin, and the push closes with {1, 3}.
  EXPECT_EQ(progress->Posts(), (std::vector<Pair>{{0, 7},
                                                  {10, 0}, {10, 1}, {1, 0}, {0, 1}, {1, 2},
                                                  {5, 0}, {5, 1}, {1, 0}, {0, 1}, {2, 2},
                                                  {1, 3}}));
  for (UINT msg : progress->Messages()) EXPECT_EQ(msg, WM_LAN_SEND_PROGRESS);
  ASSERT_TRUE(Eventually([&] { return phone->DataEnded(); }));
  // The data connection carries the offered files back to back in list order; the empty file adds
  // nothing.
  EXPECT_EQ(phone->Data(), contents["a.bin"] + contents["c.bin"]);
  EXPECT_TRUE(Idle());
  EXPECT_TRUE(Eventually([&] { return phone->CommandClosed(); }));
}

TEST_F(LanPush, AgreementToThreeOnlySendsItsFiveBytes) {
  FakeLanPhoneReceiver::Script script;
  script.answer = Answer::AgreeOnly;
  script.only = {"3"};
  StartPhone(script);
  ASSERT_EQ(Push({MakeFile("a.bin", 10), MakeFile("empty.bin", 0), MakeFile("c.bin", 5)}), S_OK);
  ASSERT_TRUE(Ended());
  // Even though a.bin is not agreed to, {1, 2} is still posted, and c.bin's run then ends with {2,
  // 2}.
  EXPECT_EQ(progress->Posts(), (std::vector<Pair>{{0, 7}, {1, 2}, {5, 0}, {5, 1}, {1, 0}, {0, 1}, {2, 2}, {1, 3}}));
  ASSERT_TRUE(Eventually([&] { return phone->DataEnded(); }));
  EXPECT_EQ(phone->Data(), contents["c.bin"]);
}

// A refusal is the only post, {0, 5}, and no data connection is ever opened.
TEST_F(LanPush, RefusalPostsFiveAndOpensNoDataConnection) {
  StartPhone(Scripted(Answer::Refuse));
  ASSERT_EQ(Push({MakeFile("a.bin", 10)}), S_OK);
  ASSERT_TRUE(Ended());
  EXPECT_TRUE(Idle());
  EXPECT_TRUE(Eventually([&] { return phone->CommandClosed(); }));
  EXPECT_EQ(progress->Posts(), (std::vector<Pair>{{0, 5}}));
  EXPECT_EQ(phone->DataConnections(), 0);
}

// The first two rows are refusals written differently (no declaration; single quotes with a
// lowercase encoding) and must still read as refusals. The third does not parse and ends as a
// failure, {0, 4}.
TEST_F(LanPush, ARefusalIsReadFromTheRawTextAndABrokenReplyEndsTheExchange) {
  const struct {
    const char* row;
    std::string raw;
    Pair end;
  } cases[] = {
      {"no declaration", "<protocol version=\"2.0\"><command name=\"RESPONSE\" agree=\"0\"/></protocol>", {0, 5}},
      {"another declaration",
       "<?xml version='1.0' encoding='utf-8'?><protocol version='2.0'><command name='RESPONSE' agree='0' "
       "reason='busy'></command></protocol>",
       {0, 5}},
      {"a whole reply that does not parse",
       "<?xml version=\"1.0\" encoding=\"UTF-8\" ?>\r\n<protocol version=\"2.0\">\n<command name=\"RESPONSE\" "
       "agree=\"1\" port=\"1\"><bad\n</protocol>",
       {0, 4}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.row);
    progress = std::make_shared<lan_testing::RecordingProgress>();
    FakeLanPhoneReceiver::Script script = Scripted(Answer::Raw);
    script.raw = c.raw;
    StartPhone(script);
    const auto start = std::chrono::steady_clock::now();
    ASSERT_EQ(Push({MakeFile("a.bin", 10)}), S_OK);
    ASSERT_TRUE(Ended());
    EXPECT_EQ(progress->Posts(), (std::vector<Pair>{c.end}));
    // Ten seconds bounds each row: a reply judged broken must end the push without sitting out the
    // reply wait.
    EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::seconds(10));  // not the long reply wait
    EXPECT_TRUE(Idle());
    EXPECT_EQ(phone->DataConnections(), 0);
    // The manager is dropped before the next row's StartPhone builds a new one.
    manager.reset();
  }
}

TEST_F(LanPush, NamesXmlCannotCarryGoOutAsReplacementCharacters) {
  StartPhone(Scripted(Answer::Refuse));
  ASSERT_EQ(Push({MakeFile("bell\x01name.txt", 3)}), S_OK);
  ASSERT_TRUE(Ended());
  const std::string request = phone->Request();
  // The 0x01 byte comes out as U+FFFD in UTF-8, with no character reference and no raw control
  // byte left in the request.
  EXPECT_NE(request.find("bell\xEF\xBF\xBDname.txt"), std::string::npos) << request;
  EXPECT_EQ(request.find("&#"), std::string::npos);
  EXPECT_EQ(request.find('\x01'), std::string::npos);
}

TEST_F(LanPush, LargestFileOf65536BytesGoesIn32768BytePieces) {
  StartPhone({});
  ASSERT_EQ(Push({MakeFile("big.bin", 65536), MakeFile("small.bin", 100)}), S_OK);
  ASSERT_TRUE(Ended());
  // Byte counts for the 65536-byte file arrive in steps of 32768; the 100-byte file posts 0 and
  // then 100, and a last 0 follows.
  EXPECT_EQ(progress->Values(LAN_PROGRESS_BYTES), (std::vector<WPARAM>{32768, 65536, 0, 100, 0}));
  ASSERT_TRUE(Eventually([&] { return phone->DataEnded(); }));
  EXPECT_EQ(phone->Data(), contents["big.bin"] + contents["small.bin"]);
}

// The phone sends its reply in parts; the milestones match a push whose reply arrived whole.
TEST_F(LanPush, SplitReplyIsReadWhole) {
  StartPhone(Scripted(Answer::SplitReply));
  ASSERT_EQ(Push({MakeFile("a.bin", 10)}), S_OK);
  ASSERT_TRUE(Ended());
  EXPECT_EQ(progress->Milestones(), (std::vector<Pair>{{0, 7}, {10, 0}, {1, 0}, {0, 1}, {1, 2}, {1, 3}}));
  ASSERT_TRUE(Eventually([&] { return phone->DataEnded(); }));
  EXPECT_EQ(phone->Data(), contents["a.bin"]);
}

TEST_F(LanPush, SilenceGivesSixOnce) {
  // Set before StartPhone, since the manager reads timing when it is built.
  timing.replyWaitRounds = 3;
  StartPhone(Scripted(Answer::Silent));
  ASSERT_EQ(Push({MakeFile("a.bin", 10)}), S_OK);
  ASSERT_TRUE(Ended());
  EXPECT_TRUE(Idle());
  EXPECT_TRUE(Eventually([&] { return phone->CommandClosed(); }));
  // Waiting once more before the check shows the no-answer post {0, 6} is not repeated afterwards.
  testing_support::GiveOtherThreadsTime();
  EXPECT_EQ(progress->Posts(), (std::vector<Pair>{{0, 6}}));
}

TEST_F(LanPush, CloseMidDataEndsWithFour) {
  FakeLanPhoneReceiver::Script script;
  script.answer = Answer::CloseMidData;
  script.closeAfter = 1000;
  StartPhone(script);
  // A 4 MiB file makes sure data is still flowing when the phone closes its data connection.
  ASSERT_EQ(Push({MakeFile("a.bin", 4 * 1024 * 1024)}), S_OK);
  ASSERT_TRUE(Ended());
  EXPECT_TRUE(Idle());
  const auto posts = progress->Posts();
  EXPECT_EQ(posts.back(), Pair(0, 4));
  EXPECT_EQ(progress->Count(LAN_PROGRESS_ALL_DONE), 0u);
  EXPECT_EQ(progress->Count(LAN_PROGRESS_FAILED), 1u);
}

// The file is offered at 200000 bytes and then cut to 100 before the phone answers, so reading it
// runs short and the push ends with {0, 4} after its size post.
TEST_F(LanPush, FileThatShrankEndsThePushWithFour) {
  std::u16string path;
  FakeLanPhoneReceiver::Script script;
  script.beforeAnswer = [&] { ::truncate((root / "a.bin").c_str(), 100); };
  StartPhone(script);
  path = MakeFile("a.bin", 200000);
  ASSERT_EQ(Push({path}), S_OK);
  ASSERT_TRUE(Ended());
  EXPECT_EQ(progress->Milestones(), (std::vector<Pair>{{0, 7}, {200000, 0}, {0, 4}}));
  EXPECT_TRUE(Idle());
}

// None of "0", "65536" and "x" is a usable port: no data connection is opened, the push fails with
// {0, 4}, and the last notice is the connect-timeout text.
TEST_F(LanPush, PortOutsideTheRangeIsAFailedDataConnection) {
  for (const char* port : {"0", "65536", "x"}) {
    SCOPED_TRACE(port);
    FakeLanPhoneReceiver::Script script;
    script.port = port;
    StartPhone(script);
    progress = std::make_shared<lan_testing::RecordingProgress>();
    ASSERT_EQ(Push({MakeFile("a.bin", 10)}), S_OK);
    ASSERT_TRUE(Ended());
    EXPECT_EQ(progress->Posts(), (std::vector<Pair>{{0, 7}, {0, 4}}));
    EXPECT_EQ(phone->DataConnections(), 0);
    ASSERT_FALSE(view.Notices().empty());
    EXPECT_EQ(view.Notices().back(), u"连接超时，请确认设备是否在线");
    manager.reset();
  }
}

// An address with no link is refused at once; a second push to a device still waiting on its first
// is refused too, with a notice naming it.
TEST_F(LanPush, BusyAndUnknownDevicesAreRefusedWithANotice) {
  StartPhone(Scripted(Answer::Silent));
  const std::u16string file = MakeFile("a.bin", 10);
  manager->SetPushFileList({file});
  EXPECT_EQ(manager->PushFiles(u"127.0.0.9", progress), E_FAIL);
  ASSERT_EQ(manager->PushFiles(kPhone, progress), S_OK);
  ASSERT_TRUE(Eventually([&] { return !phone->Request().empty(); }));
  EXPECT_EQ(manager->PushFiles(kPhone, progress), E_FAIL);
  EXPECT_EQ(view.Notices(), (std::vector<std::u16string>{u"请选择设备", u"Mi正在接收文件，请稍后..."}));

  // Cancelling ends the waiting push at once: the device sees its connection closed.
  manager->StopPushToDevice(kPhone);
  EXPECT_TRUE(Idle());
  EXPECT_TRUE(Eventually([&] { return phone->CommandClosed(); }));
  manager->StopPushToDevice(u"127.0.0.9");  // no link: nothing changes
}

TEST_F(LanPush, NothingToOfferSendsNothing) {
  StartPhone({});
  // Neither the zero-byte file nor the missing one is offered, so nothing is posted and the link
  // stays idle.
  EXPECT_EQ(Push({MakeFile("empty.bin", 0), platform::Utf8ToUtf16(root / "missing.bin")}), S_OK);
  testing_support::GiveOtherThreadsTime();
  EXPECT_TRUE(progress->Posts().empty());
  LONG state = -1;
  ASSERT_TRUE(manager->GetPushState(kPhone, &state));
  EXPECT_EQ(state, device_link_tag::PUSH_IDLE);
}

TEST(LanPushName, MissingSettingsKeyIsMadeWithTheHostName) {
  testing_support::TempRoot root;
  std::u16string name;
  // With no stored name, the host name is returned and written to the settings key.
  ASSERT_EQ(CLanDeviceManager::GetRequestPcName(&name), S_OK);
  char host[256] = {};
  // Passing one byte less than the buffer keeps the zeroed last byte as the terminator.
  ASSERT_EQ(::gethostname(host, sizeof(host) - 1), 0);
  EXPECT_EQ(name, platform::Utf8ToUtf16(host));
  // It was stored: a name set there later is the one used.
  platform::RegistryKey key;
  ASSERT_EQ(platform::RegistryKey::CurrentUser().Open(u"Software\\Vantyx\\岚屿坊\\Settings", platform::KEY_ALL_ACCESS, &key), 0);
  std::u16string stored(64, u'\0');
  // The size is in bytes: 64 UTF-16 units give 128; c_str stops the compare at the first null.
  DWORD type = 0, size = static_cast<DWORD>(stored.size() * sizeof(char16_t));
  ASSERT_EQ(key.QueryValue(u"ComputerName", &type, reinterpret_cast<BYTE*>(stored.data()), &size), 0);
  EXPECT_EQ(std::u16string(stored.c_str()), platform::Utf8ToUtf16(host));
  ASSERT_EQ(key.SetString(u"ComputerName", u"客厅"), 0);
  ASSERT_EQ(CLanDeviceManager::GetRequestPcName(&name), S_OK);
  EXPECT_EQ(name, u"客厅");
}

TEST_F(LanPush, FilesOfFourGibibytesOrMoreAreNotOffered) {
  StartPhone(Scripted(Answer::Refuse));
  const std::u16string huge = MakeFile("huge.bin", 0);
  // 0x100000000 is exactly 4 GiB, the smallest size that is left out; truncate makes the file
  // sparse, so no disk space is used.
  ASSERT_EQ(::truncate((root / "huge.bin").c_str(), 0x100000000ll), 0);  // sparse
  ASSERT_EQ(Push({huge, MakeFile("small.bin", 10)}), S_OK);
  ASSERT_TRUE(Ended());
  const std::string request = phone->Request();
  EXPECT_EQ(request.find("huge.bin"), std::string::npos);
  // small.bin keeps id 2, its place in the list, even though the first entry was left out.
  EXPECT_NE(request.find("<file id=\"2\">\n<NAME>small.bin</NAME>\n<SIZE>10</SIZE>"), std::string::npos);
  EXPECT_EQ(view.Notices(), (std::vector<std::u16string>{u"huge.bin 不小于4GB，不能直接推送。"}));
}

// A reply longer than the read bound ends the push as a failure before any data connection.
TEST_F(LanPush, ReplyThatOutgrowsTheBoundEndsWithFour) {
  StartPhone(Scripted(Answer::Flood));
  ASSERT_EQ(Push({MakeFile("a.bin", 10)}), S_OK);
  ASSERT_TRUE(Ended());
  EXPECT_EQ(progress->Posts(), (std::vector<Pair>{{0, 4}}));
  EXPECT_TRUE(Idle());
  EXPECT_EQ(phone->DataConnections(), 0);
}

TEST_F(LanPush, EmptyRoundsStopCountingOnceAccepted) {
  // The upload outlasts many reply-wait rounds; the push still ends with (1, 3) alone.
  timing.replyWaitRounds = 2;
  timing.replyWaitRound = 20;
  // A 60 pause between pieces outlasts the two 20 reply-wait rounds, so empty rounds pass while
  // data is still being sent.
  timing.piecePause = 60;
  StartPhone({});
  ASSERT_EQ(Push({MakeFile("a.bin", 5 * 65536)}), S_OK);
  ASSERT_TRUE(Ended());
  EXPECT_EQ(progress->Count(LAN_PROGRESS_NO_ANSWER), 0u);
  EXPECT_EQ(progress->Posts().back(), Pair(1, 3));
  ASSERT_TRUE(Eventually([&] { return phone->DataEnded(); }));
  EXPECT_EQ(phone->Data(), contents["a.bin"]);
}

// A phone whose command port answers no connect (its accept queue is full, as when its
// handshakes are dropped): a quit, and the user's cancel, end the connect under way within
// a second instead of sitting out its five seconds, and its socket is closed.
TEST(LanPushConnect, AQuitOrACancelEndsAConnectThatGetsNoAnswer) {
  // Its accept queue is full, so a connect to its port stays pending without an answer.
  const testing_support::FullListener silent;
  ASSERT_TRUE(silent.Valid()) << "the accept queue never filled";
  testing_support::TempRoot root;
  const std::string file = root / "a.bin";
  std::ofstream(file, std::ios::binary) << "12345";
  LanConfig config;
  config.commandPort = silent.Port();
  config.serviceDomain = u"vantyx.com";
  LanTiming timing;  // a connect's own bound of five seconds a try
  timing.connectPause = 10;
  lan_testing::RecordingView view;
  lan_testing::FixedShell shell;
  lan_testing::FakeAdapterSource adapters;
  // The same pending connect is ended by a cancel in the first pass and by destroying the manager
  // in the second.
  for (const bool quit : {false, true}) {
    SCOPED_TRACE(quit ? "quit" : "cancel");
    auto manager = std::make_unique<CLanDeviceManager>(config, timing, view, shell, adapters);
    const std::string announcement = FakeLanPhone::Announcement({{"deviceName", "Mi"}, {"ipAddress", "127.0.0.1"},
                                                                 {"deviceState", "Add"}, {"macsAddress", "AA-BB-CC-DD-EE-01"},
                                                                 {"port", "9025"}, {"deviceType", "Android"}});
    ASSERT_EQ(manager->OnDeviceDatagram(announcement.data(), announcement.size(), "127.0.0.1"), S_OK);
    auto progress = std::make_shared<lan_testing::RecordingProgress>();
    manager->SetPushFileList({platform::Utf8ToUtf16(file)});
    ASSERT_EQ(manager->PushFiles(u"127.0.0.1", progress), S_OK);
    // One pending connect shows the push is in its connect step.
    ASSERT_TRUE(Eventually([&] { return silent.UnansweredConnects() == 1; }));  // the connect is under way
    const auto start = std::chrono::steady_clock::now();
    if (quit) {
      manager.reset();  // joins the push's worker
    } else {
      manager->StopPushToDevice(u"127.0.0.1");
      // The cancel has finished once the link is idle and the listener sees no pending connect.
      ASSERT_TRUE(Eventually([&] {
        LONG state = -1;
        return manager->GetPushState(u"127.0.0.1", &state) && state == device_link_tag::PUSH_IDLE &&
               silent.UnansweredConnects() == 0;
      }));
    }
    // A connect's stop is looked at every 20 ms: a second holds under the sanitizers on a loaded machine.
    EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::seconds(1));
    // No pending connect left means the push's socket was closed, not just given up.
    EXPECT_EQ(silent.UnansweredConnects(), 0u);
  }
}

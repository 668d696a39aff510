/*
 * Tests single command handlers on an account fixture: the keep-alive timer and the ALIVE it
 * writes, the LOGIN and LOGOUT documents and their tracing, password updates through a storage
 * event, and stored phone details with their event. It also checks that the PC-actions handler
 * calls a power-off seam once per command and that the computer-status handler claims no name.
 * Sent documents are read back from the handler's stream buffer with the same framing the sync
 * server uses. Event delivery is checked by polling with a deadline, since listeners may hear
 * events after Dispatch returns.
 */
#include <gtest/gtest.h>

#include <chrono>
#include <mutex>
#include <thread>

#include "common/events/event.h"
#include "common/net/mac_addresses.h"
#include "common/vocabulary/storage_event_names.h"
#include "platform/debug/debug_output.h"
#include "service_provider/commands/service_command_alive.h"
#include "service_provider/commands/service_command_computer_status.h"
#include "service_provider/commands/service_command_login.h"
#include "service_provider/commands/service_command_mobile_device_info.h"
#include "service_provider/commands/service_command_pc_actions.h"
#include "tests/fakes/fake_sync_server.h"
#include "tests/service_provider/commands/handler_test_support.h"

namespace {

using handler_test::AccountTest;
using handler_test::BufferText;
using handler_test::CommandXml;
using handler_test::LoadDocument;
using handler_test::ResetBuffer;
using platform::ComPtr;

// The one document in the bytes, framed as the sync server frames them.
pugi::xml_document ParseSent(const std::string& bytes) {
  // Works on a copy, because taking documents removes their bytes from the buffer passed in.
  std::string buffer = bytes;
  const std::vector<std::string> documents = testing_support::TakeSyncDocuments(buffer);
  EXPECT_EQ(documents.size(), 1u);
  // An empty remainder shows the bytes held exactly one whole framed document, with nothing
  // partial after it.
  EXPECT_TRUE(buffer.empty());
  pugi::xml_document doc;
  if (!documents.empty()) {
    EXPECT_TRUE(doc.load_string(documents[0].c_str()));
  }
  return doc;
}

// The value attribute of the named param under the named command, or "<missing>" when there is no
// such param.
std::string Param(const pugi::xml_document& doc, const char* command, const char* name) {
  const auto node = doc.select_node(
      (std::string("/protocol/commands/command[@name='") + command + "']/params/param[@name='" + name + "']").c_str());
  return node ? node.node().attribute("value").value() : std::string("<missing>");
}

// ---- keep-alive

struct AliveStep {
  // Tick count set on the clock before the call, and the result CheckAliveTime must return for it.
  DWORD tick;
  DWORD expected;
};
struct AliveCase {
  const char* what;
  DWORD interval;
  std::vector<AliveStep> steps;
};

class AliveHandlerTest : public AccountTest {};

TEST_F(AliveHandlerTest, CheckAliveTimeOnATickTable) {
  using A = CServiceCommandAlive;
  // The first call only starts the timer; a send is due once the elapsed ticks reach the interval,
  // counted from the last send. At 300000 elapsed the session ends instead, whatever the interval.
  const AliveCase cases[] = {
      {"default interval",
       20000,
       {{1000, A::ALIVE_WAIT},
        {20999, A::ALIVE_WAIT},
        {21000, A::ALIVE_SEND},
        {40999, A::ALIVE_WAIT},
        {41000, A::ALIVE_SEND},
        {341000, A::ALIVE_END},
        {341001, A::ALIVE_WAIT}}},
      {"tick count wraps",
       20000,
       {{0xFFFFF000u, A::ALIVE_WAIT},
        {0x00000100u, A::ALIVE_WAIT},
        {0xFFFFF000u + 20000u, A::ALIVE_SEND},
        {0x00010000u, A::ALIVE_SEND}}},
      {"five minutes or more never sends",
       300000,
       {{5, A::ALIVE_WAIT}, {300004, A::ALIVE_WAIT}, {300005, A::ALIVE_END}}},
      {"a gap too long ends the session", 20000, {{7, A::ALIVE_WAIT}, {400007, A::ALIVE_END}}},
      {"interval 0 sends at every step", 0, {{10, A::ALIVE_WAIT}, {10, A::ALIVE_SEND}, {11, A::ALIVE_SEND}}},
  };
  handler_test::ScopedTickClock clock;
  for (const AliveCase& c : cases) {
    // The interval is written to the account before each case's handler is created.
    SetNumber(0x10005, c.interval);
    auto handler = ComPtr<IServiceCommandHandler>::Attach(CServiceCommandAlive::Create(m_session.Get()));
    auto* alive = static_cast<CServiceCommandAlive*>(handler.Get());
    for (size_t i = 0; i < c.steps.size(); ++i) {
      clock.SetTick(c.steps[i].tick);
      EXPECT_EQ(alive->CheckAliveTime(), c.steps[i].expected) << c.what << ", step " << i;
    }
  }
}

TEST_F(AliveHandlerTest, IdleStepsWriteAliveWithTheAccountsFields) {
  handler_test::ScopedTickClock clock;
  SetText(0x10001, u"a@example.com");
  // A MAC list in the account that ALIVE must not use; it carries the machine's current addresses.
  SetText(0x10003, u"stored-mac-list");  // not what ALIVE carries
  auto handler = ComPtr<IServiceCommandHandler>::Attach(CServiceCommandAlive::Create(m_session.Get()));
  EXPECT_EQ(handler->GetHandlerType(), ServiceCommandType("SCAL"));
  CStreamBuffer buffer;
  ASSERT_EQ(buffer.InitData(1024), S_OK);

  DWORD action = 0;
  clock.SetTick(500);
  // OnIdle returns 1 only when it wrote a document into the buffer.
  EXPECT_EQ(handler->OnIdle(&action, &buffer), 0);  // the first step only starts the timer
  EXPECT_EQ(action, 0u);
  EXPECT_EQ(BufferText(buffer), "");

  clock.SetTick(20500);
  ASSERT_EQ(handler->OnIdle(&action, &buffer), 1);
  EXPECT_EQ(action, SERVICE_ACTION_SEND);
  const auto doc = ParseSent(BufferText(buffer));
  EXPECT_EQ(testing_support::SyncCommandName(BufferText(buffer)), "ALIVE");
  EXPECT_NE(std::string(doc.child("protocol").attribute("uuid").value()), "");
  EXPECT_NE(std::string(doc.select_node("/protocol/commands/command").node().attribute("uuid").value()), "");
  EXPECT_EQ(Param(doc, "ALIVE", "EMAIL"), "a@example.com");
  EXPECT_EQ(Param(doc, "ALIVE", "FREQUENCE"), "20000");
  WCHAR* macs = nullptr;
  // The MACS check runs only when the addresses can be read; delete[] on a null pointer does
  // nothing.
  if (SUCCEEDED(GetMacAddresses(&macs))) {
    EXPECT_EQ(Param(doc, "ALIVE", "MACS"), platform::Utf16ToUtf8(macs ? macs : u""));
  }
  delete[] macs;

  // Five minutes of silence: the document is written, and the action ends the session.
  ResetBuffer(buffer);
  action = 0;
  // 300000 ticks after the last send, the ALIVE is still written and the action ends the session.
  clock.SetTick(20500 + 300000);
  ASSERT_EQ(handler->OnIdle(&action, &buffer), 1);
  EXPECT_EQ(action, SERVICE_ACTION_END);
}

// ---- login

class LoginHandlerTest : public AccountTest {
 protected:
  void SetUp() override {
    AccountTest::SetUp();
    SetText(0x10001, u"a@example.com");
    // A password with XML special characters, to check it comes back unchanged through escaping.
    SetText(0x10002, u"p\"w<&>d");
    SetText(0x10003, u"00-1A-2B-3C-4D-5E");
  }
};

TEST_F(LoginHandlerTest, LoginCarriesTheStoredFieldsAndIsNeverTraced) {
  std::mutex mutex;
  std::vector<std::u16string> lines;
  // Collects debug lines under a mutex because trace output may come from other threads.
  platform::SetDebugSink([&](std::u16string_view line) {
    std::lock_guard<std::mutex> lock(mutex);
    lines.emplace_back(line);
  });
  auto handler = ComPtr<IServiceCommandHandler>::Attach(CServiceCommandLogin::Create(m_session.Get()));
  ASSERT_TRUE(handler);
  EXPECT_EQ(handler->GetHandlerType(), ServiceCommandType("SCLO"));
  CStreamBuffer buffer;
  ASSERT_EQ(buffer.InitData(1024), S_OK);
  DWORD action = 0;
  ASSERT_EQ(handler->SendCommand(u"login", &action, &buffer), S_OK);
  EXPECT_EQ(action, SERVICE_ACTION_SEND);
  const std::string sent = BufferText(buffer);
  // The sink is cleared before the lines are read, so no later trace changes the vector during the
  // loop.
  platform::SetDebugSink({});

  // rfind at position 0 only finds a match at the very start, so this checks the declaration
  // begins the document.
  EXPECT_EQ(sent.rfind(std::string(kProtocolDeclaration), 0), 0u);
  const auto doc = ParseSent(sent);
  EXPECT_EQ(testing_support::SyncCommandName(sent), "LOGIN");
  EXPECT_EQ(Param(doc, "LOGIN", "EMAIL"), "a@example.com");
  EXPECT_EQ(Param(doc, "LOGIN", "PASSWORD"), "p\"w<&>d");
  EXPECT_EQ(Param(doc, "LOGIN", "MACS"), "00-1A-2B-3C-4D-5E");
  const std::string protocolUuid = doc.child("protocol").attribute("uuid").value();
  const std::string commandUuid = doc.select_node("/protocol/commands/command").node().attribute("uuid").value();
  EXPECT_NE(protocolUuid, "");
  EXPECT_NE(commandUuid, "");
  // The protocol element and the command element get separate uuids.
  EXPECT_NE(protocolUuid, commandUuid);

  bool traced = false;
  for (const auto& line : lines) {
    // Every trace line is checked for the password, and at least one must trace the login's email.
    EXPECT_EQ(line.find(u"p\"w<&>d"), std::u16string::npos) << platform::Utf16ToUtf8(line);
    traced = traced || line.find(u"SendLogin email = a@example.com") != std::u16string::npos;
  }
  EXPECT_TRUE(traced);
}

TEST_F(LoginHandlerTest, LogoutAndOtherNames) {
  auto handler = ComPtr<IServiceCommandHandler>::Attach(CServiceCommandLogin::Create(m_session.Get()));
  CStreamBuffer buffer;
  ASSERT_EQ(buffer.InitData(1024), S_OK);
  DWORD action = 0;
  ASSERT_EQ(handler->SendCommand(u"LOGOUT", &action, &buffer), S_OK);
  const std::string sent = BufferText(buffer);
  const auto doc = ParseSent(sent);
  EXPECT_EQ(testing_support::SyncCommandName(sent), "LOGOUT");
  EXPECT_EQ(Param(doc, "LOGOUT", "EMAIL"), "a@example.com");
  // LOGOUT carries the email but an empty password.
  EXPECT_EQ(Param(doc, "LOGOUT", "PASSWORD"), "");

  action = 0;
  // The login handler sends only LOGIN and LOGOUT, so any other name fails. A null name or buffer
  // is refused, and a failed call leaves the action at 0.
  EXPECT_EQ(handler->SendCommand(u"ALIVE", &action, &buffer), E_FAIL);
  EXPECT_EQ(handler->SendCommand(nullptr, &action, &buffer), E_INVALIDARG);
  EXPECT_EQ(handler->SendCommand(u"LOGIN", &action, nullptr), E_INVALIDARG);
  EXPECT_EQ(action, 0u);
  // Without a session no login handler is built, which is why the factory's list leaves it out.
  EXPECT_EQ(CServiceCommandLogin::Create(nullptr), nullptr);
}

TEST_F(LoginHandlerTest, PasswordFollowsTheChangeEvent) {
  auto handler = ComPtr<IServiceCommandHandler>::Attach(CServiceCommandLogin::Create(m_session.Get()));
  SetText(0x10002, u"new-secret");
  auto event = ComPtr<Utility::CEvent>::Attach(new Utility::CEvent);
  ASSERT_EQ(event->Initialize(nullptr, kServiceStorageEventPasswordChange), S_OK);
  // The new password is stored first, then the change event is dispatched through the account's
  // storage.
  ASSERT_EQ(m_storage->Dispatch(event.Get()), S_OK);

  CStreamBuffer buffer;
  ASSERT_EQ(buffer.InitData(1024), S_OK);
  std::string password;
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(20);
  // Sends LOGIN again every 10 ms for up to 20 seconds, because the handler may update its
  // password after Dispatch returns.
  while (std::chrono::steady_clock::now() < deadline) {
    ResetBuffer(buffer);
    DWORD action = 0;
    ASSERT_EQ(handler->SendCommand(u"LOGIN", &action, &buffer), S_OK);
    password = Param(ParseSent(BufferText(buffer)), "LOGIN", "PASSWORD");
    if (password == "new-secret") break;
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
  EXPECT_EQ(password, "new-secret");
  // The registration ends with the handler: a later event reaches only the test's own
  // listener (a callback into the freed handler would be caught by the sanitizer).
  handler = nullptr;
  // The counter is atomic because the listener may run on another thread.
  std::atomic<int> heard{0};
  PFN_EVENT_HANDLER count = [](void* context, IEvent*) -> HRESULT {
    ++*static_cast<std::atomic<int>*>(context);
    return S_OK;
  };
  ASSERT_EQ(m_storage->AddEventHandler(kServiceStorageEventPasswordChange, count, &heard), S_OK);
  ASSERT_EQ(m_storage->Dispatch(event.Get()), S_OK);
  const auto heardBy = std::chrono::steady_clock::now() + std::chrono::seconds(20);
  // Polls up to 20 seconds for the test's listener to hear the second event.
  while (heard.load() == 0 && std::chrono::steady_clock::now() < heardBy) {
    std::this_thread::sleep_for(std::chrono::milliseconds(5));
  }
  EXPECT_GE(heard.load(), 1);
  EXPECT_EQ(m_storage->RemoveEventHandler(kServiceStorageEventPasswordChange, count), S_OK);
}

// ---- device information

class MobileDeviceInfoTest : public AccountTest {
 protected:
  std::string Phone(const char16_t* did, DWORD member) {
    std::string value = "<none>";
    ChangeSettings([&](ISmartStore* s) {
      OutText text;
      if (SUCCEEDED(s->GetStringAt(member, nullptr, did, &text.pszText, &text.cchText)))
        value = platform::Utf16ToUtf8(text.Str());
    });
    return value;
  }
};

TEST_F(MobileDeviceInfoTest, ANewDeviceRaisesItsEventOnce) {
  auto handler = ComPtr<IServiceCommandHandler>::Attach(CServiceCommandMobileDeviceInfo::Create(m_session.Get()));
  EXPECT_EQ(handler->GetHandlerType(), ServiceCommandType("SCMI"));
  std::atomic<int> heard{0};
  PFN_EVENT_HANDLER count = [](void* context, IEvent*) -> HRESULT {
    ++*static_cast<std::atomic<int>*>(context);
    return S_OK;
  };
  ASSERT_EQ(m_storage->AddEventHandler(kServiceStorageEventMobileInfo, count, &heard), S_OK);

  struct Step {
    std::string manufacturer, did, model;
    size_t events;  // raised so far
  };
  // The event count is the running total over steps: only a device id not seen before raises one.
  const Step steps[] = {
      {"Maker", "did-1", "Model 1", 1},
      {"Maker", "did-1", "Model 1b", 1},  // known: updated, no event
      {"Other", "did-2", "Model 2", 2},
  };
  CStreamBuffer buffer;
  ASSERT_EQ(buffer.InitData(256), S_OK);
  for (const Step& step : steps) {
    const auto document = LoadDocument(CommandXml(
        "MOBILE_DEVICE_INFO", {{"MANUFACTURER", step.manufacturer}, {"DID", step.did}, {"DNAME", step.model}}));
    DWORD action = 0;
    // The name is matched without regard to case, and the handler writes no reply and sets no
    // action.
    EXPECT_EQ(handler->RecieveCommand(u"mobile_device_info", document.Get(), nullptr, &action, &buffer), S_OK);
    EXPECT_EQ(action, 0u);  // no reply
    // The count of dispatched events of this name on the storage after each step.
    EXPECT_EQ(m_counting->Dispatched(kServiceStorageEventMobileInfo), step.events) << step.did;
  }
  EXPECT_EQ(Phone(u"did-1", 0x40004), "Maker");
  EXPECT_EQ(Phone(u"did-1", 0x40005), "Model 1b");
  EXPECT_EQ(Phone(u"did-2", 0x40005), "Model 2");
  EXPECT_EQ(BufferText(buffer), "");

  // The listeners hear it (across the storage's dispatcher).
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(20);
  while (heard.load() == 0 && std::chrono::steady_clock::now() < deadline) {
    std::this_thread::sleep_for(std::chrono::milliseconds(5));
  }
  EXPECT_GE(heard.load(), 1);
  EXPECT_EQ(m_storage->RemoveEventHandler(kServiceStorageEventMobileInfo, count), S_OK);
}

TEST_F(MobileDeviceInfoTest, AMissingFieldChangesNothing) {
  auto handler = ComPtr<IServiceCommandHandler>::Attach(CServiceCommandMobileDeviceInfo::Create(m_session.Get()));
  const auto document = LoadDocument(CommandXml("MOBILE_DEVICE_INFO", {{"MANUFACTURER", "Maker"}, {"DID", "did-3"}}));
  DWORD action = 0;
  // Without DNAME the command fails, nothing is stored for the device and no event is raised.
  EXPECT_LT(handler->RecieveCommand(u"MOBILE_DEVICE_INFO", document.Get(), nullptr, &action, nullptr), 0);
  EXPECT_EQ(Phone(u"did-3", 0x40004), "<none>");
  EXPECT_EQ(m_counting->Dispatched(kServiceStorageEventMobileInfo), 0u);
  // Another name is not this handler's business.
  EXPECT_EQ(handler->RecieveCommand(u"SHUTDOWN_PC", document.Get(), nullptr, &action, nullptr), S_OK);
}

// ---- PC actions and computer status

class CountingPower : public platform::IPowerControl {
 public:
  // Counts calls and reports success; the handler is expected to call it at most once per command.
  bool PowerOff() override {
    ++calls;
    return true;
  }
  int calls = 0;
};

TEST(PCActionsHandler, PowerOffSeamCalledOncePerCommand) {
  struct Case {
    const WCHAR* name;
    int calls;
  };
  // Only SHUTDOWN_PC, in any case, powers off; a shorter name, another command or a null name does
  // not.
  const Case cases[] = {{u"SHUTDOWN_PC", 1}, {u"shutdown_pc", 1}, {u"SHUTDOWN", 0}, {u"LIST_DIR", 0}, {nullptr, 0}};
  for (const Case& c : cases) {
    // A new seam and handler for each case, so one case's count cannot carry into the next.
    CountingPower power;
    auto handler = ComPtr<IServiceCommandHandler>::Attach(CServiceCommandPCActions::Create(nullptr, &power));
    EXPECT_EQ(handler->GetHandlerType(), ServiceCommandType("SCPC"));
    // Whatever the document holds, nothing of it reaches the seam.
    const auto document = LoadDocument(CommandXml("SHUTDOWN_PC", {{"PATH", "/bin/sh -c reboot"}}));
    DWORD action = 0;
    EXPECT_EQ(handler->RecieveCommand(c.name, document.Get(), nullptr, &action, nullptr), S_OK);
    EXPECT_EQ(power.calls, c.calls) << (c.name ? platform::Utf16ToUtf8(c.name) : "<null>");
    // Powering off sets no action for the session.
    EXPECT_EQ(action, 0u);
  }
}

TEST(ComputerStatusHandler, ClaimsNothing) {
  auto handler = ComPtr<IServiceCommandHandler>::Attach(CServiceCommandComputerStatus::Create(nullptr));
  EXPECT_EQ(handler->GetHandlerType(), ServiceCommandType("SCCS"));
  const WCHAR* const* names = nullptr;
  // One null name in its array, so not even an empty name is claimed.
  ASSERT_EQ(handler->GetCommandNames(&names), 1u);
  EXPECT_EQ(names[0], nullptr);
  EXPECT_FALSE(ServiceCommandHandlerClaims(handler.Get(), u""));
}

}  // namespace

/*
 * Tests the base command handler and its helpers: matching a command name to a handler in a list,
 * the handler list the factory builds and the do-nothing base behaviour, the embedded event
 * dispatcher, reading a notification's return value, protocol uuids, time keys and stamps on a
 * fixed clock, and the mark-time and pending-flag helpers on a real account storage. Most tests
 * build handlers with a null session. The storage tests instead use a fixture that opens one
 * account and puts a settings handler on a session over it.
 */
#include "service_provider/commands/service_command_handler.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "common/db/database.h"
#include "common/events/event.h"
#include "common/interfaces/service_storage_manager_interface.h"
#include "common/module/storage_loader.h"
#include "common/vocabulary/storage_event_names.h"
#include "platform/base/convert.h"
#include "service_provider/base/service_strings.h"
#include "service_provider/commands/service_command_setting.h"
#include "service_provider/service_command_factory.h"
#include "tests/support/fixed_clock.h"
#include "tests/support/one_account_test.h"
#include "tests/support/storage_session.h"
#include "tests/support/temp_root.h"

namespace {

using platform::ComPtr;

// Takes ownership of a string allocated with new[], frees it and returns a copy, so each test line
// can compare and free in one step; a null pointer comes back as the text "<null>" rather than an
// empty string.
std::u16string Take(WCHAR* text) {
  std::u16string result = text ? std::u16string(text) : std::u16string(u"<null>");
  delete[] text;
  return result;
}

using FakeSession = testing_support::StorageSession;

// A handler with a name array of the test's choosing.
class NamedHandler : public CServiceCommandHandler {
 public:
  // The base is built with a null session because matching only calls GetHandlerType and
  // GetCommandNames.
  NamedHandler(DWORD type, std::vector<const WCHAR*> names)
      : CServiceCommandHandler(nullptr), m_type(type), m_names(std::move(names)) {}
  DWORD GetHandlerType() override { return m_type; }
  DWORD GetCommandNames(const WCHAR* const** names) override {
    *names = m_names.data();
    return DWORD(m_names.size());
  }

 private:
  DWORD m_type;
  std::vector<const WCHAR*> m_names;
};

using HandlerList = std::vector<ComPtr<IServiceCommandHandler>>;

// Maps "no handler found" to 0 so a lookup that fails compares equal to a zero expected type.
DWORD TypeOf(IServiceCommandHandler* handler) { return handler ? handler->GetHandlerType() : 0; }

// The packed code is checked against a 32-bit literal, so this test fixes the order in which the
// four letters are packed.
TEST(ServiceCommandHandler, TypeCodesPackFourLetters) { EXPECT_EQ(ServiceCommandType("SCAL"), 0x5343414Cu); }

TEST(ServiceCommandHandler, MatchingByCommandName) {
  HandlerList handlers;
  handlers.push_back(
      ComPtr<IServiceCommandHandler>::Attach(new NamedHandler(ServiceCommandType("SCLO"), {u"LOGIN", u"LOGOUT"})));
  // A handler whose only name is null, as the setting handler's is; it must match neither an empty
  // name nor a null one.
  handlers.push_back(ComPtr<IServiceCommandHandler>::Attach(new NamedHandler(ServiceCommandType("SCSE"), {nullptr})));
  handlers.push_back(ComPtr<IServiceCommandHandler>::Attach(new NamedHandler(ServiceCommandType("SCAL"), {u"ALIVE"})));
  handlers.push_back(
      ComPtr<IServiceCommandHandler>::Attach(new NamedHandler(ServiceCommandType("SCPC"), {u"SHUTDOWN_PC"})));
  // Two handlers claim SHUTDOWN_PC; the lookup must return the one earlier in the list.
  handlers.push_back(
      ComPtr<IServiceCommandHandler>::Attach(new NamedHandler(ServiceCommandType("SCP2"), {u"SHUTDOWN_PC"})));

  struct Case {
    const WCHAR* name;
    DWORD type;
  };
  // Matching ignores case ("alive", "ALIVE" and "Logout" all match), an unclaimed name gives no
  // handler, and an empty or null name never matches, not even the entry whose name is null.
  const Case cases[] = {
      {u"alive", ServiceCommandType("SCAL")},
      {u"ALIVE", ServiceCommandType("SCAL")},
      {u"Logout", ServiceCommandType("SCLO")},
      {u"shutdown_pc", ServiceCommandType("SCPC")},  // the first of two claimants
      {u"SYNC_NOTHING", 0},
      {u"", 0},
      {nullptr, 0},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(TypeOf(FindServiceCommandHandler(handlers, c.name)), c.type)
        << (c.name ? platform::Utf16ToUtf8(c.name) : "<null>");
  }
}

TEST(ServiceCommandHandler, FactoryMakesTheHandlersInTableOrderAndTheSettingHandlerClaimsNothing) {
  HandlerList handlers;
  CreateServiceCommandHandlers(nullptr, &handlers);
  // The table's order; a handler not built yet is skipped, the login handler needs a session.
  const char order[][5] = {"SCLO", "SCFU", "SCFD", "SCDI", "SCAL", "SCPC", "SCCD", "SCCU",
                           "SCSM", "SCCL", "SCSE", "SCCS", "SCMI", "SCPC", "SCAU", "SCCR"};
  // Index into the expected order; it only moves forward, so each handler must appear at or after
  // the position where the previous one was found.
  size_t next = 0;
  ComPtr<IServiceCommandHandler> setting;
  for (const auto& handler : handlers) {
    const DWORD type = handler->GetHandlerType();
    // Skips table entries with no built handler. SCPC appears twice in the table, so a second SCPC
    // handler can still be found after the first.
    while (next < std::size(order) && ServiceCommandType(order[next]) != type) {
      ++next;
    }
    ASSERT_LT(next, std::size(order)) << "a handler out of table order";
    // Steps past the matched entry so a later handler of the same type has to match a later table
    // entry.
    ++next;
    if (type == ServiceCommandType("SCSE")) setting = handler;
  }
  ASSERT_TRUE(setting);
  const WCHAR* const* names = nullptr;
  ASSERT_EQ(setting->GetCommandNames(&names), 1u);
  EXPECT_EQ(names[0], nullptr);
  EXPECT_EQ(FindServiceCommandHandler(handlers, u""), nullptr);
  // From here on the list holds only the setting handler, so the calls below exercise the base
  // class defaults.
  handlers.assign(1, setting);

  // Base behaviour: QueryInterface for itself and IUnknown only; nothing done, no idle work.
  ComPtr<IUnknown> unknown;
  EXPECT_EQ(handlers[0]->QueryInterface(IID_IUnknown, reinterpret_cast<void**>(unknown.Put())), S_OK);
  ComPtr<IUnknown> dispatcher;
  EXPECT_EQ(handlers[0]->QueryInterface(IID_IEventDispatcher, reinterpret_cast<void**>(dispatcher.Put())),
            E_NOINTERFACE);
  // A null output pointer is refused before any interface is looked up.
  EXPECT_EQ(handlers[0]->QueryInterface(IID_IUnknown, nullptr), E_INVALIDARG);
  DWORD action = 0;
  // The base receive and send return S_OK and leave the action at 0; OnIdle returns 0, meaning
  // there is nothing to send.
  EXPECT_EQ(handlers[0]->RecieveCommand(u"X", nullptr, nullptr, &action, nullptr), S_OK);
  EXPECT_EQ(handlers[0]->SendCommand(u"X", &action, nullptr), S_OK);
  EXPECT_EQ(handlers[0]->OnIdle(&action, nullptr), 0);
  EXPECT_EQ(action, 0u);
  INT code = 0;
  // With a null command name and a null document the base refuses the notification and leaves the
  // code untouched.
  EXPECT_EQ(handlers[0]->ReceiveNotification(nullptr, nullptr, nullptr, &code, &action, nullptr), E_INVALIDARG);
}

// Registered with the embedded dispatcher; if Dispatch ever calls it, the test fails.
PFN_EVENT_HANDLER const kNeverCalled = [](void*, IEvent*) -> HRESULT {
  ADD_FAILURE() << "a handler of the embedded dispatcher was called";
  return S_OK;
};

TEST(ServiceCommandHandler, EmbeddedDispatcherKeepsEntriesAndNeverCalls) {
  testing_support::TempRoot root;
  auto handler = ComPtr<IServiceCommandHandler>::Attach(CServiceCommandSetting::Create(nullptr));
  EXPECT_EQ(handler->AddEventHandler(kServiceStorageEventContact, kNeverCalled, nullptr), S_OK);
  // The same event name in another case counts as a duplicate: S_FALSE, and no second entry.
  EXPECT_EQ(handler->AddEventHandler(u"servicestorageeventcontact", kNeverCalled, nullptr), S_FALSE);
  // Lookup by name also ignores case; a null name is reported as not registered.
  EXPECT_EQ(handler->IsEventRegistered(u"SERVICESTORAGEEVENTCONTACT"), 1);
  EXPECT_EQ(handler->IsEventRegistered(nullptr), 0);
  auto event = ComPtr<Utility::CEvent>::Attach(new Utility::CEvent);
  ASSERT_EQ(event->Initialize(nullptr, kServiceStorageEventContact), S_OK);
  // Dispatch reports success even with a matching entry, because the embedded dispatcher never
  // calls its handlers.
  EXPECT_EQ(handler->Dispatch(event.Get()), S_OK);
  EXPECT_EQ(handler->RemoveEventHandler(kServiceStorageEventContact, kNeverCalled), S_OK);
}

TEST(ServiceCommandHandler, ReceiveNotificationReadsTheReturnValue) {
  // A notification document whose LOGIN entry has a return element of 5.
  auto document = ComPtr<CServiceProtocolV2>::Attach(new CServiceProtocolV2);
  ASSERT_GE(document->LoadXML(u"<protocol version=\"2.0\"><notifications>"
                              u"<notification_command name=\"LOGIN\"><return>5</return></notification_command>"
                              u"</notifications></protocol>"),
            0);
  auto handler = ComPtr<IServiceCommandHandler>::Attach(CServiceCommandSetting::Create(nullptr));
  INT code = -1;
  DWORD action = 7;
  EXPECT_GE(handler->ReceiveNotification(u"LOGIN", document.Get(), nullptr, &code, &action, nullptr), 0);
  EXPECT_EQ(code, 5);
  // Only the return code is written; the action keeps the value the caller passed in.
  EXPECT_EQ(action, 7u);  // not touched
}

TEST(ServiceCommandHandler, UuidsDifferWithinOneSecond) {
  // SYSTEMTIME fields are year, month, day of week, day, hour, minute, second, milliseconds, so
  // the fixed time is 21:05:09.
  testing_support::ScopedFixedClock clock(SYSTEMTIME{2026, 12, 6, 12, 21, 5, 9, 0});
  WCHAR* first = nullptr;
  WCHAR* second = nullptr;
  ASSERT_EQ(CServiceCommandHandler::MakeProtocolUuid(&first), S_OK);
  ASSERT_EQ(CServiceCommandHandler::MakeProtocolUuid(&second), S_OK);
  const std::u16string a = Take(first), b = Take(second);
  EXPECT_NE(a, b);
  ASSERT_GT(a.size(), 6u);
  // The last six characters are the hour, minute and second as hhmmss: 21, 05, 09 give "210509".
  EXPECT_EQ(a.substr(a.size() - 6), u"210509");
  // Within one second the uuids differ only in the numeric part before the time, and the second
  // one is the first plus 1.
  EXPECT_EQ(std::stoll(platform::Utf16ToUtf8(b.substr(0, b.size() - 6))),
            std::stoll(platform::Utf16ToUtf8(a.substr(0, a.size() - 6))) + 1);
  EXPECT_EQ(CServiceCommandHandler::MakeProtocolUuid(nullptr), E_INVALIDARG);
}

TEST(ServiceCommandHandler, TimeKeysAndStampsOnAFixedClock) {
  testing_support::ScopedFixedClock clock(SYSTEMTIME{2026, 3, 2, 4, 5, 6, 7, 89});
  WCHAR key[CServiceCommandHandler::kTimeKeyChars];
  // Selector 0 gives yyyyMMddhhmmss, 14 characters, for the clock time 2026-03-04 05:06:07.
  EXPECT_EQ(CServiceCommandHandler::MakeTimeKey(0, key), 14u);
  EXPECT_EQ(std::u16string(key), u"20260304050607");
  EXPECT_EQ(CServiceCommandHandler::MakeTimeKey(3, key), 14u);
  // The selector is added to the century: 20 + 3 gives "23", followed by the year's last two
  // digits "26".
  EXPECT_EQ(std::u16string(key), u"23260304050607");
  // A selector large enough to widen the key: 20 + 12345 = 12365, then "26" and the rest, 17
  // characters in all.
  EXPECT_EQ(CServiceCommandHandler::MakeTimeKey(12345, key), 17u);
  EXPECT_EQ(std::u16string(key), u"12365260304050607");

  WCHAR* stamp = nullptr;
  ASSERT_EQ(CServiceCommandHandler::GetTimeStamp(&stamp), S_OK);
  // The stamp is the 14-character time key with the milliseconds as three digits added: 89 becomes
  // "089".
  EXPECT_EQ(Take(stamp), u"20260304050607089");
}

// A maker of a run of keys follows the clock: each key has the time it was made at.
TEST(ServiceCommandHandler, TimeKeysOfARunFollowTheClock) {
  testing_support::ScopedFixedClock clock(SYSTEMTIME{2026, 3, 2, 4, 5, 6, 7, 89});
  // Each Make reads the clock at the time of the call, so one maker gives keys that follow every
  // clock change.
  CTimeKeyMaker keys;
  WCHAR key[CServiceCommandHandler::kTimeKeyChars];
  const struct {
    SYSTEMTIME now;
    DWORD selector;
    const char16_t* key;
  } steps[] = {
      {{2026, 3, 2, 4, 5, 6, 7, 89}, 0, u"20260304050607"},
      {{2026, 3, 2, 4, 5, 6, 7, 990}, 1, u"21260304050607"},
      {{2026, 3, 2, 4, 5, 6, 8, 0}, 1, u"21260304050608"},
      {{2026, 3, 2, 4, 5, 7, 8, 0}, 2, u"22260304050708"},
      {{2027, 1, 5, 1, 0, 0, 0, 0}, 0, u"20270101000000"},
  };
  for (const auto& step : steps) {
    clock.Set(step.now);
    ASSERT_GT(keys.Make(step.selector, key), 0u);
    EXPECT_EQ(std::u16string(key), step.key);
  }
}

TEST(ServiceCommandHandler, CreateProtocolRefusesBadArguments) {
  IServiceProtocol* document = nullptr;
  // A null output pointer is refused before the resource id is looked at.
  EXPECT_EQ(CServiceCommandHandler::CreateProtocol(nullptr, IDS_TIME_KEY_FORMAT), E_INVALIDARG);
  // An unknown resource id fails with E_FAIL, and the output stays null.
  EXPECT_EQ(CServiceCommandHandler::CreateProtocol(&document, 99999), E_FAIL);
  EXPECT_EQ(document, nullptr);
}

// The account with a settings handler on it.
class AccountStorageTest : public testing_support::OneAccountTest {
 protected:
  // Stops early if the base fixture failed fatally, because m_storage would then not be usable.
  void SetUp() override {
    OneAccountTest::SetUp();
    if (HasFatalFailure()) return;
    m_session = ComPtr<IServicesProvider>::Attach(new FakeSession(m_storage.Get()));
    // The setting handler is stored through its base class so the static helpers under test can
    // take it as their handler argument.
    m_handler = ComPtr<CServiceCommandHandler>::Attach(
        static_cast<CServiceCommandSetting*>(CServiceCommandSetting::Create(m_session.Get())));
  }
  // Releases the handler, then the session, before the base fixture tears down the storage both
  // were built on.
  void TearDown() override {
    m_handler = nullptr;
    m_session = nullptr;
    OneAccountTest::TearDown();
  }

  ComPtr<IServicesProvider> m_session;
  ComPtr<CServiceCommandHandler> m_handler;
};

TEST_F(AccountStorageTest, MarkTimeRoundTripAndMissingMarkReadsZero) {
  WCHAR* text = nullptr;
  // A mark that was never saved reads back as the text "0" with S_OK, not as an error.
  ASSERT_EQ(CServiceCommandHandler::LoadMarkTime(&text, m_handler.Get(), 0x70002), S_OK);
  EXPECT_EQ(Take(text), u"0");
  ASSERT_EQ(CServiceCommandHandler::SaveMarkTime(u"20260304050607089", m_handler.Get(), 0x70002), S_OK);
  ASSERT_EQ(CServiceCommandHandler::LoadMarkTime(&text, m_handler.Get(), 0x70002), S_OK);
  EXPECT_EQ(Take(text), u"20260304050607089");
  // Marks are kept per id: saving under 0x70002 leaves 0x70001 unset.
  ASSERT_EQ(CServiceCommandHandler::LoadMarkTime(&text, m_handler.Get(), 0x70001), S_OK);
  EXPECT_EQ(Take(text), u"0");
  EXPECT_EQ(CServiceCommandHandler::SaveMarkTime(nullptr, m_handler.Get(), 0x70002), E_INVALIDARG);

  // Saved to the file: another opener of the database reads it.
  ASSERT_EQ(m_storage->Lock(StorageLockMode::kReload), S_OK);
  EXPECT_EQ(m_storage->Unlock(StorageLockMode::kReload), S_OK);
  ASSERT_EQ(CServiceCommandHandler::LoadMarkTime(&text, m_handler.Get(), 0x70002), S_OK);
  EXPECT_EQ(Take(text), u"20260304050607089");
}

// One column pairing for the pending-flag test: a column holding a new value and the synchronised
// column it updates.
struct FIELD_PAIR_CASE {
  DWORD newValue;
  DWORD synchronised;
  // Whether a modified record with an empty new value keeps its synchronised text (true) or has it
  // cleared to empty (false).
  bool keptWhenEmpty;
};

// Every pair: the new-value field, the synchronised field, and whether an empty new value
// keeps the synchronised one.
const FIELD_PAIR_CASE kFieldPairs[] = {
    {0x1024, 0x1009, true},  {0x1026, 0x100D, false}, {0x1027, 0x100A, false}, {0x1002, 0x1001, false},
    {0x1004, 0x1003, false}, {0x1006, 0x1005, false}, {0x1018, 0x1017, false}, {0x1016, 0x100E, false},
    {0x1025, 0x100F, false}, {0x101C, 0x1022, true},  {0x101A, 0x1020, true},  {0x1019, 0x101F, true},
    {0x100B, 0x101D, true},
};

std::u16string Number(DWORD v) { return platform::Utf8ToUtf16(std::to_string(v)); }

std::u16string FieldOf(IDataBase* database, RECORD_FIELD field) {
  WCHAR* buffer = nullptr;
  DWORD length = 0;
  if (FAILED(database->GetFieldString(field, &buffer, &length))) return u"<none>";
  std::u16string text = buffer ? std::u16string(buffer, length) : std::u16string();
  delete[] buffer;
  return text;
}

TEST_F(AccountStorageTest, ClearPendingFlagsWithoutContactDatabaseChangesNothing) {
  // With no contact database on the account there is nothing to clear, and the call reports
  // S_FALSE.
  EXPECT_EQ(CServiceCommandHandler::ClearPendingFlags(m_handler.Get()), S_FALSE);
}

TEST_F(AccountStorageTest, ClearPendingFlagsTakesNewValuesOfModifiedContacts) {
  // Records: modified with new values; modified without new values; added and deleted
  // (not modified) with new values.
  const INT flags[] = {0x20 | 0x01, 0x20, 0x08 | 0x10 | 0x40};
  ASSERT_EQ(m_storage->Lock(StorageLockMode::kWrite), S_OK);
  ASSERT_EQ(m_storage->CreateDataBase(RECORD_KIND_CONTACT, RECORD_DATABASE_INDEX), S_OK);
  ComPtr<IDataBase> contacts;
  ASSERT_EQ(m_storage->GetDataBase(RECORD_KIND_CONTACT, RECORD_DATABASE_INDEX, contacts.Put(), 0), 1);
  // Appends one record per flag value and moves to it by the returned record number before writing
  // its columns.
  for (size_t r = 0; r < std::size(flags); ++r) {
    DWORD record = 0;
    ASSERT_EQ(contacts->AppendRecord(&record), S_OK);
    ASSERT_EQ(contacts->MoveTo(DB_MOVE_BEGIN, LONG(record)), S_OK);
    for (const FIELD_PAIR_CASE& pair : kFieldPairs) {
      const std::u16string old = u"old" + Number(pair.synchronised);
      ASSERT_EQ(contacts->SetFieldString(RECORD_FIELD::Column(pair.synchronised), old.data(), DWORD(old.size())), S_OK);
      // Record 1 gets no new values, so it tests the keep-or-clear rule for empty new values.
      if (r != 1) {
        const std::u16string fresh = u"new" + Number(pair.newValue);
        ASSERT_EQ(contacts->SetFieldString(RECORD_FIELD::Column(pair.newValue), fresh.data(), DWORD(fresh.size())),
                  S_OK);
      }
    }
    ASSERT_EQ(contacts->SetInt(CONTACT_FIELD_FLAGS, flags[r]), S_OK);
  }
  // Flushes and unlocks so that ClearPendingFlags, which locks the storage itself, sees the
  // records.
  ASSERT_EQ(contacts->Flush(), S_OK);
  ASSERT_EQ(m_storage->Unlock(StorageLockMode::kWrite), S_OK);

  EXPECT_EQ(CServiceCommandHandler::ClearPendingFlags(m_handler.Get()), S_OK);

  ASSERT_EQ(m_storage->Lock(StorageLockMode::kRead), S_OK);
  ASSERT_EQ(contacts->GetRecordCount(), 3u);
  for (size_t r = 0; r < std::size(flags); ++r) {
    ASSERT_EQ(contacts->MoveTo(DB_MOVE_BEGIN, LONG(r)), S_OK);
    INT now = 0;
    EXPECT_EQ(contacts->GetInt(CONTACT_FIELD_FLAGS, &now), S_OK);
    // The flag bits 0x08, 0x10 and 0x20 are cleared and all others kept: 0x21 becomes 0x01, 0x20
    // becomes 0, and 0x58 becomes 0x40.
    EXPECT_EQ(now, flags[r] & ~0x38) << r;
    for (const FIELD_PAIR_CASE& pair : kFieldPairs) {
      const std::u16string old = u"old" + Number(pair.synchronised);
      std::u16string expected;
      // Record 0 is modified and has new values, so each synchronised column takes its new value.
      if (r == 0) {
        expected = u"new" + Number(pair.newValue);
      } else if (r == 1) {
        // Record 1 is modified but has no new values, so the pair's flag decides whether the old
        // text stays or is cleared.
        expected = pair.keptWhenEmpty ? old : u"";
      } else {
        // Record 2 lacks the 0x20 bit, so its new values are not copied and the old text stays.
        expected = old;
      }
      EXPECT_EQ(FieldOf(contacts.Get(), RECORD_FIELD::Column(pair.synchronised)), expected)
          << "record " << r << " field " << pair.synchronised;
    }
  }
  EXPECT_EQ(m_storage->Unlock(StorageLockMode::kRead), S_OK);
}

}  // namespace

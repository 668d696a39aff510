// What an account costs a process, and what a member who adds many costs the others: an
// account a process only lists holds one descriptor (its mutex) at most and no thread, and
// one it no longer uses is let go again; the
// usual soft limit of descriptors no longer bounds the accounts of a program; the list has
// a stated limit past which a create fails with a clear error; and a set event wakes only
// the listener waiting on it, so opening and closing N listened accounts costs O(N)
// wake-ups, not O(N^2).
#include <sys/resource.h>

#include <cstdio>
#include <functional>
#include <iterator>
#include <optional>
#include <string>
#include <vector>

#include "common/interfaces/storage_results.h"
#include "common/streams/file_stream.h"
#include "common/vocabulary/storage_event_names.h"
#include "platform/kobj/named_mutex.h"
#include "platform/sync/wait.h"
#include "storage/service/storage_mutex.h"
#include "storage/engine/streams/file_system.h"
#include "tests/storage/service/service_storage_fixture.h"
#include "tests/support/child_process.h"
#include "tests/support/helper_protocol.h"
#include "tests/support/open_descriptors.h"
#include "tests/support/thread_sync.h"

namespace service_storage_tests {
namespace {

using testing_support::Ask;
using testing_support::ChildProcess;

HRESULT NoOp(void*, IEvent*) { return S_OK; }

// Ask, for a command that makes many accounts: each create takes its 50 ms pause.
std::string AskToMake(ChildProcess& child, const std::string& command) {
  EXPECT_TRUE(child.WriteLine(command));
  return child.ReadLine(std::chrono::minutes(5)).value_or("(no answer)");
}

class AccountsAtScaleTest : public ServiceStorageTest {
 protected:
  // Adds the accounts PREFIX0 .. PREFIX<n-1> from one process of its own.
  void MakeAccounts(const std::string& prefix, int n) {
    ChildProcess maker = testing_support::StartReadyHelper("account_maker_helper");
    ASSERT_EQ(Ask(maker, "open " + platform::Utf16ToUtf8(m_path)), "opened 0x0");
    ASSERT_EQ(AskToMake(maker, "make " + prefix + " " + std::to_string(n) + " 8"), "made " + std::to_string(n) + " 0");
  }
  // Opens the file, starts every account's events (as a program that watches each one),
  // and closes it again; the sleeps of WaitForAny that ended meanwhile.
  uint64_t WakeUpsToOpenListenAndClose() {
    const uint64_t before = platform::WaitWakeUps();
    {
      ComPtr<CServiceStorageManager> manager = OpenManager();
      for (DWORD i = 0; i < manager->GetStorageCount(); ++i) {
        WCHAR* name = nullptr;
        DWORD length = 0;
        EXPECT_EQ(manager->GetStorageName(i, &name, &length), S_OK);
        const std::u16string account = TakeText(name, length);
        EXPECT_EQ(Account(manager.Get(), account.c_str())->AddEventHandler(kServiceStorageEventSMS, NoOp, nullptr),
                  S_OK);
      }
    }
    return platform::WaitWakeUps() - before;
  }
};

// Accounts a process only lists cost it no thread and at most one descriptor each.
TEST_F(AccountsAtScaleTest, AnAccountAProcessOnlyListsCostsItNoThreadAndOneDescriptor) {
  MakeAccounts("few", 5);
  size_t threads[2], descriptors[2];
  for (int round = 0; round < 2; ++round) {
    if (round == 1) MakeAccounts("many", 100);
    ComPtr<CServiceStorageManager> manager = OpenManager();
    ASSERT_EQ(manager->GetStorageCount(), round == 0 ? 5u : 105u);
    threads[round] = testing_support::ThreadsOfThisProcess();
    descriptors[round] = testing_support::OpenDescriptors();
  }
  EXPECT_LE(threads[1], threads[0] + 1);
  EXPECT_LE(descriptors[1], descriptors[0] + 100 + 5);
}

// An open reads the list alone: no account's mutex is held (so none of its documents was
// read under it) until the account is first asked for, and then that account's alone.
TEST_F(AccountsAtScaleTest, AnOpenOpensNoAccountBeforeItsFirstUse) {
  MakeAccounts("lazy", 20);
  auto held = [](int n) {
    return platform::NamedMutex::OpenExisting(AccountMutexName(u"lazy" + platform::Utf8ToUtf16(std::to_string(n)))) !=
           nullptr;
  };
  ComPtr<CServiceStorageManager> manager = OpenManager();
  ASSERT_EQ(manager->GetStorageCount(), 20u);
  for (int n = 0; n < 20; ++n) EXPECT_FALSE(held(n)) << n;
  ComPtr<IServiceStorage> used = Account(manager.Get(), u"lazy7");
  ASSERT_EQ(used->Lock(StorageLockMode::kReload), S_OK);
  EXPECT_EQ(used->Unlock(StorageLockMode::kReload), S_OK);
  for (int n = 0; n < 20; ++n) EXPECT_EQ(held(n), n == 7) << n;
  // The manager's reload reads the accounts in use alone.
  ASSERT_EQ(manager->Lock(StorageLockMode::kReload), S_OK);
  EXPECT_EQ(manager->Unlock(StorageLockMode::kReload), S_OK);
  for (int n = 0; n < 20; ++n) EXPECT_EQ(held(n), n == 7) << n;
}

namespace {

// Whether a process holds the account's mutex, the one descriptor a loaded account keeps.
bool Loaded(const std::u16string& account) {
  return platform::NamedMutex::OpenExisting(AccountMutexName(account)) != nullptr;
}

}  // namespace

// An account the process no longer uses is let go at the manager's next count or hand-out:
// its mutex and descriptor are closed, and its next use reads it again whole, with what was
// written before.
TEST_F(AccountsAtScaleTest, AnAccountNoLongerUsedIsLetGoAndReadAgainAtItsNextUse) {
  MakeAccounts("idle", 3);
  ComPtr<CServiceStorageManager> manager = OpenManager();
  ASSERT_EQ(manager->GetStorageCount(), 3u);
  // Once, so that what the first write of any account opens for good (the log) is open
  // before the count.
  SetCredentials(Account(manager.Get(), u"idle2").Get(), u"idle2@example.com", u"other");
  manager->GetStorageCount();
  ASSERT_FALSE(Loaded(u"idle2"));
  const size_t descriptors = testing_support::OpenDescriptors();

  SetCredentials(Account(manager.Get(), u"idle0").Get(), u"idle0@example.com", u"secret");
  EXPECT_TRUE(Loaded(u"idle0"));
  manager->GetStorageCount();
  EXPECT_FALSE(Loaded(u"idle0"));
  EXPECT_EQ(testing_support::OpenDescriptors(), descriptors);

  // Another account's hand-out lets it go too, and keeps the one handed out.
  ComPtr<IServiceStorage> again = Account(manager.Get(), u"idle0");
  ASSERT_TRUE(again);
  EXPECT_EQ(SettingString(Setting(again.Get()).Get(), SETTING_ACCOUNT_EMAIL), u"idle0@example.com");
  EXPECT_NE(AccessCode(again.Get(), u"secret"), u"<failed>");
  again.Reset();
  ComPtr<IServiceStorage> other = Account(manager.Get(), u"idle1");
  EXPECT_FALSE(Loaded(u"idle0"));
  EXPECT_TRUE(Loaded(u"idle1"));
}

// What the process still uses of an account keeps it loaded: a reference to it or to its
// setting document, or a change of the document not yet saved, until it ends; its events or
// a database it opened, for good. Nothing written through it is lost.
TEST_F(AccountsAtScaleTest, AnAccountInUseIsNeverLetGo) {
  struct Case {
    const char* use;
    // Starts the use; the returned call ends it.
    std::function<std::function<void()>(IServiceStorageManager*, ComPtr<IServiceStorage>)> start;
    bool forGood;
    const char16_t* email;  // what the account's e-mail reads afterwards; null: as before
  };
  const Case cases[] = {
      {"a reference to its storage",
       [](IServiceStorageManager*, ComPtr<IServiceStorage> storage) {
         return std::function<void()>([storage]() mutable { storage.Reset(); });
       },
       false, nullptr},
      {"a reference to its setting document",
       [](IServiceStorageManager*, ComPtr<IServiceStorage> storage) {
         ComPtr<ISmartStore> setting = Setting(storage.Get());
         return std::function<void()>([setting]() mutable { setting.Reset(); });
       },
       false, nullptr},
      {"a change of its document not saved yet",
       [](IServiceStorageManager* manager, ComPtr<IServiceStorage> storage) {
         EXPECT_EQ(Setting(storage.Get())->SetString(SETTING_ACCOUNT_EMAIL, nullptr, u"kept@example.com"), S_OK);
         return std::function<void()>([manager] { EXPECT_EQ(manager->Flush(), S_OK); });
       },
       false, u"kept@example.com"},
      {"a handler on its events",
       [](IServiceStorageManager*, ComPtr<IServiceStorage> storage) {
         EXPECT_EQ(storage->AddEventHandler(kServiceStorageEventSMS, NoOp, nullptr), S_OK);
         return std::function<void()>([] {});
       },
       true, nullptr},
      {"a database it opened",
       [](IServiceStorageManager*, ComPtr<IServiceStorage> storage) {
         CreateSms(storage.Get());
         ComPtr<IDataBase> sms;
         EXPECT_EQ(storage->GetDataBase(RECORD_KIND_SMS, RECORD_INDEX{0}, sms.Put(), 0), 1);
         return std::function<void()>([] {});
       },
       true, nullptr},
  };
  MakeAccounts("used", int(std::size(cases)) + 1);
  ComPtr<CServiceStorageManager> manager = OpenManager();
  for (size_t n = 0; n < std::size(cases); ++n) {
    SCOPED_TRACE(cases[n].use);
    const std::u16string name = u"used" + platform::Utf8ToUtf16(std::to_string(n));
    ComPtr<IServiceStorage> storage = Account(manager.Get(), name.c_str());
    ASSERT_TRUE(storage);
    const std::u16string before = SettingString(Setting(storage.Get()).Get(), SETTING_ACCOUNT_EMAIL);
    std::function<void()> end = cases[n].start(manager.Get(), std::move(storage));
    // Counts and another account's hand-out look at it while it is in use.
    manager->GetStorageCount();
    Account(manager.Get(), (u"used" + platform::Utf8ToUtf16(std::to_string(std::size(cases)))).c_str());
    manager->GetStorageCount();
    EXPECT_TRUE(Loaded(name));
    end();
    end = nullptr;
    manager->GetStorageCount();
    EXPECT_EQ(Loaded(name), cases[n].forGood);
    EXPECT_EQ(SettingString(Setting(Account(manager.Get(), name.c_str()).Get()).Get(), SETTING_ACCOUNT_EMAIL),
              cases[n].email ? std::u16string(cases[n].email) : before);
  }
}

// A process that makes many accounts keeps only what it uses, as any other does: each
// create lets go of the accounts made before it that nobody uses (their mutexes and
// descriptors closed), in the manager's write scope (the account layer's way) or outside
// any, and keeps the one it made; every account made reads back what was written to it.
TEST_F(AccountsAtScaleTest, AProcessThatMakesManyAccountsKeepsOnlyTheOneItJustMade) {
  const struct {
    const char* how;
    const char* prefix;
    bool inScope;
  } ways[] = {{"in the manager's write scope", "scoped", true}, {"outside any scope", "bare", false}};
  constexpr int kAccounts = 12;
  auto name = [](const char* prefix, int i) { return platform::Utf8ToUtf16(prefix + std::to_string(i)); };
  ComPtr<CServiceStorageManager> manager = OpenManager();
  std::optional<size_t> descriptors;
  for (const auto& way : ways) {
    SCOPED_TRACE(way.how);
    for (int i = 0; i < kAccounts; ++i) {
      const std::u16string made = name(way.prefix, i);
      if (way.inScope) {
        AddAccount(manager.Get(), made.c_str());
      } else {
        EXPECT_EQ(manager->CreateStorage(made.c_str()), S_OK);
      }
      EXPECT_TRUE(Loaded(made));
      if (i > 0) {
        EXPECT_FALSE(Loaded(name(way.prefix, i - 1))) << i;
      }
      // From the third on, what the first creates open for good (the log) is open.
      if (!descriptors && i == 2) {
        descriptors = testing_support::OpenDescriptors();
      } else if (descriptors) {
        EXPECT_LE(testing_support::OpenDescriptors(), *descriptors) << i;
      }
    }
  }
  for (const auto& way : ways)
    for (int i = 0; i < kAccounts; ++i) {
      const std::u16string made = name(way.prefix, i);
      SetCredentials(Account(manager.Get(), made.c_str()).Get(), (made + u"@example.com").c_str(), u"secret");
    }
  manager = nullptr;
  manager = OpenManager();
  ASSERT_EQ(manager->GetStorageCount(), 2u * kAccounts);
  for (const auto& way : ways)
    for (int i = 0; i < kAccounts; ++i) {
      const std::u16string made = name(way.prefix, i);
      ComPtr<IServiceStorage> account = Account(manager.Get(), made.c_str());
      ASSERT_TRUE(account);
      EXPECT_EQ(SettingString(Setting(account.Get()).Get(), SETTING_ACCOUNT_EMAIL), made + u"@example.com");
      EXPECT_NE(AccessCode(account.Get(), u"secret"), u"<failed>");
    }
}

// Waking only a set event's own listeners: opening, listening to and closing 100 accounts
// costs about ten times what 10 cost, where waking every listener at each set costs a
// hundred times.
TEST_F(AccountsAtScaleTest, ListenerWakeUpsGrowWithTheAccountsNotWithTheirSquare) {
  MakeAccounts("ten", 10);
  const uint64_t ten = WakeUpsToOpenListenAndClose();
  MakeAccounts("more", 90);
  const uint64_t hundred = WakeUpsToOpenListenAndClose();
  ASSERT_GT(ten, 0u);
  EXPECT_LT(double(hundred) / double(ten), 30.0) << ten << " and " << hundred << " wake-ups";
}

// A thousand accounts made by one member's program, which starts with the usual soft limit
// of descriptors and raises it as the programs do (at that limit, five descriptors an
// account stopped every create after about 200); another member's program then adds one
// all the same.
TEST_F(AccountsAtScaleTest, AThousandAccountsOfOneMemberLeaveAnotherMembersCreateWorking) {
#if defined(__SANITIZE_ADDRESS__)
  // Under the sanitizers a create of the thousandth account costs seconds (the list is read
  // whole at each): fewer, still past where every create used to fail.
  constexpr int kAccounts = 250;
#else
  constexpr int kAccounts = 1000;
#endif
  rlimit limit{};
  ASSERT_EQ(::getrlimit(RLIMIT_NOFILE, &limit), 0);
  if (limit.rlim_max < rlim_t(2 * kAccounts)) GTEST_SKIP() << "the hard limit of descriptors is " << limit.rlim_max;
  ChildProcess member = testing_support::StartReadyHelper("account_maker_helper");
  ASSERT_EQ(Ask(member, "limit 1024"), "limit 1024");
  ASSERT_EQ(Ask(member, "raise"), "raised " + std::to_string(limit.rlim_max));
  ASSERT_EQ(Ask(member, "open " + platform::Utf16ToUtf8(m_path)), "opened 0x0");
  ASSERT_EQ(AskToMake(member, "make junk " + std::to_string(kAccounts) + " 8"),
            "made " + std::to_string(kAccounts) + " 0");

  ChildProcess other = testing_support::StartReadyHelper("account_maker_helper");
  ASSERT_EQ(Ask(other, "limit 1024"), "limit 1024");
  ASSERT_EQ(Ask(other, "raise"), "raised " + std::to_string(limit.rlim_max));
  ASSERT_EQ(Ask(other, "open " + platform::Utf16ToUtf8(m_path)), "opened 0x0");
  EXPECT_EQ(Ask(other, "make mine 1 1"), "made 1 0");
  EXPECT_EQ(OpenManager()->GetStorageCount(), DWORD(kAccounts + 1));
}

// A program short of descriptors: a create it cannot finish is refused with its own error
// before it writes anything, the program goes on, and the name it tried stays free. (Its
// creates hold no more descriptors as they go on: the program is made short of them.)
TEST_F(AccountsAtScaleTest, ACreateShortOfDescriptorsIsRefusedAndLeavesNoAccount) {
  constexpr int kMade = 3;
  ChildProcess member = testing_support::StartReadyHelper("account_maker_helper");
  ASSERT_EQ(Ask(member, "open " + platform::Utf16ToUtf8(m_path)), "opened 0x0");
  ASSERT_EQ(AskToMake(member, "make short " + std::to_string(kMade) + " 1"), "made " + std::to_string(kMade) + " 0");
  // Room for the answers, less than a create needs.
  const int held = std::stoi(Ask(member, "fds"));
  const std::string limit = std::to_string(held + 2);
  ASSERT_EQ(Ask(member, "limit " + limit), "limit " + limit);
  const std::string answer = AskToMake(member, "make refused 1 1");
  int made = -1;
  char failure[16] = {};
  ASSERT_EQ(std::sscanf(answer.c_str(), "made %d %15s", &made, failure), 2) << answer;
  EXPECT_EQ(std::string(failure), "0x80070004") << answer;  // E_TOO_MANY_OPEN_FILES
  EXPECT_EQ(made, 0);
  EXPECT_NE(Ask(member, "fds"), "");  // it goes on

  ComPtr<CServiceStorageManager> manager = OpenManager();
  EXPECT_EQ(manager->GetStorageCount(), DWORD(kMade));
  const std::u16string refused = u"refused0";
  EXPECT_EQ(manager->CreateStorage(refused.c_str()), S_OK);
  EXPECT_EQ(manager->GetStorageCount(), DWORD(kMade + 1));
}

// Puts `more` entries into the manager document, as if that many accounts had been made
// (their directories missing, so that no opener opens them).
void ListMoreAccounts(const std::u16string& path, int more) {
  auto file = ComPtr<CFileStream>::Attach(new CFileStream);
  ASSERT_EQ(file->InitData(FILESTREAM_READ | FILESTREAM_WRITE | FILESTREAM_SHARE_READ | FILESTREAM_SHARE_WRITE,
                           path.c_str()),
            1);
  auto root = ComPtr<CFileSystem>::Attach(new CFileSystem);
  ASSERT_EQ(root->InitData(file.Get()), S_OK);
  ComPtr<IBasicStream> stream;
  ASSERT_EQ(root->OpenNamedStream(kManagerSettingStream, stream.Put()), S_OK);
  std::string bytes(size_t(stream->GetLength()), '\0');
  ASSERT_EQ(stream->Seek(0, STREAM_SEEK_BEGIN), 1);
  ASSERT_EQ(stream->Read(bytes.data(), DWORD(bytes.size())), bytes.size());
  std::string entries;
  for (int i = 0; i < more; ++i)
    entries += "<storage id=\"" + std::to_string(100000 + i) + "\"><dir>listed" + std::to_string(i) + "</dir></storage>";
  // The document is UTF-16 (little-endian) text.
  std::string wide;
  for (char c : entries) wide += std::string{c, '\0'};
  std::string closing;
  for (char c : std::string("</storages>")) closing += std::string{c, '\0'};
  const size_t end = bytes.find(closing);
  ASSERT_NE(end, std::string::npos);
  bytes.insert(end, wide);
  ASSERT_EQ(stream->Seek(0, STREAM_SEEK_BEGIN), 1);
  ASSERT_EQ(stream->Write(bytes.data(), DWORD(bytes.size())), bytes.size());
  ASSERT_EQ(stream->SetLength(bytes.size()), 1);
  ASSERT_EQ(root->Flush(), S_OK);
  ASSERT_EQ(file->Flush(), 1);
}

// Past the stated limit a create fails with its own error and adds nothing.
TEST_F(AccountsAtScaleTest, ACreatePastTheLimitIsRefusedWithAClearError) {
  {
    ComPtr<CServiceStorageManager> manager = OpenManager();
    AddAccount(manager.Get(), u"first");
  }
  ListMoreAccounts(m_path, int(kMaxAccounts) - 2);
  ComPtr<CServiceStorageManager> manager = OpenManager();
  ASSERT_EQ(manager->Lock(StorageLockMode::kWrite), S_OK);
  EXPECT_EQ(manager->CreateStorage(u"last"), S_OK);  // the limit's own
  EXPECT_EQ(manager->CreateStorage(u"one-too-many"), E_TOO_MANY_ACCOUNTS);
  EXPECT_EQ(manager->Unlock(StorageLockMode::kWrite), S_OK);
  ComPtr<IServiceStorage> none;
  EXPECT_EQ(manager->GetStorage(u"one-too-many", 0, none.Put()), E_INVALIDARG);
  // The entries without directories stay listed until each one's first use refuses it.
  EXPECT_EQ(manager->GetStorageCount(), DWORD(kMaxAccounts));
}

}  // namespace
}  // namespace service_storage_tests

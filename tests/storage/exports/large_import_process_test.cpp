// One process imports many records (SMS or contacts) into one account in ONE write scope while two others
// make short scopes on accounts of their own in a loop, and a fourth holds a scope open over
// the import's commit, as another program's ordinary long scope does. Every scope of every
// process is acknowledged, and a fresh process reads every record back, every field.
#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <filesystem>
#include <iostream>
#include <sstream>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include "tests/storage/exports/storage_process_fixture.h"
#include "tests/support/child_process.h"
#include "tests/support/helper_protocol.h"

namespace {

using testing_support::Ask;
using testing_support::ChildProcess;
using Clock = std::chrono::steady_clock;

constexpr int kShortScope = 3;  // records of each short scope
// The held scope writes records so large that it writes in place before it commits: a
// transaction of the log stays open while it is held, as a long import's does.
constexpr int kHeldRecords = 30;
constexpr int kHeldWidth = 200000;
constexpr auto kHeld = std::chrono::milliseconds(2500);

double Seconds(Clock::duration d) { return std::chrono::duration<double>(d).count(); }

// Short scopes of one process on its account, one after another until `stop`.
struct ShortScopes {
  explicit ShortScopes(std::string name) : account(std::move(name)) {}

  std::string account;
  int acknowledged = 0;
  std::vector<std::string> refusals;

  void Run(ChildProcess& child, const std::atomic<bool>& stop) {
    while (!stop) {
      const std::string tag = account + "n" + std::to_string(acknowledged);
      const std::string answer = Ask(child, "sms " + account + " " + std::to_string(kShortScope) + " 60 " + tag);
      if (answer != "sms 0x0") {
        refusals.push_back(tag + ": " + answer);
        return;  // an answer that did not come would be taken for the next command's
      }
      ++acknowledged;
    }
  }
};

class LargeImportProcessTest : public storage_process::Fixture<> {
 protected:
  // `kind`: "sms" or "contact".
  void ImportBesideShortScopes(const std::string& kind, int records) {
    {
      ChildProcess setup = Start();
      for (const char* account : {"imp", "s0", "s1", "held"})
        ASSERT_EQ(Ask(setup, std::string("add ") + account), "add 0x0");
      setup.WriteLine("quit");
      ASSERT_EQ(setup.Wait(), 0);
    }
    ChildProcess importer = Start();
    ChildProcess holder = Start();
    std::vector<ChildProcess> shortChildren;
    shortChildren.push_back(Start());
    shortChildren.push_back(Start());
    std::vector<ShortScopes> shorts{ShortScopes("s0"), ShortScopes("s1")};
    std::atomic<bool> stop{false};
    std::vector<std::thread> loops;
    for (size_t k = 0; k < shorts.size(); ++k) {
      loops.emplace_back([&, k] { shorts[k].Run(shortChildren[k], stop); });
    }

    // The import writes its records; the other program's scope begins before the import
    // commits and is held over the commit.
    const Clock::time_point start = Clock::now();
    importer.WriteLine("import imp " + kind + " " + std::to_string(records) + " imp");
    const std::string wrote = importer.ReadLine(std::chrono::minutes(20)).value_or("(no answer)");
    const Clock::time_point written = Clock::now();
    const std::string begun =
        Ask(holder, "begin held " + std::to_string(kHeldRecords) + " " + std::to_string(kHeldWidth));
    importer.WriteLine("commit");
    std::this_thread::sleep_for(kHeld);
    const std::string heldEnd = Ask(holder, "unlock held");
    const std::string imported = importer.ReadLine(std::chrono::minutes(10)).value_or("(no answer)");
    const Clock::time_point committed = Clock::now();
    std::this_thread::sleep_for(std::chrono::milliseconds(300));  // short scopes after the import, too
    stop = true;
    for (std::thread& loop : loops) loop.join();

    EXPECT_EQ(wrote, "wrote 0x0");
    EXPECT_EQ(begun, "begun 0x0");
    EXPECT_EQ(heldEnd, "unlocked 0x0");
    EXPECT_EQ(imported.substr(0, std::min(imported.size(), size_t(11))), "import 0x0 ") << imported;
    for (const ShortScopes& s : shorts) {
      EXPECT_GT(s.acknowledged, 0) << s.account;
      for (const std::string& refusal : s.refusals) ADD_FAILURE() << s.account << " refused " << refusal;
    }
    for (ChildProcess* child : {&importer, &holder, &shortChildren[0], &shortChildren[1]}) {
      child->WriteLine("quit");
      EXPECT_EQ(child->Wait(std::chrono::minutes(2)), 0);
    }

    // A fresh process reads every record back.
    ChildProcess fresh = Start();
    fresh.WriteLine("verify imp " + kind + " imp");
    EXPECT_EQ(fresh.ReadLine(std::chrono::minutes(10)).value_or("(no answer)"),
              "verify " + std::to_string(records) + " " + std::to_string(records));
    for (const ShortScopes& s : shorts) {
      std::string expected = "tags " + std::to_string(s.acknowledged * kShortScope) + " 0";
      std::vector<std::string> tags;
      for (int n = 0; n < s.acknowledged; ++n) tags.push_back(s.account + "n" + std::to_string(n));
      std::sort(tags.begin(), tags.end());
      for (const std::string& tag : tags) expected += " " + tag + ":" + std::to_string(kShortScope);
      EXPECT_EQ(Ask(fresh, "tags " + s.account), expected);
    }
    EXPECT_EQ(Ask(fresh, "tags held"), "tags " + std::to_string(kHeldRecords) + " 0");
    EXPECT_EQ(Ask(fresh, "openall"), "openall 4 0");
    fresh.WriteLine("quit");
    EXPECT_EQ(fresh.Wait(), 0);

    std::istringstream took(imported.size() > 11 ? imported.substr(11) : "");
    long commitMs = -1;
    took >> commitMs;
    std::cout << records << " " << kind << " records: written in " << Seconds(written - start)
              << " s, the import's commit " << commitMs / 1000.0 << " s, total " << Seconds(committed - start)
              << " s; short scopes " << shorts[0].acknowledged << " + " << shorts[1].acknowledged << "; file "
              << std::filesystem::file_size(m_root / "VantyxStorage.db") / 1000000.0 << " MB" << std::endl;
  }
};

TEST_F(LargeImportProcessTest, AHundredThousandSmsInOneScopeCommitBesideShortAndHeldScopes) {
  ImportBesideShortScopes("sms", 100000);
}

// By hand: a million SMS (about 0.25 GB), and a hundred thousand contacts.
TEST_F(LargeImportProcessTest, DISABLED_AMillionSmsInOneScopeCommitBesideShortAndHeldScopes) {
  ImportBesideShortScopes("sms", 1000000);
}

TEST_F(LargeImportProcessTest, DISABLED_AHundredThousandContactsInOneScopeCommitBesideShortAndHeldScopes) {
  ImportBesideShortScopes("contact", 100000);
}

}  // namespace

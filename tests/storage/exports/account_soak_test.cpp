// Several processes on one database for a while, each killed with SIGKILL at random
// moments and started again: two writers of record batches (some so large that their
// scope writes in place before it commits), a process that mostly reads and writes a
// little, and a creator of accounts. Every process hands out one account after another, so
// each lets the ones before go and loads them again at their next use. Every batch carries
// a tag that names its size.
//
// While they run, no read may see a batch partly, nor a record that is not whole. Once
// they end, a fresh opener must find every acknowledged batch and account, each batch whose
// process was killed during it or that was refused whole or absent, nothing else, and every
// listed account open; then it makes accounts until the root's entry table has grown twice
// more, none refused, and a fresh opener opens every one. VANTYX_SOAK_SECONDS sets how long
// each seed runs (default 15).
#include <gtest/gtest.h>
#include <sys/wait.h>

#include <algorithm>
#include <chrono>
#include <csignal>
#include <cstdlib>
#include <map>
#include <mutex>
#include <optional>
#include <random>
#include <set>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "storage/service/account_marks.h"
#include "tests/storage/exports/storage_process_fixture.h"
#include "tests/support/child_process.h"
#include "tests/support/helper_protocol.h"

namespace {

using testing_support::Ask;
using testing_support::ChildProcess;
using Clock = std::chrono::steady_clock;

const std::vector<std::string> kAccounts = {"a0", "a1", "a2", "a3"};
constexpr int kBigWidth = 200000;  // a batch of 30 such records spills

std::chrono::seconds Duration() {
  const char* text = std::getenv("VANTYX_SOAK_SECONDS");
  const int seconds = text ? std::atoi(text) : 0;
  return std::chrono::seconds(seconds > 0 ? seconds : 15);
}

// The entries a root entry table that holds `entries` holds once it has grown twice more:
// a table of n slots (19 at first) grows at the insert that finds 2n/3 entries, to the first
// prime from 2n + 3 on. The root holds the manager's document besides the accounts.
size_t PastTwoGrowths(size_t entries) {
  auto prime = [](size_t n) {
    for (;; ++n) {
      bool composite = n < 2;
      for (size_t d = 2; !composite && d * d <= n; ++d) composite = n % d == 0;
      if (!composite) return n;
    }
  };
  size_t slots = 19, growths = 0;
  for (;;) {
    const size_t at = (slots * 2 + 2) / 3;  // the insert that finds this many entries grows it
    if (at >= entries && ++growths == 2) return at + 1;
    slots = prime(slots * 2 + 3);
  }
}

// Ask, waiting long for the answer: after a long run the final reads of a large account,
// or of every account, take a while on a loaded machine under the sanitizers.
std::string AskPatiently(ChildProcess& child, const std::string& command) {
  EXPECT_TRUE(child.WriteLine(command));
  return child.ReadLine(std::chrono::minutes(5)).value_or("(no answer)");
}

// A batch's size, from its tag "<role><k>n<size>".
int SizeOf(const std::string& tag) {
  const size_t n = tag.rfind('n');
  return n == std::string::npos ? -1 : std::atoi(tag.c_str() + n + 1);
}

// What was acknowledged, what may have landed, and what went wrong; shared by the roles.
class Ledger {
 public:
  void Batch(const std::string& account, const std::string& tag, bool acknowledged) {
    std::lock_guard<std::mutex> lock(m_lock);
    (acknowledged ? m_batches : m_maybeBatches)[account].insert(tag);
  }
  void Account(const std::string& name, bool acknowledged) {
    std::lock_guard<std::mutex> lock(m_lock);
    (acknowledged ? m_created : m_maybeCreated).insert(name);
  }
  void Refused(const std::string& answer) {
    std::lock_guard<std::mutex> lock(m_lock);
    ++m_refusals[answer];
  }
  void Problem(const std::string& what) {
    std::lock_guard<std::mutex> lock(m_lock);
    if (m_problems.size() < 20) m_problems.push_back(what);
  }
  // Problems with a "tags" answer: a batch seen partly, a record not whole; with `final`,
  // also acknowledged batches missing and batches nobody wrote.
  void Judge(const std::string& account, const std::string& answer, bool final) {
    std::istringstream in(answer);
    std::string word;
    long count = -1, broken = -1;
    if (!(in >> word >> count >> broken) || word != "tags") return Problem(account + " does not open: " + answer);
    if (broken != 0) Problem(account + ": " + std::to_string(broken) + " records not whole");
    std::set<std::string> seen;
    for (std::string item; in >> item;) {
      const size_t colon = item.rfind(':');
      const std::string tag = item.substr(0, colon);
      seen.insert(tag);
      if (std::atoi(item.c_str() + colon + 1) != SizeOf(tag)) Problem(account + ": batch " + item + " not whole");
      std::lock_guard<std::mutex> lock(m_lock);
      if (final && !m_batches[account].count(tag) && !m_maybeBatches[account].count(tag))
        m_problems.push_back(account + ": batch " + tag + " nobody wrote");
    }
    if (!final) return;
    std::lock_guard<std::mutex> lock(m_lock);
    for (const std::string& tag : m_batches[account])
      if (!seen.count(tag)) m_problems.push_back(account + ": acknowledged batch " + tag + " lost");
  }
  void JudgeNames(const std::string& answer) {
    const std::set<std::string> names = Names(answer);
    std::lock_guard<std::mutex> lock(m_lock);
    for (const std::string& name : m_created)
      if (!names.count(name)) m_problems.push_back("acknowledged account " + name + " not listed");
  }
  // The accounts a "names" answer lists.
  static std::set<std::string> Names(const std::string& answer) {
    std::istringstream in(answer);
    std::set<std::string> names;
    std::string word;
    for (in >> word; in >> word;) names.insert(word);
    return names;
  }
  std::vector<std::string> Problems() {
    std::lock_guard<std::mutex> lock(m_lock);
    return m_problems;
  }
  std::string Totals() {
    std::lock_guard<std::mutex> lock(m_lock);
    size_t batches = 0, maybe = 0;
    for (const auto& [account, tags] : m_batches) batches += tags.size();
    for (const auto& [account, tags] : m_maybeBatches) maybe += tags.size();
    std::string refusals;
    for (const auto& [answer, count] : m_refusals) refusals += ", " + std::to_string(count) + " \"" + answer + "\"";
    return std::to_string(batches) + " acknowledged batches, " + std::to_string(maybe) + " cut by a kill or refused, " +
           std::to_string(m_created.size()) + " accounts made; refused" + (refusals.empty() ? ": none" : refusals);
  }

 private:
  std::mutex m_lock;
  std::map<std::string, std::set<std::string>> m_batches, m_maybeBatches;
  std::set<std::string> m_created, m_maybeCreated;
  std::vector<std::string> m_problems;
  std::map<std::string, size_t> m_refusals;  // answer -> how many
};

enum class Kind { kWriter, kReader, kCreator };

class AccountSoakTest : public storage_process::Fixture<::testing::TestWithParam<unsigned>> {
 protected:
  // One role: a process at a time, killed at random moments and started again, until the deadline.
  void Play(Kind kind, const std::string& role, unsigned seed, Clock::time_point deadline) {
    std::mt19937 random(seed);
    int k = 0;
    while (Clock::now() < deadline) {
      ChildProcess child = Start();
      bool killed = false;
      while (!killed && Clock::now() < deadline) {
        const std::string command = Command(kind, role, k++, random);
        const bool kill = random() % 4 == 0;
        child.WriteLine(command);
        if (!kill) {
          // An answer that does not come in time is never taken for a later command's: the
          // process is killed instead, as at a random moment.
          if (std::optional<std::string> answer = child.ReadLine()) {
            Settle(command, *answer, true);
            continue;
          }
        } else {
          std::this_thread::sleep_for(std::chrono::milliseconds(random() % 1500));  // the random moment
        }
        child.Kill(SIGKILL);
        child.Wait();
        const std::vector<std::string> lines = child.ReadToEnd(std::chrono::seconds(5));
        Settle(command, lines.empty() ? std::string() : lines.front(), !lines.empty());
        killed = true;
      }
      if (!killed) {
        child.WriteLine("quit");
        if (child.Wait() != 0) m_ledger.Problem(role + " did not end cleanly");
      }
    }
  }

  // The next command of a role.
  static std::string Command(Kind kind, const std::string& role, int k, std::mt19937& random) {
    const std::string& account = kAccounts[random() % kAccounts.size()];
    if (kind == Kind::kCreator) return "add " + role + std::to_string(k);
    if (kind == Kind::kReader && random() % 3 != 0) return "tags " + account;
    const bool big = kind == Kind::kWriter && random() % 6 == 0;
    const int size = big ? 30 : 1 + int(random() % 20);
    const std::string tag = role + std::to_string(k) + "n" + std::to_string(size);
    return "sms " + account + " " + std::to_string(size) + " " + std::to_string(big ? kBigWidth : 100) + " " + tag;
  }

  // What a command's answer (none: the process died first) says.
  void Settle(const std::string& command, const std::string& answer, bool answered) {
    std::istringstream in(command);
    std::string word, target, size, width, tag;
    in >> word >> target >> size >> width >> tag;
    if (word == "tags") {
      if (answered) m_ledger.Judge(target, answer, false);
    } else if (word == "add") {
      if (answered && answer != "add 0x0") m_ledger.Refused(answer);
      m_ledger.Account(target, answered && answer == "add 0x0");
    } else {
      // A refusal is no acknowledgement: the batch must be whole or absent, like one cut by a
      // kill (a scope refused while another's open scope holds the log at its bound).
      if (answered && answer != "sms 0x0") m_ledger.Refused(answer);
      m_ledger.Batch(target, tag, answered && answer == "sms 0x0");
    }
  }

  // How many listed accounts do not open in `child`; a problem when any.
  long CheckOpenAll(ChildProcess& child) {
    const std::string opened = AskPatiently(child, "openall");
    std::istringstream in(opened);
    std::string word;
    long listed = 0, failed = -1;
    in >> word >> listed >> failed;
    if (failed != 0) m_ledger.Problem("accounts that do not open: " + opened);
    return failed;
  }

  Ledger m_ledger;
};

TEST_P(AccountSoakTest, RandomKillsLoseNoAcknowledgedWriteAndShowNoScopeInFlight) {
  {
    ChildProcess setup = Start();
    for (const std::string& account : kAccounts) {
      ASSERT_EQ(Ask(setup, "add " + account), "add 0x0");
      ASSERT_EQ(Ask(setup, "sms " + account + " 0"), "sms 0x0");
    }
    setup.WriteLine("quit");
    ASSERT_EQ(setup.Wait(), 0);
  }
  const unsigned seed = GetParam();
  const Clock::time_point deadline = Clock::now() + Duration();
  const std::vector<std::pair<Kind, std::string>> roles = {
      {Kind::kWriter, "w"}, {Kind::kWriter, "v"}, {Kind::kReader, "r"}, {Kind::kCreator, "c"}};
  std::vector<std::thread> players;
  for (size_t i = 0; i < roles.size(); ++i)
    players.emplace_back([&, i] { Play(roles[i].first, roles[i].second, seed * 31 + unsigned(i), deadline); });
  for (std::thread& player : players) player.join();

  ChildProcess fresh = Start();
  for (const std::string& account : kAccounts)
    m_ledger.Judge(account, AskPatiently(fresh, "tags " + account), true);
  const std::string names = AskPatiently(fresh, "names");
  m_ledger.JudgeNames(names);
  CheckOpenAll(fresh);
  // Creates past two more growths of the root's table, none refused, every one opening;
  // within the one member's limit, which a long run's creator comes near.
  const size_t listed = Ledger::Names(names).size();
  const size_t target = std::min(PastTwoGrowths(listed + 1), kAccountsPerMember + 1);
  size_t refused = 0, made = 0;
  for (size_t k = 0; listed + made + refused + 1 < target; ++k) {
    const std::string answer = AskPatiently(fresh, "add f" + std::to_string(k));
    if (answer == "add 0x0") {
      ++made;
    } else if (refused++ == 0) {
      m_ledger.Problem("create f" + std::to_string(k) + " after the run refused: " + answer);
    }
  }
  fresh.WriteLine("quit");
  EXPECT_EQ(fresh.Wait(), 0);
  ChildProcess last = Start();
  const size_t after = Ledger::Names(AskPatiently(last, "names")).size();
  if (after != listed + made) m_ledger.Problem(std::to_string(after) + " accounts listed after the creates");
  const long unopenable = CheckOpenAll(last);
  last.WriteLine("quit");
  EXPECT_EQ(last.Wait(), 0);
  const std::vector<std::string> problems = m_ledger.Problems();
  for (const std::string& problem : problems) ADD_FAILURE() << problem;
  std::cout << "seed " << seed << ": " << m_ledger.Totals() << "; after the run " << made << " of " << made + refused
            << " creates made (" << listed << " to " << after << " accounts), " << unopenable << " unopenable, "
            << problems.size() << " problems" << std::endl;
}

INSTANTIATE_TEST_SUITE_P(Seeds, AccountSoakTest, ::testing::Values(1u, 2u, 3u));

}  // namespace

// A first use that finds a dead writer's journal, through power cuts and kills. Writer W (a
// process of its own, storage_process_helper) writes a scope on account "x" so large that
// it writes in place before it commits, and is killed inside it. Opener P (this process,
// through a file layer that records every write and sync) had the database open while W
// lived and had not used "x": its first use of "x" rolls W back, then it makes durable
// scopes on "x" and closes.
//
// At every step of that (each write, sync, removal and the end), the folder is rebuilt as a
// power cut could have left it, and as a kill there leaves it (every write landed), and
// opened afresh: "x" must open, hold the records committed before W and every scope of P
// that was acknowledged (the one under way whole or absent), each record whole, and none
// of W's. And where the rollback's writes fail, the first use fails rather than read W's
// half; the next use, once the disk works again, rolls back and goes on.
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <algorithm>
#include <optional>
#include <string>
#include <vector>

#include "common/db/field_text.h"
#include "platform/base/convert.h"
#include "storage/service/account_kinds.h"
#include "storage/service/service_storage_manager.h"
#include "storage/service/storage_database_file.h"
#include "tests/support/child_process.h"
#include "tests/support/fault_file_io.h"
#include "tests/support/helper_protocol.h"
#include "tests/support/temp_root.h"

namespace {

using platform::ComPtr;
using testing_support::Ask;
using testing_support::ChildProcess;
using testing_support::FaultFileIo;

constexpr int kCommitted = 10;  // records before W's scope, of the helper's form with width 100
constexpr int kScopes = 6;      // P's durable scopes, one record each

std::u16string Wide(const std::string& text) { return platform::Utf8ToUtf16(text); }

std::string OwnText(int k) { return "p" + std::to_string(k) + std::string(size_t(40 + k), 'q'); }

// The helper's text of its i-th record of a batch of width 100.
std::string CommittedText(int i) {
  return "message " + std::to_string(i) + " w100 t " + std::string(100, char('a' + i % 26));
}

// "" when the records of "x" are `committed` of the helper's, then own scopes 0 .. n - 1
// for n in `own`.
std::string CheckX(CServiceStorageManager* manager, const std::vector<int>& own) {
  ComPtr<IServiceStorage> x;
  if (FAILED(manager->GetStorage(u"x", 0, x.Put())) || !x) return "x does not open";
  if (FAILED(x->Lock(StorageLockMode::kReload))) return "x does not reload";
  std::string problem;
  ComPtr<IDataBase> sms;
  if (!x->GetDataBase(RECORD_KIND_SMS, RECORD_INDEX{0}, sms.Put(), 0)) {
    problem = "x's SMS table does not open";
  } else {
    const int count = int(sms->GetRecordCount());
    if (std::find(own.begin(), own.end(), count - kCommitted) == own.end())
      problem = "x has " + std::to_string(count) + " records";
    for (int r = 0; problem.empty() && r < count; ++r) {
      const std::string want = r < kCommitted ? CommittedText(r) : OwnText(r - kCommitted);
      if (FAILED(sms->MoveTo(DB_MOVE_BEGIN, LONG(r))) ||
          platform::Utf16ToUtf8(FieldText(sms.Get(), SMS_FIELD_TEXT)) != want)
        problem = "x's record " + std::to_string(r) + " is not what was committed";
    }
  }
  x->Unlock(StorageLockMode::kReload);
  return problem;
}

HRESULT SaveOwn(IServiceStorage* x, int k) {
  HRESULT hr = x->Lock(StorageLockMode::kWrite);
  if (FAILED(hr)) return hr;
  ComPtr<IDataBase> sms;
  if (!x->GetDataBase(RECORD_KIND_SMS, RECORD_INDEX{0}, sms.Put(), 0)) hr = E_FAIL;
  DWORD record = 0;
  if (SUCCEEDED(hr)) hr = sms->AppendRecord(&record);
  if (SUCCEEDED(hr)) hr = sms->MoveTo(DB_MOVE_BEGIN, LONG(record));
  const std::u16string text = Wide(OwnText(k));
  if (SUCCEEDED(hr)) hr = sms->SetFieldString(SMS_FIELD_TEXT, text.data(), DWORD(text.size()));
  if (SUCCEEDED(hr)) hr = sms->Flush();
  sms = nullptr;
  const HRESULT unlocked = x->Unlock(StorageLockMode::kWrite);
  return FAILED(hr) ? hr : unlocked;
}

// A database in `folder` with account "x" and kCommitted records in it.
void MakeDataBase(const std::string& folder) {
  ASSERT_EQ(::mkdir(folder.c_str(), 0700), 0);
  ChildProcess setup = testing_support::StartReadyHelper("storage_process_helper");
  ASSERT_EQ(Ask(setup, "create " + folder), "create 0");
  ASSERT_EQ(Ask(setup, "init " + folder), "init 0");
  ASSERT_EQ(Ask(setup, "add x"), "add 0x0");
  ASSERT_EQ(Ask(setup, "sms x " + std::to_string(kCommitted) + " 100"), "sms 0x0");
  setup.WriteLine("quit");
  ASSERT_EQ(setup.Wait(), 0);
}

// W, a process of its own, killed inside a scope on "x" that wrote in place early.
class DeadWriter {
 public:
  explicit DeadWriter(const std::string& folder) : m_w(testing_support::StartReadyHelper("storage_process_helper")) {
    EXPECT_EQ(Ask(m_w, "init " + folder), "init 0");
    EXPECT_EQ(Ask(m_w, "begin x 30 200000"), "begun 0x0");
  }
  void Kill() {
    m_w.Kill(SIGKILL);
    m_w.Wait();
  }

 private:
  ChildProcess m_w;
};

class FirstUsePowerCutTest : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_NO_FATAL_FAILURE(MakeDataBase(folder));
    ASSERT_EQ(FormDataBasePath(Wide(folder).c_str(), &path), S_OK);
  }
  testing_support::TempRoot root;
  const std::string folder = root / "live";
  std::u16string path;
};

TEST_F(FirstUsePowerCutTest, EveryCutOfAFirstUseThatRollsADeadWriterBackKeepsTheAcknowledgedScopes) {
  std::optional<FaultFileIo> io;
  std::vector<size_t> begun, acknowledged;  // history sizes around each own scope
  {
    DeadWriter w(folder);
    // P opens while W lives and holds x; W's death writes nothing.
    io.emplace(folder);
    auto p = ComPtr<CServiceStorageManager>::Attach(CServiceStorageManager::Create());
    ASSERT_EQ(p->InitData(path.c_str()), S_OK);
    w.Kill();

    ComPtr<IServiceStorage> x;
    ASSERT_EQ(p->GetStorage(u"x", 0, x.Put()), S_OK);
    EXPECT_EQ(CheckX(p.Get(), {0}), "") << "the first use reads W's scope";
    for (int k = 0; k < kScopes; ++k) {
      begun.push_back(io->HistorySize());
      ASSERT_EQ(SaveOwn(x.Get(), k), S_OK) << k;
      acknowledged.push_back(io->HistorySize());
    }
    x = nullptr;
    p = nullptr;
  }

  const size_t end = io->HistorySize();
  const std::vector<FaultFileIo::Event> history = io->History();
  size_t from = 0;
  for (size_t i = 0; i < history.size(); ++i)
    if (history[i].kind == FaultFileIo::Kind::Open && history[i].existing) from = i + 1;
  int checked = 0;
  size_t turn = 0;
  for (size_t cut = from; cut <= end; ++cut) {
    // The scopes acknowledged by the cut, and the one under way there.
    const int done = int(std::count_if(acknowledged.begin(), acknowledged.end(), [&](size_t a) { return a <= cut; }));
    std::vector<int> own{done};
    if (done < kScopes && begun[size_t(done)] < cut) own.push_back(done + 1);
    for (const FaultFileIo::CrashState& state : testing_support::KilledAndOneCut(io->StatesAt(cut), turn++)) {
      const std::string where = "cut " + std::to_string(cut) + " of " + std::to_string(end) + ", " + state.description;
      const std::string copy = root / ("cut" + std::to_string(checked++));
      ASSERT_EQ(::mkdir(copy.c_str(), 0700), 0);
      ASSERT_TRUE(io->Materialize(cut, state.choice, copy));
      testing_support::RestoreInPlace(copy, folder);
      testing_support::RemoveTree(copy);
      auto reader = ComPtr<CServiceStorageManager>::Attach(CServiceStorageManager::Create());
      ASSERT_EQ(reader->InitData(path.c_str()), S_OK) << where;
      EXPECT_EQ(CheckX(reader.Get(), own), "") << where;
    }
  }
  RecordProperty("crash_states", checked);
}

TEST_F(FirstUsePowerCutTest, AFirstUseWhoseRollbackCannotBeWrittenReadsNothingAndTheNextUseRollsBack) {
  DeadWriter w(folder);
  FaultFileIo io(folder);
  auto p = ComPtr<CServiceStorageManager>::Attach(CServiceStorageManager::Create());
  ASSERT_EQ(p->InitData(path.c_str()), S_OK);
  w.Kill();

  // Every write fails from now on: the rollback's first one among them.
  io.FailWrite(io.WritesSeen() + 1, EIO, FaultFileIo::Repeat::FromThenOn);
  ComPtr<IServiceStorage> x;
  EXPECT_TRUE(FAILED(p->GetStorage(u"x", 0, x.Put())) || !x) << "x was handed out over W's half";
  x = nullptr;
  io.Disarm();
  ASSERT_EQ(p->GetStorage(u"x", 0, x.Put()), S_OK);
  EXPECT_EQ(CheckX(p.Get(), {0}), "");
  EXPECT_EQ(SaveOwn(x.Get(), 0), S_OK);
  EXPECT_EQ(CheckX(p.Get(), {1}), "");
}

}  // namespace

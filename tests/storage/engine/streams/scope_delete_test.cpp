// A named stream deleted inside a lock scope goes with the scope: when the scope's commit
// fails the stream is still there, whole, as its entry says; when the scope commits, the
// stream is gone for good.
#include <gtest/gtest.h>

#include "storage/engine/streams/file_system.h"
#include "storage/engine/base/operation_scope.h"
#include "tests/storage/engine/engine_test_support.h"
#include "tests/support/fault_file_io.h"
#include "tests/support/temp_root.h"

using namespace engine_test;

namespace {

// One parameter case: its name labels the instance, and commitFails chooses whether the scope's
// sync is made to fail.
struct Row {
  const char* name;
  bool commitFails;
};

// Lets gtest print a parameter by its name instead of its raw bytes.
void PrintTo(const Row& row, std::ostream* out) { *out << row.name; }

class ScopeDeleteTest : public ::testing::TestWithParam<Row> {};

ComPtr<CFileSystem> OpenFileSystem(IBasicStream* file) {
  // A failed InitData is only a nonfatal expectation, so the system is returned either way.
  auto system = ComPtr<CFileSystem>::Attach(new CFileSystem());
  EXPECT_EQ(system->InitData(file), S_OK);
  return system;
}

TEST_P(ScopeDeleteTest, TheDeleteGoesWithItsScope) {
  testing_support::TempRoot root;
  const std::string path = root / "VantyxStorage.db";
  {
    auto file = OpenFileStream(path, true);
    ASSERT_TRUE(file);
    // The file is created and formatted, and its stream is released, before the fault injector
    // exists.
    ASSERT_EQ(CreateFileSystem(file.Get()), S_OK);
  }
  const Bytes content = [] {
    // 12411 bytes: three whole 4096-byte pieces and a partial fourth. For i = 100 the byte is
    // BYTE(1300 + 1) = 21.
    Bytes bytes(3 * 4096 + 123);
    for (size_t i = 0; i < bytes.size(); ++i) bytes[i] = BYTE(i * 13 + i / 97);
    return bytes;
  }();
  testing_support::FaultFileIo io(root.Path());
  {
    auto file = OpenFileStream(path, false);
    auto system = OpenFileSystem(file.Get());
    {
      ComPtr<IBasicStream> stream;
      ASSERT_EQ(system->CreateNamedStream(u"kept", stream.Put()), S_OK);
      WriteAt(stream.Get(), 0, content);
      // The stream and its content are flushed before the scope begins, so only the delete belongs
      // to the scope.
      ASSERT_EQ(system->Flush(), S_OK);
    }
    CLockScope::Enter();
    EXPECT_EQ(system->DeleteNamedStream(u"kept"), S_OK);
    EXPECT_EQ(system->Flush(), S_OK);  // the scope's commit is durable: it syncs
    // The sync is armed only after the in-scope flush, so it is the scope's commit that fails.
    if (GetParam().commitFails) io.FailSync(1);
    const HRESULT committed = CLockScope::Leave();
    EXPECT_EQ(FAILED(committed), GetParam().commitFails);
    // The fault is disarmed before reopening, so the check reads the file without injected
    // failures.
    io.Disarm();
  }
  // A fresh file stream and file system, opened after the earlier ones were released, show what
  // the file holds.
  auto file = OpenFileStream(path, false);
  auto system = OpenFileSystem(file.Get());
  ComPtr<IBasicStream> stream;
  const HRESULT opened = system->OpenNamedStream(u"kept", stream.Put());
  if (GetParam().commitFails) {
    ASSERT_EQ(opened, S_OK);
    EXPECT_EQ(ReadAll(stream.Get()), content);
  } else {
    EXPECT_TRUE(FAILED(opened));
  }
}

// Each instance is named by Row::name, giving CommitFails and Commits.
INSTANTIATE_TEST_SUITE_P(Commits, ScopeDeleteTest,
                         ::testing::Values(Row{"CommitFails", true}, Row{"Commits", false}),
                         [](const ::testing::TestParamInfo<Row>& info) { return std::string(info.param.name); });

}  // namespace

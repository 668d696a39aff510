// Two file stacks on one database file in two processes.
#include <gtest/gtest.h>

#include <map>
#include <string>

#include "common/file_stream.h"
#include "platform/base/convert.h"
#include "storage/engine/file_system.h"
#include "tests/support/child_process.h"
#include "tests/support/temp_root.h"

using platform::ComPtr;
using testing_support::ChildProcess;

namespace {

// Each test gets a freshly formatted database file in a temporary root. The test process opens its
// own stack on it with OpenHere, and helper children open the same path with StartChild. Ask then
// drives a child one line at a time, so the test can interleave work here and in the child.
class FileStackProcessTest : public ::testing::Test {
 protected:
  void SetUp() override {
    m_path = m_root / "VantyxStorage.db";
    auto file = ComPtr<CFileStream>::Attach(new CFileStream);
    ASSERT_EQ(file->InitData(0x17, Wide(m_path).c_str()), 1);
    // The file is formatted once, before any stack opens it; OpenHere and every child's "open"
    // rely on this.
    ASSERT_EQ(CreateFileSystem(file.Get()), S_OK);
  }

  static std::u16string Wide(const std::string& s) { return platform::Utf8ToUtf16(s); }

  // This process's own stack on the file.
  ComPtr<CFileSystem> OpenHere() {
    // Each call makes a new file stream, so every stack here holds its own handle on the file,
    // separate from the one SetUp used.
    auto file = ComPtr<CFileStream>::Attach(new CFileStream);
    EXPECT_EQ(file->InitData(0x33, Wide(m_path).c_str()), 1);
    auto root = ComPtr<CFileSystem>::Attach(new CFileSystem);
    EXPECT_EQ(root->InitData(file.Get()), S_OK);
    return root;
  }

  ChildProcess StartChild() {
    auto child = ChildProcess::Start("file_stack_helper");
    // A failed open is recorded as a test failure, but the child is still returned, so the caller
    // can shut it down.
    EXPECT_EQ(Ask(child, "open " + m_path), "ok");
    return child;
  }

  // The sentinel answers make a dead or silent child show up as a mismatched expectation rather
  // than a crash or a hang on a missing value.
  static std::string Ask(ChildProcess& child, const std::string& command) {
    if (!child.WriteLine(command)) return "<no input>";
    return child.ReadLine().value_or("<no answer>");
  }

  static void Create(CFileSystem* root, const std::string& name, const std::string& text) {
    ComPtr<IBasicStream> s;
    ASSERT_EQ(root->CreateNamedStream(Wide(name).c_str(), s.Put()), S_OK) << name;
    ASSERT_EQ(s->Write(text.data(), static_cast<DWORD>(text.size())), text.size());
  }

  static std::string Read(CFileSystem* root, const std::string& name) {
    ComPtr<IBasicStream> s;
    // "missing" and the "text " prefix match the helper's answers, so one expected string checks
    // both processes.
    if (FAILED(root->OpenNamedStream(Wide(name).c_str(), s.Put()))) return "missing";
    // The buffer is sized from the stream's length, so the read covers the whole stream; the count
    // Read returns is not checked.
    std::string content(static_cast<size_t>(s->GetLength()), '\0');
    s->Read(content.data(), static_cast<DWORD>(content.size()));
    return "text " + content;
  }

  testing_support::TempRoot m_root;
  std::string m_path;
};

}  // namespace

TEST_F(FileStackProcessTest, EachSeesTheOthersStreamsAndNoRecordIsShared) {
  auto here = OpenHere();
  auto child = StartChild();
  std::map<std::string, std::string> expected;

  // Streams created alternately get distinct numbers and are seen by both.
  Create(here.Get(), "Parent1", "from the test");
  expected["parent1"] = "text from the test";
  ASSERT_EQ(Ask(child, "create Child1 from the helper"), "ok");
  expected["child1"] = "text from the helper";
  Create(here.Get(), "Parent2", "second from the test");
  expected["parent2"] = "text second from the test";
  // The upper-case names find streams created in mixed case, and the expected keys are lower case,
  // so lookups here ignore case.
  EXPECT_EQ(Ask(child, "read PARENT2"), expected["parent2"]);
  EXPECT_EQ(Read(here.Get(), "CHILD1"), expected["child1"]);

  // Names of one size class freed here after the child opened: each freed record is
  // taken once, by whichever process inserts next; the third insert appends.
  Create(here.Get(), "gone1", "x");
  Create(here.Get(), "gone2", "y");
  ASSERT_EQ(here->DeleteNamedStream(u"gone1"), S_OK);
  ASSERT_EQ(here->DeleteNamedStream(u"gone2"), S_OK);
  ASSERT_EQ(Ask(child, "create k1 one"), "ok");
  Create(here.Get(), "p1", "two");
  ASSERT_EQ(Ask(child, "create k2 three"), "ok");
  expected["k1"] = "text one";
  expected["p1"] = "text two";
  expected["k2"] = "text three";
  // After the child's delete, k1 leaves the expected map, and the loop below checks that both
  // processes report it missing.
  ASSERT_EQ(Ask(child, "delete k1"), "ok");
  Create(here.Get(), "p2", "four");
  ASSERT_EQ(Ask(child, "create k3 five"), "ok");
  expected.erase("k1");
  expected["p2"] = "text four";
  expected["k3"] = "text five";

  for (const auto& [name, text] : expected) {
    EXPECT_EQ(Read(here.Get(), name), text) << name;
    EXPECT_EQ(Ask(child, "read " + name), text) << name;
  }
  for (const char* name : {"gone1", "gone2", "k1"}) {
    EXPECT_EQ(Read(here.Get(), name), "missing");
    EXPECT_EQ(Ask(child, std::string("read ") + name), "missing");
  }
  // Closing its input ends the helper's command loop, and a clean exit should follow.
  child.CloseInput();
  EXPECT_EQ(child.Wait(), 0);
}

TEST_F(FileStackProcessTest, AHolderKilledMidwayLeavesTheFileUsable) {
  {
    auto child = StartChild();
    ASSERT_EQ(Ask(child, "create Held kept"), "ok");
    // The kill comes while the child still has the file open, so no close or cleanup of its own
    // runs.
    child.Kill(SIGKILL);
    EXPECT_NE(child.Wait(), 0);
  }
  auto here = OpenHere();
  // The stream the killed child created before dying is still readable, and a new stack can add
  // streams after it.
  EXPECT_EQ(Read(here.Get(), "held"), "text kept");
  Create(here.Get(), "After", "later");
  // A new child can still open the file after the previous holder was killed, and it sees both the
  // old and the new stream.
  auto next = StartChild();
  EXPECT_EQ(Ask(next, "read after"), "text later");
  EXPECT_EQ(Ask(next, "read held"), "text kept");
  next.CloseInput();
  EXPECT_EQ(next.Wait(), 0);
}

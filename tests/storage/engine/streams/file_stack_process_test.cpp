// Two file stacks on one database file in two processes.
#include <gtest/gtest.h>

#include <map>
#include <string>

#include "common/streams/file_stream.h"
#include "platform/base/convert.h"
#include "storage/engine/streams/file_system.h"
#include "tests/support/child_process.h"
#include "tests/support/helper_protocol.h"
#include "tests/support/temp_root.h"

using platform::ComPtr;
using testing_support::Ask;
using testing_support::ChildProcess;

namespace {

class FileStackProcessTest : public ::testing::Test {
 protected:
  void SetUp() override {
    m_path = m_root / "VantyxStorage.db";
    auto file = ComPtr<CFileStream>::Attach(new CFileStream);
    ASSERT_EQ(file->InitData(0x17, Wide(m_path).c_str()), 1);
    ASSERT_EQ(CreateFileSystem(file.Get()), S_OK);
  }

  static std::u16string Wide(const std::string& s) { return platform::Utf8ToUtf16(s); }

  // This process's own stack on the file.
  ComPtr<CFileSystem> OpenHere() {
    auto file = ComPtr<CFileStream>::Attach(new CFileStream);
    EXPECT_EQ(file->InitData(0x33, Wide(m_path).c_str()), 1);
    auto root = ComPtr<CFileSystem>::Attach(new CFileSystem);
    EXPECT_EQ(root->InitData(file.Get()), S_OK);
    return root;
  }

  ChildProcess StartChild() {
    auto child = ChildProcess::Start("file_stack_helper");
    EXPECT_EQ(Ask(child, "open " + m_path), "ok");
    return child;
  }


  static void Create(CFileSystem* root, const std::string& name, const std::string& text) {
    ComPtr<IBasicStream> s;
    ASSERT_EQ(root->CreateNamedStream(Wide(name).c_str(), s.Put()), S_OK) << name;
    ASSERT_EQ(s->Write(text.data(), static_cast<DWORD>(text.size())), text.size());
  }

  static std::string Read(CFileSystem* root, const std::string& name) {
    ComPtr<IBasicStream> s;
    if (FAILED(root->OpenNamedStream(Wide(name).c_str(), s.Put()))) return "missing";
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
  // Three records of the 16-byte class (short names) are freed before the child opens,
  // so the child starts with a free list of three.
  for (const char* name : {"gone1", "gone2", "gone3"}) Create(here.Get(), name, "old");
  for (const char16_t* name : {u"gone1", u"gone2", u"gone3"}) ASSERT_EQ(here->DeleteNamedStream(name), S_OK);
  auto child = StartChild();
  std::map<std::string, std::string> expected;

  // Creations alternate: each takes a distinct stream number and a distinct freed record
  // while any is left, and each process sees the other's streams at once.
  Create(here.Get(), "par1", "from the test");
  expected["par1"] = "text from the test";
  EXPECT_EQ(Ask(child, "read PAR1"), expected["par1"]);
  ASSERT_EQ(Ask(child, "create kid1 from the helper"), "ok");
  expected["kid1"] = "text from the helper";
  EXPECT_EQ(Read(here.Get(), "KID1"), expected["kid1"]);
  Create(here.Get(), "par2", "two");
  ASSERT_EQ(Ask(child, "create kid2 three"), "ok");
  expected["par2"] = "text two";
  expected["kid2"] = "text three";
  // A record freed by the child is taken once, by whichever process inserts next.
  ASSERT_EQ(Ask(child, "delete kid1"), "ok");
  Create(here.Get(), "par3", "four");
  ASSERT_EQ(Ask(child, "create kid3 five"), "ok");
  expected.erase("kid1");
  expected["par3"] = "text four";
  expected["kid3"] = "text five";

  for (const auto& [name, text] : expected) {
    EXPECT_EQ(Read(here.Get(), name), text) << name;
    EXPECT_EQ(Ask(child, "read " + name), text) << name;
  }
  for (const char* name : {"gone1", "kid1"}) {
    EXPECT_EQ(Read(here.Get(), name), "missing");
    EXPECT_EQ(Ask(child, std::string("read ") + name), "missing");
  }
  child.CloseInput();
  EXPECT_EQ(child.Wait(), 0);
}

TEST_F(FileStackProcessTest, AHolderKilledMidwayLeavesTheFileUsable) {
  {
    auto child = StartChild();
    ASSERT_EQ(Ask(child, "create Held kept"), "ok");
    child.Kill(SIGKILL);
    EXPECT_NE(child.Wait(), 0);
  }
  auto here = OpenHere();
  EXPECT_EQ(Read(here.Get(), "held"), "text kept");
  Create(here.Get(), "After", "later");
  auto next = StartChild();
  EXPECT_EQ(Ask(next, "read after"), "text later");
  EXPECT_EQ(Ask(next, "read held"), "text kept");
  next.CloseInput();
  EXPECT_EQ(next.Wait(), 0);
}

// A stream this process holds open sees each change the other process made before the
// call: bytes rewritten in place (no header or length changes), and growth.
TEST_F(FileStackProcessTest, AnOpenStreamSeesTheOtherProcessWritesAtItsNextCall) {
  auto here = OpenHere();
  Create(here.Get(), "note", "aaaa");
  ComPtr<IBasicStream> note;
  ASSERT_EQ(here->OpenNamedStream(u"note", note.Put()), S_OK);
  auto child = StartChild();
  auto readAll = [&]() {
    std::string content(static_cast<size_t>(note->GetLength()), '\0');
    if (note->Seek(0, STREAM_SEEK_BEGIN) != 1) return std::string("<seek>");
    content.resize(note->Read(content.data(), static_cast<DWORD>(content.size())));
    return content;
  };
  EXPECT_EQ(readAll(), "aaaa");
  ASSERT_EQ(Ask(child, "write note bbbb"), "ok");
  EXPECT_EQ(readAll(), "bbbb");
  ASSERT_EQ(Ask(child, "write note cc"), "ok");
  EXPECT_EQ(readAll(), "ccbb");
  // Longer than one block, so the child's growth adds blocks and index entries.
  const std::string longText(5000, 'd');
  ASSERT_EQ(Ask(child, "write note " + longText), "ok");
  EXPECT_EQ(readAll(), longText);
  child.CloseInput();
  EXPECT_EQ(child.Wait(), 0);
}

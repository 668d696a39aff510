// A Lock whose reload fails holds nothing. One process's Lock(kWrite) of an account whose
// setting document is damaged fails; while that process lives on, another process's
// Lock(kReload) of the same mutex must return, and once the document is repaired both lock and
// unlock it again. A failed Lock that kept the mutex would leave the other waiting for
// as long as the first process lives.
#include <gtest/gtest.h>

#include <chrono>
#include <optional>
#include <ostream>
#include <string>

#include "common/streams/file_stream.h"
#include "platform/base/convert.h"
#include "storage/engine/streams/file_system.h"
#include "storage/service/service_storage.h"
#include "tests/storage/exports/storage_process_fixture.h"
#include "tests/support/helper_protocol.h"
#include "tests/support/temp_root.h"

namespace {

using platform::ComPtr;
using testing_support::Ask;
using testing_support::ChildProcess;

// Far longer than any of these locks waits when nothing is left held: a failure means a hang.
constexpr std::chrono::seconds kReturnBound{10};
constexpr char kAccount[] = "alice";
constexpr char kDamaged[] = "0x80070570";  // E_DOCUMENT_DAMAGED
constexpr char kOk[] = "0x0";

struct Row {
  const char* name;
  // The manager's Lock, whose reload reloads every account; else the account's own.
  bool manager;

  // The helper's command ("lock alice 6", "mlock 6") and its answer with `hr`.
  std::string Command(const char* verb, int flags) const {
    const std::string target = manager ? std::string("m") + verb : std::string(verb) + " " + kAccount;
    return target + " " + std::to_string(flags);
  }
  std::string Answer(const char* verb, const char* hr) const {
    return std::string(manager ? "m" : "") + verb + "ed " + hr;
  }
};

const Row kRows[] = {
    {"Account", false},
    {"Manager", true},
};

void PrintTo(const Row& row, std::ostream* out) { *out << row.name; }

// The damaged document: UTF-16 text that is no XML.
std::string NotADocument() {
  const std::u16string text = u"this is not a setting document";
  return std::string(reinterpret_cast<const char*>(text.data()), text.size() * sizeof(char16_t));
}

// The account's setting document through a stack of this process's own on the database
// file, as damage from outside would reach it.
class SettingStream {
 public:
  explicit SettingStream(const std::string& path) {
    m_file = ComPtr<CFileStream>::Attach(new CFileStream);
    const DWORD flags = FILESTREAM_READ | FILESTREAM_WRITE | FILESTREAM_SHARE_READ | FILESTREAM_SHARE_WRITE;
    if (m_file->InitData(flags, platform::Utf8ToUtf16(path).c_str()) != 1) return;
    m_fileSystem = ComPtr<CFileSystem>::Attach(new CFileSystem);
    if (FAILED(m_fileSystem->InitData(m_file.Get()))) return;
    const std::u16string name = platform::Utf8ToUtf16(kAccount) + u"\\" + kAccountSettingStream;
    m_fileSystem->OpenNamedStream(name.c_str(), m_stream.Put());
  }
  std::optional<std::string> Read() {
    if (!m_stream) return std::nullopt;
    std::string bytes(size_t(m_stream->GetLength()), '\0');
    if (m_stream->Seek(0, STREAM_SEEK_BEGIN) != 1 || m_stream->Read(bytes.data(), DWORD(bytes.size())) != bytes.size())
      return std::nullopt;
    return bytes;
  }
  bool Write(const std::string& bytes) {
    return m_stream && m_stream->Seek(0, STREAM_SEEK_BEGIN) == 1 &&
           m_stream->Write(bytes.data(), DWORD(bytes.size())) == bytes.size() &&
           m_stream->SetLength(bytes.size()) == 1 && m_fileSystem->Flush() == S_OK && m_file->Flush() == 1;
  }

 private:
  ComPtr<CFileStream> m_file;
  ComPtr<CFileSystem> m_fileSystem;
  ComPtr<IBasicStream> m_stream;  // released first
};

class FailedLockProcessTest : public storage_process::Fixture<::testing::TestWithParam<Row>> {
 protected:
  // The answer to `command`, or nothing when none comes within the bound.
  static std::optional<std::string> AskWithinBound(ChildProcess& child, const std::string& command) {
    if (!child.WriteLine(command)) return std::nullopt;
    return child.ReadLine(kReturnBound);
  }
  std::optional<std::string> ReadSetting() { return SettingStream(m_root / "VantyxStorage.db").Read(); }
  bool WriteSetting(const std::string& bytes) { return SettingStream(m_root / "VantyxStorage.db").Write(bytes); }
};

TEST_P(FailedLockProcessTest, AFailedLockLeavesTheMutexToTheNextLocker) {
  const Row& row = GetParam();
  ChildProcess first = Start();
  ASSERT_EQ(Ask(first, std::string("add ") + kAccount), "add 0x0");
  // Opened after the account exists, and its account used before the damage, so both
  // hold it open (an account is opened at its first use).
  ChildProcess second = Start();
  ASSERT_EQ(Ask(second, std::string("lock ") + kAccount + " 4"), "locked 0x0");
  ASSERT_EQ(Ask(second, std::string("unlock ") + kAccount + " 4"), "unlocked 0x0");
  const std::optional<std::string> intact = ReadSetting();
  ASSERT_TRUE(intact);
  ASSERT_TRUE(WriteSetting(NotADocument()));

  EXPECT_EQ(Ask(first, row.Command("lock", 6)), row.Answer("lock", kDamaged));
  // The first helper lives on with whatever its failed Lock left held.
  ASSERT_EQ(AskWithinBound(second, row.Command("lock", 4)), row.Answer("lock", kDamaged))
      << "the second Lock(kReload) must return while the first process lives";

  ASSERT_TRUE(WriteSetting(*intact));
  ASSERT_EQ(AskWithinBound(second, row.Command("lock", 6)), row.Answer("lock", kOk));
  EXPECT_EQ(Ask(second, row.Command("unlock", 6)), row.Answer("unlock", kOk));
  ASSERT_EQ(AskWithinBound(first, row.Command("lock", 4)), row.Answer("lock", kOk));
  EXPECT_EQ(Ask(first, row.Command("unlock", 4)), row.Answer("unlock", kOk));

  for (ChildProcess* child : {&first, &second}) {
    child->WriteLine("quit");
    EXPECT_EQ(child->Wait(), 0);
  }
}

INSTANTIATE_TEST_SUITE_P(Locks, FailedLockProcessTest, ::testing::ValuesIn(kRows),
                         [](const ::testing::TestParamInfo<Row>& info) { return std::string(info.param.name); });

}  // namespace

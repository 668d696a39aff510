// Where each of the program's preferences sits in the user's hive: the key, the value's name
// and type that the program writes, and what it reads back from a value another program of
// the suite (or an older hive) left there.
#include <gtest/gtest.h>
#include <unistd.h>

#include <cstring>
#include <functional>
#include <memory>
#include <string>

#include "platform/base/convert.h"
#include "platform/desktop/registry_profile.h"
#include "platform/reg/registry.h"
#include "tests/support/temp_root.h"
#include "tests/transfer_program/shell/side_bar_test_support.h"
#include "transfer_program/chat/send_key.h"
#include "transfer_program/lan/lan_push.h"
#include "transfer_program/shell/parcelwing_strings.h"
#include "transfer_program/shell/side_bar_frame_controller.h"
#include "transfer_program/shell/side_bar_system.h"

using platform::RegistryKey;

namespace {

constexpr char16_t kInputKey[] = u"Software\\IM\\Settings\\Input";
constexpr char16_t kSettingsKey[] = u"Software\\Vantyx\\岚屿坊\\Settings";
constexpr char16_t kLoginKey[] = u"Software\\Vantyx\\岚屿坊\\Login";

// The program's own profile key, as the program names it.
std::u16string ProgramKey() {
  return u"Software\\Local AppWizard-Generated Applications\\" + LoadParcelwingString(IDS_PW_APP_TITLE);
}

std::string HostName() {
  char host[256] = {};
  return ::gethostname(host, sizeof(host) - 1) == 0 ? host : "";
}

// "REG_SZ <text>", "REG_DWORD <number>", "type <n>, <size> bytes", "(no key)" or "(no value)".
std::string Stored(const std::u16string& path, const char16_t* name) {
  RegistryKey key;
  if (RegistryKey::CurrentUser().Open(path.c_str(), platform::KEY_READ, &key) != 0) return "(no key)";
  DWORD type = 0, size = 0;
  if (key.QueryValue(name, &type, nullptr, &size) != 0) return "(no value)";
  std::u16string data(size / sizeof(char16_t) + 2, u'\0');
  size = static_cast<DWORD>(data.size() * sizeof(char16_t));
  if (key.QueryValue(name, &type, reinterpret_cast<BYTE*>(data.data()), &size) != 0) return "(unreadable)";
  if (type == platform::REG_SZ) return "REG_SZ " + platform::Utf16ToUtf8(data.c_str());
  if (type == platform::REG_DWORD && size == 4) {
    DWORD number = 0;
    std::memcpy(&number, data.data(), sizeof(number));
    return "REG_DWORD " + std::to_string(number);
  }
  return "type " + std::to_string(type) + ", " + std::to_string(size) + " bytes";
}

RegistryKey MakeKey(const std::u16string& path) {
  RegistryKey key;
  EXPECT_EQ(RegistryKey::CurrentUser().Create(path.c_str(), platform::KEY_ALL_ACCESS, &key), 0);
  return key;
}

// A window's start, then the menu's read.
std::string SendKeyRead() {
  std::string seen = LoadSendKey() == kSendKeyEnter ? "load Enter" : "load Ctrl+Enter";
  return seen + (ReadSendKey() ? ", read Enter" : ", read Ctrl+Enter");
}

std::string PcName() {
  std::u16string name;
  return CLanPush::GetRequestPcName(&name) == S_OK ? platform::Utf16ToUtf8(name) : "(failed)";
}

// The side bar's look as the frame reads and writes it through the program's profile.
class LookFrame {
 public:
  LookFrame() : m_clock(100000), m_view(m_journal), m_shell(m_journal), m_system(m_journal) {
    m_frame = std::make_unique<SideBarFrameController>(m_state, m_shell, m_view, m_system, m_profile);
  }
  void Pick(UINT id) { m_frame->OnApplicationLook(id); }
  std::string Shown() {
    m_journal.clear();
    m_frame->OnCreate();
    return m_journal.empty() ? "(nothing)" : m_journal.front();
  }

 private:
  side_bar_test::Journal m_journal;
  side_bar_test::ManualClock m_clock;
  AppState m_state;
  side_bar_test::FakeSideBarView m_view;
  side_bar_test::FakeFrameShell m_shell;
  side_bar_test::FakeSystem m_system;
  platform::desktop::RegistryProfile m_profile{ProgramKey()};
  std::unique_ptr<SideBarFrameController> m_frame;
};

struct Row {
  const char* name;
  std::u16string key;  // below HKEY_CURRENT_USER
  const char16_t* value;
  std::function<void()> plant;       // what another program left there first (none: a fresh hive)
  std::function<std::string()> use;  // the program reads or writes the preference
  std::string seen;                  // what `use` gave back
  std::string stored;                // the value afterwards
};

TEST(PreferenceKeys, EachSitsAtItsKeyValueAndType) {
  const std::string host = HostName();
  ASSERT_FALSE(host.empty());
  const Row rows[] = {
      // The chat windows' send key.
      {"send key, fresh hive: made as Enter", kInputKey, u"type", nullptr, SendKeyRead, "load Enter, read Enter",
       "REG_DWORD 1"},
      {"send key, 0", kInputKey, u"type", [] { MakeKey(kInputKey).SetDWord(u"type", 0); }, SendKeyRead,
       "load Ctrl+Enter, read Ctrl+Enter", "REG_DWORD 0"},
      {"send key, low byte 0", kInputKey, u"type", [] { MakeKey(kInputKey).SetDWord(u"type", 0x100); }, SendKeyRead,
       "load Ctrl+Enter, read Ctrl+Enter", "REG_DWORD 256"},
      {"send key, key without the value", kInputKey, u"type", [] { MakeKey(kInputKey); }, SendKeyRead,
       "load Ctrl+Enter, read Ctrl+Enter", "(no value)"},
      {"send key, a text of four bytes counts by its low byte", kInputKey, u"type",
       [] { MakeKey(kInputKey).SetString(u"type", u"1"); }, SendKeyRead, "load Enter, read Enter", "REG_SZ 1"},
      {"send key, a value past four bytes is unread", kInputKey, u"type",
       [] { MakeKey(kInputKey).SetString(u"type", u"11"); }, SendKeyRead, "load Ctrl+Enter, read Ctrl+Enter",
       "REG_SZ 11"},
      {"send key written as Ctrl+Enter", kInputKey, u"type", nullptr,
       [] {
         WriteSendKey(kSendKeyCtrlEnter);
         return std::string();
       },
       "", "REG_DWORD 0"},
      {"send key written as Enter over Ctrl+Enter", kInputKey, u"type", [] { MakeKey(kInputKey).SetDWord(u"type", 0); },
       [] {
         WriteSendKey(kSendKeyEnter);
         return std::string();
       },
       "", "REG_DWORD 1"},
      // The PC name of a push request.
      {"PC name, fresh hive: the host's, stored", kSettingsKey, u"ComputerName", nullptr, PcName, host,
       "REG_SZ " + host},
      {"PC name, stored", kSettingsKey, u"ComputerName",
       [] { MakeKey(kSettingsKey).SetString(u"ComputerName", u"客厅"); }, PcName, "客厅", "REG_SZ 客厅"},
      {"PC name, stored empty", kSettingsKey, u"ComputerName",
       [] { MakeKey(kSettingsKey).SetString(u"ComputerName", u""); }, PcName, "", "REG_SZ "},
      {"PC name, key without the value: the host's, not stored", kSettingsKey, u"ComputerName",
       [] { MakeKey(kSettingsKey); }, PcName, host, "(no value)"},
      {"PC name, a number: the host's", kSettingsKey, u"ComputerName",
       [] { MakeKey(kSettingsKey).SetDWord(u"ComputerName", 7); }, PcName, host, "REG_DWORD 7"},
      // The hand-off flag the main program reads at its start.
      {"start-new flag, fresh hive: the Login key is made", kLoginKey, u"IsStartNew", nullptr,
       [] {
         WriteStartNewFlag(u"N");
         return std::string();
       },
       "", "REG_SZ N"},
      {"start-new flag over N", kLoginKey, u"IsStartNew", [] { MakeKey(kLoginKey).SetString(u"IsStartNew", u"N"); },
       [] {
         WriteStartNewFlag(u"Y");
         return std::string();
       },
       "", "REG_SZ Y"},
      // The side bar's look, in the program's own profile key.
      {"look, fresh hive: the default, stored at the frame's start", ProgramKey(), u"ApplicationLook", nullptr,
       [] { return LookFrame().Shown(); }, "look 215", "REG_DWORD 215"},
      {"look, stored", ProgramKey(), u"ApplicationLook",
       [] { MakeKey(ProgramKey()).SetDWord(u"ApplicationLook", 207); }, [] { return LookFrame().Shown(); }, "look 207",
       "REG_DWORD 207"},
      {"look, picked", ProgramKey(), u"ApplicationLook", nullptr,
       [] {
         LookFrame frame;
         frame.Pick(219);
         return std::string();
       },
       "", "REG_DWORD 219"},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.name);
    testing_support::TempRoot root;
    if (row.plant) row.plant();
    EXPECT_EQ(row.use(), row.seen);
    EXPECT_EQ(Stored(row.key, row.value), row.stored);
  }
}

}  // namespace

/*
 * Scripted dialog answers and an in-memory profile for UI tests. Each FakePrompt method appends a
 * Call describing what was asked, then pops the front of its script deque. MemoryProfile keeps
 * strings and numbers in two maps keyed by the section's ProfileKeyPath and the entry name, and
 * GetValue serves either one as registry-style typed bytes.
 */
#include "tests/fakes/ui/fake_seams.h"

#include "platform/reg/registry.h"

namespace testing_support {

using platform::desktop::ProfileKeyPath;

int FakePrompt::MessageBox(QWidget*, const std::u16string& text, const std::u16string& caption, UINT type) {
  calls.push_back({"message", text, caption, type, {}});
  // An empty button script answers as if the user cancelled.
  if (buttons.empty()) return platform::ui::IDCANCEL;
  int b = buttons.front();
  buttons.pop_front();
  return b;
}

std::optional<std::u16string> FakePrompt::NextPath() {
  // A queued nullopt also returns nothing, so a script can model a cancelled dialog; OpenFile,
  // SaveFile and PickFolder all draw from this one queue in call order.
  if (paths.empty()) return std::nullopt;
  auto p = paths.front();
  paths.pop_front();
  return p;
}

std::optional<std::u16string> FakePrompt::OpenFile(QWidget*, const std::u16string& title,
                                                   const std::u16string& filter) {
  calls.push_back({"open", title, filter, 0, {}});
  return NextPath();
}

std::optional<std::vector<std::u16string>> FakePrompt::OpenFiles(QWidget*, const std::u16string& title,
                                                                const std::u16string& filter) {
  calls.push_back({"open files", title, filter, 0, {}});
  if (fileLists.empty()) return std::nullopt;
  auto files = fileLists.front();
  fileLists.pop_front();
  return files;
}

std::optional<std::u16string> FakePrompt::SaveFile(QWidget*, const std::u16string& title, const std::u16string& filter,
                                                   const std::u16string& initialPath) {
  calls.push_back({"save", title, filter, 0, initialPath});
  return NextPath();
}

std::optional<std::u16string> FakePrompt::PickFolder(QWidget*, const std::u16string& title,
                                                     const std::u16string& initialFolder) {
  // The initial folder goes in the caption field, not in start, where SaveFile keeps its initial
  // path.
  calls.push_back({"folder", title, initialFolder, 0, {}});
  return NextPath();
}

std::u16string MemoryProfile::GetString(std::u16string_view section, std::u16string_view entry,
                                        std::u16string_view fallback) {
  auto it = strings.find({ProfileKeyPath(section), std::u16string(entry)});
  return it == strings.end() ? std::u16string(fallback) : it->second;
}

bool MemoryProfile::WriteString(std::u16string_view section, std::u16string_view entry, std::u16string_view value) {
  // Strings and numbers live in separate maps, so one section and entry may hold one of each.
  strings[{ProfileKeyPath(section), std::u16string(entry)}] = std::u16string(value);
  return true;
}

UINT MemoryProfile::GetInt(std::u16string_view section, std::u16string_view entry, UINT fallback) {
  auto it = ints.find({ProfileKeyPath(section), std::u16string(entry)});
  return it == ints.end() ? fallback : it->second;
}

bool MemoryProfile::WriteInt(std::u16string_view section, std::u16string_view entry, UINT value) {
  ints[{ProfileKeyPath(section), std::u16string(entry)}] = value;
  return true;
}

bool MemoryProfile::DeleteValue(std::u16string_view section, std::u16string_view entry) {
  // Erases from both maps and reports success even when neither map held the key.
  const std::pair<std::u16string, std::u16string> key{ProfileKeyPath(section), std::u16string(entry)};
  strings.erase(key);
  ints.erase(key);
  return true;
}

bool MemoryProfile::HasSection(std::u16string_view section) {
  const std::u16string path = ProfileKeyPath(section);
  auto in = [&path](const auto& values) {
    // Scans every key; a section counts as present only while some value sits under its path.
    for (const auto& [key, value] : values)
      if (key.first == path) return true;
    return false;
  };
  return in(strings) || in(ints);
}

bool MemoryProfile::GetValue(std::u16string_view section, std::u16string_view entry, DWORD* type,
                             std::vector<BYTE>* data) {
  const std::pair<std::u16string, std::u16string> key{ProfileKeyPath(section), std::u16string(entry)};
  // A string wins over a number stored under the same key.
  if (auto it = strings.find(key); it != strings.end()) {
    const auto* bytes = reinterpret_cast<const BYTE*>(it->second.c_str());
    // Includes the terminating null, e.g. "ab" gives (2 + 1) * 2 = 6 bytes.
    data->assign(bytes, bytes + (it->second.size() + 1) * sizeof(char16_t));
    *type = platform::REG_SZ;
    return true;
  }
  if (auto it = ints.find(key); it != ints.end()) {
    const auto* bytes = reinterpret_cast<const BYTE*>(&it->second);
    data->assign(bytes, bytes + sizeof(it->second));
    *type = platform::REG_DWORD;
    return true;
  }
  // On a miss, type and data are left as the caller passed them.
  return false;
}

}  // namespace testing_support

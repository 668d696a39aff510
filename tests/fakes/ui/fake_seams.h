// Fakes of the kit's seams: scripted prompts, recorded launches, an in-process clipboard,
// a counting wait cursor and an in-memory profile.
#pragma once

#include <deque>
#include <map>
#include <optional>
#include <string>
#include <vector>

#include "platform/desktop/launch.h"
#include "platform/desktop/profile.h"
#include "platform/ui/clipboard.h"
#include "platform/ui/prompt.h"

namespace testing_support {

// Answers from a script (first in, first out); IDCANCEL or nothing when the script is empty.
class FakePrompt final : public platform::ui::IPrompt {
 public:
  struct Call {
    std::string kind;  // "message", "open", "open files", "save", "folder", "remember"
    std::u16string text;
    std::u16string caption;
    UINT type = 0;
    std::u16string start;  // a save dialog's initial path
  };
  std::deque<int> buttons;
  std::deque<std::optional<std::u16string>> paths;
  std::deque<std::optional<std::vector<std::u16string>>> fileLists;  // for OpenFiles
  std::vector<Call> calls;

  int MessageBox(QWidget*, const std::u16string& text, const std::u16string& caption, UINT type) override;
  std::optional<std::u16string> OpenFile(QWidget*, const std::u16string& title, const std::u16string& filter) override;
  std::optional<std::u16string> SaveFile(QWidget*, const std::u16string& title, const std::u16string& filter,
                                         const std::u16string& initialPath) override;
  std::optional<std::u16string> PickFolder(QWidget*, const std::u16string& title,
                                           const std::u16string& initialFolder) override;
  std::optional<std::vector<std::u16string>> OpenFiles(QWidget*, const std::u16string& title,
                                                       const std::u16string& filter) override;
  void RememberFolder(const std::u16string& folder) override { calls.push_back({"remember", folder, {}, 0, {}}); }

 private:
  std::optional<std::u16string> NextPath();
};

class FakeLaunch final : public platform::desktop::ILaunch {
 public:
  struct Call {
    std::string kind;  // "sibling", "url", "folder"
    std::u16string target;
    std::vector<std::u16string> args;
  };
  std::vector<Call> calls;
  HRESULT result = S_OK;

  HRESULT StartSibling(const std::u16string& program, const std::vector<std::u16string>& args) override {
    calls.push_back({"sibling", program, args});
    return result;
  }
  HRESULT OpenUrl(const std::u16string& url) override {
    calls.push_back({"url", url, {}});
    return result;
  }
  HRESULT OpenFolder(const std::u16string& folder) override {
    calls.push_back({"folder", folder, {}});
    return result;
  }
};

class FakeClipboard final : public platform::ui::IClipboard {
 public:
  std::optional<std::u16string> text;
  bool SetText(const std::u16string& t) override {
    text = t;
    return true;
  }
  std::optional<std::u16string> GetText() override { return text; }
};

class FakeBusyCursor final : public platform::ui::IBusyCursor {
 public:
  int depth = 0;
  int begun = 0;
  void Begin() override {
    ++depth;
    ++begun;
  }
  void End() override { --depth; }
};

// Values by (key path, entry); sections reach the same key whichever separator they use.
class MemoryProfile final : public platform::desktop::IProfile {
 public:
  std::map<std::pair<std::u16string, std::u16string>, std::u16string> strings;
  std::map<std::pair<std::u16string, std::u16string>, UINT> ints;

  std::u16string GetString(std::u16string_view section, std::u16string_view entry,
                           std::u16string_view fallback) override;
  bool WriteString(std::u16string_view section, std::u16string_view entry, std::u16string_view value) override;
  UINT GetInt(std::u16string_view section, std::u16string_view entry, UINT fallback) override;
  bool WriteInt(std::u16string_view section, std::u16string_view entry, UINT value) override;
  bool DeleteValue(std::u16string_view section, std::u16string_view entry) override;
  // A section is there while it holds a value; texts read as REG_SZ, numbers as REG_DWORD.
  bool HasSection(std::u16string_view section) override;
  bool GetValue(std::u16string_view section, std::u16string_view entry, DWORD* type,
                std::vector<BYTE>* data) override;
};

}  // namespace testing_support

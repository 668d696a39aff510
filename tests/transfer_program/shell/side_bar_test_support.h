// Fakes of the side bar's ports. Each records what it was asked as short lines in one
// shared journal, so a test reads the order of the calls across parts.
#pragma once

#include <map>
#include <string>
#include <vector>

#include "platform/base/convert.h"
#include "platform/sync/clock.h"
#include "transfer_program/shell/main_view_controller.h"
#include "transfer_program/shell/side_bar_frame_controller.h"

namespace side_bar_test {

using Journal = std::vector<std::string>;

// Journal lines are UTF-8, so UTF-16 texts are converted before they are appended.
inline std::string U8(const std::u16string& text) { return platform::Utf16ToUtf8(text); }

// A tick count the test sets; the 32-bit count is its low half.
class ManualClock : public platform::IClock {
 public:
  // Acts as the process clock from construction until destruction, so it must outlive everything
  // that reads ticks. Local and system time are value-initialised, all fields zero.
  explicit ManualClock(uint64_t start) : m_now(start) { platform::SetClock(this); }
  ~ManualClock() override { platform::SetClock(nullptr); }
  void Set(uint64_t now) { m_now = now; }
  void Advance(uint64_t ms) { m_now += ms; }
  uint64_t TickCount64() override { return m_now; }
  SYSTEMTIME LocalTime() override { return {}; }
  SYSTEMTIME SystemTime() override { return {}; }

 private:
  uint64_t m_now;
};

// Items live in a map keyed by handle. Handles come from `next`, start at 1 and only grow, even
// across DeleteAllItems. So 0 can mean "failed" or "no parent", and a handle is never reused.
class FakeTree : public IViewTree {
 public:
  struct Item {
    std::u16string text;
    int32_t image = 0;
    HTREEITEM parent = 0;
  };
  HTREEITEM InsertItem(const std::u16string& text, int32_t image, HTREEITEM parent) override {
    // An item whose parent isn't in the tree is refused with 0.
    if (parent && !items.count(parent)) return 0;
    items[next] = {text, image, parent};
    return next++;
  }
  bool SetItemText(HTREEITEM item, const std::u16string& text) override {
    auto it = items.find(item);
    if (it == items.end()) return false;
    it->second.text = text;
    return true;
  }
  bool Expand(HTREEITEM item) override { return items.count(item) != 0; }
  bool DeleteItem(HTREEITEM item) override {
    if (!items.erase(item)) return false;
    // After the item itself, every item naming it as parent is erased. erase returns the following
    // iterator, so the loop neither skips nor revisits entries.
    for (auto it = items.begin(); it != items.end();) it = it->second.parent == item ? items.erase(it) : std::next(it);
    return true;
  }
  bool SetItemImage(HTREEITEM item, int32_t image) override {
    auto it = items.find(item);
    if (it == items.end()) return false;
    it->second.image = image;
    return true;
  }
  void DeleteAllItems() override { items.clear(); }
  HTREEITEM GetParent(HTREEITEM item) const override {
    auto it = items.find(item);
    return it == items.end() ? 0 : it->second.parent;
  }
  std::u16string GetItemText(HTREEITEM item) const override {
    auto it = items.find(item);
    return it == items.end() ? std::u16string() : it->second.text;
  }
  // The texts of the top-level items, in order.
  std::vector<std::string> Roots() const {
    std::vector<std::string> roots;
    // The map is ordered by handle and handles grow with each insert, so roots come out in
    // insertion order.
    for (const auto& [handle, item] : items)
      if (!item.parent) roots.push_back(U8(item.text));
    return roots;
  }

  std::map<HTREEITEM, Item> items;
  HTREEITEM next = 1;
};

class FakeViewShell : public IMainViewShell {
 public:
  explicit FakeViewShell(Journal& journal) : m_journal(journal) {}
  // Setting a timer is journaled with its id and period; killing one only removes it from the map.
  void SetTimer(UINT id, DWORD periodMs) override {
    timers[id] = periodMs;
    m_journal.push_back("view timer " + std::to_string(id) + " " + std::to_string(periodMs));
  }
  void KillTimer(UINT id) override { timers.erase(id); }
  void PostToFrame(FrameMessage message) override {
    char line[32];
    // msg is printed in hex and wParam in decimal, e.g. msg 0x1F with wParam 3 gives "post
    // 0x1F/3".
    snprintf(line, sizeof line, "post 0x%X/%u", message.Packed().msg, UINT(message.Packed().wParam));
    m_journal.push_back(line);
  }
  void TrackPopupMenu(UINT menu) override { m_journal.push_back("menu " + std::to_string(menu)); }
  void ShowDeviceInfo(const discover_devices_tag& device) override {
    m_journal.push_back("device info " + U8(device.name) + " " + U8(device.address));
  }
  HRESULT OpenFolder(const std::u16string& folder) override {
    m_journal.push_back("open " + U8(folder));
    return S_OK;
  }
  std::map<UINT, DWORD> timers;

 private:
  Journal& m_journal;
};

// Journals each LAN call. The device lists passed in are left as they are, and only their size
// shows, in "lan sync".
class FakeLan : public LanPart {
 public:
  explicit FakeLan(Journal& journal) : m_journal(journal) {}
  void StartDeviceDiscovery() override { Note("lan start"); }
  void StopDeviceDiscovery(DiscoveredDeviceList&) override { Note("lan stop"); }
  void ResetDiscoveredDeviceItems(DiscoveredDeviceList&) override { Note("lan reset items"); }
  void SyncDiscoveredDeviceTree(DiscoveredDeviceList& devices, HTREEITEM) override {
    Note("lan sync " + std::to_string(devices.size()));
  }
  void UpdateDiscoveredDeviceCount(HTREEITEM, size_t count) override { Note("lan count " + std::to_string(count)); }
  void OnRefreshDiscoveredDevices(DiscoveredDeviceList&, HTREEITEM) override { Note("lan refresh discovered"); }
  void ResetAssociatedDeviceItems() override { Note("lan reset associated"); }
  HTREEITEM InsertAssociatedRoot() override {
    Note("lan associated root");
    // With `ownRoot` set, a top-level "kept root" is inserted into `tree`, which must then be set.
    // Otherwise 0 reports that no root was made.
    return ownRoot ? tree->InsertItem(u"kept root", 1, 0) : 0;
  }
  void InsertAssociatedDeviceItems(HTREEITEM) override { Note("lan insert associated"); }
  void UpdateAssociatedDeviceCount(HTREEITEM) override { Note("lan associated count"); }
  void DownloadDeviceInfo() override { Note("lan download"); }
  HTREEITEM OnRefreshAssociatedDevices(HTREEITEM root) override {
    Note("lan refresh associated");
    // The refresh may replace the root: with `ownRoot` a new top-level item is returned, otherwise
    // the root passed in comes back.
    return ownRoot ? tree->InsertItem(u"new root", 1, 0) : root;
  }
  void LeaveAssociatedDevices() override { Note("lan leave associated"); }
  // Hands back the test's list without a journal line.
  std::vector<AssociatedDevice> AssociatedDevices() override { return associated; }
  void ClearAssociatedDevices() override { Note("lan clear associated"); }
  void StopLanDeviceManager(bool stop) override { Note(std::string("lan stop manager ") + (stop ? "1" : "0")); }
  void SetInfoChanged() override { Note("lan info changed"); }

  std::vector<AssociatedDevice> associated;
  // Set: the part inserts the associated root itself, into `tree`.
  bool ownRoot = false;
  IViewTree* tree = nullptr;

 private:
  void Note(const std::string& line) { m_journal.push_back(line); }
  Journal& m_journal;
};

class FakeMessaging : public MessagingPart {
 public:
  explicit FakeMessaging(Journal& journal) : m_journal(journal) {}
  void StartLoginThread() override { Note("im login"); }
  void StopMessaging() override { Note("im stop"); }
  void ReconnectMessaging() override { Note("im reconnect"); }
  void LogoutMessaging() override { Note("im logout"); }
  void tcp_disconnect() override { Note("im disconnect"); }
  void tcp_heartbeat(bool on) override { Note(std::string("im heartbeat ") + (on ? "1" : "0")); }
  // After journaling the write, returns what the test stored in keepAliveResult, 0 by default.
  int WriteKeepAlive() override {
    Note("im keep-alive");
    return keepAliveResult;
  }
  void OnFetchTimer() override { Note("im fetch"); }
  void ForcedLogout() override { Note("im forced logout"); }
  std::string OwnUserId() const override { return "10021"; }
  std::u16string OwnNickname() const override { return u"\u5c0f\u660e"; }
  void SaveContactList() override { Note("im save contacts"); }
  void FreeContactList() override { Note("im reload contacts"); }
  void LoadUnreadCounts() override { Note("im unread counts"); }
  void FillContactTree(HTREEITEM) override { Note("im fill"); }
  bool IsContactItem(HTREEITEM item) const override { return contactItems.count(item) != 0; }
  // Calls `visit` for each member marked unread, in list order, and returns whether there was any.
  // The phase is passed by reference into the stored member, so a visitor's flip persists to the
  // next visit.
  bool VisitUnreadMembers(const std::function<void(HTREEITEM, bool&)>& visit) override {
    bool any = false;
    for (auto& member : members) {
      if (!member.unread) continue;
      any = true;
      visit(member.item, member.phase);
    }
    return any;
  }

  struct Member {
    HTREEITEM item = 0;
    bool unread = false;
    bool phase = false;
  };
  int keepAliveResult = 0;
  // Only the presence of a handle counts; the mapped bool is never read.
  std::map<HTREEITEM, bool> contactItems;
  std::vector<Member> members;

 private:
  void Note(const std::string& line) { m_journal.push_back(line); }
  Journal& m_journal;
};

// Contact clicks are dropped without a journal line; only closing the chat windows is recorded.
class FakeChat : public ChatPart {
 public:
  explicit FakeChat(Journal& journal) : m_journal(journal) {}
  void OnContactClick(HTREEITEM, bool) override {}
  void CloseChatWindows() override { m_journal.push_back("chat close"); }

 private:
  Journal& m_journal;
};

// The lines of the journal that begin with `prefix`.
inline std::vector<std::string> Lines(const Journal& journal, const std::string& prefix) {
  std::vector<std::string> lines;
  // rfind from position 0 matches only at the start, so "tray" selects "tray add" or "tray icon
  // 128" but not a line that merely contains it.
  for (const std::string& line : journal)
    if (line.rfind(prefix, 0) == 0) lines.push_back(line);
  return lines;
}

}  // namespace side_bar_test

namespace side_bar_test {

class FakeSideBarView : public ISideBarView {
 public:
  // The LAN and messaging fakes take the constructor's journal, not the member, so member order
  // doesn't matter. Tests reach them as view.lan and view.messaging to set their results.
  explicit FakeSideBarView(Journal& journal) : lan(journal), messaging(journal), m_journal(journal) {}
  void ShowContactTree() override { m_journal.push_back("view contacts"); }
  void ShowDiscoveredDevices() override { m_journal.push_back("view discovered"); }
  void ShowAssociatedDevices() override { m_journal.push_back("view associated"); }
  void OnRefreshAssociatedDevices() override { m_journal.push_back("view refresh associated"); }
  void OnRefreshDiscoveredDevices() override { m_journal.push_back("view refresh discovered"); }
  void OnClose() override { m_journal.push_back("view close"); }
  MessagingPart& Messaging() override { return messaging; }
  LanPart& Lan() override { return lan; }

  FakeLan lan;
  FakeMessaging messaging;

 private:
  Journal& m_journal;
};

class FakeFrameShell : public ISideBarFrameShell {
 public:
  explicit FakeFrameShell(Journal& journal) : m_journal(journal) {}
  // Timers live only in the map that tests compare, and the caption only in `caption`; neither is
  // journaled.
  void SetTimer(UINT id, DWORD periodMs) override { timers[id] = periodMs; }
  void KillTimer(UINT id) override { timers.erase(id); }
  void SetStatusText(const std::u16string& text) override { Note("status " + U8(text)); }
  void SetCaption(const std::u16string& text) override { caption = text; }
  void ApplyLook(UINT look) override { Note("look " + std::to_string(look)); }
  // The attempt is journaled whether or not a tray exists, and the answer is `trayAvailable`.
  bool AddTrayIcon() override {
    Note("tray add");
    return trayAvailable;
  }
  void RemoveTrayIcon() override { Note("tray remove"); }
  void SetTrayIcon(UINT icon) override { Note("tray icon " + std::to_string(icon)); }
  void ShowFromTray() override { Note("show"); }
  void TrackTrayMenu() override { Note("tray menu"); }
  // `onLogin` runs between the journal line and the result, so a test can change the app state as
  // a dialog would before the controller reads it.
  INT RunLoginDialog() override {
    Note("login dialog");
    if (onLogin) onLogin();
    return loginResult;
  }
  INT RunSettings() override {
    Note("settings");
    return settingsResult;
  }
  void ShowAbout() override { Note("about"); }
  void DestroyFrame() override { Note("destroy"); }

  std::map<UINT, DWORD> timers;
  std::u16string caption;
  bool trayAvailable = true;
  INT loginResult = 1;
  INT settingsResult = 1;
  std::function<void()> onLogin;

 private:
  void Note(const std::string& line) { m_journal.push_back(line); }
  Journal& m_journal;
};

// Every system call is journaled and reports success; the start flag value appears in its line.
class FakeSystem : public ISideBarSystem {
 public:
  explicit FakeSystem(Journal& journal) : m_journal(journal) {}
  HRESULT ResetLoginStatus() override {
    m_journal.push_back("reset login status");
    return S_OK;
  }
  void WriteStartNewFlag(const std::u16string& value) override { m_journal.push_back("start new " + U8(value)); }
  HRESULT StartMainProgram() override {
    m_journal.push_back("start main program");
    return S_OK;
  }

 private:
  Journal& m_journal;
};

class FakeProfile : public platform::desktop::IProfile {
 public:
  // Strings are never stored: reads give the fallback, and writes succeed without effect.
  std::u16string GetString(std::u16string_view, std::u16string_view, std::u16string_view fallback) override {
    return std::u16string(fallback);
  }
  bool WriteString(std::u16string_view, std::u16string_view, std::u16string_view) override { return true; }
  UINT GetInt(std::u16string_view section, std::u16string_view entry, UINT fallback) override {
    // Integers are keyed by section, "/", and entry. A value written by WriteInt comes back from
    // GetInt, and tests can seed or inspect `ints` directly.
    auto it = ints.find(std::u16string(section) + u"/" + std::u16string(entry));
    return it == ints.end() ? fallback : it->second;
  }
  bool WriteInt(std::u16string_view section, std::u16string_view entry, UINT value) override {
    ints[std::u16string(section) + u"/" + std::u16string(entry)] = value;
    return true;
  }
  bool DeleteValue(std::u16string_view, std::u16string_view) override { return true; }
  // This profile reports no section and no raw value.
  bool HasSection(std::u16string_view) override { return false; }
  bool GetValue(std::u16string_view, std::u16string_view, DWORD*, std::vector<BYTE>*) override { return false; }
  std::map<std::u16string, UINT> ints;
};

}  // namespace side_bar_test

// What the chat tests share: a fake chat window that writes down every call, an inbox that
// keeps the posted messages until the test delivers them to the window's host, an opener
// that makes windows of those two, and the contacts fixture with a registry and the
// arrivals over a real data.db in the test's root.
#pragma once

#include <gtest/gtest.h>

#include <sqlite3.h>

#include <cstdio>
#include <deque>
#include <functional>
#include <utility>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "platform/base/convert.h"
#include "tests/transfer_program/messaging/contact_test_support.h"
#include "transfer_program/messaging/chat_arrivals.h"
#include "transfer_program/messaging/chat_part.h"
#include "transfer_program/messaging/chat_window_host.h"
#include "transfer_program/messaging/file_md5_job.h"
#include "transfer_program/messaging/im_json.h"

namespace chat_test {

// Each call is written as one text line into the Opened entry's log. The public fields set what
// the window reports, and FriendId comes from SetConversation, or is -1 after SetGroupSend.
class FakeChatWindow final : public IChatWindow {
 public:
  // The log is owned by the Opened entry and must outlive the window.
  explicit FakeChatWindow(std::vector<std::string>* log) : m_log(log) {}

  bool roaming = false;
  bool hasInputBox = true;
  bool inputHasFocus = true;
  bool sending = false;
  bool enterSends = true;
  // Create still logs and runs onCreate before it reports the failure.
  bool createFails = false;
  std::function<void()> onCreate;  // runs inside Create
  // Holding the locked inbox keeps it alive for as long as the window exists.
  std::shared_ptr<IChatInbox> attached;
  std::vector<tagGROUPUSERSLIST> recipients;

  void SetConversation(bool isRead, const std::u16string& friendName, const std::u16string& friendId,
                       const std::u16string& groupName, const std::u16string& groupId, const std::u16string& userName,
                       const std::string& databasePath) override {
    // FriendId reports this value; an empty id gives 0.
    m_friendId = friendId.empty() ? 0 : SaturatingAtoi(platform::Utf16ToUtf8(friendId));
    // isRead prints as 0 or 1. Only whether a database path was given is logged, so the line does
    // not vary with the test's root.
    Note("SetConversation " + std::to_string(isRead) + " " + platform::Utf16ToUtf8(friendName) + "|" +
         platform::Utf16ToUtf8(friendId) + "|" + platform::Utf16ToUtf8(groupName) + "|" +
         platform::Utf16ToUtf8(groupId) + "|" + platform::Utf16ToUtf8(userName) + "|" +
         (databasePath.empty() ? "nodb" : "db"));
  }
  void SetGroupSend(int32_t igroup, const std::vector<tagGROUPUSERSLIST>& list) override {
    // -1 is the friend id that marks a group-send window, for example in the shared-list test.
    m_friendId = -1;
    recipients = list;
    Note("SetGroupSend " + std::to_string(igroup) + " " + std::to_string(list.size()));
  }
  int32_t FriendId() const override { return m_friendId; }
  bool Create() override {
    Note("Create");
    if (onCreate) onCreate();
    return !createFails;
  }
  void Destroy() override { Note("Destroy"); }
  void Show() override { Note("Show"); }
  void BringToFront() override { Note("BringToFront"); }
  bool Roaming() const override { return roaming; }
  void SetRecentShown() override { Note("RecentShown"); }
  void ShowIncomingMessage(const std::string& smt, const std::string& content, const std::string& id) override {
    Note("Incoming " + smt + " " + content + " " + id);
  }
  void AppendMessageText(const std::string& smt, const std::string& text, const std::string& sender, int32_t senderId,
                         int32_t type) override {
    Note("Text " + smt + " " + text + " " + sender + " " + std::to_string(senderId) + " " + std::to_string(type));
  }
  void AppendSeparatorLine(int kind) override { Note("Separator " + std::to_string(kind)); }
  void LoadUnreadMessages() override { Note("LoadUnread"); }
  void OnSend() override { Note("OnSend"); }
  void ClearInput() override { Note("ClearInput"); }
  bool HasInputBox() const override { return hasInputBox; }
  bool InputHasFocus() const override { return inputHasFocus; }
  bool Sending() const override { return sending; }
  bool EnterSends() const override { return enterSends; }
  void AttachInbox(std::weak_ptr<IChatInbox> inbox) override { attached = inbox.lock(); }
  // "Own 0x508/2 files 1": a message the host hands on, with the size of a file list.
  void OnWindowMessage(platform::ThreadMessage& message) override {
    // 48 bytes hold "Own 0x", up to eight hex digits, a slash, up to ten decimal digits and the
    // file suffix's start.
    char text[48];
    snprintf(text, sizeof text, "Own 0x%X/%u", message.message, unsigned(message.wParam));
    std::string line = text;
    // PayloadAs yields null unless the payload is a FileOfferList, so only file-list messages get
    // the size appended.
    if (const FileOfferList* files = message.PayloadAs<FileOfferList>())
      line += " files " + std::to_string(files->size());
    Note(line);
  }

 private:
  void Note(const std::string& line) { m_log->push_back(line); }
  std::vector<std::string>* m_log;
  // Stays 0 until SetConversation or SetGroupSend sets it.
  int32_t m_friendId = 0;
};

// Keeps what is posted; refuses posts once closed.
class FakeInbox final : public IChatInbox {
 public:
  using IChatInbox::Post;
  // Post, Take, Close and Pending all lock m_lock; after Close every post returns false and is
  // dropped.
  bool Post(platform::ThreadMessage message) override {
    std::lock_guard<std::mutex> guard(m_lock);
    if (m_closed) return false;
    m_queue.push_back(std::move(message));
    return true;
  }
  std::deque<platform::ThreadMessage> Take() {
    std::lock_guard<std::mutex> guard(m_lock);
    // Hands back the whole queue and leaves it empty in one locked step.
    return std::exchange(m_queue, {});
  }
  void Close() {
    std::lock_guard<std::mutex> guard(m_lock);
    m_closed = true;
    // Messages still queued when the window closes are discarded.
    m_queue.clear();
  }
  // "0x424 0x429 ..." of what waits, without taking it.
  std::string Pending() const {
    std::lock_guard<std::mutex> guard(m_lock);
    std::string out;
    for (const auto& m : m_queue) {
      char text[32];
      // Entries are "number/wParam" in hex and decimal, separated by single spaces, with none
      // before the first.
      snprintf(text, sizeof text, "%s0x%X/%u", out.empty() ? "" : " ", m.message, unsigned(m.wParam));
      out += text;
    }
    return out;
  }

 private:
  // Mutable so that the const Pending can lock it.
  mutable std::mutex m_lock;
  std::deque<platform::ThreadMessage> m_queue;
  bool m_closed = false;
};

// Opens fake windows with hosts; Pump delivers what their inboxes hold.
class FakeOpener final : public IChatWindowOpener {
 public:
  // The host owns the window, and window is only a raw pointer into it. Keeping Opened entries
  // behind unique_ptr keeps the references OpenFriend returns valid as more windows open.
  struct Opened {
    std::vector<std::string> log;
    FakeChatWindow* window = nullptr;
    std::shared_ptr<FakeInbox> inbox;
    std::unique_ptr<CChatWindowHost> host;
  };

  FakeOpener(ChatWindowRegistry& registry, ChatWindowContext context) : m_registry(registry), m_context(context) {}

  // When set, OpenChatWindow fails before anything is built.
  bool refuse = false;
  // Copied into each new window at creation, so changing it affects only windows opened later.
  bool roaming = false;
  std::vector<std::unique_ptr<Opened>> opened;

  bool OpenChatWindow(const MessageWndOpen& request, const std::vector<tagGROUPUSERSLIST>& recipients) override {
    if (refuse) return false;
    auto o = std::make_unique<Opened>();
    auto window = std::make_unique<FakeChatWindow>(&o->log);
    window->roaming = roaming;
    o->window = window.get();
    o->inbox = std::make_shared<FakeInbox>();
    o->host = std::make_unique<CChatWindowHost>(m_registry, std::move(window), o->inbox);
    // A failed Open discards the new entry, so opened lists only windows that opened.
    if (!o->host->Open(request, m_context, recipients)) return false;
    opened.push_back(std::move(o));
    return true;
  }
  // Delivers every waiting message; a closed window's inbox refuses later posts.
  void Pump() {
    for (auto& o : opened) {
      // Entries whose host was reset after closing are skipped.
      if (!o->host) continue;
      for (platform::ThreadMessage& m : o->inbox->Take()) {
        // OnMessage returning false ends the window: its inbox is closed so later posts fail, the
        // host is destroyed, and the rest of this batch is dropped.
        if (!o->host->OnMessage(m)) {
          o->inbox->Close();
          o->window = nullptr;
          o->host.reset();
          break;
        }
      }
    }
  }

 private:
  ChatWindowRegistry& m_registry;
  ChatWindowContext m_context;
};

// The recipient dialog: ticks the listed rows and confirms, or cancels.
class GroupSendDialog final : public IRecipientDialog {
 public:
  std::vector<size_t> tick;
  bool confirm = true;
  std::vector<tagUSERLIST> offered;
  // Records the offered rows, ticks the listed indices, then returns confirm; false plays a
  // cancel.
  bool Run(RecipientList& rows) override {
    offered = rows.Rows();
    for (size_t row : tick) rows.SetChecked(row, true);
    return confirm;
  }
};

class RecordingArrivalsHost final : public IChatArrivalsHost {
 public:
  std::vector<std::string> frames;
  int blinkTimers = 0;
  std::vector<TrayBlink> trayBlinks;
  std::function<int(std::string_view)> send;  // set: frames go there too

  // Always records the frame; returns 0 unless send is set, then whatever send returns.
  int SendFrame(std::string_view json) override {
    frames.emplace_back(json);
    return send ? send(json) : 0;
  }
  void SetBlinkTimer() override { ++blinkTimers; }
  void PostTrayBlink(TrayBlink blink) override { trayBlinks.push_back(blink); }
};

// Friends 42 (小明) and 41 (张三) in group 7 (朋友), 43 and 42 again in group 8 (同事); the
// own id is "1".
constexpr char kTwoGroups[] = R"({"fn":1,"id":"1","nickname":"5bCP5piO","mt":"9",
  "chatgroups":[{"groupid":"7","groupname":"5pyL5Y+L"},{"groupid":"8","groupname":"5ZCM5LqL"}],
  "chatfriends":[{"friendid":"42","groupid":"7","online":"true","mt":"5","nickname":"5bCP5piO"},
                 {"friendid":"41","groupid":"7","online":"true","mt":"5","nickname":"5byg5LiJ"},
                 {"friendid":"43","groupid":"8","online":"true","mt":"5"},
                 {"friendid":"42","groupid":"8","online":"true","mt":"5","nickname":"5bCP5piO"}]})";

// Adds chat windows, arrivals and the chat part to ContactTest, over the kTwoGroups list and a
// real data.db.
class ChatTest : public contact_test::ContactTest {
 protected:
  ChatTest() {
    InsertPlaceholder();
    ContactList(kTwoGroups);
    // Friend details give 42 and 41 their nicknames on top of the list just loaded.
    m_view.OnFriendDetails(Parse(R"({"fn":2,"chatfriends":[{"friendid":"42","nickname":"5bCP5piO"},
      {"friendid":"41","nickname":"5byg5LiJ"}]})"));
    // The message database path must exist for the arrivals' stores and for Rows.
    EXPECT_TRUE(m_view.GetMessageDatabasePath());
  }

  // A window of the friend opened by a double click on its first item.
  FakeOpener::Opened& OpenFriend(const char* friendId) {
    // Returns the newest Opened entry, which is the window this double click just made.
    EXPECT_FALSE(m_part.OnLButtonDblClk(Item(friendId)));
    EXPECT_FALSE(m_opener.opened.empty());
    return *m_opener.opened.back();
  }
  // The tree item of the friend's first member (group index: which of its entries).
  HTREEITEM Item(const char* friendId, size_t which = 0) {
    return m_view.WithList([&](::ContactList* list) {
      size_t seen = 0;
      for (ContactGroup& group : list->groups) {
        for (ContactMember& member : group.members) {
          // seen counts the friend's entries in list order, so which picks the 0-based entry; for
          // example, Item("42", 1) is 42 in group 8.
          if (member.friendid == friendId && seen++ == which) return member.treeItem;
        }
      }
      // 0 when the friend has no such entry.
      return HTREEITEM(0);
    });
  }
  HTREEITEM GroupItem(size_t index) {
    return m_view.WithList([&](::ContactList* list) { return list->groups[index].treeItem; });
  }
  // "unread,opened" flags of a member entry.
  std::string Flags(const char* friendId, size_t which = 0) {
    return m_view.WithList([&](::ContactList* list) {
      size_t seen = 0;
      for (ContactGroup& group : list->groups) {
        for (ContactMember& member : group.members) {
          if (member.friendid == friendId && seen++ == which)
            return std::to_string(member.unread) + "," + std::to_string(member.opened);
        }
      }
      // "-" when no such entry exists.
      return std::string("-");
    });
  }
  int32_t Image(HTREEITEM item) {
    TreeControl::Item out;
    // -1 when the tree has no such item.
    return m_tree.GetItem(item, &out) ? out.image : -1;
  }
  // Rows of a message table: "senderid recvid smt cmt id content flag iswho" each.
  std::vector<std::string> Rows(const std::string& table) {
    std::vector<std::string> rows;
    DbUnit unit(m_database, m_view.CopyMessageDatabasePath());
    // Returns no rows when the database cannot open or the statement fails, for example on a
    // missing table; tests read an empty result as no table.
    if (!unit.IsOpen() || !unit->Handle()) return rows;
    sqlite3_stmt* statement = nullptr;
    // The table name is quoted as an identifier, since names such as message_-1 contain a dash.
    const std::string sql = "select senderid, recvid, smt, cmt, id, content, flag, iswho from \"" + table + "\"";
    if (sqlite3_prepare_v2(unit->Handle(), sql.c_str(), -1, &statement, nullptr) != SQLITE_OK) return rows;
    while (sqlite3_step(statement) == SQLITE_ROW) {
      std::string row;
      for (int i = 0; i < 8; ++i) {
        const unsigned char* text = sqlite3_column_text(statement, i);
        if (i) row += ' ';
        // NULL columns print as NULL, so the empty fields in expected rows are stored empty
        // strings.
        row += text ? reinterpret_cast<const char*>(text) : "NULL";
      }
      rows.push_back(row);
    }
    sqlite3_finalize(statement);
    return rows;
  }

  ChatWindowRegistry m_windows;
  RecordingArrivalsHost m_arrivalsHost;
  // Members are built in declaration order: m_arrivals, m_opener and m_part hold references to
  // m_windows, m_arrivalsHost and the base's view, tree, database and session, which must already
  // exist.
  CChatArrivals m_arrivals{m_view, m_database, m_session, m_windows, m_arrivalsHost};
  FakeOpener m_opener{m_windows, ChatWindowContext{u"a.b", "data.db"}};
  CChatPart m_part{m_tree, m_view, m_windows, m_opener};
};

}  // namespace chat_test

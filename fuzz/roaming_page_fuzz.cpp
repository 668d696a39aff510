// Roaming history pages on arbitrary input: the chat window of friend 42 shows its history
// pane in roaming mode, over a data.db of its own in a folder of the temporary root. The
// input is cut at its zero bytes into frame bodies from the messaging service; each goes
// through CServerMessageDispatcher to the chat arrivals, which store a fn 14 page and tell
// the window; the window then shows the stored page (RoamingHistory, HistoryModel and
// RenderStoredRow read the server's rows back) and asks for the next one.
//
// Each input starts from an empty folder and fresh objects. No crash, no undefined
// behaviour; every page request is JSON that asks for at most a page of send times, and
// every shown record names one side of the conversation, has a time and ends its body
// with a line break.
#include <cstdint>
#include <deque>
#include <functional>

#include "fuzz/fuzz_support.h"
#include "transfer_program/chat/history_model.h"
#include "transfer_program/chat/roaming_history.h"
#include "transfer_program/messaging/chat_arrivals.h"
#include "transfer_program/messaging/im_dispatcher.h"
#include "transfer_program/messaging/im_json.h"
#include "transfer_program/messaging/im_server_connection.h"
#include "transfer_program/messaging/message_numbers.h"

using fuzz::Check;

namespace {

constexpr char16_t kFriendName[] = u"小明";
constexpr char16_t kOwnName[] = u"我";

// The roaming window's inbox: keeps the results of the pages stored for it.
class WindowInbox : public IChatInbox {
 public:
  bool Post(platform::ThreadMessage message) override {
    if (message.message == ChatRoamingStoredMessage::kId) {
      Check(message.wParam <= 1 && !message.payload);
      stored.push_back(ChatRoamingStoredMessage::Unpack(message.wParam, message.lParam).result);
    }
    return true;
  }
  std::deque<RoamingPageResult> stored;
};

// The arrivals' side of the view, for the messages this window takes.
class Handlers : public IMessageHandlers, public IContactViewHost, public IChatArrivalsHost {
 public:
  explicit Handlers(std::string folder) : m_folder(std::move(folder)) {
    session.SetOwnUserId("1");
    session.SetOwnNickname(kOwnName);
    Check(contacts.GetMessageDatabasePath());
    windows.Add(MessageWndFormat{0, inbox, 42, -1, false, true});
  }

  void OnContactList(const Json::Value&) override {}
  bool RequestFriendDetails() override { return false; }
  bool TakeContactListReceived() override { return false; }
  void OnFriendDetails(const Json::Value&) override {}
  void OnMessageAck(const Json::Value& e) override { arrivals.OnMessageAck(e); }
  void OnMessagesReceived(const Json::Value& e) override { arrivals.OnMessagesReceived(e); }
  void OnFriendOnline(const Json::Value&) override {}
  void OnForcedLogout() override {}
  void OnFileOffer(const Json::Value&) override {}
  void OnChatMessages(const Json::Value& e) override { arrivals.OnChatMessages(e); }
  void OnSharedFileList(const Json::Value&) override {}

  std::string SignedInUserName() override { return "a.b"; }
  void SaveLastMessageTime(const std::string&) override {}
  bool UserDataFolder(std::string* folder) override {
    *folder = m_folder;
    return true;
  }
  int SendFrame(std::string_view) override { return 0; }
  void PostCaption(const std::u16string&) override {}
  void SetBlinkTimer() override {}
  void PostTrayBlink(TrayBlink) override {}

  TreeControl tree;
  CMessageDatabase database;
  MessagingSession session;
  CContactView contacts{tree, database, session, *this};
  ChatWindowRegistry windows;
  CChatArrivals arrivals{contacts, database, session, windows, *this};
  std::shared_ptr<WindowInbox> inbox = std::make_shared<WindowInbox>();

 private:
  std::string m_folder;
};

// The chat window around its history pane: page requests go to the roaming side, which
// writes them as frames; a pause runs when the window gets to it.
class Window : public IHistoryPaneHost, public IJsonSender {
 public:
  Window(Handlers& view, const std::string& dbPath)
      : model(view.database, view.session, *this), roaming(view.database, *this, model, 42, dbPath) {}

  void PostPageRequest(int32_t pageSize, int32_t offset) override { requests.push_back({pageSize, offset}); }
  void StartTimer(uint32_t, std::function<void()> step) override { timers.push_back(std::move(step)); }
  int SendJson(const std::string& text) override {
    Json::Value root;
    Check(ReadJson(text, &root) && root.isArray() && root.size() == 1);
    const Json::Value& params = root[0]["params"];
    Check(params.isArray() && params.size() <= uint32_t(HistoryModel::kPageSize));
    return 0;
  }

  // What the window's thread would do next: the page requests and the pauses that are due.
  void Run() {
    while (!requests.empty() || !timers.empty()) {
      if (!requests.empty()) {
        const auto [size, offset] = requests.front();
        requests.pop_front();
        roaming.RequestRoamingPage(size, offset);
      } else {
        auto step = std::move(timers.front());
        timers.pop_front();
        step();
      }
    }
  }

  void CheckRecords() const {
    for (const HistoryRecord& record : model.Records()) {
      Check(record.name == kFriendName || record.name == kOwnName);
      Check(record.time == u"--" || record.time.size() == 19);
      Check(!record.body.empty() && record.body.back() == u'\n');
    }
  }

  HistoryModel model;
  RoamingHistory roaming;
  std::deque<std::pair<int32_t, int32_t>> requests;
  std::deque<std::function<void()>> timers;
};

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  const std::string folder = fuzz::FuzzRoot::FreshFolder("user");
  {
    Handlers view(folder);
    CImServerConnection connection;  // never connected
    CServerMessageDispatcher dispatcher(view, connection);
    Window window(view, view.contacts.CopyMessageDatabasePath());
    window.model.Open(true, kFriendName, u"42", view.contacts.CopyMessageDatabasePath());
    window.Run();
    for (std::string_view body : fuzz::SplitAtZero(data, size)) {
      dispatcher.DispatchServerMessage(body);
      while (!view.inbox->stored.empty()) {
        const RoamingPageResult result = view.inbox->stored.front();
        view.inbox->stored.pop_front();
        window.roaming.OnRoamingPageStored(result);
        window.CheckRecords();
      }
      window.model.OnNextPage();
      window.Run();
    }
  }
  fuzz::FuzzRoot::RemoveTree(folder);
  return 0;
}

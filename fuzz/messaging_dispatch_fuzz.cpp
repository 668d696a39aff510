// The messaging service's byte stream on arbitrary input, from the login reply on. The
// bytes are cut into frames by ReceiveFrames (the receive thread's loop, over a source in
// memory); the first body is the login reply (ReadLoginReply, which gives the own id),
// every later one goes to CServerMessageDispatcher, whose handlers are wired as the main
// view wires them: the contacts take fn 1, 2 and 6 and the chat arrivals fn 3, 4, 13, 14
// and 15, over a data.db of their own in a folder of the temporary root. Three chat
// windows are open: friend 42's, friend 43's in roaming mode and a group send. At the end
// the contact list goes to data.db and comes back, as at a close and the next start.
//
// Each input starts from an empty folder and fresh objects: nothing carries over. No
// crash, no undefined behaviour; the list keeps its caps and its tree, every frame written
// back is JSON, and every window post carries the record its message promises.
#include <algorithm>
#include <cstdint>
#include <cstring>
#include <limits>

#include "fuzz/fuzz_support.h"
#include "transfer_program/messaging/chat_arrivals.h"
#include "transfer_program/messaging/file_md5_job.h"
#include "transfer_program/messaging/im_dispatcher.h"
#include "transfer_program/messaging/im_frame.h"
#include "transfer_program/messaging/im_json.h"
#include "transfer_program/messaging/im_login.h"
#include "transfer_program/messaging/im_server_connection.h"
#include "transfer_program/messaging/message_numbers.h"

using fuzz::Check;

namespace {

// The input as the connection would deliver it, all at once; once it ran dry (or the
// session ended) the loop is told to stop.
class MemorySource : public IFrameSource {
 public:
  MemorySource(const uint8_t* data, size_t size) : m_data(data), m_size(size) {}
  bool Running() override { return !m_stopped && !m_dry; }
  int Available() override { return int(std::min<size_t>(m_size - m_at, size_t(std::numeric_limits<int>::max()))); }
  int Receive(void* buffer, size_t size) override {
    const size_t n = std::min({size, m_size - m_at, size_t(std::numeric_limits<int>::max())});
    std::memcpy(buffer, m_data + m_at, n);
    m_at += n;
    return int(n);  // 0 once everything was read: the peer closed
  }
  bool ReceiveWouldBlock() override { return false; }
  void WaitReadable(DWORD) override { m_dry = true; }
  void Pause(DWORD) override { m_dry = true; }
  void Stop() { m_stopped = true; }

 private:
  const uint8_t* m_data;
  size_t m_size;
  size_t m_at = 0;
  bool m_dry = false;
  bool m_stopped = false;
};

void CheckFrame(std::string_view json) {
  Json::Value root;
  Check(ReadJson(json, &root) && root.isArray());
}

// A chat window's inbox: what is posted must carry its record.
class CheckingInbox : public IChatInbox {
 public:
  bool Post(platform::ThreadMessage m) override {
    const uintptr_t wParam = m.wParam;
    const intptr_t lParam = m.lParam;
    switch (m.message) {
      case WM_CHAT_INCOMING:
        Check(m.PayloadAs<MessageWndIncoming>() != nullptr);
        break;
      case WM_CHAT_RECENT: {
        const MessageWndRecent* recent = m.PayloadAs<MessageWndRecent>();
        Check(recent != nullptr && (recent->type == 1 || recent->type == 2));
        break;
      }
      case WM_CHAT_FILE_JOBS: {
        const FileOfferList* files = m.PayloadAs<FileOfferList>();
        Check(wParam == 2 && files != nullptr && !files->empty());
        break;
      }
      case WM_CHAT_SHARED_FILES: {
        const std::string* text = m.PayloadAs<std::string>();
        Check(lParam == 1 && text != nullptr);
        Json::Value root;
        Check(ReadJson(*text, &root));
        break;
      }
      case WM_CHAT_ROAMING_STORED:
        Check(wParam <= 1 && !m.payload);
        break;
      case WM_CHAT_RECENT_END:
      case WM_CHAT_LOAD_UNREAD:
      case WM_CHAT_UNREAD_END:
        Check(!m.payload);
        break;
      default:
        Check(false);
    }
    return true;
  }
};

// The main view's side: the handlers' wiring and what the contacts and arrivals ask of it.
class View : public IMessageHandlers, public IContactViewHost, public IChatArrivalsHost {
 public:
  explicit View(std::string folder) : m_folder(std::move(folder)) {
    contacts.SetContactsPlaceholder(tree.InsertItem(u"联系人 [ 0 ]", 0, 0, TreePlace::Last));
    contacts.LoadContactListFromDb();  // the contacts page at the start: an empty im_users
    for (MessageWndFormat record :
         {MessageWndFormat{0, inbox, 42, -1, false, false}, MessageWndFormat{0, inbox, 43, -1, false, true},
          MessageWndFormat{0, inbox, -1, 0, true, false}}) {
      windows.Add(std::move(record));
    }
  }

  // IMessageHandlers
  void OnContactList(const Json::Value& e) override { contacts.OnContactList(e); }
  bool RequestFriendDetails() override { return contacts.RequestFriendDetails(); }
  bool TakeContactListReceived() override { return contacts.TakeContactListReceived(); }
  void OnFriendDetails(const Json::Value& e) override { contacts.OnFriendDetails(e); }
  void OnMessageAck(const Json::Value& e) override { arrivals.OnMessageAck(e); }
  void OnMessagesReceived(const Json::Value& e) override { arrivals.OnMessagesReceived(e); }
  void OnFriendOnline(const Json::Value& e) override { contacts.OnFriendOnline(e); }
  void OnForcedLogout() override { ++forcedLogouts; }
  void OnFileOffer(const Json::Value& e) override { arrivals.OnFileOffer(e); }
  void OnChatMessages(const Json::Value& e) override { arrivals.OnChatMessages(e); }
  void OnSharedFileList(const Json::Value& e) override { arrivals.OnSharedFileList(e); }

  // IContactViewHost and IChatArrivalsHost
  std::string SignedInUserName() override { return "a.b"; }
  void SaveLastMessageTime(const std::string& mt) override { Check(mt.size() < 1u << 20); }
  bool UserDataFolder(std::string* folder) override {
    *folder = m_folder;
    return true;
  }
  int SendFrame(std::string_view json) override {
    CheckFrame(json);
    return 0;
  }
  void PostCaption(const std::u16string&) override {}
  void SetBlinkTimer() override {}
  void PostTrayBlink(TrayBlink) override {}

  // The caps of contact_list.h, and every group and member item in the tree under its
  // parent (a group without a name has none: its members stand at the top level).
  void CheckContacts() {
    contacts.WithList([&](ContactList* list) {
      if (!list) return;
      Check(list->groups.size() <= ContactList::kMaxGroups);
      for (const ContactGroup& group : list->groups) {
        Check(group.members.size() <= ContactList::kMaxMembers);
        TreeControl::Item item;
        if (group.treeItem) Check(tree.GetItem(group.treeItem, &item) && item.parent == 0);
        for (const ContactMember& member : group.members) {
          if (!member.treeItem) continue;
          Check(tree.GetItem(member.treeItem, &item) && item.parent == group.treeItem);
        }
      }
    });
  }

  size_t MemberCount() {
    return contacts.WithList([](ContactList* list) {
      size_t n = 0;
      if (list) {
        for (const ContactGroup& group : list->groups) n += group.members.size();
      }
      return n;
    });
  }

  TreeControl tree;
  CMessageDatabase database;
  MessagingSession session;
  CContactView contacts{tree, database, session, *this};
  ChatWindowRegistry windows;
  CChatArrivals arrivals{contacts, database, session, windows, *this};
  std::shared_ptr<CheckingInbox> inbox = std::make_shared<CheckingInbox>();
  int forcedLogouts = 0;

 private:
  std::string m_folder;
};

// The login step, then the dispatcher: a refused login ends the session.
class Session : public IFrameSink {
 public:
  Session(View& view, CImServerConnection& connection, MemorySource& source)
      : m_view(view), m_dispatcher(view, connection), m_source(source) {}
  void OnFrame(std::string_view body) override {
    Check(!body.empty() && body.size() <= kFrameMaxBodyBytes);
    if (!m_loggedIn) {
      LoginReply reply;
      if (ReadLoginReply(body, &reply) != LoginVerdict::Accepted) {
        m_source.Stop();
        return;
      }
      m_view.session.SetOwnUserId(reply.id);
      m_loggedIn = true;
      return;
    }
    const int before = m_view.forcedLogouts;
    m_dispatcher.DispatchServerMessage(body);
    m_view.CheckContacts();
    if (m_view.forcedLogouts != before) m_source.Stop();  // the session ends there
  }

 private:
  View& m_view;
  CServerMessageDispatcher m_dispatcher;
  MemorySource& m_source;
  bool m_loggedIn = false;
};

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  const std::string folder = fuzz::FuzzRoot::FreshFolder("user");
  {
    View view(folder);
    CImServerConnection connection;  // never connected: a written frame goes nowhere
    MemorySource source(data, size);
    Session session(view, connection, source);
    ReceiveFrames(source, session);

    // The close saves the list and the next start reads it back.
    const size_t members = view.MemberCount();
    view.contacts.SaveContactList();
    view.contacts.FreeContactList();
    view.contacts.LoadUnreadCounts();
    view.contacts.FillContactTree();
    Check(view.MemberCount() <= members);
    view.CheckContacts();
  }
  fuzz::FuzzRoot::RemoveTree(folder);
  return 0;
}

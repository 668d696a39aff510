#include "transfer_program/app/side_bar_messaging.h"

#include <QObject>
#include <QPointer>

#include "platform/ui/clipboard.h"
#include "transfer_program/chat/ui/chat_window_bridge.h"
#include "transfer_program/messaging/app_state_account.h"
#include "transfer_program/messaging/chat_arrivals.h"
#include "transfer_program/messaging/chat_part.h"
#include "transfer_program/messaging/chat_window_registry.h"
#include "transfer_program/messaging/contact_view.h"
#include "transfer_program/messaging/im_server_connection.h"
#include "transfer_program/messaging/im_session.h"
#include "transfer_program/messaging/message_database.h"
#include "transfer_program/messaging/messaging_session.h"
#include "transfer_program/messaging/ui/chat_window_hosts.h"
#include "transfer_program/messaging/ui/contact_blink.h"
#include "transfer_program/messaging/ui/im_user_list_dlg.h"
#include "transfer_program/shell/frame_messages.h"
#include "transfer_program/shell/ui/bus_message.h"
#include "transfer_program/shell/ui/side_bar_frame.h"
#include "transfer_program/shell/ui/side_bar_view.h"

namespace {
constexpr char16_t kPromptCaption[] = u"\u5c9a\u5c7f\u574a";  // 岚屿坊
}

// Everything that needs the view's tree and the frame's bus. The session is the last
// member: it is destroyed first, and its threads end before anything they call goes.
struct SideBarMessaging::Live final : public IMessagingView,
                                      public IMessageHandlers,
                                      public IContactViewHost,
                                      public IChatArrivalsHost,
                                      public IChatWindowOpener {
  Live(Parts& parts, CSideBarFrame& frame);

  // Any thread: runs `step` on the GUI thread while this object exists.
  template <class F>
  void OnGui(F&& step) {
    QMetaObject::invokeMethod(&context, std::forward<F>(step), Qt::QueuedConnection);
  }

  // IMessagingView
  void PostToFrame(FrameMessage message) override { PostPacked(bus, frameTarget, message.Packed()); }
  void SetFetchTimer(DWORD periodMs) override {
    OnGui([this, periodMs] { view.SetTimer(VIEW_TIMER_FETCH, periodMs); });
  }
  void KillFetchTimer() override {
    OnGui([this] { view.KillTimer(VIEW_TIMER_FETCH); });
  }
  void NotifyUnreadMessages() override { arrivals.NotifyUnreadMessages(); }
  void PostForcedLogout() override {
    OnGui([this] { im.ForcedLogout(); });
  }
  void Prompt(std::u16string_view text) override;
  std::vector<std::string> ListedFriendIds() override { return contacts.ListedFriendIds(); }
  void CloseChatWindow(int32_t friendId) override { chat.CloseChatWindow(friendId); }
  void ClearContacts() override { contacts.ClearContacts(); }

  // IMessageHandlers: the contacts take fn 1, 2 and 6, the arrivals fn 3, 4, 13, 14 and 15.
  void OnContactList(const Json::Value& e) override { contacts.OnContactList(e); }
  bool RequestFriendDetails() override { return contacts.RequestFriendDetails(); }
  bool TakeContactListReceived() override { return contacts.TakeContactListReceived(); }
  void OnFriendDetails(const Json::Value& e) override { contacts.OnFriendDetails(e); }
  void OnMessageAck(const Json::Value& e) override { arrivals.OnMessageAck(e); }
  void OnMessagesReceived(const Json::Value& e) override { arrivals.OnMessagesReceived(e); }
  void OnFriendOnline(const Json::Value& e) override { contacts.OnFriendOnline(e); }
  void OnForcedLogout() override {}  // the session's own
  void OnFileOffer(const Json::Value& e) override { arrivals.OnFileOffer(e); }
  void OnChatMessages(const Json::Value& e) override { arrivals.OnChatMessages(e); }
  void OnSharedFileList(const Json::Value& e) override { arrivals.OnSharedFileList(e); }

  // IContactViewHost and IChatArrivalsHost
  std::string SignedInUserName() override;
  void SaveLastMessageTime(const std::string& mt) override { im.SaveLastMessageTime(mt); }
  bool UserDataFolder(std::string* folder) override;
  int SendFrame(std::string_view json) override;
  void PostCaption(const std::u16string& caption) override {
    OnGui([this, caption] {
      if (frame) frame->SetCaption(caption);
    });
  }
  void SetBlinkTimer() override { blink.Start(); }
  void PostTrayBlink(TrayBlink blink) override { PostToFrame(TrayBlinkMessage{blink}); }
  std::function<void(TrayBlink)> TrayBlinkPoster() {
    return [this](TrayBlink blink) { PostTrayBlink(blink); };
  }

  // IChatWindowOpener: the windows share the account and data.db of the moment.
  bool OpenChatWindow(const MessageWndOpen& request, const std::vector<tagGROUPUSERSLIST>& recipients) override;

  Parts& parts;
  QObject context;  // queued steps die with it
  QPointer<CSideBarFrame> frame;
  CFerrimontView& view;
  platform::ui::MessageBus& bus;
  const platform::ui::TargetId frameTarget;
  CContactView contacts;
  CChatArrivals arrivals;
  ChatWindowBridgeFactory factory;
  ChatWindowHosts hosts;
  CChatPart chat;
  ContactBlink blink;
  CImSession im;
};

class SideBarMessaging::Parts {
 public:
  Parts(const AppState& state, platform::ui::IPrompt& prompt, platform::desktop::ILaunch& launch)
      : state(state), prompt(prompt), launch(launch), account(state, adapters), messaging(*this), chatPart(*this) {}

  // The view's messaging part: the session and the contacts once attached.
  class Messaging final : public MessagingPart {
   public:
    explicit Messaging(Parts& parts) : m_parts(parts) {}
    void StartLoginThread() override {
      if (Live* live = m_parts.live.get()) live->im.StartLoginThread();
    }
    void StopMessaging() override {
      if (Live* live = m_parts.live.get()) live->im.StopMessaging();
    }
    void ReconnectMessaging() override {
      if (Live* live = m_parts.live.get()) live->im.ReconnectMessaging();
    }
    void LogoutMessaging() override {
      if (Live* live = m_parts.live.get()) live->im.LogoutMessaging();
    }
    void tcp_disconnect() override {
      if (Live* live = m_parts.live.get()) live->im.tcp_disconnect();
    }
    void tcp_heartbeat(bool on) override {
      if (Live* live = m_parts.live.get()) live->im.tcp_heartbeat(on);
    }
    int WriteKeepAlive() override {
      Live* live = m_parts.live.get();
      return live ? live->im.WriteKeepAlive() : 0;
    }
    void OnFetchTimer() override {
      if (Live* live = m_parts.live.get()) live->im.OnFetchTimer();
    }
    void ForcedLogout() override {
      if (Live* live = m_parts.live.get()) live->im.ForcedLogout();
    }
    std::string OwnUserId() const override {
      const Live* live = m_parts.live.get();
      return live ? live->im.OwnUserId() : std::string();
    }
    std::u16string OwnNickname() const override {
      const Live* live = m_parts.live.get();
      return live ? live->im.OwnNickname() : std::u16string();
    }
    void SaveContactList() override {
      if (Live* live = m_parts.live.get()) live->contacts.SaveContactList();
    }
    void FreeContactList() override {
      if (Live* live = m_parts.live.get()) live->contacts.FreeContactList();
    }
    void LoadUnreadCounts() override {
      if (Live* live = m_parts.live.get()) live->contacts.LoadUnreadCounts();
    }
    void FillContactTree(HTREEITEM root) override {
      Live* live = m_parts.live.get();
      if (!live) return;
      live->contacts.SetContactsPlaceholder(root);
      live->contacts.FillContactTree();
    }
    void ForgetContactTree() override {
      Live* live = m_parts.live.get();
      if (!live) return;
      live->contacts.SetContactsPlaceholder(0);
      live->contacts.WithList([](ContactList* list) {
        if (!list) return;
        for (ContactGroup& group : list->groups) {
          group.treeItem = 0;
          for (ContactMember& member : group.members) member.treeItem = 0;
        }
      });
    }
    bool IsContactItem(HTREEITEM item) const override {
      Live* live = m_parts.live.get();
      if (!live || !item) return false;
      return live->contacts.WithList([item](const ContactList* list) {
        if (!list) return false;
        for (const ContactGroup& group : list->groups) {
          if (group.treeItem == item) return true;
          for (const ContactMember& member : group.members)
            if (member.treeItem == item) return true;
        }
        return false;
      });
    }
    bool VisitUnreadMembers(const std::function<void(HTREEITEM item, bool& phase)>& visit) override {
      Live* live = m_parts.live.get();
      return live && ::VisitUnreadMembers(live->contacts, visit);
    }

   private:
    Parts& m_parts;
  };

  // The view's chat part: the contact tree's clicks, the group send, the windows' close.
  class Chat final : public ChatPart {
   public:
    explicit Chat(Parts& parts) : m_parts(parts) {}
    void OnContactClick(HTREEITEM item, bool doubleClick) override {
      if (Live* live = m_parts.live.get()) live->chat.OnContactClick(item, doubleClick);
    }
    void CloseChatWindows() override {
      if (Live* live = m_parts.live.get()) live->chat.CloseChatWindows();
    }
    void OnGroupSend() override {
      Live* live = m_parts.live.get();
      if (!live) return;
      ImUserListDialogRunner dialog(live->frame.data());
      live->chat.OnGroupSend(dialog);
    }

   private:
    Parts& m_parts;
  };

  const AppState& state;
  platform::ui::IPrompt& prompt;
  platform::desktop::ILaunch& launch;
  platform::ui::QtClipboard clipboard;
  SystemAdapterSource adapters;
  AppStateMessagingAccount account;
  CImServerConnection connection;
  MessagingSession session;
  CMessageDatabase database;
  ChatWindowRegistry registry;
  Messaging messaging;
  Chat chatPart;
  std::unique_ptr<Live> live;
};

SideBarMessaging::Live::Live(Parts& parts, CSideBarFrame& frame)
    : parts(parts),
      frame(&frame),
      view(frame.View()),
      bus(frame.Bus()),
      frameTarget(frame.Target()),
      contacts(view.Model(), parts.database, parts.session, *this),
      arrivals(contacts, parts.database, parts.session, parts.registry, *this),
      factory([&parts] {
        // The file server takes the pair the messaging login sends, read when a window is made.
        auto fileServer = [&parts] {
          return MakeFileServerAccess(parts.account.UserNameUtf8(), parts.account.PasswordUtf8());
        };
        return ChatWindowServices{
            .connection = parts.connection,
            .session = parts.session,
            .database = parts.database,
            .prompt = parts.prompt,
            .clipboard = parts.clipboard,
            .launch = parts.launch,
            .computerDisplayName = parts.state.ComputerDisplayName(),
            .receiveFolder = parts.state.ReceiveFolder(),
            .requestRoamingPage = {},  // the window's history side asks for its pages
            .fileServerAccess = fileServer,
            .transferPauses = {},
        };
      }),
      hosts(bus, parts.registry, factory, ChatWindowContext{}),
      chat(view.Model(), contacts, parts.registry, *this),
      blink(bus, chat, TrayBlinkPoster(), int(CChatArrivals::kBlinkPeriodMs)),
      im(parts.connection, parts.session, parts.account, *this, *this) {}

void SideBarMessaging::Live::Prompt(std::u16string_view text) {
  parts.prompt.MessageBox(frame.data(), std::u16string(text), kPromptCaption, platform::ui::MB_OK);
}

std::string SideBarMessaging::Live::SignedInUserName() { return parts.state.LoginUserNameUtf8(); }

bool SideBarMessaging::Live::UserDataFolder(std::string* folder) {
  return parts.account.UserDataFolder(folder) == S_OK;
}

int SideBarMessaging::Live::SendFrame(std::string_view json) { return parts.connection.tcp_send_json(json); }

bool SideBarMessaging::Live::OpenChatWindow(const MessageWndOpen& request,
                                            const std::vector<tagGROUPUSERSLIST>& recipients) {
  hosts.SetContext(ChatWindowContext{parts.state.LoginUserName().value_or(u""), contacts.CopyMessageDatabasePath()});
  return hosts.OpenChatWindow(request, recipients);
}

SideBarMessaging::SideBarMessaging(const AppState& state, platform::ui::IPrompt& prompt, platform::desktop::ILaunch& launch)
    : m_parts(std::make_unique<Parts>(state, prompt, launch)) {}

SideBarMessaging::~SideBarMessaging() { Detach(); }

MessagingPart& SideBarMessaging::Messaging() { return m_parts->messaging; }
ChatPart& SideBarMessaging::Chat() { return m_parts->chatPart; }

void SideBarMessaging::Attach(CSideBarFrame& frame) {
  if (!m_parts->live) m_parts->live = std::make_unique<Live>(*m_parts, frame);
}

void SideBarMessaging::Detach() { m_parts->live.reset(); }

CImSession* SideBarMessaging::Session() { return m_parts->live ? &m_parts->live->im : nullptr; }
CContactView* SideBarMessaging::Contacts() { return m_parts->live ? &m_parts->live->contacts : nullptr; }
CChatPart* SideBarMessaging::ChatWindows() { return m_parts->live ? &m_parts->live->chat : nullptr; }
ChatWindowHosts* SideBarMessaging::Hosts() { return m_parts->live ? &m_parts->live->hosts : nullptr; }
ChatWindowRegistry& SideBarMessaging::Registry() { return m_parts->registry; }
CImServerConnection& SideBarMessaging::Connection() { return m_parts->connection; }

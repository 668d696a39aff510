// The side bar's messaging client and chat windows: the session on the messaging server,
// the contacts in the view's tree, the arrivals and the chat-window registry, the windows
// on the frame's message bus, and the blink of unread friends.
//
// The frame is made with the two parts this object hands out, before the view's tree and
// the bus exist; Attach then builds what needs them. Until Attach (and after Detach) the
// parts behave as the offline ones. Detach runs while the view and the bus still exist:
// the session's login and receive threads are stopped first, then the windows, the blink
// and the contacts go.
#pragma once

#include <memory>

#include "platform/desktop/launch.h"
#include "platform/ui/prompt.h"
#include "transfer_program/shell/app_state.h"
#include "transfer_program/shell/chat_part_seam.h"
#include "transfer_program/shell/messaging_part.h"

class CSideBarFrame;
class CChatPart;
class CContactView;
class CImSession;
class ChatWindowHosts;
class ChatWindowRegistry;
class CImServerConnection;

class SideBarMessaging {
 public:
  // Everything handed in outlives this object.
  SideBarMessaging(const AppState& state, platform::ui::IPrompt& prompt, platform::desktop::ILaunch& launch);
  ~SideBarMessaging();
  SideBarMessaging(const SideBarMessaging&) = delete;
  SideBarMessaging& operator=(const SideBarMessaging&) = delete;

  MessagingPart& Messaging();
  ChatPart& Chat();

  // The frame's view, bus and timers exist: the contacts, arrivals, windows and session.
  void Attach(CSideBarFrame& frame);
  // Before the view and the bus go; once.
  void Detach();

  // What the program's tests look at; null while not attached.
  CImSession* Session();
  CContactView* Contacts();
  CChatPart* ChatWindows();
  ChatWindowHosts* Hosts();
  ChatWindowRegistry& Registry();
  CImServerConnection& Connection();

 private:
  class Parts;
  struct Live;
  std::unique_ptr<Parts> m_parts;
};

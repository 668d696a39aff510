// View timer 5: while a friend has unread messages its tree item switches between images 7
// and 10 every 350 ms and the tray icon blinks; when none is left the timer stops and the
// tray icon is normal again. Start may be called on any thread (the receive thread's fn 4
// handler); the timer runs on the GUI thread.
#pragma once

#include <QTimer>
#include <functional>

#include "platform/ui/message_bus.h"
#include "transfer_program/messaging/chat_part.h"
#include "transfer_program/shell/frame_messages.h"

class ContactBlink {
 public:
  // `trayBlink` posts WM_TRAY_BLINK to the main frame.
  ContactBlink(platform::ui::MessageBus& bus, CChatPart& part, std::function<void(TrayBlink)> trayBlink,
               int periodMs = 350);
  ~ContactBlink();
  ContactBlink(const ContactBlink&) = delete;
  ContactBlink& operator=(const ContactBlink&) = delete;

  // Any thread: (re)starts the timer.
  void Start();
  bool IsActive() const { return m_timer.isActive(); }
  // One tick, as the timer runs it.
  void OnTimer();

 private:
  platform::ui::MessageBus& m_bus;
  CChatPart& m_part;
  std::function<void(TrayBlink)> m_trayBlink;
  QTimer m_timer;
  platform::ui::TargetId m_target = 0;
};

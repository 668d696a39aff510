/*
 * Drives the unread-contact blink: Start posts kStartBlink to this object's own bus target so the
 * QTimer is started on the GUI thread, and each tick asks the chat part to blink until nothing
 * unread is left.
 */
#include "transfer_program/messaging/ui/contact_blink.h"

namespace {
constexpr UINT kStartBlink = 1;
}

ContactBlink::ContactBlink(platform::ui::MessageBus& bus, CChatPart& part, std::function<void(TrayBlink)> trayBlink,
                           int periodMs)
    : m_bus(bus), m_part(part), m_trayBlink(std::move(trayBlink)) {
  m_timer.setInterval(periodMs);
  QObject::connect(&m_timer, &QTimer::timeout, [this] { OnTimer(); });
  // The bus runs this handler on the GUI thread, so the timer is only ever started there.
  m_target = m_bus.Register([this](platform::ui::Message& message) -> LRESULT {
    if (message.msg == kStartBlink) m_timer.start();
    return 0;
  });
}

ContactBlink::~ContactBlink() {
  m_bus.Unregister(m_target);
  m_timer.stop();
}

void ContactBlink::Start() { m_bus.Post(m_target, kStartBlink); }

void ContactBlink::OnTimer() {
  // True means something is still unread and the tray keeps blinking; false stops both the timer
  // and the tray blink.
  if (m_part.BlinkUnreadMembers()) {
    m_trayBlink(TRAY_BLINK_START);
  } else {
    m_timer.stop();
    m_trayBlink(TRAY_BLINK_STOP);
  }
}

/*
 * Opens each chat window behind its own message-bus target: a BusInbox turns the host's thread
 * messages into bus posts to that target, and the target's handler unpacks them and feeds the host
 * on the GUI thread. m_hosts owns every open host keyed by target; a host that reports closed is
 * dropped on a zero-delay timer after its handler returns, and the shared m_alive flag keeps late
 * handlers and timers away from a destroyed ChatWindowHosts.
 */
#include "transfer_program/messaging/ui/chat_window_hosts.h"

#include <QTimer>

#include "transfer_program/shell/ui/bus_message.h"

namespace {

// A record travelling on the bus.
class Carried final : public platform::ui::MessagePayload {
 public:
  // Wraps a thread payload so it can ride as a bus payload; the handler moves it back out through
  // dynamic_cast.
  explicit Carried(std::unique_ptr<platform::ThreadPayload> payload) : payload(std::move(payload)) {}
  std::unique_ptr<platform::ThreadPayload> payload;
};

class BusInbox final : public IChatInbox {
 public:
  explicit BusInbox(platform::ui::MessageBus& bus) : m_bus(bus) {}
  void SetTarget(platform::ui::TargetId target) { m_target = target; }
  bool Post(platform::ThreadMessage message) override {
    std::unique_ptr<platform::ui::MessagePayload> carried;
    if (message.payload) carried = std::make_unique<Carried>(std::move(message.payload));
    return PostPacked(m_bus, m_target, {message.message, message.wParam, message.lParam}, std::move(carried));
  }

 private:
  platform::ui::MessageBus& m_bus;
  // Zero until SetTarget; OpenChatWindow sets it right after registering, before the host exists
  // to post.
  platform::ui::TargetId m_target = 0;
};

}  // namespace

// Held by unique_ptr so its address stays fixed as the map changes; the handler captures that
// address before the host is made.
struct ChatWindowHosts::Open {
  std::unique_ptr<CChatWindowHost> host;
};

ChatWindowHosts::ChatWindowHosts(platform::ui::MessageBus& bus, ChatWindowRegistry& registry,
                                 IChatWindowFactory& factory, ChatWindowContext context)
    : m_bus(bus), m_registry(registry), m_factory(factory), m_context(std::move(context)) {}

ChatWindowHosts::~ChatWindowHosts() {
  *m_alive = false;
  for (auto& [target, open] : m_hosts) {
    m_bus.Unregister(target);
    open->host.reset();
  }
}

bool ChatWindowHosts::OpenChatWindow(const MessageWndOpen& request, const std::vector<tagGROUPUSERSLIST>& recipients) {
  std::unique_ptr<IChatWindow> window = m_factory.CreateChatWindow();
  if (!window) return false;
  auto inbox = std::make_shared<BusInbox>(m_bus);
  auto open = std::make_unique<Open>();
  Open* raw = open.get();
  std::shared_ptr<bool> alive = m_alive;
  const platform::ui::TargetId target = m_bus.Register([this, raw, alive](platform::ui::Message& message) -> LRESULT {
    // No host yet, because registration comes before Open, or the hosts are gone: the message is
    // ignored.
    if (!*alive || !raw->host) return 0;
    platform::ThreadMessage m{message.msg, message.wParam, message.lParam, nullptr};
    if (auto* carried = dynamic_cast<Carried*>(message.payload.get())) m.payload = std::move(carried->payload);
    // False means the window closed; erasing here would destroy the host while its own OnMessage
    // is still returning.
    if (!raw->host->OnMessage(m)) {
      // Closed: the inbox and host go once this handler has returned.
      for (auto& [id, o] : m_hosts) {
        if (o.get() != raw) continue;
        const platform::ui::TargetId closed = id;
        QTimer::singleShot(0, [this, closed, alive] {
          if (*alive) Drop(closed);
        });
        break;
      }
    }
    return 0;
  });
  inbox->SetTarget(target);
  open->host = std::make_unique<CChatWindowHost>(m_registry, std::move(window), inbox);
  if (!open->host->Open(request, m_context, recipients)) {
    // Open failed: the target is released, and the host and inbox go with `open` when this
    // returns.
    m_bus.Unregister(target);
    return false;
  }
  m_hosts.emplace(target, std::move(open));
  return true;
}

// An unknown target, such as one already dropped, is ignored, so a second Drop for it does
// nothing.
void ChatWindowHosts::Drop(platform::ui::TargetId target) {
  const auto it = m_hosts.find(target);
  if (it == m_hosts.end()) return;
  m_bus.Unregister(target);
  m_hosts.erase(it);
}

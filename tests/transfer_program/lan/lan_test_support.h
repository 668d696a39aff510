// Stand-ins for what the LAN part talks to: a view that records what it is posted, a
// shell with fixed values and an adapter list the test changes.
#pragma once

#include <net/if.h>
#include <arpa/inet.h>

#include <functional>
#include <mutex>
#include <string>
#include <vector>

#include "transfer_program/lan/adapter_watch.h"
#include "transfer_program/lan/lan_config.h"
#include "transfer_program/lan/lan_seams.h"
#include "transfer_program/lan/lan_transfer.h"
#include "transfer_program/lan/lan_view_sink.h"

namespace lan_testing {

struct Posted {
  UINT msg = 0;
  LPARAM lParam = 0;
  discover_devices_tag record;  // for the device messages
  std::u16string text;          // for WM_LAN_DEVICE_OWNER
  std::vector<lan_offer_tag> offers;  // for WM_LAN_FILE_REQUEST
};

class RecordingView : public ILanViewSink {
 public:
  bool IsViewActive() override { return active; }
  bool Post(LanViewPost post) override {
    const UINT msg = post.msg;
    const std::unique_ptr<LanPayload>& payload = post.record;
    Posted p;
    p.msg = msg;
    p.lParam = post.lParam;
    if (auto* r = dynamic_cast<discover_devices_tag*>(payload.get())) p.record = *r;
    if (auto* t = dynamic_cast<LanTextPayload*>(payload.get())) p.text = t->text;
    if (auto* o = dynamic_cast<LanOfferList*>(payload.get())) p.offers = o->offers;
    if (onPost) onPost(msg);
    std::lock_guard<std::mutex> hold(m_lock);
    m_posted.push_back(p);
    return true;
  }
  void Notice(const std::u16string& text) override {
    std::lock_guard<std::mutex> hold(m_lock);
    m_notices.push_back(text);
  }
  bool PostToFrame(FrameMessage message) override {
    std::lock_guard<std::mutex> hold(m_lock);
    m_frame.push_back(message.Packed());
    return true;
  }
  using FramePost = PackedMessage;
  std::vector<FramePost> FramePosts() {
    std::lock_guard<std::mutex> hold(m_lock);
    return m_frame;
  }
  // What was posted since the last call.
  std::vector<Posted> Take() {
    std::lock_guard<std::mutex> hold(m_lock);
    return std::exchange(m_posted, {});
  }
  std::vector<Posted> Peek() {
    std::lock_guard<std::mutex> hold(m_lock);
    return m_posted;
  }
  std::vector<std::u16string> Notices() {
    std::lock_guard<std::mutex> hold(m_lock);
    return m_notices;
  }
  void ClearNotices() {
    std::lock_guard<std::mutex> hold(m_lock);
    m_notices.clear();
  }

  bool active = true;
  std::function<void(UINT)> onPost;  // runs on the posting thread, before the post is kept

 private:
  std::mutex m_lock;
  std::vector<Posted> m_posted;
  std::vector<std::u16string> m_notices;
  std::vector<FramePost> m_frame;
};

class FixedShell : public ILanShell {
 public:
  std::u16string ComputerDisplayName() override { return name; }
  std::u16string ReceiveFolder() override { return folder; }

  std::u16string name = u"书房电脑";
  std::u16string folder = u"/tmp/received";
};

// A transfer dialog: the progress it was posted, as (wParam, lParam) pairs.
class RecordingProgress : public ILanProgressSink {
 public:
  using Pair = std::pair<WPARAM, LPARAM>;
  void PostSendProgress(const LanProgress& progress) override { Record(progress.Pack(LanProgress::kSendId)); }
  void PostReceiveProgress(const LanProgress& progress) override { Record(progress.Pack(LanProgress::kReceiveId)); }
  void Record(const PackedMessage& message) {
    std::lock_guard<std::mutex> hold(m_lock);
    m_msgs.push_back(message.msg);
    m_posts.emplace_back(message.wParam, message.lParam);
  }
  std::vector<Pair> Posts() {
    std::lock_guard<std::mutex> hold(m_lock);
    return m_posts;
  }
  std::vector<UINT> Messages() {
    std::lock_guard<std::mutex> hold(m_lock);
    return m_msgs;
  }
  size_t Count(LPARAM kind) {
    size_t n = 0;
    for (const auto& p : Posts()) n += p.second == kind ? 1 : 0;
    return n;
  }
  // The posts of one kind, in order.
  std::vector<WPARAM> Values(LPARAM kind) {
    std::vector<WPARAM> values;
    for (const auto& p : Posts()) {
      if (p.second == kind) values.push_back(p.first);
    }
    return values;
  }
  // The posts without the byte counts, which depend on how the bytes arrived.
  std::vector<Pair> Milestones() {
    std::vector<Pair> kept;
    for (const auto& p : Posts()) {
      if (p.second != LAN_PROGRESS_BYTES || p.first == 0) kept.push_back(p);
    }
    return kept;
  }

 private:
  std::mutex m_lock;
  std::vector<UINT> m_msgs;
  std::vector<Pair> m_posts;
};

// The adapter list the watch sees; the test replaces it at any time.
class FakeAdapterSource : public ILanAdapterSource {
 public:
  bool ListAdapters(std::vector<platform::Ipv4Adapter>& adapters) override {
    std::lock_guard<std::mutex> hold(m_lock);
    ++m_calls;
    adapters = m_adapters;
    return m_available;
  }
  void Set(std::vector<platform::Ipv4Adapter> adapters, bool available = true) {
    std::lock_guard<std::mutex> hold(m_lock);
    m_adapters = std::move(adapters);
    m_available = available;
  }
  int Calls() {
    std::lock_guard<std::mutex> hold(m_lock);
    return m_calls;
  }

 private:
  std::mutex m_lock;
  std::vector<platform::Ipv4Adapter> m_adapters;
  bool m_available = true;
  int m_calls = 0;
};

inline platform::Ipv4Adapter Adapter(const std::string& name, const std::string& address, uint8_t lastMacByte,
                                     bool loopback = false) {
  platform::Ipv4Adapter a;
  a.name = name;
  a.index = loopback ? static_cast<int>(::if_nametoindex("lo")) : 100 + lastMacByte;
  a.loopback = loopback;
  a.address = address;
  ::inet_pton(AF_INET, address.c_str(), &a.netAddress);
  a.mac = {0x00, 0x1a, 0x2b, 0x3c, 0x4d, lastMacByte};
  return a;
}

// The LAN part on loopback alone: its listeners on free ports, discovery on
// `discoveryPort`, broadcasts to 127.255.255.255 on "lo" (nothing leaves the machine).
inline LanConfig LoopbackConfig(uint16_t discoveryPort) {
  LanConfig c;
  c.commandPort = 0;
  c.dataPort = 0;
  c.discoveryPort = discoveryPort;
  c.broadcast = "127.255.255.255";
  c.adapter = "lo";
  c.loopbackOnly = true;
  c.serviceDomain = u"vantyx.com";
  return c;
}

// The loopback adapter as the LAN part takes it for its own.
inline AdapterChoice LoopbackAdapter() {
  AdapterChoice lo;
  lo.address = "127.0.0.1";
  lo.mac = u"00-00-00-00-00-00";
  lo.ifindex = Adapter("lo", "127.0.0.1", 0, true).index;
  lo.netAddress.s_addr = htonl(INADDR_LOOPBACK);
  return lo;
}

}  // namespace lan_testing

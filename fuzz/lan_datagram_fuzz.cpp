// Discovery datagrams on arbitrary bytes: unauthenticated UDP input from anyone on the
// network. The input is cut at its zero bytes into datagrams (the scanner cuts each one
// at its first zero byte), and each goes, in order, to CLanDeviceManager::OnDeviceDatagram
// of one manager, as from one sender; the manager starts no thread. No crash, no undefined
// behaviour; the manager keeps its link bound, and every post it makes to the view is one
// of the device messages with a record that carries the sender's own address.
#include <cstdint>
#include <memory>

#include "fuzz/fuzz_support.h"
#include "platform/base/convert.h"
#include "transfer_program/lan/lan_device_manager.h"

using fuzz::Check;

namespace {

// The only address an announcement may name: the sender's.
constexpr char kSender[] = "192.168.1.20";

class CheckingView : public ILanViewSink {
 public:
  bool IsViewActive() override { return true; }
  bool Post(LanViewPost post) override {
    const std::unique_ptr<LanPayload>& payload = post.record;
    Check(payload != nullptr && (post.lParam == 0 || post.lParam == 1));
    const std::u16string sender = platform::Utf8ToUtf16(kSender);
    switch (post.msg) {
      case WM_LAN_DEVICE_ADD:
      case WM_LAN_DEVICE_REMOVE:
      case WM_LAN_DEVICE_RENAME: {
        auto* record = dynamic_cast<discover_devices_tag*>(payload.get());
        Check(record != nullptr && record->address == sender);
        break;
      }
      case WM_LAN_DEVICE_OWNER: {
        auto* text = dynamic_cast<LanTextPayload*>(payload.get());
        Check(text != nullptr && text->text.compare(0, sender.size() + 1, sender + u"%") == 0);
        break;
      }
      default:
        Check(false);
    }
    return true;
  }
  void Notice(const std::u16string&) override { Check(false); }
  bool PostToFrame(FrameMessage) override {
    Check(false);
    return false;
  }
};

class FixedShell : public ILanShell {
 public:
  std::u16string ComputerDisplayName() override { return u"PC"; }
  std::u16string ReceiveFolder() override { return {}; }
};

class NoAdapters : public ILanAdapterSource {
 public:
  bool ListAdapters(std::vector<platform::Ipv4Adapter>&) override { return false; }
};

LanConfig Config() {
  LanConfig config;
  config.serviceDomain = u"vantyx.com";
  config.loopbackOnly = true;
  return config;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  CheckingView view;
  FixedShell shell;
  NoAdapters adapters;
  CLanDeviceManager manager(Config(), LanTiming{}, view, shell, adapters);
  manager.LoadServiceDomain();
  for (std::string_view datagram : fuzz::SplitAtZero(data, size)) {
    const size_t before = manager.GetLinkCount();
    const HRESULT hr = manager.OnDeviceDatagram(datagram.data(), datagram.size(), kSender);
    Check(hr == S_OK || hr == S_FALSE);
    const size_t after = manager.GetLinkCount();
    Check(after <= kMaxDeviceLinks && after <= before + 1);
  }
  return 0;
}

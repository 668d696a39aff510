// Phones that announce themselves on the loopback network, each from an address of its
// own (127.0.0.x, then 127.0.1.1 on) to the PC's discovery port on 127.0.0.1, once every
// interval, as phones on a household's network do; and a sender that floods the port from
// one address. The announcements are FakeLanPhone::Announcement's layout, naming the
// discovery port in their port field, so that the PC takes them from any sender port.
#pragma once

#include <atomic>
#include <cstdint>
#include <string>
#include <thread>
#include <vector>

namespace testing_support {

class AnnouncingPhones {
 public:
  // Phone i (from 0) is "Phone<i>" at host firstHost + i (127.0.0.<host> up to 254, then
  // 127.0.1.1 on) with MAC `mac` (every phone the same one when given, else
  // AA-00-00-00-<i / 256>-<i % 256>); each announces every `intervalMs`, the phones spread
  // evenly over the interval. With `macsEach` above 1 each phone is a device that announces
  // that many MACs in turn, one per announcement (AA-<k>-00-00-<i / 256>-<i % 256> for the
  // k-th, the given MAC ignored).
  AnnouncingPhones(uint16_t port, int count, int firstHost, int intervalMs, const std::string& mac = std::string(),
                   int macsEach = 1);
  ~AnnouncingPhones();
  AnnouncingPhones(const AnnouncingPhones&) = delete;
  AnnouncingPhones& operator=(const AnnouncingPhones&) = delete;

  bool Ready() const { return m_ready; }
  std::string Address(int i) const;
  std::string Name(int i) const { return "Phone" + std::to_string(i); }

 private:
  void Run();

  uint16_t m_port;
  int m_firstHost;
  int m_intervalMs;
  std::vector<int> m_sockets;
  std::vector<std::vector<std::string>> m_texts;  // each phone's announcements, in turn
  bool m_ready = false;
  std::atomic<bool> m_stop{false};
  std::thread m_thread;
};

// Sends `text` to 127.0.0.1:port from `from` (an ephemeral port of it) in bursts of `burst`
// datagrams `pauseMs` apart until destroyed; with several texts, each datagram the next.
class DatagramFlood {
 public:
  DatagramFlood(uint16_t port, const std::string& from, std::string text, int burst = 20);
  DatagramFlood(uint16_t port, const std::string& from, std::vector<std::string> texts, int burst, int pauseMs);
  ~DatagramFlood();
  DatagramFlood(const DatagramFlood&) = delete;
  DatagramFlood& operator=(const DatagramFlood&) = delete;

  bool Ready() const { return m_socket >= 0; }
  uint64_t Sent() const { return m_sent.load(); }

 private:
  int m_socket = -1;
  std::atomic<bool> m_stop{false};
  std::atomic<uint64_t> m_sent{0};
  std::thread m_thread;
};

}  // namespace testing_support

// A phone on the loopback network: it announces itself on the discovery port from
// 127.0.0.2 and hears what is broadcast to 127.255.255.255. Announcements are written
// here by hand from the documented layout:
//   <?xml version='1.0' encoding='UTF-8' standalone='yes' ?><device><deviceName>..</deviceName>
//   <ipAddress>..</ipAddress><deviceState>Add|Update|Remove</deviceState><macsAddress>..</macsAddress>
//   <port>..</port><deviceType>..</deviceType>[<username>..</username><deviceid>..</deviceid>
//   <server>..</server>]</device>   (UTF-8, no terminating zero)
#pragma once

#include <cstdint>
#include <map>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

namespace testing_support {

struct HeardDatagram {
  std::string source;  // dotted
  uint16_t sourcePort = 0;
  std::string text;
};

class FakeLanPhone {
 public:
  // Listens on 127.255.255.255:port and sends from 127.0.0.2:port; Ready() tells whether
  // both sockets were set up.
  explicit FakeLanPhone(uint16_t port);
  ~FakeLanPhone();
  FakeLanPhone(const FakeLanPhone&) = delete;
  FakeLanPhone& operator=(const FakeLanPhone&) = delete;

  bool Ready() const { return m_listen >= 0 && m_send >= 0 && m_other >= 0; }

  // Sends the text to 127.0.0.1 on the discovery port, from the discovery port.
  bool Announce(const std::string& text);
  // The same, from another (ephemeral) port of 127.0.0.2.
  bool AnnounceFromOtherPort(const std::string& text);
  // The same, from the given port of 127.0.0.2 (a socket of its own for this datagram).
  bool AnnounceFromPort(uint16_t port, const std::string& text);
  // Every broadcast heard so far, the phone's own left out.
  std::vector<HeardDatagram> Heard();

  // An announcement with the fields given, in the order of the layout above; a field
  // that is absent from the map is left out.
  static std::string Announcement(const std::map<std::string, std::string>& fields);
  // A UDP port that was free a moment ago.
  static uint16_t FreeUdpPort();

 private:
  void Listen();

  uint16_t m_port;
  int m_listen = -1;
  int m_send = -1;
  int m_other = -1;
  int m_wake[2] = {-1, -1};
  std::mutex m_lock;
  std::vector<HeardDatagram> m_heard;
  std::thread m_thread;
};

}  // namespace testing_support

// The run command's phone on the loopback network, at 127.0.0.2: it announces itself to the
// PC (127.0.0.1) every two seconds, offers two files once the PC's local-network part takes
// its offer, and keeps what the PC pushes to it in a folder; a thread for each. Nothing leaves the loopback
// adapter: announcements and connections go to 127.0.0.1 only.
//
// Ports are the programs' own: VANTYX_LAN_DISCOVERY_PORT (9024) and VANTYX_LAN_COMMAND_PORT
// (9090), where the phone also listens for pushes (on 127.0.0.2, beside the PC's 127.0.0.1);
// its data port is any free one, named in its answer.
#pragma once

#include <atomic>
#include <cstdint>
#include <functional>
#include <string>
#include <thread>

namespace testing_support {

class DemoLanPhone {
 public:
  // `folder` receives the pushed files; `say` prints one line (called from the phone's threads).
  DemoLanPhone(std::string folder, std::function<void(const std::string&)> say);
  ~DemoLanPhone();
  DemoLanPhone(const DemoLanPhone&) = delete;
  DemoLanPhone& operator=(const DemoLanPhone&) = delete;

  // Opens the phone's listeners and starts its two threads; false (and a line said) when a
  // port is taken.
  bool Start();
  // Ends both threads; idempotent.
  void Stop();

  // The port a program reads from `variable`, or `fallback` when it is no number 1-65535.
  static uint16_t PortFromEnvironment(const char* variable, uint16_t fallback);

 private:
  void Announce();
  // Offers the two files until the PC takes the offer.
  void OfferOnce();
  // One offer of the two files; true once the PC took it (shown, answered or not).
  bool Offer();
  // Sends the bytes in paced chunks; false when a send fails or the phone stops.
  bool SendPaced(int s, const std::string& bytes);
  void TakePushes();
  void TakeOnePush(int connection);
  // Readable within `ms` (false on time-out, stop or failure).
  bool Wait(int fd, int ms) const;

  std::string m_folder;
  std::function<void(const std::string&)> m_say;
  uint16_t m_discoveryPort = 0;
  uint16_t m_commandPort = 0;
  int m_commandListener = -1;
  int m_dataListener = -1;
  uint16_t m_dataPort = 0;
  int m_wake[2] = {-1, -1};
  std::atomic<bool> m_stopped{false};
  std::thread m_announcer;
  std::thread m_offerer;
  std::thread m_receiver;
};

}  // namespace testing_support

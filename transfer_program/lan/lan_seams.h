// What the LAN part needs of the rest of the program, behind small seams: the shell's
// process-wide values and the list of network adapters.
#pragma once

#include <string>
#include <vector>

#include "platform/net/ipv4_adapters.h"
#include "transfer_program/shell/app_state.h"

class ILanShell {
 public:
  virtual ~ILanShell() = default;
  // The PC's name in every announcement.
  virtual std::u16string ComputerDisplayName() = 0;
  // The folder received files go to; empty when not set.
  virtual std::u16string ReceiveFolder() = 0;
};

// The seam over the program's AppState, which keeps a reference to it.
class AppStateLanShell : public ILanShell {
 public:
  explicit AppStateLanShell(const AppState& state) : m_state(state) {}
  std::u16string ComputerDisplayName() override { return m_state.ComputerDisplayName(); }
  std::u16string ReceiveFolder() override { return m_state.ReceiveFolder(); }

 private:
  const AppState& m_state;
};

class ILanAdapterSource {
 public:
  virtual ~ILanAdapterSource() = default;
  // The adapters in the system's order; false when the list cannot be read.
  virtual bool ListAdapters(std::vector<platform::Ipv4Adapter>& adapters) = 0;
};

// The machine's adapters (getifaddrs).
class SystemLanAdapterSource : public ILanAdapterSource {
 public:
  bool ListAdapters(std::vector<platform::Ipv4Adapter>& adapters) override {
    return platform::ListIpv4Adapters(adapters);
  }
};

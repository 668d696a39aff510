// The host firewall as the start-up asks it: is it on, switch it on, is a port open (and
// enabled), open a port, let a program through. The real one only traces the calls: the
// program never changes the host's firewall; tests hand a fake.
#pragma once

#include <string>

#include "platform/base/types.h"

inline constexpr LONG kFirewallProtocolUdp = 17;

class IFirewall {
 public:
  virtual ~IFirewall() = default;
  virtual HRESULT GetFirewallEnabled(BOOL* enabled) = 0;
  virtual HRESULT PutFirewallEnabled(BOOL enabled) = 0;
  // S_OK with *enabled for a listed port entry; a failure when there is none.
  virtual HRESULT FindOpenPort(LONG port, LONG protocol, BOOL* enabled) = 0;
  virtual HRESULT AddOpenPort(const std::u16string& name, LONG port, LONG protocol, BOOL enabled) = 0;
  virtual HRESULT AddAuthorizedApplication(const std::u16string& name, const std::u16string& imageFileName) = 0;
};

// Writes one trace line per call; the reads answer E_NOTIMPL.
class CTraceFirewall final : public IFirewall {
 public:
  HRESULT GetFirewallEnabled(BOOL* enabled) override;
  HRESULT PutFirewallEnabled(BOOL enabled) override;
  HRESULT FindOpenPort(LONG port, LONG protocol, BOOL* enabled) override;
  HRESULT AddOpenPort(const std::u16string& name, LONG port, LONG protocol, BOOL enabled) override;
  HRESULT AddAuthorizedApplication(const std::u16string& name, const std::u16string& imageFileName) override;
};

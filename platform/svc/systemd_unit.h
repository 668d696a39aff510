// The systemd unit of a service, so that on a machine that runs systemd the service starts
// at boot as Linux users expect. The unit starts the image path as one argv element with
// VANTYX_SERVICE_NAME set (so the program's dispatcher connects), restarts it on failure,
// and runs it as root (LocalSystem) in the product group, which shares the data folders,
// confined as far as the service's job allows (no new privileges, a read-only system, only
// the capabilities it uses; see the .cpp), with the program's folder writable for its logs.
#pragma once

#include <string>

#include "platform/proc/process_launcher.h"
#include "platform/svc/service_manager.h"

namespace platform {

inline constexpr char kProductGroup[] = "vantyx";

// The unit's text.
std::string SystemdUnitText(const ServiceRecord& record);
// <root>/etc/systemd/system/<name>.service (the real unit folder without VANTYX_ROOT).
std::string SystemdUnitPath(const std::u16string& name);
// True when no VANTYX_ROOT is set and the machine was booted with systemd.
bool MachineRunsSystemd();

// systemctl with a fixed argv, through the launcher seam. False when it could not run or
// did not end with 0.
bool RunSystemctl(IProcessLauncher& launcher, const std::vector<std::string>& args);

}  // namespace platform

// Which waits root bounds: a member of the product group can hold a byte of a shared file,
// a storage mutex or a user's hive lock for as long as it likes, so root's service and
// commands wait for such things at most a bound, and no longer once their stop is asked
// for (bounded_wait.h).
#pragma once

#include <chrono>

namespace platform {

// How long root waits for what a member can hold where its wait sets no shorter bound
// (the database's file-wide lock, a storage mutex, a user's hive lock); its stop ends the
// wait sooner.
inline constexpr std::chrono::milliseconds kRootWaitBound{10000};

// Whether this process is root's service (run as root by the service manager, which
// names the service in VANTYX_SERVICE_NAME) or one of root's commands (install, uninstall,
// commit: BoundThisRootCommandsWaits): its waits on what a member can hold must end.
// Processes of ordinary users wait as long as it takes.
bool RootWaitsAreBounded();
// Marks this process, when it runs as root, as a command whose waits end
// (kRootCommandVariable, so that the storage library loaded into it sees it too).
void BoundThisRootCommandsWaits();
inline constexpr char kRootCommandVariable[] = "VANTYX_ROOT_COMMAND";

}  // namespace platform

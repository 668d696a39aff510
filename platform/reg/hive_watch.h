// Root's watch over the registry folder: whatever appears at a known user's hive or lock
// name (made there, linked or renamed into place) and is not that user's own hive or lock
// is cleared at once (ClearIfPlant, hive_plant.h: set aside, or removed past the name's
// set-aside budget), so that a member's plant keeps no user from writing their hive for
// longer than a user's write waits for it (kForeignWaitMs). One thread, from Start until
// Stop (or the end of the object); each event costs it one look-up and at most a rename
// and an unlink.
#pragma once

#include <thread>

#include "platform/fs/unique_fd.h"

namespace platform::hive {

class ForeignHiveWatch {
 public:
  ForeignHiveWatch() = default;
  ~ForeignHiveWatch() { Stop(); }
  ForeignHiveWatch(const ForeignHiveWatch&) = delete;
  ForeignHiveWatch& operator=(const ForeignHiveWatch&) = delete;

  // As root, watches the registry folder (made when missing) and clears the plants at
  // known names already; elsewhere does nothing. False when it cannot be watched.
  bool Start();
  // Ends the watch and joins its thread.
  void Stop();

 private:
  void Run();

  UniqueFd m_folder;
  UniqueFd m_notify;
  UniqueFd m_wake;  // an eventfd: written by Stop
  std::thread m_thread;
};

}  // namespace platform::hive

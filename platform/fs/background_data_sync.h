// BackgroundDataSync: brings a growing file's data to the disk on a thread of its own while
// its writer goes on, so that the writer's last sync has only the tail left to wait for
// (the device writes what is synced here while the next bytes are made).
//
// Each time kStep more bytes were written than the last sync asked for, the thread syncs
// the file's data (fdatasync through the file layer); a sync asked for while one runs
// follows it, so at most one runs and the syncs keep pace with the disk. The thread starts
// with the first sync; a file that stays short never starts one, and when none can be
// made the writer's own last sync does all the work.
//
// A failed sync may have consumed the error a later sync of the same file would report,
// so the first failure is kept and Finish hands it on: what failed here is never taken
// for durable.
#pragma once

#include <condition_variable>
#include <cstdint>
#include <mutex>
#include <thread>

#include "platform/base/last_error.h"

namespace platform {

class BackgroundDataSync {
 public:
  static constexpr uint64_t kStep = uint64_t(2) << 20;

  // `fd` stays open and is not written through anyone else until Finish returns.
  explicit BackgroundDataSync(int fd) : m_fd(fd) {}
  ~BackgroundDataSync() { Finish(); }
  BackgroundDataSync(const BackgroundDataSync&) = delete;
  BackgroundDataSync& operator=(const BackgroundDataSync&) = delete;

  // The file now holds `size` bytes.
  void Written(uint64_t size);
  // Waits for the syncs asked for and ends the thread; ERROR_SUCCESS, or the error of the
  // first sync that failed.
  DWORD Finish();

 private:
  void Run();

  const int m_fd;
  std::mutex m_mutex;
  std::condition_variable m_changed;
  uint64_t m_asked = 0;   // the size the last sync asked for covers
  uint64_t m_synced = 0;  // the size the last finished sync covers
  bool m_ending = false;
  bool m_noThread = false;        // none could be made, or Finish ended it: no sync starts here
  DWORD m_error = ERROR_SUCCESS;  // or the first failed sync's
  std::thread m_thread;
};

}  // namespace platform

#include "platform/fs/background_data_sync.h"

#include <cerrno>
#include <system_error>

#include "platform/fs/file_io.h"

namespace platform {

void BackgroundDataSync::Written(uint64_t size) {
  // m_asked changes on this thread alone, so it is read here without the lock.
  if (m_noThread || size - m_asked < kStep) return;
  {
    const std::lock_guard lock(m_mutex);
    m_asked = size;
  }
  if (!m_thread.joinable()) {
    try {
      m_thread = std::thread(&BackgroundDataSync::Run, this);
    } catch (const std::system_error&) {
      m_noThread = true;
    }
    return;
  }
  m_changed.notify_one();
}

DWORD BackgroundDataSync::Finish() {
  m_noThread = true;
  if (m_thread.joinable()) {
    {
      const std::lock_guard lock(m_mutex);
      m_ending = true;
    }
    m_changed.notify_one();
    m_thread.join();
  }
  const std::lock_guard lock(m_mutex);
  return m_error;
}

void BackgroundDataSync::Run() {
  std::unique_lock lock(m_mutex);
  for (;;) {
    m_changed.wait(lock, [this] { return m_synced < m_asked || m_ending; });
    if (m_synced == m_asked) return;
    const uint64_t target = m_asked;
    lock.unlock();
    const int result = Io().Sync(m_fd, true);
    const int error = errno;
    lock.lock();
    m_synced = target;
    if (result != 0) {
      m_error = ErrorFromErrno(error);
      return;  // the writer's commit fails with it; nothing more is synced here
    }
  }
}

}  // namespace platform

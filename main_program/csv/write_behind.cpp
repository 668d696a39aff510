/*
 * Write decides on each call whether the bytes go straight to the sink or into the buffer the
 * thread drains. Run and Finish share the mutex, the condition variable and the ending and refused
 * flags with it.
 */
#include "main_program/csv/write_behind.h"

#include <algorithm>
#include <system_error>

namespace csv {

bool WriteBehind::StartThread() {
  try {
    m_thread = std::thread(&WriteBehind::Run, this);
    return true;
  } catch (const std::system_error&) {
    m_bThreadless = true;
    return false;
  }
}

bool WriteBehind::Write(std::string_view bytes) {
  if (!m_thread.joinable()) {
    if (m_bRefused) return false;
    // Bytes go direct while the running total fits. With kDirectBytes at 32 MiB, 30 MiB written so
    // far and 4 MiB more, the thread starts. A failed start marks the writer threadless for good.
    if (m_bThreadless || m_cbDirect + bytes.size() <= kDirectBytes || !StartThread()) {
      if (!bytes.empty()) m_bRefused = !m_sink(bytes);
      m_cbDirect += bytes.size();
      return !m_bRefused;
    }
  }
  std::unique_lock lock(m_mutex);
  while (!bytes.empty()) {
    m_changed.wait(lock, [this] { return m_bRefused || m_filling.size() < kHeldBytes; });
    if (m_bRefused) return false;
    const size_t take = std::min(bytes.size(), kHeldBytes - m_filling.size());
    m_filling.append(bytes.data(), take);
    bytes.remove_prefix(take);
    m_changed.notify_all();
  }
  return !m_bRefused;
}

bool WriteBehind::Finish() {
  if (m_thread.joinable()) {
    {
      const std::lock_guard lock(m_mutex);
      m_bEnding = true;
    }
    m_changed.notify_all();
    m_thread.join();
  }
  return !m_bRefused;
}

void WriteBehind::Run() {
  std::string writing;
  std::unique_lock lock(m_mutex);
  for (;;) {
    m_changed.wait(lock, [this] { return !m_filling.empty() || m_bEnding; });
    // Returns only when ending with nothing left, so Finish's join waits for every byte.
    if (m_filling.empty()) return;
    writing.swap(m_filling);  // the filling side keeps the room this one had
    m_changed.notify_all();
    lock.unlock();
    const bool written = m_sink(writing);
    writing.clear();
    lock.lock();
    if (!written) {
      m_bRefused = true;
      // Dropping the held bytes and waking a waiting Write makes that Write return false.
      m_filling.clear();
      m_changed.notify_all();
    }
  }
}

}  // namespace csv

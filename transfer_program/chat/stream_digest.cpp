/*
 * Runs an MD5 over handed blocks on a worker thread fed through a bounded queue, with m_lock and
 * one condition variable guarding the queue and flags. Append starts the thread when none runs and
 * blocks while kPending blocks wait. Run takes one block at a time and updates the context outside
 * the lock. Final waits until the queue is empty and no block is in progress.
 */
#include "transfer_program/chat/stream_digest.h"

#include <system_error>

CStreamDigest::~CStreamDigest() {
  {
    std::lock_guard<std::mutex> guard(m_lock);
    m_stop = true;
  }
  m_changed.notify_all();
  if (m_thread.joinable()) m_thread.join();
}

bool CStreamDigest::StartThread() {
  try {
    m_thread = std::thread(&CStreamDigest::Run, this);
  } catch (const std::system_error&) {
    return false;
  }
  return true;
}

void CStreamDigest::Append(FrameBytes bytes) {
  // Counted before either path, so Size also includes blocks digested inline when no thread could
  // start.
  m_size += bytes.size();
  if (!m_thread.joinable() && !StartThread()) {
    if (!m_context.Update(bytes.data(), bytes.size())) m_failed = true;
    return;
  }
  {
    std::unique_lock<std::mutex> lock(m_lock);
    m_changed.wait(lock, [this] { return m_pending.size() < kPending; });
    m_pending.push_back(std::move(bytes));
  }
  m_changed.notify_all();
}

void CStreamDigest::Rest() {
  if (!m_thread.joinable()) return;
  {
    std::lock_guard<std::mutex> guard(m_lock);
    m_rest = true;
  }
  m_changed.notify_all();
  m_thread.join();
  // Cleared after the join, so a thread started by a later Append does not end at once.
  m_rest = false;
}

bool CStreamDigest::Final(BYTE (&digest)[platform::kMd5DigestSize]) {
  std::unique_lock<std::mutex> lock(m_lock);
  m_changed.wait(lock, [this] { return m_pending.empty() && !m_busy; });
  return !m_failed && m_context.Final(digest);
}

void CStreamDigest::Run() {
  std::unique_lock<std::mutex> lock(m_lock);
  for (;;) {
    m_changed.wait(lock, [this] { return m_stop || m_rest || !m_pending.empty(); });
    // A stop ends the thread even with blocks waiting; a rest ends it only once the queue is
    // empty.
    if (m_stop || m_pending.empty()) return;
    FrameBytes bytes = std::move(m_pending.front());
    m_pending.pop_front();
    m_busy = true;
    lock.unlock();
    m_changed.notify_all();  // room for the next block
    const bool taken = m_context.Update(bytes.data(), bytes.size());
    bytes = FrameBytes();
    lock.lock();
    if (!taken) m_failed = true;
    m_busy = false;
    m_changed.notify_all();
  }
}

// An MD5 taken on a thread of its own over blocks handed to it in order: a hand returns
// at once, and the digest goes on while the caller writes the block or waits for the next
// one. At most kPending blocks wait; a hand beyond them waits for the oldest to be taken.
// The caller gives up each block's buffer. When no thread can be made, a hand takes its
// block into the digest itself. Rest takes in what waits and ends the thread while the
// digest is kept; the next hand starts one again. The destructor drops what waits and
// joins the thread.
#pragma once

#include <condition_variable>
#include <deque>
#include <mutex>
#include <thread>

#include "platform/crypto/md5.h"
#include "transfer_program/chat/file_server_frame.h"

class CStreamDigest {
 public:
  static constexpr size_t kPending = 4;

  CStreamDigest() = default;
  ~CStreamDigest();
  CStreamDigest(const CStreamDigest&) = delete;
  CStreamDigest& operator=(const CStreamDigest&) = delete;

  // Hands the bytes that follow those handed before.
  void Append(FrameBytes bytes);
  // The bytes handed so far.
  uint64_t Size() const { return m_size; }
  // Waits for every block handed and completes the digest; false when a step failed.
  // The digest takes no more bytes afterwards.
  bool Final(BYTE (&digest)[platform::kMd5DigestSize]);
  // Takes every block handed into the digest and ends the thread: a transfer that stalls
  // keeps no idle thread.
  void Rest();

 private:
  bool StartThread();
  void Run();

  platform::Md5Context m_context;
  uint64_t m_size = 0;
  std::mutex m_lock;
  std::condition_variable m_changed;
  std::deque<FrameBytes> m_pending;  // under m_lock, as are the four flags
  bool m_busy = false;               // the thread is taking a block
  bool m_failed = false;
  bool m_stop = false;  // the thread ends at once
  bool m_rest = false;  // the thread ends once nothing waits
  std::thread m_thread;
};

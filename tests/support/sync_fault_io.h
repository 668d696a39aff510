// SyncFaultIo: a test's file layer, installed for its life, that passes every call on,
// counts the data syncs (fdatasync) and fails the calls of one kind with an error: the
// starts of a range's write-out (sync_file_range), the data syncs, or the full syncs
// (fsync).
#pragma once

#include <atomic>
#include <cerrno>
#include <cstddef>

#include "tests/support/pass_through_io.h"

namespace testing_support {

class SyncFaultIo final : public PassThroughIo {
 public:
  enum class Fail { Nothing, WriteOutStart, DataSync, FullSync };

  SyncFaultIo(Fail fail, int error) : m_fail(fail), m_error(error) { platform::SetIoForTest(this); }
  // Every thread that syncs through it must have stopped.
  ~SyncFaultIo() { platform::SetIoForTest(nullptr); }
  SyncFaultIo(const SyncFaultIo&) = delete;
  SyncFaultIo& operator=(const SyncFaultIo&) = delete;

  size_t DataSyncs() const { return m_dataSyncs.load(); }

  int Sync(int fd, bool dataOnly) override {
    if (dataOnly) ++m_dataSyncs;
    return Failing(dataOnly ? Fail::DataSync : Fail::FullSync) ? -1 : PassThroughIo::Sync(fd, dataOnly);
  }
  int SyncRange(int fd, off_t at, off_t count, unsigned flags) override {
    return Failing(Fail::WriteOutStart) ? -1 : PassThroughIo::SyncRange(fd, at, count, flags);
  }

 private:
  bool Failing(Fail kind) const {
    if (m_fail != kind) return false;
    errno = m_error;
    return true;
  }

  const Fail m_fail;
  const int m_error;
  std::atomic<size_t> m_dataSyncs{0};
};

}  // namespace testing_support

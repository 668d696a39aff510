/*
 * Maps each entry's file name to a four-byte slot in the wake file, past 2^62, whose second byte
 * marks holders of the name and whose third is the mutex owner's byte; it also reads and advances
 * the names' epoch word in the wake file's mapping. NameHandle takes the holder byte, through
 * either a fresh description or the process's shared one, and lets go when destroyed.
 */
#include "platform/kobj/object_names.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>

#include "platform/base/types.h"
#include "platform/fs/byte_lock.h"
#include "platform/fs/same_file.h"
#include "platform/fs/unique_fd.h"
#include "platform/kobj/object_file.h"

namespace platform {

namespace {

constexpr size_t kEpochOffset = 64;
constexpr off_t kNameBytes = off_t(1) << 62;

// The first of the entry's bytes, -1 (errno set) when the digest could not be made.
off_t NameBase(const std::string& file) {
  uint64_t bits = 0;
  // bits >> 5 keeps 59 bits, and each name gets four bytes, so slots never overlap.
  return EntryDigestBits(file, &bits) ? kNameBytes + 4 * off_t(bits >> 5) : -1;
}

std::atomic_ref<uint32_t> Epoch(const WakeFile& wake) {
  (void)wake.mapping->Mend();
  return std::atomic_ref<uint32_t>(*NamesEpochWord(wake));
}

}  // namespace

off_t NameOwnerByte(const std::string& file) {
  const off_t base = NameBase(file);
  return base < 0 ? -1 : base + 2;
}

uint32_t* NamesEpochWord(const WakeFile& wake) {
  return reinterpret_cast<uint32_t*>(static_cast<char*>(wake.mapping->Base()) + kEpochOffset);
}

uint32_t NamesEpoch(const WakeFile& wake) { return Epoch(wake).load(std::memory_order_acquire); }

void MoveNamesEpochOn(const WakeFile& wake) { Epoch(wake).fetch_add(1, std::memory_order_acq_rel); }

NameHandle::~NameHandle() {
  if (m_fd < 0) return;
  if (m_own) {
    ::close(m_fd);  // drops its locks
  } else {
    // The process's shared description keeps other locks, so only this name's holder byte is
    // released.
    LockByte(m_fd, F_UNLCK, m_base + 1);
  }
}

NameHandle::NameHandle(NameHandle&& other) noexcept : m_fd(other.m_fd), m_own(other.m_own), m_base(other.m_base) {
  other.m_fd = -1;
}

bool NameHandle::Hold(const WakeFile& wake, const std::string& file, bool own) {
  m_base = NameBase(file);
  if (m_base < 0) return false;
  UniqueFd fd;
  if (own) {
    // A description of its own: the path of the process's descriptor opens the very file.
    fd.Reset(::open(("/proc/self/fd/" + std::to_string(wake.fd)).c_str(), O_RDWR | O_CLOEXEC));
    struct stat opened, kept;
    if (!fd.Valid() || ::fstat(fd.Get(), &opened) != 0 || ::fstat(wake.fd, &kept) != 0) return false;
    // The path may now name a different file; that case is rejected with ESTALE.
    if (!IsSameFile(opened, kept)) {
      errno = ESTALE;
      return false;
    }
  }
  if (!LockByte(own ? fd.Get() : wake.fd, F_RDLCK, m_base + 1)) return false;
  // Fields change only after the lock succeeds; on failure the UniqueFd closes the new
  // description.
  m_own = own;
  m_fd = own ? fd.Release() : wake.fd;
  return true;
}

int NameHandle::HeldByOthers() const { return ByteHeldByOthers(m_fd, m_base + 1); }

}  // namespace platform

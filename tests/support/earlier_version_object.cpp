/*
 * Writes a named object's file in the earlier layout and holds it with a shared lock on the holder
 * byte, failing when a live holder already has the file.
 */
#include "tests/support/earlier_version_object.h"

#include <fcntl.h>
#include <unistd.h>

#include <cstring>

#include "platform/fs/roots.h"
#include "platform/fs/byte_lock.h"
#include "platform/kobj/kernel_object.h"
#include "platform/kobj/object_directory.h"

namespace testing_support {

namespace {
// Layout: magic at 0, kind at 4, the name's length in UTF-16 units at 8, 40 state bytes at 64, the
// name's units at 128, all in a 4096-byte file.
constexpr size_t kFileSize = 4096;
constexpr size_t kStateOffset = 64;
constexpr size_t kNameOffset = 128;
constexpr off_t kHolderByte = 1;
}  // namespace

std::string ObjectFilePath(std::u16string_view name) {
  return platform::KernelObjectDirectory() + "/" + platform::KernelObjectFileName(name);
}

platform::UniqueFd HoldAsEarlierVersion(std::u16string_view name, uint32_t kind) {
  if (platform::OpenKernelObjectDirectory(true) < 0) return platform::UniqueFd();
  // A file nobody holds is stale, and made anew; a held one is somebody's object.
  platform::UniqueFd fd(::open(ObjectFilePath(name).c_str(), O_RDWR | O_CREAT | O_NOFOLLOW | O_CLOEXEC, 0660));
  struct flock held {};
  held.l_type = F_WRLCK;
  held.l_whence = SEEK_SET;
  held.l_start = kHolderByte;
  held.l_len = 1;
  // F_OFD_GETLK reports F_UNLCK only when no held lock would block a write lock on the holder
  // byte; only then is the file truncated and rewritten.
  if (!fd || ::fcntl(fd.Get(), F_OFD_GETLK, &held) != 0 || held.l_type != F_UNLCK || ::ftruncate(fd.Get(), 0) != 0)
    return platform::UniqueFd();
  std::string bytes(kFileSize, '\0');
  std::memcpy(bytes.data(), kEarlierObjectMagic, 4);
  const uint32_t length = uint32_t(name.size());
  std::memcpy(bytes.data() + 4, &kind, 4);
  std::memcpy(bytes.data() + 8, &length, 4);
  std::memset(bytes.data() + kStateOffset, 0x5A, 40);  // that program's own state
  std::memcpy(bytes.data() + kNameOffset, name.data(), name.size() * 2);
  if (::pwrite(fd.Get(), bytes.data(), bytes.size(), 0) != ssize_t(bytes.size()) ||
      !platform::LockByte(fd.Get(), F_RDLCK, kHolderByte))
    return platform::UniqueFd();
  return fd;
}

}  // namespace testing_support

// A named object's file as a member of the product group may leave it: any bytes, any
// length, held by the member's own description, written and cut while this process uses
// the object. The input is a script:
//   byte 0        the kind: 0 mutex, 1 event, 2 counter (modulo 3)
//   bytes 1..2    the file's first length (little-endian, modulo 8193)
//   then          that many bytes of the file (zeros where the input ends)
//   then          steps, one byte each (modulo 6), some with operands:
//                   0 use the object (lock for 0 ms, set, bump)
//                   1 use it the other way (unlock, reset, load)
//                   2 the member writes: offset (2 bytes, modulo 4096), count (1 byte), bytes
//                   3 the member cuts the file: length (2 bytes, modulo 8193)
//                   4 wait for 0 ms, take a held mutex again, store into a slot
//                   5 this process closes the object and opens it again
// Promises: no crash, no hang, no undefined behaviour; the member holds the file as a
// program of the earlier version does (the holder byte alone), so a file in the earlier
// layout never opens, fails with ERROR_REVISION_MISMATCH and is left as it was; any other
// file opens, its header written again as this name's object of this kind.
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdint>
#include <cstring>
#include <memory>
#include <string>

#include "fuzz/fuzz_support.h"
#include "platform/base/last_error.h"
#include "platform/fs/byte_lock.h"
#include "platform/fs/roots.h"
#include "platform/fs/unique_fd.h"
#include "platform/kobj/change_word.h"
#include "platform/kobj/kernel_object.h"
#include "platform/kobj/named_event.h"
#include "platform/kobj/named_mutex.h"
#include "platform/kobj/object_directory.h"

using fuzz::Check;

namespace {

constexpr char16_t kName[] = u"Global\\fuzz-object";
constexpr size_t kNameUnits = sizeof(kName) / sizeof(kName[0]) - 1;
constexpr size_t kMaxLength = 8192;

class Script {
 public:
  Script(const uint8_t* data, size_t size) : m_data(data), m_size(size) {}
  bool More() const { return m_at < m_size; }
  uint8_t Byte() { return m_at < m_size ? m_data[m_at++] : 0; }
  uint16_t Word() { return uint16_t(Byte() | Byte() << 8); }
  std::string Bytes(size_t count) {
    std::string out(count, '\0');
    for (char& c : out) c = char(Byte());
    return out;
  }

 private:
  const uint8_t* m_data;
  size_t m_size;
  size_t m_at = 0;
};

// One open handle of the kind the script names.
struct Handle {
  std::unique_ptr<platform::NamedMutex> mutex;
  std::unique_ptr<platform::NamedEvent> event;
  std::unique_ptr<platform::ChangeWord> word;
  int owned = 0;  // holds of the mutex by this thread

  bool Open(int kind) {
    if (kind == 0) mutex = platform::NamedMutex::OpenOrCreate(kName);
    if (kind == 1) event = platform::NamedEvent::OpenOrCreate(kName);
    if (kind == 2) word = platform::ChangeWord::OpenOrCreate(kName);
    return mutex || event || word;
  }
  void Close() {
    while (owned > 0 && mutex && mutex->Unlock()) --owned;
    mutex.reset();
    event.reset();
    word.reset();
    owned = 0;
  }
  void Use(int how, Script& script) {
    if (mutex) {
      if (how == 0) {
        const DWORD got = mutex->Lock(0);
        if (got == platform::WAIT_OBJECT_0 || got == platform::WAIT_ABANDONED) ++owned;
      } else if (how == 1) {
        if (mutex->Unlock()) --owned;
      } else if (owned > 0) {
        // A nested hold (the holder's name comes from /proc, not from the file).
        if (mutex->Lock(0) == platform::WAIT_OBJECT_0) ++owned;
      }
    } else if (event) {
      if (how == 0) event->Set();
      if (how == 1) event->Reset();
      if (how == 2) (void)event->Wait(0);
    } else if (word) {
      const size_t slot = script.Byte() % platform::ChangeWord::kSlots;
      if (how == 0) (void)word->Bump(slot);
      if (how == 1) (void)word->Load(slot);
      if (how == 2) word->Store(slot, uint64_t(script.Word()) << 20);
    }
  }
};

std::string HeaderOf(const std::string& file) { return file.substr(0, 4); }

// Whether the bytes are this name's object of `kind` in our layout (whole: 4096 bytes at least).
bool IsOurs(const std::string& file, int kind) {
  if (file.size() < 4096) return false;
  uint32_t magic, storedKind, length;
  std::memcpy(&magic, file.data(), 4);
  std::memcpy(&storedKind, file.data() + 4, 4);
  std::memcpy(&length, file.data() + 8, 4);
  return magic == 0x324F4B56 && storedKind == uint32_t(kind + 1) && length == kNameUnits &&
         std::memcmp(file.data() + 128, kName, kNameUnits * 2) == 0;
}

bool IsEarlier(const std::string& file) { return file.size() >= 4 && HeaderOf(file) == "VKOB"; }

std::string Contents(int fd) {
  std::string bytes(kMaxLength + 1, '\0');
  const ssize_t n = ::pread(fd, bytes.data(), bytes.size(), 0);
  bytes.resize(n < 0 ? 0 : size_t(n));
  return bytes;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  (void)fuzz::FuzzRoot::Path();
  Check(platform::OpenKernelObjectDirectory(true) >= 0);
  const std::string path = platform::KernelObjectDirectory() + "/" + platform::KernelObjectFileName(kName);
  Script script(data, size);
  const int kind = script.Byte() % 3;
  const size_t length = script.Word() % (kMaxLength + 1);
  const std::string first = script.Bytes(length);

  // The member's file, held by the member.
  ::unlink(path.c_str());
  platform::UniqueFd member(::open(path.c_str(), O_RDWR | O_CREAT | O_EXCL | O_CLOEXEC, 0660));
  Check(member.Valid());
  // Open to the group whatever the umask, as a member's program makes an object's file: root
  // sets aside a file the group may not open as a plant.
  Check(::fchmod(member.Get(), 0660) == 0);
  Check(::pwrite(member.Get(), first.data(), first.size(), 0) == ssize_t(first.size()));
  Check(platform::LockByte(member.Get(), F_RDLCK, 1));  // the holder byte

  Handle handle;
  const auto open = [&] {
    const std::string before = Contents(member.Get());
    const bool opened = handle.Open(kind);
    if (IsEarlier(before)) {
      Check(!opened && platform::GetLastError() == platform::ERROR_REVISION_MISMATCH);
      Check(Contents(member.Get()) == before);
    } else {
      Check(opened && IsOurs(Contents(member.Get()), kind));
    }
  };
  open();
  while (script.More()) {
    switch (script.Byte() % 6) {
      case 0: handle.Use(0, script); break;
      case 1: handle.Use(1, script); break;
      case 2: {
        const off_t at = script.Word() % 4096;
        const std::string bytes = script.Bytes(script.Byte());
        Check(::pwrite(member.Get(), bytes.data(), bytes.size(), at) == ssize_t(bytes.size()));
        break;
      }
      case 3: Check(::ftruncate(member.Get(), script.Word() % (kMaxLength + 1)) == 0); break;
      case 4: handle.Use(2, script); break;
      case 5:
        handle.Close();
        open();
        break;
    }
  }
  handle.Close();
  member.Reset();
  ::unlink(path.c_str());
  return 0;
}

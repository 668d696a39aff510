// Child process of the redo log's two-writer tests: a block storage of its own on a
// database file the test shares with it. Commands on stdin, one per line; each answers
// one line:
//   open <path>          the file and its block storage: "ok"
//   hold <byte>          a lock scope begins that appends a block, fills its data with
//                        <byte> and is made durable; it stays open: "held <block>"
//   grow <count> <byte>  a durable lock scope that appends <count> blocks filled so:
//                        "grown <first> <last>"
//   begin <byte> [<count>]  a lock scope begins that appends a block (or <count>) filled
//                        with <byte>, nothing of it committed; it stays open: "begun <first>"
//   commit               the held (or begun) scope ends: "ok"
//   stop-after <what>    the process is killed (SIGKILL) right after its next such
//                        operation on the redo log: "append" (a write past its header),
//                        "header" (a write at offset 0), "sync", "cut" (a truncation);
//                        on the database file: "database-sync", "database-write"; or on
//                        a journal: "journal-write": "armed"
//   pause-sync <folder>  the next sync of the database file first makes <folder>/paused
//                        and waits (a minute at most) until <folder>/go exists: "armed"
//   fail-sync            the next sync of the database file fails (EIO): "armed"
//   fail-syncs           every sync of the database file from now on fails (EIO): "armed"
//   fail-log-sync        the next sync of the redo log fails (EIO): "armed"
//   mutex <name>         opens (or makes) the named mutex <name> and keeps it open: "ok"
//   lock <name>          takes the named mutex <name> and begins a lock scope it guards;
//                        one its holder died holding first has the dead writers rolled
//                        back: "taken", "abandoned" (or "fail ..." when that failed)
//   write <first> <last> <byte>  fills the data of the blocks <first>..<last>, which
//                        exist, with <byte> inside the lock scope: "written"
//   append <count> <byte>  inside the lock scope, appends <count> blocks filled with <byte>:
//                        "appended <first>"
//   spill                what the lock scope holds back is written in place early; the
//                        scope stays open: "spilled"
//   flush                the lock scope becomes durable: "ok"
//   unlock               the lock scope ends (commits) and the mutex is let go: "ok"
//   read <block>         "byte <b>" when every data byte of the block is b, else "mixed"
//   close                the storage closes (its checkpoint runs): "ok"
//   room-wait <ms>       a scope whose batch does not fit in the redo log's bound waits at
//                        most <ms> for room before it fails: "ok"
//   listings             how many times the process listed a folder: "listings <n>"
// A failure answers "fail 0x<hr>".
#include <errno.h>
#include <fcntl.h>
#include <signal.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <iostream>
#include <memory>
#include <mutex>
#include <set>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "common/streams/file_stream.h"
#include "platform/base/convert.h"
#include "platform/fs/file_io.h"
#include "platform/kobj/named_mutex.h"
#include "platform/sync/wait.h"
#include "storage/engine/blocks/block_storage.h"
#include "storage/engine/base/operation_scope.h"

using platform::ComPtr;

namespace {

constexpr DWORD kStorageHeaderAt = 20;
constexpr DWORD kLink = 0x5151;

// Passes every call on; once armed, kills the process after an operation on the redo log.
class StoppingIo final : public platform::FileIo {
 public:
  enum Stop { kNone, kAppend, kHeader, kSync, kCut, kDatabaseSync, kDatabaseWrite, kJournalWrite };
  void Arm(Stop stop) { m_stop = stop; }
  void PauseDatabaseSync(const std::string& folder) {
    std::lock_guard<std::mutex> lock(m_lock);
    m_pauseIn = folder;
  }
  void FailDatabaseSync() { m_failDatabaseSync = true; }
  void FailDatabaseSyncs() { m_failDatabaseSyncs = true; }
  void FailLogSync() { m_failLogSync = true; }

  int Open(const char* path, int flags, mode_t mode) override {
    const int fd = platform::Posix().Open(path, flags, mode);
    const std::string name = path;
    const auto endsWith = [&](const std::string& end) {
      return name.size() > end.size() && name.compare(name.size() - end.size(), end.size(), end) == 0;
    };
    if (fd >= 0 && (endsWith("-redo") || endsWith(".db"))) {
      std::lock_guard<std::mutex> lock(m_lock);
      (endsWith("-redo") ? m_logs : m_databases).insert(fd);
    } else if (fd >= 0 && name.find("-journal-") != std::string::npos) {
      std::lock_guard<std::mutex> lock(m_lock);
      m_journals.insert(fd);
    }
    return fd;
  }
  ssize_t PRead(int fd, void* buffer, size_t count, off_t at) override {
    return platform::Posix().PRead(fd, buffer, count, at);
  }
  ssize_t PWrite(int fd, const void* bytes, size_t count, off_t at) override {
    const ssize_t n = platform::Posix().PWrite(fd, bytes, count, at);
    StopAfter(fd, at == 0 ? kHeader : kAppend);
    StopAfter(fd, kDatabaseWrite);
    StopAfter(fd, kJournalWrite);
    return n;
  }
  int Sync(int fd, bool dataOnly) override {
    Pause(fd);
    if (m_failDatabaseSyncs) {
      std::lock_guard<std::mutex> lock(m_lock);
      if (m_databases.count(fd)) {
        errno = EIO;
        return -1;
      }
    }
    if (m_failDatabaseSync || m_failLogSync) {
      std::lock_guard<std::mutex> lock(m_lock);
      std::atomic<bool>& armed = m_databases.count(fd) ? m_failDatabaseSync : m_failLogSync;
      if ((m_databases.count(fd) || m_logs.count(fd)) && armed.exchange(false)) {
        errno = EIO;
        return -1;
      }
    }
    const int r = platform::Posix().Sync(fd, dataOnly);
    StopAfter(fd, kSync);
    StopAfter(fd, kDatabaseSync);
    return r;
  }
  int Truncate(int fd, off_t length) override {
    const int r = platform::Posix().Truncate(fd, length);
    StopAfter(fd, kCut);
    return r;
  }
  int Allocate(int fd, off_t at, off_t count) override { return platform::Posix().Allocate(fd, at, count); }
  int List(const char* folder, std::vector<std::string>* names) override {
    ++m_listings;
    return platform::Posix().List(folder, names);
  }
  int Listings() const { return m_listings; }
  int Rename(const char* from, const char* to) override { return platform::Posix().Rename(from, to); }
  int Unlink(const char* path) override { return platform::Posix().Unlink(path); }
  int Close(int fd) override {
    {
      std::lock_guard<std::mutex> lock(m_lock);
      m_logs.erase(fd);
      m_databases.erase(fd);
      m_journals.erase(fd);
    }
    return platform::Posix().Close(fd);
  }

 private:
  void StopAfter(int fd, Stop what) {
    if (m_stop != what) return;
    std::lock_guard<std::mutex> lock(m_lock);
    const std::set<int>& files = what == kDatabaseSync || what == kDatabaseWrite ? m_databases
                                 : what == kJournalWrite                         ? m_journals
                                                                                 : m_logs;
    if (files.count(fd)) ::kill(::getpid(), SIGKILL);
  }
  // Once armed, the next sync of the database file waits for the test's go.
  void Pause(int fd) {
    std::string folder;
    {
      std::lock_guard<std::mutex> lock(m_lock);
      if (m_pauseIn.empty() || !m_databases.count(fd)) return;
      folder.swap(m_pauseIn);
    }
    const int made = ::open((folder + "/paused").c_str(), O_WRONLY | O_CREAT | O_CLOEXEC, 0600);
    if (made >= 0) ::close(made);
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::minutes(1);
    while (::access((folder + "/go").c_str(), F_OK) != 0 && std::chrono::steady_clock::now() < deadline)
      std::this_thread::sleep_for(std::chrono::milliseconds(2));
  }

  std::atomic<Stop> m_stop{kNone};
  std::atomic<bool> m_failDatabaseSync{false};
  std::atomic<bool> m_failLogSync{false};
  std::atomic<bool> m_failDatabaseSyncs{false};
  std::mutex m_lock;
  std::string m_pauseIn;  // guarded by m_lock
  std::set<int> m_logs;
  std::set<int> m_databases;
  std::set<int> m_journals;
  std::atomic<int> m_listings{0};
};

std::string Fail(HRESULT hr) {
  std::ostringstream out;
  out << "fail 0x" << std::hex << static_cast<uint32_t>(hr);
  return out.str();
}

// Appends a block inside the calling thread's scope and fills its data with `byte`.
HRESULT AppendFilled(IBlockStorage* storage, BYTE byte, DWORD* block) {
  HRESULT hr = storage->AllocateBlock(kLink, block);
  if (FAILED(hr)) return hr;
  const std::vector<BYTE> data(storage->GetBlockDataSize(), byte);
  return storage->WriteBlock(*block, 0, data.data(), DWORD(data.size())) == data.size() ? S_OK : E_FAIL;
}

}  // namespace

int main() {
  StoppingIo io;
  platform::SetIoForTest(&io);
  ComPtr<CFileStream> file;
  ComPtr<CBlockStorage> storage;
  bool holding = false;
  std::unique_ptr<platform::NamedMutex> mutex;
  bool locked = false;
  std::string line;
  while (std::getline(std::cin, line)) {
    std::istringstream in(line);
    std::string command, arg;
    unsigned long first = 0, second = 0;
    in >> command;
    std::string answer = "ok";
    if (command == "open") {
      in >> arg;
      file = ComPtr<CFileStream>::Attach(new CFileStream);
      const DWORD flags = FILESTREAM_READ | FILESTREAM_WRITE | FILESTREAM_SHARE_READ | FILESTREAM_SHARE_WRITE;
      storage = ComPtr<CBlockStorage>::Attach(new CBlockStorage);
      if (!file->InitData(flags, platform::Utf8ToUtf16(arg).c_str())) answer = Fail(E_FAIL);
      else if (HRESULT hr = storage->InitData(file.Get(), kStorageHeaderAt); FAILED(hr)) answer = Fail(hr);
    } else if (command == "listings") {
      answer = "listings " + std::to_string(io.Listings());
    } else if (command == "room-wait" && (in >> first)) {
      CBlockStorage::SetRoomWait(std::chrono::milliseconds(first));
    } else if (!storage) {
      answer = Fail(E_UNEXPECTED);
    } else if (command == "hold" && (in >> first)) {
      CLockScope::Enter();
      holding = true;
      DWORD block = 0;
      HRESULT hr = AppendFilled(storage.Get(), BYTE(first), &block);
      if (SUCCEEDED(hr)) hr = storage->Flush();
      answer = FAILED(hr) ? Fail(hr) : "held " + std::to_string(block);
    } else if (command == "begin" && (in >> first)) {
      if (!(in >> second)) second = 1;
      CLockScope::Enter();
      holding = true;
      DWORD block = 0, begun = 0;
      HRESULT hr = S_OK;
      for (unsigned long i = 0; SUCCEEDED(hr) && i < second; ++i) {
        hr = AppendFilled(storage.Get(), BYTE(first), &block);
        if (i == 0) begun = block;
      }
      answer = FAILED(hr) ? Fail(hr) : "begun " + std::to_string(begun);
    } else if (command == "grow" && (in >> first >> second) && first > 0) {
      CLockScope::Enter();
      DWORD low = 0, high = 0;
      HRESULT hr = S_OK;
      for (unsigned long i = 0; SUCCEEDED(hr) && i < first; ++i) {
        DWORD block = 0;
        hr = AppendFilled(storage.Get(), BYTE(second), &block);
        if (i == 0) low = block;
        high = block;
      }
      if (SUCCEEDED(hr)) hr = storage->Flush();
      const HRESULT left = CLockScope::Leave();
      if (SUCCEEDED(hr)) hr = left;
      answer = FAILED(hr) ? Fail(hr) : "grown " + std::to_string(low) + " " + std::to_string(high);
    } else if (command == "commit" && holding) {
      holding = false;
      if (HRESULT hr = CLockScope::Leave(); FAILED(hr)) answer = Fail(hr);
    } else if (command == "mutex" && (in >> arg) && !mutex) {
      mutex = platform::NamedMutex::OpenOrCreate(platform::Utf8ToUtf16(arg));
      if (!mutex) answer = Fail(E_FAIL);
    } else if (command == "lock" && (in >> arg) && !locked) {
      const std::u16string name = platform::Utf8ToUtf16(arg);
      if (!mutex) mutex = platform::NamedMutex::OpenOrCreate(name);
      const DWORD wait = mutex ? mutex->Lock() : platform::WAIT_FAILED;
      if (wait == platform::WAIT_OBJECT_0 || wait == platform::WAIT_ABANDONED) {
        // As the storage's mutexes are waited for: a dead holder's writes are rolled back first.
        const HRESULT hr = wait == platform::WAIT_ABANDONED ? storage->RecoverDeadWriters(name) : S_OK;
        answer = FAILED(hr) ? Fail(hr) : wait == platform::WAIT_ABANDONED ? "abandoned" : "taken";
        CLockScope::Enter(name);
        locked = true;
      } else {
        answer = Fail(E_FAIL);
      }
    } else if (command == "write" && (in >> first >> second) && locked) {
      unsigned long byte = 0;
      in >> byte;
      const std::vector<BYTE> data(storage->GetBlockDataSize(), BYTE(byte));
      answer = "written";
      for (unsigned long block = first; block <= second; ++block)
        if (storage->WriteBlock(DWORD(block), 0, data.data(), DWORD(data.size())) != data.size()) answer = Fail(E_FAIL);
    } else if (command == "append" && (in >> first >> second) && locked && first > 0) {
      DWORD block = 0, begun = 0;
      HRESULT hr = S_OK;
      for (unsigned long i = 0; SUCCEEDED(hr) && i < first; ++i) {
        hr = AppendFilled(storage.Get(), BYTE(second), &block);
        if (i == 0) begun = block;
      }
      answer = FAILED(hr) ? Fail(hr) : "appended " + std::to_string(begun);
    } else if (command == "spill" && locked) {
      CWriteBack::Spill();
      answer = "spilled";
    } else if (command == "flush" && locked) {
      if (HRESULT hr = storage->Flush(); FAILED(hr)) answer = Fail(hr);
    } else if (command == "unlock" && locked) {
      if (HRESULT hr = CLockScope::Leave(); FAILED(hr)) answer = Fail(hr);
      mutex->Unlock();
      locked = false;
    } else if (command == "stop-after" && (in >> arg)) {
      const StoppingIo::Stop stop = arg == "append"           ? StoppingIo::kAppend
                                    : arg == "header"         ? StoppingIo::kHeader
                                    : arg == "sync"           ? StoppingIo::kSync
                                    : arg == "cut"            ? StoppingIo::kCut
                                    : arg == "database-sync"  ? StoppingIo::kDatabaseSync
                                    : arg == "database-write" ? StoppingIo::kDatabaseWrite
                                    : arg == "journal-write"  ? StoppingIo::kJournalWrite
                                                              : StoppingIo::kNone;
      io.Arm(stop);
      answer = stop == StoppingIo::kNone ? Fail(E_INVALIDARG) : "armed";
    } else if (command == "pause-sync" && (in >> arg)) {
      io.PauseDatabaseSync(arg);
      answer = "armed";
    } else if (command == "fail-sync") {
      io.FailDatabaseSync();
      answer = "armed";
    } else if (command == "fail-syncs") {
      io.FailDatabaseSyncs();
      answer = "armed";
    } else if (command == "fail-log-sync") {
      io.FailLogSync();
      answer = "armed";
    } else if (command == "read" && (in >> first)) {
      std::vector<BYTE> data(storage->GetBlockDataSize());
      if (storage->ReadBlock(DWORD(first), 0, data.data(), DWORD(data.size())) != data.size()) {
        answer = Fail(E_FAIL);
      } else {
        bool same = true;
        for (BYTE b : data) same &= b == data[0];
        answer = same ? "byte " + std::to_string(data[0]) : "mixed";
      }
    } else if (command == "close") {
      storage = nullptr;
      file = nullptr;
    } else {
      answer = Fail(E_INVALIDARG);
    }
    std::cout << answer << std::endl;
  }
  storage = nullptr;
  file = nullptr;
  platform::SetIoForTest(nullptr);
  return 0;
}

#include "transfer_program/lan/data_channel.h"

#include <algorithm>
#include <chrono>
#include <memory>

#include "platform/base/last_error.h"
#include "platform/fs/file.h"
#include "transfer_program/lan/lan_transfer.h"
#include "transfer_program/lan/receive_target.h"

namespace {

// A send or receive that fails this many times within one file ends the transfer; calls
// that only would have blocked do not count.
constexpr int kFailuresPerFile = 4;

// A small file must not shrink the buffer the files after it need: the connection keeps
// the larger of what it has and the file's first piece.
bool SetBuffer(bool (*raise)(platform::SOCKET, DWORD), platform::SOCKET s, DWORD size, DWORD* error) {
  if (raise(s, size)) return true;
  if (error) *error = platform::GetLastError();
  return false;
}

struct Buffer {
  Buffer() : bytes(new (std::nothrow) BYTE[kMaxPiece]) {}
  std::unique_ptr<BYTE[]> bytes;
};

DataChannelEnd Fail(const DataChannelHooks& hooks) {
  hooks.post({LAN_PROGRESS_FAILED, 0});
  return DataChannelEnd::Failed;
}

DataChannelEnd FailSilent(const DataChannelHooks& hooks) {
  hooks.post({LAN_PROGRESS_FAILED, kLanFailedSilent});
  return DataChannelEnd::Silent;
}

// The minimum rate: the bytes moved in the current window, which ends `window` after it
// began; a window that ends with enough starts the next.
class RateWatch {
 public:
  using Clock = std::chrono::steady_clock;
  explicit RateWatch(const DataChannelHooks& hooks)
      : m_minimum(hooks.minRateBytes), m_window(hooks.minRateWindow), m_end(Clock::now() + m_window) {}
  bool Active() const { return m_minimum > 0 && m_window.count() > 0; }
  void Moved(uint64_t bytes) { m_moved += bytes; }
  // True when a window ended with fewer bytes than the minimum.
  bool Behind() {
    if (!Active()) return false;
    const auto now = Clock::now();
    while (now >= m_end) {
      if (m_moved < m_minimum) return true;
      m_moved = 0;
      m_end += m_window;
    }
    return false;
  }
  Clock::duration Left() const { return m_end - Clock::now(); }

 private:
  const uint64_t m_minimum;
  const std::chrono::milliseconds m_window;
  Clock::time_point m_end;
  uint64_t m_moved = 0;
};

// False when the connection could move no byte (`reading`: in, else out) within the
// silence limit, or the transfer fell behind the minimum rate. A failed wait is left to
// the call that follows, which fails too.
bool MovesWithinLimit(platform::SOCKET s, bool reading, const DataChannelHooks& hooks, RateWatch& rate) {
  using namespace std::chrono;
  if (hooks.silenceLimit == 0 && !rate.Active()) return true;
  const auto start = RateWatch::Clock::now();
  const milliseconds silence(hooks.silenceLimit);
  for (;;) {
    if (rate.Behind()) return false;
    auto bound = milliseconds(INT32_MAX);
    if (hooks.silenceLimit != 0) {
      const auto left = silence - duration_cast<milliseconds>(RateWatch::Clock::now() - start);
      if (left <= milliseconds(0)) return false;
      bound = std::min(bound, left);
    }
    if (rate.Active()) bound = std::min(bound, std::max(milliseconds(1), ceil<milliseconds>(rate.Left())));
    const int limit = static_cast<int>(bound.count());
    const platform::WaitResult ready =
        reading ? platform::WaitSocketReadable(s, limit) : platform::WaitSocketWritable(s, limit);
    if (ready != platform::WaitResult::TimedOut) return true;
  }
}

bool PauseAfterPiece(const DataChannelHooks& hooks) { return hooks.piecePause == 0 || hooks.pause(hooks.piecePause); }

void PostFileEnd(const DataChannelHooks& hooks, size_t index) {
  hooks.post({LAN_PROGRESS_FILE_SIZE, 1});
  hooks.post({LAN_PROGRESS_BYTES, 0});
  hooks.post({LAN_PROGRESS_FILE_DONE, index + 1});
}

}  // namespace

DWORD PieceSizeFor(uint64_t largest) {
  if (largest > 65536) return 65536;
  if (largest > 16384) return 32768;
  return 16384;
}

DWORD NextPiece(uint64_t remaining) {
  if (remaining >= 65536) return 65536;
  if (remaining >= 32768) return 32768;
  return static_cast<DWORD>(remaining);
}

DataChannelEnd RunSend(platform::SOCKET s, const std::vector<SendItem>& items, const DataChannelHooks& hooks,
                       DWORD* error) {
  uint64_t largest = 0;
  for (const auto& item : items) largest = std::max(largest, item.size);
  const DWORD pieceSize = PieceSizeFor(largest);
  Buffer buffer;
  if (!buffer.bytes) return Fail(hooks);

  RateWatch rate(hooks);
  for (size_t i = 0; i < items.size(); ++i) {
    const SendItem& item = items[i];
    if (!item.accepted) {
      hooks.post({LAN_PROGRESS_FILE_DONE, i + 1});
      continue;
    }
    // The receiver waits for the announced bytes: a file that vanished ends the transfer.
    platform::File file;
    if (!file.Open(item.path, platform::GENERIC_READ, platform::FILE_SHARE_READ, platform::OPEN_EXISTING)) {
      return Fail(hooks);
    }
    hooks.post({LAN_PROGRESS_FILE_SIZE, static_cast<DWORD>(item.size)});
    DWORD piece = static_cast<DWORD>(std::min<uint64_t>(pieceSize, item.size));
    if (!SetBuffer(platform::RaiseSocketSendBuffer, s, piece, error)) return DataChannelEnd::BufferFailed;
    uint64_t sent = 0;
    int failures = 0;
    while (sent < item.size) {
      DWORD got = 0;
      if (!file.ReadAt(sent, buffer.bytes.get(), piece, &got) || got != piece) return Fail(hooks);  // it shrank
      if (!MovesWithinLimit(s, false, hooks, rate)) return FailSilent(hooks);
      const int n = platform::SendSocket(s, buffer.bytes.get(), piece);
      if (n <= 0) {
        if (n < 0 && platform::SocketCallWouldBlock()) continue;
        if (++failures == kFailuresPerFile) return Fail(hooks);
        continue;
      }
      sent += static_cast<uint64_t>(n);
      rate.Moved(static_cast<uint64_t>(n));
      hooks.post({LAN_PROGRESS_BYTES, static_cast<WPARAM>(sent)});
      piece = NextPiece(item.size - sent);
      if (!PauseAfterPiece(hooks)) return Fail(hooks);
    }
    file.Close();
    PostFileEnd(hooks, i);
  }
  hooks.post({LAN_PROGRESS_ALL_DONE, 1});
  return DataChannelEnd::Done;
}

DataChannelEnd RunReceive(platform::SOCKET s, const std::string& root, const std::string& sender,
                          const std::vector<ReceiveItem>& items, const DataChannelHooks& hooks, DWORD* error) {
  uint64_t largest = 0;
  for (const auto& item : items) largest = std::max(largest, item.size);
  const DWORD pieceSize = PieceSizeFor(largest);
  Buffer buffer;
  if (!buffer.bytes) return Fail(hooks);

  RateWatch rate(hooks);
  for (size_t i = 0; i < items.size(); ++i) {
    const ReceiveItem& item = items[i];
    hooks.post({LAN_PROGRESS_FILE_SIZE, static_cast<DWORD>(item.size)});
    LanIncomingFile file;
    bool storing = true;
    // The file is failed at once, its partial removed; its bytes still come and are dropped.
    const auto fail = [&](DWORD why) {
      storing = false;
      file.Discard();
      if (hooks.fileFailed) hooks.fileFailed(i, why);
      hooks.post({LAN_PROGRESS_FILE_FAILED, why});
    };
    if (const DWORD created = file.Create(root, sender, item.name); created != platform::ERROR_SUCCESS) fail(created);
    DWORD piece = static_cast<DWORD>(std::min<uint64_t>(pieceSize, item.size));
    if (!SetBuffer(platform::RaiseSocketReceiveBuffer, s, piece, error)) return DataChannelEnd::BufferFailed;
    uint64_t received = 0;
    int failures = 0;
    while (received < item.size) {
      if (!MovesWithinLimit(s, true, hooks, rate)) return FailSilent(hooks);  // the partial goes with `file`
      const int n = platform::ReceiveSocket(s, buffer.bytes.get(), piece);
      if (n <= 0) {
        if (n < 0 && platform::SocketCallWouldBlock()) continue;
        if (++failures == kFailuresPerFile) return Fail(hooks);  // the file is removed with `file`
        continue;
      }
      received += static_cast<uint64_t>(n);
      rate.Moved(static_cast<uint64_t>(n));
      hooks.post({LAN_PROGRESS_BYTES, static_cast<WPARAM>(received)});
      piece = NextPiece(item.size - received);
      if (storing && !file.Write(buffer.bytes.get(), static_cast<size_t>(n))) fail(platform::GetLastError());
      if (!PauseAfterPiece(hooks)) return Fail(hooks);
    }
    if (storing) {
      if (const DWORD finished = file.Finish(); finished != platform::ERROR_SUCCESS) fail(finished);
    }
    PostFileEnd(hooks, i);
  }
  hooks.post({LAN_PROGRESS_ALL_DONE, 1});
  return DataChannelEnd::Done;
}

// The data connection of a direct transfer. It carries file bytes only:
//
//   file 1: exactly its announced size | file 2: exactly its size | ...
//
// no header, no framing, the accepted files back to back in offer order; the receiver
// cuts the stream by the announced sizes. Both sides move it in pieces: the first piece
// of a file is the smaller of the file's size and the piece size (chosen from the
// largest file, below), and each later one is 64 KiB while at least that much remains,
// 32 KiB while at least that remains, else the rest. The socket's buffer is raised to each
// file's first piece (never lowered), and a pause may follow every piece. A connection
// that moves no byte for `silenceLimit`, or fewer than `minRateBytes` in any window of
// `minRateWindow` from its start, ends the transfer as a silent one (the file under way
// fails): a peer that sends or reads a byte now and then holds it no longer than one that
// sends nothing.
//
// Progress goes out as (wParam, lParam) pairs of the kinds in lan_transfer.h.
#pragma once

#include <cstdint>
#include <functional>
#include <string>
#include <vector>

#include "platform/base/types.h"
#include "platform/desktop/messages.h"
#include "platform/net/socket.h"
#include "transfer_program/lan/lan_progress.h"

inline constexpr DWORD kMaxPiece = 65536;

// The piece size of a transfer whose largest file has this size: more than 64 KiB gives
// 64 KiB, more than 16 KiB gives 32 KiB, else 16 KiB.
DWORD PieceSizeFor(uint64_t largest);
// The piece that follows when `remaining` bytes of the file are left.
DWORD NextPiece(uint64_t remaining);

struct DataChannelHooks {
  std::function<void(const LanProgress&)> post;
  // Waits the pause between pieces; false when the transfer is to end.
  std::function<bool(DWORD)> pause;
  DWORD piecePause = 50;
  DWORD silenceLimit = 0;  // milliseconds without a byte moved; 0: no limit
  DWORD minRateBytes = 0;   // bytes to move in each window; 0: no minimum
  DWORD minRateWindow = 0;  // milliseconds
  // Receive only: the file at `index` cannot be stored, for `error`; called before its
  // LAN_PROGRESS_FILE_FAILED is posted. May be empty.
  std::function<void(size_t index, DWORD error)> fileFailed;
};

enum class DataChannelEnd {
  Done,          // every file handled, (1, 3) posted
  BufferFailed,  // the socket buffer could not be set (error in *error); nothing posted
  Failed,        // the connection failed, a file shrank, or the transfer was ended; (0, 4) posted
  Silent,        // no byte moved within the silence limit, or too few within a window of the
                 // minimum rate; (kLanFailedSilent, 4) posted
};

// One file of a push.
struct SendItem {
  std::string path;  // UTF-8
  uint64_t size = 0;
  bool accepted = false;
};

// Sends the accepted files; one that is not accepted gets only its (position + 1, 2).
// An accepted file that cannot be opened or yields fewer bytes than announced ends the
// transfer, since the receiver cuts the stream by the announced sizes.
DataChannelEnd RunSend(platform::SOCKET s, const std::vector<SendItem>& items, const DataChannelHooks& hooks,
                       DWORD* error = nullptr);

// One file of a receive, stored as `name` in the sender's folder below `root`.
struct ReceiveItem {
  uint64_t size = 0;
  std::string name;  // one component (receive_target.h)
};

// Receives the files into root/sender. A file that cannot be created, written or finished
// (a full disk, a folder not allowed) is failed: whatever was written of it is removed,
// LAN_PROGRESS_FILE_FAILED tells why, and its remaining bytes are read and dropped, so the
// next file starts where it should. Done once every file was handled, stored or failed.
DataChannelEnd RunReceive(platform::SOCKET s, const std::string& root, const std::string& sender,
                          const std::vector<ReceiveItem>& items, const DataChannelHooks& hooks, DWORD* error = nullptr);

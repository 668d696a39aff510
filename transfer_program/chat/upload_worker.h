// The worker of one upload job. It connects and logs in on its own connection, announces
// the file, then sends exactly the block that each server reply names, one block in
// flight, until the server reports the file complete ("percent" "10000"). The server
// keeps the state of the upload: a restarted job announces the file again and carries on
// with whatever block the server names next.
//
// While the server takes a block, the block after it is read ahead; when the reply names
// that block, it goes out without waiting for the file.
//
// Commands (compact JSON, every value a string):
//   login     {"appcode","fn":"login","password","username"}
//   announce  {"fn":"upload","length","md5","uuid"}
//   block     {"block":{"e","s"},"fn":"upload","length","md5","uuid"} + the block's bytes
// Replies: "fn" ("login" or "upload"), an integer "code" (0 success, 1 refused, 2 busy),
// "desc", "uuid", "percent" (hundredths of a percent, as text) and "block" {"s","e"}
// (1-based, both ends included).
#pragma once

#include <json/value.h>

#include <memory>
#include <string>

#include "platform/fs/file.h"
#include "transfer_program/chat/file_server_frame.h"
#include "transfer_program/chat/transfer_worker.h"

class CUploadWorker final : public CTransferWorker {
 public:
  static constexpr uint64_t kBusyWindowMs = 120000;
  static constexpr uint64_t kReadRetryMs = 30000;
  static constexpr uint64_t kMaxBlockBytes = 16u << 20;

  CUploadWorker(const FILE_SERVER_ACCESS& access, std::shared_ptr<ITransferWindow> chatWindow,
                const TRANSFER_PAUSES& pauses = {});
  ~CUploadWorker() override;

 private:
  Next OnStart(FileJob* job) override;
  Next OnReconnect() override { return ConnectAndLogin(true); }
  Next OnReply(FileServerFrame* frame) override;
  void OnConnectionLost() override;
  void OnEnd() override;
  Next ConnectAndLogin(bool reconnect);
  Next OnLoginReply(const Json::Value& reply);
  Next OnUploadReply(const Json::Value& reply);
  // Sends the job's last block when the file is open and the block is one to send.
  Next Resend();
  Next SendBlock(uint64_t start, uint64_t end);
  // Reads the `size` bytes from `start` (1-based) into the read-ahead block; a failed read
  // leaves none.
  void ReadAhead(uint64_t start, size_t size);

  platform::File m_file;
  // The block being sent; kept for the next one while the job runs, so that a 1 MB block
  // does not cost a fresh mapping every time.
  std::unique_ptr<uint8_t[]> m_block;
  size_t m_blockCapacity = 0;
  // The block read ahead, of the same capacity: its start (0 for none), the size asked for
  // and the bytes read.
  std::unique_ptr<uint8_t[]> m_ahead;
  uint64_t m_aheadStart = 0;
  size_t m_aheadSize = 0;
  DWORD m_aheadDone = 0;
  uint64_t m_fileLength = 0;
  std::string m_lastPercent;
  bool m_busy = false;
  uint64_t m_busyStart = 0;
};

// The worker of one download job. It logs in on its own connection and asks for the file
// one range at a time, one request outstanding:
//   {"fn":"download","list":[{"e","s"}],"uuid"}   (1-based, both ends included)
// A "code" 0 reply carries a block as its frame's data, {"block":{"e","s"},...}; the block
// is written at s-1 of the target (which is never truncated, so a partial file is carried
// on), and when it is the range asked for, the next range follows it: s = e+1, e = s+999999,
// both at most the length. Any other range is written and counted, and the same range is
// asked for again. "code" 1 refuses, "code" 2 means the server does not have the block
// yet: it is asked for again at once, for up to 120 s from the first such reply.
//
// The received count is the number of distinct bytes of [0, length) on disk, so a block
// that arrives twice is not counted twice and the job cannot finish with holes.
//
// The blocks go to the job's partial (see receive_targets.h), which stays when the worker
// stops or fails and is continued by a later start. A complete file is checked against
// the offer's MD5 when it carries one and then renamed into place without replacing
// anything (the next free counter name when the name was taken meanwhile); a file that
// fails the check is removed and reported as a failed transfer.
#pragma once

#include <json/value.h>

#include <map>
#include <string>

#include "transfer_program/chat/file_server_frame.h"
#include "transfer_program/chat/receive_targets.h"
#include "transfer_program/chat/transfer_worker.h"

// Byte ranges [start, end) of a file, merged, and the bytes they cover.
class CoveredRanges {
 public:
  void Add(uint64_t start, uint64_t end);
  uint64_t Total() const { return m_total; }
  void Clear() {
    m_ranges.clear();
    m_total = 0;
  }

 private:
  std::map<uint64_t, uint64_t> m_ranges;  // start -> end
  uint64_t m_total = 0;
};

class CDownloadWorker final : public CTransferWorker {
 public:
  static constexpr uint64_t kBlockWaitMs = 120000;
  static constexpr uint64_t kWriteRetryMs = 30000;
  static constexpr uint64_t kRangeBytes = 1000000;

  CDownloadWorker(const FILE_SERVER_ACCESS& access, std::shared_ptr<ITransferWindow> chatWindow,
                  const TRANSFER_PAUSES& pauses = {});
  ~CDownloadWorker() override;

 private:
  enum class Next { Wait, End, Unreachable, Stopped };

  DWORD Run() override;
  Next Begin(FileJob job);
  Next ConnectAndLogin();
  Next TakeReply(FileServerFrame* frame);
  Next OnLoginReply(const Json::Value& reply);
  Next OnDownloadReply(const Json::Value& reply, const FrameBytes& data);
  Next OnBlock(const std::string& s, const std::string& e, const FrameBytes& data);
  // Sends the request for the job's range; its send result.
  int Request();
  Next Complete();
  // Opens the job's partial, made when it is missing; false when neither works.
  bool OpenPartial();
  // True when the offer carries no MD5 or the partial's bytes have it.
  bool MatchesOfferedMd5();
  void CloseConnection() { m_client.close(); }

  platform::ReceivedFile m_file;
  uint64_t m_length = 0;
  CoveredRanges m_received;
  uint64_t m_requestedBytes = 0;
  bool m_waiting = false;
  uint64_t m_waitStart = 0;
};

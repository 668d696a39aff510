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
// A block that leaves the file incomplete has the next range asked for before it is
// written, so that the server sends the next block while this one goes to disk; still
// only one request is outstanding, since the reply to this block has arrived.
//
// The blocks go to the job's partial (see receive_targets.h), which stays when the worker
// stops or loses its connection and is continued by a later start. A partial that cannot
// be made or written for a reason waiting does not mend (a full disk, a folder not
// allowed), or a complete file that cannot be named, fails the job at once: the partial is
// removed and the panel's title and the log say why. A complete file is checked against
// the offer's MD5 when it carries one and then renamed into place without replacing
// anything (the next free counter name when the name was taken meanwhile); a file that
// fails the check is removed and reported as a failed transfer. The digest runs along
// with the blocks written in order from the file's start, on a thread of its own (while
// the worker writes the next block or waits for it), so only what it has not seen is
// read back from the partial at the end.
#pragma once

#include <json/value.h>

#include <map>
#include <optional>
#include <string>

#include "transfer_program/chat/file_server_frame.h"
#include "transfer_program/chat/receive_targets.h"
#include "transfer_program/chat/stream_digest.h"
#include "transfer_program/chat/transfer_worker.h"

// Byte ranges [start, end) of a file, merged, and the bytes they cover.
class CoveredRanges {
 public:
  void Add(uint64_t start, uint64_t end);
  uint64_t Total() const { return m_total; }
  // The bytes of [start, end) not covered yet.
  uint64_t Missing(uint64_t start, uint64_t end) const;
  // The end of the range that covers the first byte (0 when it is not covered).
  uint64_t PrefixEnd() const;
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
  Next OnStart(FileJob* job) override;
  Next OnReconnect() override { return ConnectAndLogin(); }
  Next OnReply(FileServerFrame* frame) override;
  // The digest ends its thread until blocks come again: a stalled download holds none.
  void OnConnectionLost() override { LetGo(); }
  void OnEnd() override { LetGo(); }
  void LetGo() {
    m_file.Keep();
    if (m_digest) m_digest->Rest();
  }
  Next Begin(FileJob job);
  Next ConnectAndLogin();
  Next OnLoginReply(const Json::Value& reply);
  // The block's bytes are taken from `data` into the digest.
  Next OnDownloadReply(const Json::Value& reply, FrameBytes& data);
  Next OnBlock(const std::string& s, const std::string& e, FrameBytes& data);
  // Sends the request for the job's range; its send result.
  int Request();
  Next Complete();
  // Opens the job's partial, made when it is missing; ERROR_SUCCESS, or why neither works.
  DWORD OpenPartial();
  // The file cannot be stored (`why`): its partial is removed, the log and the panel say
  // why, and the job ends as failed.
  Next FailStore(DWORD why);
  // True when the offer carries no MD5 or the partial's bytes have it.
  bool MatchesOfferedMd5();
  bool ChecksMd5() const;
  // Takes the bytes just written at `offset` into the running digest when they follow what
  // it holds (bytes before them that are on disk are read back first); a write inside what
  // it holds starts it afresh.
  void DigestWritten(uint64_t offset, FrameBytes bytes);
  // Reads the partial from where the digest stands up to `end` into it; false on a failed read.
  bool DigestFromDisk(uint64_t end);

  platform::ReceivedFile m_file;
  uint64_t m_length = 0;
  CoveredRanges m_received;
  uint64_t m_requestedBytes = 0;
  bool m_waiting = false;
  uint64_t m_waitStart = 0;
  // The offer's MD5 over [0, m_digested) of the partial; none until the first byte is taken.
  std::optional<CStreamDigest> m_digest;
  uint64_t m_digested = 0;
};

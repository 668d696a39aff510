// A file server on 127.0.0.1 with an ephemeral port, written from the job protocol's
// byte layout: frames of three big-endian 32-bit lengths (command, data, type), then the
// command (one JSON object), the data and the type bytes. It serves one connection at a
// time and keeps files by uuid:
//   login:    answers {"code":<login code>,"desc":...,"fn":"login"};
//   upload:   an announce (no "block") or a block (written at s-1) is answered with the next
//             block it lacks, {"block":{"e","s"},"code":0,"fn":"upload","percent","uuid"},
//             or with "percent":"10000" once it holds every byte;
//   download: {"fn":"download","list":[{"e","s"}],"uuid"} is answered with that range as the
//             frame's data and {"block":{"e","s"},"code":0,...}, or with code 2 while the
//             file is not complete.
// A scripted reply takes the place of the next answer to a command name. Replies can be
// split into pieces with pauses between them; the connection can be dropped after a number
// of frames; raw bytes can be pushed.
#pragma once

#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <deque>
#include <map>
#include <mutex>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

#include "tests/fakes/loopback_listener.h"

namespace testing_support {

struct FakeFileReply {
  std::string command;  // the command text, sent as it is; no command and no data: no answer
  std::string data;     // the data part
  bool drop = false;    // close the connection instead of answering
};

struct FakeFileFrame {
  std::string command;
  size_t dataLength = 0;
  std::string dataHead;  // the first bytes of the data (up to 64)
};

class FakeFileServer {
 public:
  FakeFileServer();
  ~FakeFileServer();
  FakeFileServer(const FakeFileServer&) = delete;
  FakeFileServer& operator=(const FakeFileServer&) = delete;

  unsigned short Port() const { return m_listener.Port(); }

  void SetLoginReply(int code, const std::string& desc = "");
  // The largest block it asks an uploader for.
  void SetBlockSize(size_t bytes);
  // Replies go out in writes of this many bytes, with this pause between them (0: whole).
  void SplitReplies(size_t chunk, std::chrono::milliseconds pause);
  // A file the server holds completely, for downloads (added before a client asks for it).
  void AddFile(const std::string& uuid, const std::string& contents);
  // Sets aside room for an upload of this length (as the first announce would), so that a
  // measurement does not count the fake's own allocation.
  void ReserveUpload(const std::string& uuid, size_t length);
  // The bytes held for a file (missing bytes as zeros), and how many of them arrived.
  std::string FileContents(const std::string& uuid) const;
  size_t BytesReceived(const std::string& uuid) const;
  // The next command with this "fn" gets `reply` instead of its answer (in scripted order).
  void ScriptReply(const std::string& fn, FakeFileReply reply);
  // A download answer for the range s..e (1-based, inclusive) of a held file.
  FakeFileReply BlockReply(const std::string& uuid, size_t s, size_t e) const;
  // Closes the connection after it has read this many more frames (0: never).
  void DropAfterFrames(size_t frames);
  // Sends bytes on the current connection as they are (as soon as there is one).
  void SendRaw(const std::string& bytes);
  void DropConnection();

  std::vector<FakeFileFrame> Frames() const;
  size_t Connections() const;
  bool WaitForFrames(size_t count) const;
  bool WaitForConnections(size_t count) const;
  bool WaitForRawSent(size_t count) const;  // SendRaw's pieces written to the connection
  bool WaitForDisconnect() const;

  void Stop();  // idempotent

 private:
  struct StoredFile {
    std::string bytes;
    std::map<size_t, size_t> have;  // ranges [start, end) that arrived, merged
    size_t received = 0;
    void Mark(size_t start, size_t end);
    size_t FirstMissing() const;
  };

  void Run();
  void Serve(int client);
  // False when the connection should end.
  bool Answer(int client, const std::string& command, std::string_view data);
  bool Send(int client, const std::string& command, std::string_view data);
  bool TakeQueued(std::vector<std::string>* raw);
  FakeFileReply UploadAnswer(const std::string& command, std::string_view data);
  FakeFileReply DownloadAnswer(const std::string& command, std::string_view* data);

  LoopbackListener m_listener;
  int m_notify[2] = {-1, -1};
  std::thread m_thread;
  mutable std::mutex m_mutex;
  mutable std::condition_variable m_changed;
  int m_loginCode = 0;
  std::string m_loginDesc;
  size_t m_blockSize = 1000000;
  size_t m_chunk = 0;
  std::chrono::milliseconds m_chunkPause{0};
  std::map<std::string, StoredFile> m_files;
  std::map<std::string, std::deque<FakeFileReply>> m_script;
  size_t m_dropAfter = 0;
  std::vector<std::string> m_raw;
  bool m_drop = false;
  bool m_connected = false;
  size_t m_connections = 0;
  size_t m_rawSent = 0;
  std::vector<FakeFileFrame> m_frames;
  std::string m_out;  // the reply being sent; only the serving thread uses it
};

// Frame bytes written by hand from the layout (for raw pushes).
std::string FakeFileFrameBytes(const std::string& command, const std::string& data = "", uint32_t typeLength = 0);

}  // namespace testing_support

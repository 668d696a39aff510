// A scripted sync server on 127.0.0.1 with an ephemeral port, written from the session's
// wire format: a stream of UTF-8 XML documents with nothing between them, each running
// from the exact 38-byte declaration <?xml version="1.0" encoding="UTF-8"?> through the
// first following "</protocol>"; bytes before a declaration are skipped. It serves one
// connection at a time (or, once asked, every connection at once, as the real server serves
// every account's session), records every document it receives, and answers a document by
// its command name from a script. Replies can be split into chunks, merged (several
// documents in one reply), delayed, or followed by dropping the connection.
#pragma once

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <deque>
#include <map>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "tests/fakes/loopback_listener.h"

namespace testing_support {

struct FakeSyncReply {
  std::string bytes;                   // sent unchanged: one document, several, or a part
  size_t chunkSize = 0;                // sent in writes of this many bytes (0: one write)
  std::chrono::milliseconds delay{0};  // before the first write and between chunks
  bool dropAfter = false;              // close the connection once it is sent
};

class FakeSyncServer {
 public:
  // Received documents larger than this (or garbage without a declaration beyond it) drop the connection.
  static constexpr size_t kMaxBufferedBytes = 16u << 20;

  FakeSyncServer();
  ~FakeSyncServer();
  FakeSyncServer(const FakeSyncServer&) = delete;
  FakeSyncServer& operator=(const FakeSyncServer&) = delete;

  unsigned short Port() const { return m_listener.Port(); }

  // Queues a reply to the next document whose command name is `command` (A-Z case
  // folded). Replies to one name go out in the order they were scripted.
  void ScriptReply(const std::string& command, FakeSyncReply reply);
  // Answers every document named `command` whose scripted replies are used up with `reply`,
  // as the server answers each keep-alive.
  void AnswerEvery(const std::string& command, FakeSyncReply reply);
  // Sends to the connected client (a command relayed from a phone), as soon as there is one.
  void Push(FakeSyncReply reply);
  // Closes the current connection.
  void DropConnection();
  // From now on a connection is served at once on a thread of its own, beside the ones
  // already served; the script and the standing answers are shared, and a push goes to
  // whichever session takes it first.
  void ServeConnectionsAtOnce() { m_atOnce = true; }

  std::vector<std::string> Documents() const;  // every complete document received, in order
  size_t Connections() const;                  // connections accepted so far
  bool WaitForDocuments(size_t count, std::chrono::milliseconds timeout = std::chrono::seconds(20)) const;
  bool WaitForConnections(size_t count, std::chrono::milliseconds timeout = std::chrono::seconds(20)) const;
  // Waits until the current connection was closed by either side.
  bool WaitForDisconnect(std::chrono::milliseconds timeout = std::chrono::seconds(20)) const;

  void Stop();  // idempotent

 private:
  void Run();
  void Serve(int client);
  void ServeAndClose(int client);
  // Sends a reply; false when the connection should end.
  bool SendReply(int client, const FakeSyncReply& reply);
  // Takes the pushes and the drop request queued by the test.
  bool TakeQueued(std::vector<FakeSyncReply>* pushes);

  LoopbackListener m_listener;
  int m_notify[2] = {-1, -1};  // the test's pushes wake the serving thread
  std::thread m_thread;
  mutable std::mutex m_mutex;
  mutable std::condition_variable m_changed;
  std::map<std::string, std::deque<FakeSyncReply>> m_script;
  std::map<std::string, FakeSyncReply> m_standing;
  std::vector<FakeSyncReply> m_pushes;
  bool m_drop = false;
  bool m_connected = false;
  size_t m_open = 0;                   // connections being served
  std::atomic<bool> m_atOnce{false};
  std::vector<std::thread> m_sessions;  // Run's thread only
  size_t m_connections = 0;
  std::vector<std::string> m_documents;
};

// The frames of a byte run: complete documents are moved from `buffer` to the result,
// skipped bytes and a trailing partial document stay behind as the wire format says.
std::vector<std::string> TakeSyncDocuments(std::string& buffer);
// The name attribute of a document's first command element, or of its first
// notification_command element; empty when it has neither.
std::string SyncCommandName(const std::string& document);
std::string SyncNotificationName(const std::string& document);

}  // namespace testing_support

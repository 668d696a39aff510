// One connection to the file server, owned by one transfer worker. The worker connects,
// logs in, starts one receive thread and writes its commands; the receive thread turns
// every incoming frame into a message posted to the worker's queue, and posts a closing
// message once when it ends. Frames: file_server_frame.h.
//
// The socket is non-blocking once connected: the receive thread sleeps in poll until a
// header and one more byte (or the rest of a frame) can be read, and a send that would
// block waits for room within the send's 30-second budget. Each command the workers send
// waits for its reply, so a connection on which no byte moved either way for longer than
// `silenceLimit` (the server stopped within a frame or never answered), or on which fewer
// than `minRateBytes` moved (both ways together) in a window of `minRateWindow` (a server
// that sends a byte or a frame now and then), ends the receive thread, just as a closed
// connection does. close() clears the connected
// flag and shuts the socket down, which ends the receive thread at once, then joins it; no
// thread is ever ended by force. Every wait also watches the owner's stop token.
#pragma once

#include <atomic>
#include <chrono>
#include <stop_token>
#include <string>
#include <thread>

#include "platform/base/types.h"
#include "platform/sync/thread_queue.h"
#include "transfer_program/chat/file_server_frame.h"
#include "transfer_program/messaging/message_numbers.h"

// The receive threads post WM_FS_COMMAND_FRAME / WM_FS_COMMAND_CLOSED or WM_FS_DATA_FRAME /
// WM_FS_DATA_CLOSED (message_numbers.h) to the owner; a frame travels as the message's
// payload (FileServerFrame).

// Where the file server is and who logs in. The host is the messaging service's host,
// and the pair is the one the messaging login sends; the credentials go only to that
// host, and are never traced.
struct FILE_SERVER_ACCESS {
  std::string host;
  std::string port = "9003";
  std::string userName;
  std::string password;
};

// The configured place of the file server (the messaging host, its file-server port)
// with the signed-in account's pair.
FILE_SERVER_ACCESS MakeFileServerAccess(std::string userName, std::string password);

// The client's pauses, in milliseconds (tests set them to 0 or a few).
struct FILE_SERVER_TIMING {
  DWORD closePause = 500;    // between clearing the connected flag and closing the socket
  DWORD connectPause = 100;  // between two connection attempts
  // The longest one wait of the receive thread lasts before it looks at the connected flag
  // and the owner's stop again (0 counts as 1); bytes that arrive end a wait at once.
  DWORD receiveSlice = 100;
  // The longest silence the receive thread bears (see above), in real time (0: no limit).
  DWORD silenceLimit = 60000;
  // The least the connection moves, both ways, in each window from the receive thread's
  // start (0: no minimum).
  DWORD minRateBytes = 1024;
  DWORD minRateWindow = 60000;
};

class CFileServerClient {
 public:
  static constexpr uint64_t kConnectBudgetMs = 60000;
  static constexpr uint64_t kSendBudgetSeconds = 30;

  explicit CFileServerClient(FILE_SERVER_ACCESS access, FILE_SERVER_TIMING timing = {});
  ~CFileServerClient();  // close()
  CFileServerClient(const CFileServerClient&) = delete;
  CFileServerClient& operator=(const CFileServerClient&) = delete;

  // Resolves the configured host (the address keeps its previous value when it does not
  // resolve), takes the configured port and clears the connected flag.
  void set_server();
  // The queue that receives the receive thread's posts; its stop token ends the waits.
  // Must precede the start of a receive thread.
  void set_owner(platform::ThreadQueue* owner);
  // set_server, then attempts until one connects (true) or an attempt ends more than 60 s
  // after the first began (false). Failed attempts release their sockets.
  bool connect_retry();
  // The login command with this appcode: 0 sent, -1 socket error, -2 time-out.
  int login(const std::string& appcode);
  // One frame without type bytes: 0, -1 or -2 as send_all.
  int send_command(const std::string& command, const void* data, size_t length);
  // 0 when everything went out, -1 on a socket error, -2 when the whole seconds elapsed
  // exceed 30 after a send (from 31 s on), measured with the replaceable clock.
  int send_all(const void* data, size_t length);
  // Start the receive thread that posts WM_FS_COMMAND_* (command frames, data dropped) or
  // WM_FS_DATA_* (frames with their data). A client runs at most one receive thread.
  bool start_command_thread();
  bool start_data_thread();
  // Clears the connected flag; when a socket is open, shuts it down, joins the receive
  // thread, pauses and closes it. Safe when never connected.
  void close();

  bool connected() const { return m_connected.load(); }
  bool receive_thread_running() const { return m_receiving.load(); }
  const std::string& server_address() const { return m_serverAddress; }
  int port() const { return m_port; }

 private:
  // One attempt against the stored address; false leaves no socket behind.
  bool connect(uint64_t deadline);
  bool start_thread(bool withData);
  void command_receive_thread();
  void data_receive_thread();
  void receive_frames(bool withData);
  // Reads exactly `length` bytes (into `buffer`, or dropped when it is null); false when
  // the connection ended, failed, stayed silent too long or the client is closing.
  bool receive_exact(uint8_t* buffer, size_t length);
  // Waits until a header and at least one more byte are readable; false as above.
  bool wait_for_header();
  // True (and traced) when no byte came since `lastByte`, and none went out since, for
  // longer than the limit.
  bool silent_too_long(std::chrono::steady_clock::time_point lastByte) const;
  // True (and traced) when a window of the minimum rate ended with fewer bytes moved; a
  // window that ended with enough starts the next. Receive thread only.
  bool below_minimum_rate();
  bool set_receive_low_mark(int bytes);
  int receive_slice() const;
  bool wait_writable(uint64_t deadline);
  bool stopping() const;

  const FILE_SERVER_ACCESS m_access;
  const FILE_SERVER_TIMING m_timing;
  int m_socket = -1;
  int m_port = 0;
  std::atomic<bool> m_connected{false};
  std::atomic<bool> m_receiving{false};
  std::atomic<std::chrono::steady_clock::rep> m_lastSent{0};  // when send_all last moved a byte
  std::atomic<uint64_t> m_moved{0};  // bytes sent and received
  // The receive thread's window of the minimum rate: its end and m_moved at its start.
  std::chrono::steady_clock::time_point m_windowEnd{};
  uint64_t m_windowStart = 0;
  std::string m_serverAddress;
  platform::ThreadQueue* m_owner = nullptr;
  std::stop_token m_stop;
  std::thread m_receiveThread;
};

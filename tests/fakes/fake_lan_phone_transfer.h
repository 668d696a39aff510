// The transfer side of a phone on the loopback network (127.0.0.2), written from the wire
// forms of the command channel and the data connection:
//   - a command document is UTF-8 text starting with the 39 bytes
//     <?xml version="1.0" encoding="UTF-8" ?> and ending with </protocol>; a REQUEST names
//     its files as <file id="N"><NAME>..</NAME><SIZE>..</SIZE></file> inside <Files note="">;
//     an agreeing RESPONSE is <command name="RESPONSE" agree="1" port="P"> with the files it
//     accepts, a refusing one <command name="RESPONSE" agree="0" reason="DownLoading Files">;
//   - the data connection carries the accepted files' bytes back to back.
// The documents here are written by hand, never by the program's own encoder.
#pragma once

#include <atomic>
#include <cstdint>
#include <functional>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

namespace testing_support {

struct OfferedFile {
  std::string id;
  std::string name;
  std::string size;  // as written in SIZE
};

// The literal documents.
std::string PhoneRequest(const std::string& sender, const std::vector<OfferedFile>& files);
std::string PhoneAgree(const std::string& port, const std::vector<OfferedFile>& files);
std::string PhoneRefusal();

// A phone that is offered files: a command server and a data server on 127.0.0.2.
class FakeLanPhoneReceiver {
 public:
  enum class Answer {
    Agree,        // every offered id
    AgreeOnly,    // the ids of `only`
    Refuse,
    Silent,       // reads the REQUEST and says nothing
    SplitReply,   // the agreement in two parts, a pause apart
    CloseMidData, // agrees, then closes the data connection after `closeAfter` bytes
    Flood,        // 5 MiB without a document, then silence
    Raw,          // the script's `raw` bytes as they are, then silence
  };
  struct Script {
    Answer answer = Answer::Agree;
    std::vector<std::string> only;
    size_t closeAfter = 0;
    std::string port;  // the port text of the agreement; empty: the data server's
    std::function<void()> beforeAnswer;  // runs on the phone's thread before it answers
    std::string raw;                     // the answer of Answer::Raw
  };

  explicit FakeLanPhoneReceiver(Script script);
  ~FakeLanPhoneReceiver();
  FakeLanPhoneReceiver(const FakeLanPhoneReceiver&) = delete;
  FakeLanPhoneReceiver& operator=(const FakeLanPhoneReceiver&) = delete;

  bool Ready() const { return m_command >= 0 && m_data >= 0; }
  uint16_t CommandPort() const { return m_commandPort; }
  uint16_t DataPort() const { return m_dataPort; }

  // The request bytes as they arrived (once the whole document is in).
  std::string Request();
  // The bytes of the data connection so far, and whether it ended (closed by either side).
  std::string Data();
  bool DataEnded();
  int DataConnections() const { return m_dataConnections.load(); }
  // True once the PC closed the command connection.
  bool CommandClosed();

 private:
  void Run();
  std::vector<OfferedFile> ParseRequest(const std::string& text);

  Script m_script;
  int m_command = -1;
  int m_data = -1;
  uint16_t m_commandPort = 0;
  uint16_t m_dataPort = 0;
  int m_wake[2] = {-1, -1};
  std::mutex m_lock;
  std::string m_request;
  std::string m_received;
  bool m_dataEnded = false;
  bool m_commandClosed = false;
  std::atomic<int> m_dataConnections{0};
  std::thread m_thread;
};

// A phone that offers files to the PC, from its own address (127.0.0.2 unless told).
class FakeLanPhoneSender {
 public:
  explicit FakeLanPhoneSender(std::string from = "127.0.0.2") : m_from(std::move(from)) {}
  ~FakeLanPhoneSender();
  FakeLanPhoneSender(const FakeLanPhoneSender&) = delete;
  FakeLanPhoneSender& operator=(const FakeLanPhoneSender&) = delete;

  // Connects to 127.0.0.1:port and sends the bytes on the command connection.
  bool Offer(uint16_t port, const std::string& request);
  // The command connection's bytes until "</protocol>" or its end (empty when none came).
  std::string Answer();
  // The data port of an agreeing answer; 0 without one.
  static uint16_t PortOf(const std::string& answer);
  // Opens a data connection to 127.0.0.1:port from the given address (the sender's when empty).
  bool ConnectData(uint16_t port, const std::string& from = std::string());
  bool SendData(const std::string& bytes);
  void CloseData();
  // True once the PC closed the data connection, or the command connection.
  bool DataClosed();
  bool CommandClosed();

 private:
  std::string m_from;
  int m_command = -1;
  int m_data = -1;
  std::string m_answer;
};

}  // namespace testing_support

// One file that a chat window sends or receives through the file server. The chat window
// keeps its jobs in lists; a worker gets a copy of its own and never touches the lists.
// A job holds no connection: each worker owns its client.
#pragma once

#include <cstdint>
#include <memory>
#include <string>

#include "transfer_program/chat/transfer_reports.h"

struct FileJob {
  std::string localPath;    // send: the file's full path; receive: the folder it is saved in
  std::string fileName;     // send: the file's name; receive: the offered, later the free name
  std::string offeredName;  // receive: the offered name as decoded, never changed
  std::string length;       // the file size in bytes, decimal
  std::string md5;          // 32 lower-case hexadecimal characters
  std::string uuid;         // the server's id for the file
  std::string appcode;      // sent at the file-server login
  int32_t messageId = 0;    // receive: the chat message that carried the file
  bool paused = false;
  bool prepared = false;    // receive: folder and name are settled
  bool running = false;
  bool ended = false;
  int64_t bytesPresent = 0;  // receive: bytes of the target already on disk at the start
  int32_t jobId = 0;         // the window's file number, in every transfer message
  std::string blockStart;    // decimal, counted from 1
  std::string blockEnd;      // decimal, included
  bool waiting = false;      // waits for a free transfer slot
  std::shared_ptr<ITransferWindow> panelList;  // only in a worker's copy, or none
};

// Files are handled below 4 GiB.
constexpr uint64_t kMaxFileLength = 0xFFFFFFFFull;

// A decimal text of digits only that fits `limit`; false otherwise.
bool ParseDecimalText(const std::string& text, uint64_t limit, uint64_t* value);
// The leading integer of a text as the C runtime's atoi reads it (blanks, a sign, digits),
// saturated to 32 bits.
LONG LeadingInteger(const std::string& text);

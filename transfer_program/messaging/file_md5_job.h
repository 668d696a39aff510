// tagFILEMD5: one chat file transfer job, as the service's offer answer (fn 13) hands it to
// a chat window, which fills the rest and runs the transfer. A copy of a record is a copy of
// every field; the file-server connection is shared by the copies and closed once, when the
// last copy that holds it goes away (whoever makes the connection gives its deleter).
#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

class CFileServerClient;
class ITransferThread;
class IChatInbox;

struct tagFILEMD5 {
  std::string text1;
  std::string localPath;
  std::string filename;
  std::string text4;
  std::string length;  // decimal text, as sent
  std::string md5;
  std::string uuid;
  std::string appcode;
  int32_t number1 = 0;
  int32_t number2 = 0;
  uint8_t state1 = 0;
  uint8_t state2 = 0;
  uint8_t running = 0;
  std::shared_ptr<ITransferThread> jobThread;
  std::shared_ptr<CFileServerClient> client;
  uint8_t stateFlag = 0;
  int32_t number3 = 0;
  int32_t transferId = 0;
  int32_t number5 = 0;
  int32_t number6 = 0;
  uint8_t flag1 = 0;
  uint8_t shortDigest = 0;
  std::string downloadText1;
  std::string downloadText2;
  uint8_t waiting = 0;
  std::shared_ptr<IChatInbox> panelWindow;
};

// The list posted with WM_CHAT_FILE_JOBS (wParam 2).
using FileOfferList = std::vector<tagFILEMD5>;

// One file of a chat window's outgoing or incoming file list: the files of the latest
// choice, drop or received batch, which the transfer panel list takes over as panels.
#pragma once

#include <cstdint>
#include <string>

struct FileEntry {
  std::string md5;   // received files: the digest text
  std::string path;  // sent files: the full local path (UTF-8)
  std::string name;  // the file name (UTF-8)
  int32_t jobId = 0;
  uint32_t size = 0;
};

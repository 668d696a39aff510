// Child process for the two-process tree tests: opens the database file's block storage
// and the block tree in the given head block, prints "ready", then runs one command a
// line and answers each with one line:
//   insert A B   inserts keys A..B (value = key)     -> "done <count>" or "failed <key>"
//   remove A B   removes keys A..B                    -> "done <count>" or "failed <key>"
//   find A B     looks keys A..B up                   -> "found" or "missing <key>"
#include <iostream>
#include <sstream>
#include <string>

#include "common/streams/file_stream.h"
#include "platform/base/convert.h"
#include "storage/engine/blocks/block_storage.h"
#include "storage/engine/tree/bplus_tree_blocks.h"

using platform::ComPtr;

int main(int argc, char** argv) {
  if (argc != 3) return 2;
  auto file = ComPtr<CFileStream>::Attach(new CFileStream);
  DWORD flags = FILESTREAM_READ | FILESTREAM_WRITE | FILESTREAM_SHARE_READ | FILESTREAM_SHARE_WRITE;
  if (!file->InitData(flags, platform::Utf8ToUtf16(argv[1]).c_str())) return 3;
  auto storage = ComPtr<CBlockStorage>::Attach(new CBlockStorage);
  if (storage->InitData(file.Get(), 20) != S_OK) return 4;
  auto tree = ComPtr<CBPlusTreeBlocks>::Attach(new CBPlusTreeBlocks);
  if (tree->InitData(storage.Get(), DWORD(std::stoul(argv[2]))) != S_OK) return 5;
  std::cout << "ready" << std::endl;

  std::string line;
  while (std::getline(std::cin, line)) {
    std::istringstream in(line);
    std::string command;
    DWORD first = 0, last = 0;
    in >> command >> first >> last;
    std::string answer = command == "find" ? "found" : "";
    for (DWORD k = first; k <= last && (answer.empty() || answer == "found"); ++k) {
      CUINTKey key(k);
      DWORD value = k, size = sizeof(value);
      if (command == "insert" && !tree->Insert(&key, &value, size)) answer = "failed " + std::to_string(k);
      if (command == "remove" && !tree->Remove(&key)) answer = "failed " + std::to_string(k);
      if (command == "find" && (!tree->LookUp(&key, 0, &value, &size, nullptr) || value != k))
        answer = "missing " + std::to_string(k);
    }
    if (answer.empty()) answer = "done " + std::to_string(tree->GetCount());
    std::cout << answer << std::endl;
  }
  return 0;
}

/*
 * Whole-file helpers over standard streams and access(), in binary mode so each byte is read or
 * written as it stands.
 */
#include "tests/support/file_contents.h"

#include <unistd.h>

#include <fstream>
#include <iterator>

namespace testing_support {

void PutFile(const std::string& path, const std::string& content) {
  // The unnamed stream flushes and closes at the end of this statement; an open that fails writes
  // nothing and reports nothing.
  std::ofstream(path, std::ios::binary) << content;
}

std::string GetFile(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  return std::string(std::istreambuf_iterator<char>(in), {});
}

bool Exists(const std::string& path) { return ::access(path.c_str(), F_OK) == 0; }

}  // namespace testing_support

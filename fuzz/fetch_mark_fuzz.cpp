// The fetch-mark file logsts.json on arbitrary bytes, read as the messaging login reads it
// (LoadFetchRequest, through ReadFetchRequest) from a folder of a temporary root. No
// crash, no undefined behaviour; the request handed out is always one the file may hold,
// it carries the file's own mark when the file is a request, and otherwise the default
// request has replaced the file.
#include <cstdint>
#include <fstream>
#include <iterator>

#include "fuzz/fuzz_support.h"
#include "transfer_program/messaging/im_fetch_mark.h"
#include "transfer_program/messaging/im_login.h"

using fuzz::Check;

namespace {

std::string ReadWhole(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  static const std::string path = fuzz::FuzzRoot::FreshFolder("user") + "/" + kFetchMarkFileName;
  const std::string_view bytes(reinterpret_cast<const char*>(data), size);
  {
    std::ofstream out(path, std::ios::binary | std::ios::trunc);
    out.write(bytes.data(), std::streamsize(bytes.size()));
    Check(bool(out));
  }
  const std::string request = LoadFetchRequest(path);
  std::string mark;
  Check(ReadFetchRequest(request, &mark));

  std::string fileMark;
  if (size <= kFetchMarkMaxBytes && ReadFetchRequest(bytes, &fileMark)) {
    Check(mark == fileMark && request == BuildFetchRequest(fileMark));
    Check(ReadWhole(path) == bytes);
  } else {
    Check(request == kDefaultFetchRequest && ReadWhole(path) == kDefaultFetchRequest);
  }
  return 0;
}

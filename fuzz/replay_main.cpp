// The driver of a fuzz target outside libFuzzer: every file named on the command line, and
// every regular file below a folder named there (in name order), goes once through
// LLVMFuzzerTestOneInput, after LLVMFuzzerInitialize when the target defines one. A
// broken promise aborts inside the target; an input that cannot be read, a folder without
// inputs or a return value libFuzzer does not know fails the run. The process has a
// temporary platform root of its own, so no target reaches the machine's real places.
#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <memory>
#include <string>
#include <system_error>
#include <vector>

#include "fuzz/fuzz_support.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size);
extern "C" __attribute__((weak)) int LLVMFuzzerInitialize(int* argc, char*** argv);

namespace {

// The inputs an argument names, sorted; false when it names nothing readable.
bool CollectInputs(const std::filesystem::path& argument, std::vector<std::filesystem::path>* inputs) {
  std::error_code ec;
  if (std::filesystem::is_regular_file(argument, ec)) {
    inputs->push_back(argument);
    return true;
  }
  if (!std::filesystem::is_directory(argument, ec)) return false;
  std::vector<std::filesystem::path> found;
  for (auto it = std::filesystem::recursive_directory_iterator(argument, ec);
       !ec && it != std::filesystem::recursive_directory_iterator(); it.increment(ec)) {
    if (it->is_regular_file(ec)) found.push_back(it->path());
  }
  if (ec) return false;
  std::sort(found.begin(), found.end());
  inputs->insert(inputs->end(), found.begin(), found.end());
  return true;
}

bool ReadInput(const std::filesystem::path& path, std::vector<uint8_t>* bytes) {
  std::ifstream in(path, std::ios::binary);
  if (!in) return false;
  bytes->assign(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
  return !in.bad();
}

}  // namespace

int main(int argc, char** argv) {
  if (argc < 2) {
    std::fprintf(stderr, "usage: %s FILE_OR_FOLDER...\n", argv[0]);
    return 2;
  }
  fuzz::FuzzRoot::Path();
  if (LLVMFuzzerInitialize) LLVMFuzzerInitialize(&argc, &argv);

  std::vector<std::filesystem::path> inputs;
  for (int i = 1; i < argc; ++i) {
    if (!CollectInputs(argv[i], &inputs)) {
      std::fprintf(stderr, "replay: %s is neither a file nor a readable folder\n", argv[i]);
      return 1;
    }
  }
  if (inputs.empty()) {
    std::fprintf(stderr, "replay: no inputs\n");
    return 1;
  }
  for (const std::filesystem::path& input : inputs) {
    std::vector<uint8_t> bytes;
    if (!ReadInput(input, &bytes)) {
      std::fprintf(stderr, "replay: cannot read %s\n", input.c_str());
      return 1;
    }
    // Named before it runs: an abort inside the target leaves this as the last line.
    std::printf("replay: %s (%zu bytes)\n", input.c_str(), bytes.size());
    std::fflush(stdout);
    // A buffer of exactly the input's size, as libFuzzer hands one over, so a read past
    // the end is caught; never null, also for an empty input.
    const auto copy = std::make_unique<uint8_t[]>(bytes.size());
    std::copy(bytes.begin(), bytes.end(), copy.get());
    // libFuzzer knows 0 and -1 (the input is not to be kept); no input is refused here.
    const int result = LLVMFuzzerTestOneInput(copy.get(), bytes.size());
    if (result != 0 && result != -1) {
      std::fprintf(stderr, "replay: %s returned %d\n", input.c_str(), result);
      return 1;
    }
  }
  std::printf("replay: %zu inputs passed\n", inputs.size());
  return 0;
}

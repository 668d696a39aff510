// What the fuzz targets share: the check that stops the run on a broken promise, and a
// temporary platform root for the targets that touch files.
#pragma once

#include <signal.h>
#include <stdlib.h>
#include <unistd.h>

#include <cerrno>
#include <cstdint>
#include <cstdlib>
#include <filesystem>
#include <string>
#include <string_view>
#include <system_error>
#include <vector>

namespace fuzz {

// A promise of the parser under test did not hold: abort, so libFuzzer keeps the input.
inline void Check(bool condition) {
  if (!condition) std::abort();
}

// A folder made once per process, with VANTYX_ROOT pointing at it, so nothing a target does
// reaches the real machine-wide places. It lies in /dev/shm when there is one (SQLite and
// the file writers sync often, and a sync on tmpfs costs nothing), else in the temporary
// folder. It is removed when the process exits normally; one left by a run that crashed
// is removed by the next run that starts.
class FuzzRoot {
 public:
  static const std::string& Path() {
    static FuzzRoot root;
    return root.m_path;
  }

  // An empty folder of that name inside the root (removed first when it is there).
  static std::string FreshFolder(const std::string& name) {
    const std::string folder = Path() + "/" + name;
    RemoveTree(folder);
    std::error_code ec;
    std::filesystem::create_directories(folder, ec);
    Check(!ec);
    return folder;
  }

  static void RemoveTree(const std::string& path) {
    std::error_code ec;
    std::filesystem::remove_all(path, ec);
  }

 private:
  static constexpr std::string_view kPrefix = "vantyx-fuzz-";

  FuzzRoot() {
    std::error_code ec;
    const std::filesystem::path shm = "/dev/shm";
    const std::filesystem::path parent = std::filesystem::is_directory(shm, ec) && access(shm.c_str(), W_OK) == 0
                                             ? shm
                                             : std::filesystem::temp_directory_path();
    RemoveLeftovers(parent);
    std::string base = (parent / (std::string(kPrefix) + std::to_string(getpid()) + "-XXXXXX")).string();
    Check(mkdtemp(base.data()) != nullptr);
    m_path = base;
    setenv("VANTYX_ROOT", m_path.c_str(), 1);
  }
  ~FuzzRoot() { RemoveTree(m_path); }

  // Roots named "vantyx-fuzz-<pid>-..." whose process is gone.
  static void RemoveLeftovers(const std::filesystem::path& parent) {
    std::error_code ec;
    for (const auto& entry : std::filesystem::directory_iterator(parent, ec)) {
      const std::string name = entry.path().filename().string();
      if (name.compare(0, kPrefix.size(), kPrefix) != 0) continue;
      const long pid = std::strtol(name.c_str() + kPrefix.size(), nullptr, 10);
      if (pid > 0 && kill(pid_t(pid), 0) != 0 && errno == ESRCH) RemoveTree(entry.path().string());
    }
  }

  std::string m_path;
};

// The input cut at every zero byte: the pieces a sender would deliver one by one.
inline std::vector<std::string_view> SplitAtZero(const uint8_t* data, size_t size) {
  std::vector<std::string_view> pieces;
  const std::string_view all(reinterpret_cast<const char*>(data), size);
  size_t from = 0;
  for (;;) {
    const size_t zero = all.find('\0', from);
    pieces.push_back(all.substr(from, zero == std::string_view::npos ? std::string_view::npos : zero - from));
    if (zero == std::string_view::npos) return pieces;
    from = zero + 1;
  }
}

}  // namespace fuzz

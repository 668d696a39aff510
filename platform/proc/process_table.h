// The running processes as /proc lists them, and ending one: the seam through which a
// program ends a stale copy of itself. Tests hand a fake table.
#pragma once

#include <sys/types.h>

#include <string>
#include <vector>

#include "platform/fs/same_file.h"

namespace platform {

struct ProcessEntry {
  pid_t pid = 0;
  uid_t uid = 0;
  FileKey exe;          // the executable's file (/proc/<pid>/exe); both 0 when unreadable
  std::string exeName;  // the file name of the executable's path
};

class IProcessTable {
 public:
  virtual ~IProcessTable() = default;
  // Every process, in the order of their ids.
  virtual std::vector<ProcessEntry> List() = 0;
  // The running executable of this process, as an entry of List() would give it.
  virtual ProcessEntry Self() = 0;
  // Sends SIGTERM; true when it was delivered.
  virtual bool Terminate(pid_t pid) = 0;
};

class CSystemProcessTable final : public IProcessTable {
 public:
  std::vector<ProcessEntry> List() override;
  ProcessEntry Self() override;
  bool Terminate(pid_t pid) override;
};

}  // namespace platform

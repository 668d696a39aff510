// A member of the product group acting on the kernel-object directory in a process of its
// own (object_plant_helper), for root's tests, and the paths of objects' files.
#pragma once

#include <sys/types.h>

#include <cstddef>
#include <string>
#include <string_view>

#include "platform/base/convert.h"
#include "platform/debug/event_log.h"
#include "platform/fs/roots.h"
#include "platform/kobj/object_directory.h"
#include "tests/support/child_process.h"
#include "tests/support/group_member.h"

namespace kobj_test {

// The path of the file of the object `name` (a machine-wide name: the same for every uid).
inline std::string PathOf(std::u16string_view name) {
  return platform::KernelObjectDirectory() + "/" + platform::KernelObjectFileName(name);
}

// The helper as the member `uid` of the product group; it prints "ready" once started.
inline testing_support::ChildProcess StartMember(uid_t uid) {
  return testing_support::ChildProcess::Start(
      "object_plant_helper", {std::to_string(uid), std::to_string(testing_support::GroupMember().groups.at(0))});
}

// The event log's lines that contain `words`, and the whole log as text (for a failure's
// message).
inline size_t EventLinesContaining(const std::string& words) {
  size_t lines = 0;
  for (const platform::EventLogEntry& entry : platform::ReadEventLog()) {
    for (const std::u16string& text : entry.strings) {
      if (platform::Utf16ToUtf8(text).find(words) != std::string::npos) ++lines;
    }
  }
  return lines;
}

inline std::string EventLogText() {
  std::string all;
  for (const platform::EventLogEntry& entry : platform::ReadEventLog()) {
    for (const std::u16string& text : entry.strings) all += platform::Utf16ToUtf8(text) + "\n";
  }
  return all;
}

}  // namespace kobj_test

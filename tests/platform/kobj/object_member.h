// A member of the product group acting on the kernel-object directory in a process of its
// own (object_plant_helper), for root's tests, and the paths of objects' files.
#pragma once

#include <sys/types.h>

#include <string>
#include <string_view>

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

}  // namespace kobj_test

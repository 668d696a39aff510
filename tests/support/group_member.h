// An unprivileged member of the product group, for tests that attack what the root
// service trusts. The member is a uid with no passwd entry (so it owns no hive and no
// account) whose only group is the one the machine places carry: the product group when
// the machine has it, else the group the test's root folders were made with. Its calls run
// on a thread of their own whose file-system identity is the member's, so the test
// process stays root; without root, CanActAsGroupMember is false and the caller skips.
#pragma once

#include <sys/types.h>

#include <functional>
#include <string>

#include "platform/fs/file_system_identity.h"

namespace testing_support {

constexpr uid_t kGroupMemberUid = 4242;

// The passwd name of `uid`, or empty.
std::string UserName(uid_t uid);
// The owner of what lies at `path` (a link itself, not followed), or -1.
uid_t OwnerOf(const std::string& path);

// True when the test runs as root, so it can take another user's identity.
bool CanActAsGroupMember();

// The member, in the product group (or the group of folders the test makes).
platform::FileSystemUser GroupMember();

// Runs `attack` on a new thread as the member and joins it; false when the identity could
// not be taken (the attack did not run).
bool AsGroupMember(const std::function<void()>& attack);

// Whether the member can load the programs' storage library where this build lies (a
// tree under a folder closed to others, such as a 0700 temporary folder, is not): tests
// whose member processes load it skip otherwise.
bool MembersReachTheBuild();

// For a helper process a root test starts with the arguments UID GID (argv[1], argv[2]):
// makes the whole process that user, with GID its one group. False when the arguments
// are missing or the identity could not be taken.
bool BecomeUserOfArguments(int argc, char** argv);

}  // namespace testing_support

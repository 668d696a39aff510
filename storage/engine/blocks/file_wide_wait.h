// How the engine takes a database's file-wide lock (block_file.h): the lock lies on the
// database file, which every member of the product group may open, so a member can hold
// it for as long as it likes. Root's service waits for it at most kRootBound, and no
// longer once the service's stop is asked for
// (platform::ServiceStopPending); when it gives up, one trace line (and one event-log line
// per held episode: platform/sync/held_episode.h) say so and name the holder where the
// best-effort look-up finds it within its budget (platform::FindByteLockHolder), and the
// operation fails as on any failed lock: an open reports an error and is tried again
// later, a scope fails.
// Every other process waits as long as it takes, as before, in the kernel's queue: the
// bounded wait asks again every few milliseconds and may lose the lock to a busy writer.
#pragma once

#include <chrono>
#include <cstdint>
#include <functional>
#include <string>

#include "platform/fs/byte_lock.h"
#include "platform/sync/root_wait.h"

inline constexpr std::chrono::milliseconds kRootBound = platform::kRootWaitBound;

// The key the lock's held episodes go by: the database file's device and inode, as its
// open descriptor's stat gave them. A descriptor keeps its file whatever is renamed or put
// at its name, so the key is taken once, when the file is opened, and held with the
// descriptor: a take makes no system call of its own beyond the lock's.
std::string FileWideLockKey(uint64_t device, uint64_t inode);

// Takes the lock on `fd`, whose key is `key` (FileWideLockKey).
bool TakeFileWideLock(int fd, const std::string& key);
// The same with the bound, the stop and the holder look-up's budget of the caller's
// choosing, whoever runs it.
bool TakeFileWideLock(int fd, const std::string& key, std::chrono::milliseconds bound,
                      const std::function<bool()>& stopAsked,
                      std::chrono::milliseconds lookUpBudget = platform::kHolderLookUpBudget);

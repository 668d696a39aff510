// The start every program of ours gets from posix_spawn: a session of its own, so that a
// signal to our process group does not reach it, no signal blocked and SIGPIPE at its
// default whatever the starting thread set. Our descriptors are close-on-exec already.
#pragma once

#include <spawn.h>

namespace platform {

class SpawnPolicy {
 public:
  SpawnPolicy();
  ~SpawnPolicy();
  SpawnPolicy(const SpawnPolicy&) = delete;
  SpawnPolicy& operator=(const SpawnPolicy&) = delete;

  // For posix_spawn's attribute argument, valid while this object lives.
  const posix_spawnattr_t* Attributes() const { return &m_attr; }

 private:
  posix_spawnattr_t m_attr;
};

}  // namespace platform

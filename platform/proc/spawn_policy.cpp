/*
 * Prepares posix_spawn attributes once: an empty signal mask, SIGPIPE back at its default, and a
 * new session for the child.
 */
#include "platform/proc/spawn_policy.h"

#include <signal.h>

namespace platform {

SpawnPolicy::SpawnPolicy() {
  posix_spawnattr_init(&m_attr);
  sigset_t none, defaults;
  sigemptyset(&none);
  sigemptyset(&defaults);
  sigaddset(&defaults, SIGPIPE);
  posix_spawnattr_setsigmask(&m_attr, &none);
  posix_spawnattr_setsigdefault(&m_attr, &defaults);
  // The mask and defaults set above take effect only because their flags are named here.
  posix_spawnattr_setflags(&m_attr, POSIX_SPAWN_SETSID | POSIX_SPAWN_SETSIGMASK | POSIX_SPAWN_SETSIGDEF);
}

SpawnPolicy::~SpawnPolicy() { posix_spawnattr_destroy(&m_attr); }

}  // namespace platform

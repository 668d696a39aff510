/*
 * Root's watch over the registry folder. Start opens the folder, an inotify instance and an
 * eventfd, watches the held folder for entries created or moved in, makes one pass over the known
 * names, and then starts Run on a thread. Run waits on both descriptors: each named event goes to
 * ClearIfPlant, and a queue overflow means another full pass. Stop writes the eventfd, joins the
 * thread and only then closes the descriptors, because Run uses them without checks until it
 * returns.
 */
#include "platform/reg/hive_watch.h"

#include <fcntl.h>
#include <poll.h>
#include <sys/eventfd.h>
#include <sys/inotify.h>
#include <unistd.h>

#include <cerrno>
#include <climits>
#include <cstdint>
#include <string>

#include "platform/fs/roots.h"
#include "platform/reg/hive_file.h"

namespace platform::hive {

bool ForeignHiveWatch::Start() {
  // A second Start while the thread runs reports success and reopens nothing.
  if (m_thread.joinable()) return true;
  if (::geteuid() != 0) return true;  // only root may set another user's file aside
  if (!MakeRegistryFolder()) return false;
  const std::string folder = RegistryFolder();
  m_folder.Reset(::open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC));
  m_notify.Reset(::inotify_init1(IN_NONBLOCK | IN_CLOEXEC));
  m_wake.Reset(::eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK));
  if (!m_folder.Valid() || !m_notify.Valid() || !m_wake.Valid()) return false;
  // Watched through the descriptor held, so a folder renamed meanwhile is not watched instead.
  const std::string held = "/proc/self/fd/" + std::to_string(m_folder.Get());
  // IN_ONLYDIR makes the watch fail unless the held descriptor is a folder.
  if (::inotify_add_watch(m_notify.Get(), held.c_str(), IN_CREATE | IN_MOVED_TO | IN_ONLYDIR) < 0) return false;
  (void)ListOwnHiveUsers();  // what lies at known names already
  // The thread starts only once every descriptor is valid and the watch is in place.
  m_thread = std::thread([this] { Run(); });
  return true;
}

void ForeignHiveWatch::Stop() {
  if (!m_thread.joinable()) return;
  const uint64_t one = 1;
  (void)!::write(m_wake.Get(), &one, sizeof(one));
  m_thread.join();
  m_notify.Reset();
  m_wake.Reset();
  m_folder.Reset();
}

void ForeignHiveWatch::Run() {
  // The buffer holds at least 64 events with names of the greatest length, aligned so that each
  // record can be read as an inotify_event.
  alignas(inotify_event) char buffer[64 * (sizeof(inotify_event) + NAME_MAX + 1)];
  for (;;) {
    pollfd fds[2] = {{m_notify.Get(), POLLIN, 0}, {m_wake.Get(), POLLIN, 0}};
    // A timeout of -1 waits with no limit. An interrupted wait is retried, and any other poll
    // error ends the thread.
    if (::poll(fds, 2, -1) < 0) {
      if (errno == EINTR) continue;
      return;
    }
    // The wake is checked before any events are read, so events still queued after Stop are left
    // unhandled.
    if (fds[1].revents) return;
    const ssize_t n = ::read(m_notify.Get(), buffer, sizeof(buffer));
    // With IN_NONBLOCK an empty queue gives -1 rather than blocking, so the loop returns to poll.
    if (n <= 0) continue;
    for (ssize_t at = 0; at < n;) {
      const auto* event = reinterpret_cast<const inotify_event*>(buffer + at);
      // Each record is its header plus `len` bytes of name and padding, so the next record starts
      // right after them.
      at += ssize_t(sizeof(inotify_event) + event->len);
      if (event->mask & IN_Q_OVERFLOW) {
        (void)ListOwnHiveUsers();  // events were lost: every known name again
      } else if (event->len > 0) {
        (void)ClearIfPlant(m_folder.Get(), event->name);
      }
    }
  }
}

}  // namespace platform::hive

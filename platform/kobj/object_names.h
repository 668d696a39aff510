// What a named object's name holds apart from any object file. In the sticky kernel-object
// directory a file's maker may remove or rename the file it made whoever holds it, so the
// name's identity does not live in the object's file but in the directory's wake file,
// which the install makes with the directory and root owns (a member can neither remove
// nor rename it):
//
//   wake file offset   size  what
//   64                 4     the names' epoch: moved on whenever a name may have come to lie
//                            on a file other than the one its holders hold (a creator made a
//                            file at a name that others hold by another file, or an opener
//                            met a held object's file under another name). Holders look at
//                            their file again only when it moved: data, never control (a
//                            member who writes it costs looks).
//   2^62 + 4h + 1      1     the name's holder byte, held shared by every holder of the
//                            name, whatever file it holds the object by
//   2^62 + 4h + 2      1     the name's owner byte: the named mutex itself, held exclusively
//                            by the process whose thread owns it
// where h is the first 59 bits of the SHA-256 of the entry's file name. The kernel drops
// them when their holder ends (also one that was killed). A mutex's holder locks them
// through a description of the wake file of its own (NameHandle), so that a process's second
// object of a name (one is kept while its thread owns the mutex) is another holder; an
// event's or a counter's through the description the process keeps (one object of a name
// per process), which costs it no descriptor more.
#pragma once

#include <sys/types.h>

#include <cstdint>
#include <string>

#include "platform/kobj/object_directory.h"

namespace platform {

// The owner byte of the entry `file` in the wake file, -1 (errno set) when it could not be
// told.
off_t NameOwnerByte(const std::string& file);

// The names' epoch of the wake file, and a step past it. Where a member cut the wake file
// the mapping is mended first.
uint32_t NamesEpoch(const WakeFile& wake);
void MoveNamesEpochOn(const WakeFile& wake);
// Where the epoch lies in the process's mapping, for a look without a call.
uint32_t* NamesEpochWord(const WakeFile& wake);

// One holder's hold on a name; let go when it ends.
class NameHandle {
 public:
  NameHandle() = default;
  ~NameHandle();
  NameHandle(NameHandle&& other) noexcept;
  NameHandle& operator=(NameHandle&&) = delete;

  // Takes the name's holder byte for the entry `file`, through a description of the wake
  // file of its own (`own`) or the process's. False with errno set.
  bool Hold(const WakeFile& wake, const std::string& file, bool own);
  // Whether other descriptions hold the name (1), none does (0), or the look failed (-1).
  int HeldByOthers() const;
  int Descriptor() const { return m_fd; }
  off_t OwnerByte() const { return m_base + 2; }
  // Keeps the hold until the process ends (its thread still owns the mutex).
  void KeepUntilExit() { m_fd = -1; }

 private:
  int m_fd = -1;
  bool m_own = false;
  off_t m_base = 0;
};

}  // namespace platform

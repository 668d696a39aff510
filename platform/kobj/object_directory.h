// The kernel-object directory: where named events and mutexes keep their files, how a
// name becomes a file name, and the wake word that all processes share.
#pragma once

#include <sys/stat.h>

#include <string>
#include <string_view>

#include "platform/base/types.h"
#include "platform/sync/wait.h"

namespace platform {

// Longest object name, in UTF-16 units. Names are built from account names of up to 256
// characters with a prefix and an event name around them ("Global\EventDistacher-<account>-
// <event>"); the object's file keeps the whole name, and its file name is shortened below.
constexpr size_t kMaxObjectName = 1024;


// KernelObjectDirectory(), held open: a descriptor (O_PATH) that every object file is
// opened, made and removed relative to. Each component of the path is opened without
// following a link and must be a directory. When the process runs as root, the directory
// must also be root's own and writable by no one outside its group, and its parent root's
// own and writable by nobody else, as the install makes them; otherwise what exists is
// taken. With create, missing levels are made
// first: the directory itself with mode 2770 and the product group, the levels above it
// with mode 0755. Opened once per process and path and kept until exit (opened again when
// it was removed). -1 with the last error set: ERROR_FILE_NOT_FOUND when it is missing
// (without create), ERROR_ACCESS_DENIED when a level is refused, or the error of a level
// that cannot be made.
int OpenKernelObjectDirectory(bool create);

// The file name of a named object inside the directory, or empty when the name is not
// valid (empty, or longer than kMaxObjectName).
//   "Global\NAME" -> "g." + encode(NAME)        machine-wide
//   "Local\NAME", "NAME" -> "u<uid>." + encode(NAME)   the calling user's
// encode keeps A-Z a-z 0-9 '-' '_' '.' and writes every other UTF-16 unit as '%' and
// four upper-case hex digits. Case is kept: names differing in case are different
// objects. An encoding longer than kMaxEncodedName bytes is cut at a unit boundary and
// followed by '+' and the SHA-256 of the whole name (UTF-16LE) in hex
// (NameDigestHex, platform/fs/fit_name.h).
constexpr size_t kMaxEncodedName = 200;
std::string KernelObjectFileName(std::u16string_view name);

// The wake channel shared by all named objects in the directory held by `directory`
// (OpenKernelObjectDirectory; the file "wake" there, 4096 bytes, the word at offset 0),
// mapped once per process and kept until exit. Null with the last error set when the file
// cannot be opened or mapped, or is no regular file; one of a second name is used only as
// IsGroupWritableIn allows and only at its full size.
WakeChannel* SharedWakeChannel(int directory);

// The names' register of the directory held by `directory` (object_file.h, RegisterName):
// the directory itself opened for reading, once per process and kept until exit. -1 with
// the last error set.
int NameRegister(int directory);

// Whether the file `st` is one the directory's group may write (its group, read and write
// for the group): a second name of such a file, which a member may give it anywhere, gives
// no one more than the group has.
bool IsGroupWritableIn(int directory, const struct stat& st);

// For root: makes a file of one name in the directory (an object's, or the wake file)
// root's, the group's and 0660, whoever made it, so that no member who made it first can
// narrow its mode and keep the other members out while root uses it.
void KeepSharedAsRoot(int directory, int fd);

}  // namespace platform

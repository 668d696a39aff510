// SetAside: takes a redo log or journal that broke a bound or whose header does not
// decode (redo_log.h, write_journal.h) out of recovery's way. It lies in a folder every member of the product group can
// write, so what it holds was not written by the engine: it is renamed beside the
// database to "<name>-set-aside-<16 hex digits>" (kept for whoever looks into it, never
// read again), with one trace line and one event-log line, so that the next open works.
#pragma once

#include <string>

struct stat;

inline constexpr char16_t kBreaksABound[] = u"breaks a bound";
inline constexpr char16_t kHeaderNotDecoded[] = u"has a header that does not decode";

// `what` names the file's kind in the lines ("redo log", "journal"), `why` the reason.
// False when it could not be renamed; the caller then removes it.
bool SetAside(const std::string& path, const char16_t* what, const char16_t* why = kBreaksABound);

// As root: renames a member's entry `name` of the folder `folder` (a descriptor), when it
// still is `st`, to ".set-aside-<name>-<16 hex digits>" (platform::SetAsideAt), with one
// trace line and one event-log line; `what` names the file the name is for ("redo log"),
// `why` what lies there instead ("a link"). False when it could not be renamed.
bool SetPlantAside(int folder, const std::string& name, const struct stat& st, const char16_t* what,
                   const char16_t* why);

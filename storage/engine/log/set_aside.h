// SetAside: takes a redo log or journal that broke a bound or whose header does not
// decode (redo_log.h, write_journal.h) out of recovery's way. It lies in a folder every member of the product group can
// write, so what it holds was not written by the engine: it is renamed beside the
// database to "<name>-set-aside-<16 hex digits>" (kept for whoever looks into it, never
// read again), with one trace line and one event-log line, so that the next open works.
#pragma once

#include <string>

inline constexpr char16_t kBreaksABound[] = u"breaks a bound";
inline constexpr char16_t kHeaderNotDecoded[] = u"has a header that does not decode";

// `what` names the file's kind in the lines ("redo log", "journal"), `why` the reason.
// False when it could not be renamed; the caller then removes it.
bool SetAside(const std::string& path, const char16_t* what, const char16_t* why = kBreaksABound);

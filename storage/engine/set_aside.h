// SetAside: takes a redo log or journal that broke a bound (redo_log.h, write_journal.h)
// out of recovery's way. It lies in a folder every member of the product group can
// write, so what it holds was not written by the engine: it is renamed beside the
// database to "<name>-set-aside-<16 hex digits>" (kept for whoever looks into it, never
// read again), with one trace line and one event-log line, so that the next open works.
#pragma once

#include <string>

// `what` names the file's kind in the lines ("redo log", "journal"). False when it could
// not be renamed; the caller then removes it.
bool SetAside(const std::string& path, const char16_t* what);

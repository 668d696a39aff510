// The fetch-mark file logsts.json in the signed-in user's own folder: the complete current
// fetch request (im_login.h), nothing else, no line end. It outlives the program, so the
// first fetch request after a start carries the last mark saved.
//
// Read with O_NOFOLLOW, at most kFetchMarkMaxBytes; it counts only as the one-element array
// [{"fn":1,"mt":<string>}] (no other keys). Anything else (missing, empty, too long, another
// shape, a link) gives the default request [{"fn":1,"mt":"0"}], written back. Written to a
// new temporary file (O_EXCL, O_NOFOLLOW, mode 0600) in the same folder, made durable and
// renamed into place (received_file.h), so a reader never sees half a request and a link at
// the name is replaced, not followed.
#pragma once

#include <cstddef>
#include <string>
#include <string_view>

constexpr size_t kFetchMarkMaxBytes = 4096;
constexpr char kFetchMarkFileName[] = "logsts.json";

// The fetch request the file holds, rebuilt from its mark; else the default, which is then
// written to the file (a file that cannot be written leaves the request in memory only).
std::string LoadFetchRequest(const std::string& path);

// True when the text is a fetch request as the file must hold it; *mark gets its mark.
bool ReadFetchRequest(std::string_view text, std::string* mark);

// Replaces the file's whole content with the text. False when it cannot be written (the
// file then stays as it was).
bool WriteFetchMarkFile(const std::string& path, std::string_view text);

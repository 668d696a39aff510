// The incoming file list's record of a ticked shared file. The list's md5 and name fields
// are fixed-width (128 and 256 bytes, zero-terminated), so longer texts are cut there, at a
// UTF-8 character boundary; the receive job keeps the whole texts.
#pragma once

#include "transfer_program/chat/file_entry.h"
#include "transfer_program/chat/share_list_model.h"

FileEntry SharedFileEntry(const SharedFileArrival& arrival);

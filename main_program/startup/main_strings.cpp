/*
 * Maps a number from the main program's string table to its text.
 */
#include "main_program/startup/main_strings.h"

#include "platform/res/string_table.h"

std::u16string LoadMainString(UINT id) { return platform::LoadResourceString("orbeam", id); }

// Base64 with the standard alphabet, for field values inside the synchronisation bodies
// and the messaging client's names and texts.
// Both sides work on byte strings; callers convert text to and from UTF-8 themselves.
#pragma once

#include <cstddef>
#include <string>
#include <string_view>

// Every 3 bytes give 4 characters; a last group of 1 or 2 bytes is padded with "=".
// No line breaks. A count of 0 gives an empty string.
std::string Base64Encode(const void* bytes, size_t count);

// Lenient: decodes from the start up to the first "=" or the first character outside
// the alphabet, and reports nothing. A trailing group of 2 or 3 characters gives 1 or 2
// bytes; a single trailing character gives nothing.
std::string Base64Decode(std::string_view text);
// The same into `bytes`, whose room is reused.
void Base64Decode(std::string_view text, std::string* bytes);

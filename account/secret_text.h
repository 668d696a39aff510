// Passwords and access codes in memory: every copy is zeroed before it is dropped.
#pragma once

#include <string>

// Zeroes the characters in place (a step the optimiser keeps), then empties the text; the
// buffer stays with the string. For every copy of a password.
void WipeText(std::u16string& text);
void WipeText(std::string& text);

// Whole-file reads and writes for tests that check what a file holds.
#pragma once

#include <string>

namespace testing_support {

// Replaces the file's bytes by `content`, creating it when missing.
void PutFile(const std::string& path, const std::string& content);
// The file's bytes; empty when it cannot be read.
std::string GetFile(const std::string& path);
bool Exists(const std::string& path);

}  // namespace testing_support

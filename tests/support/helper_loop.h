// The helper side of the line protocol (helper_protocol.h): "ready" once started, then
// one answer line for each command line "VERB REST", until the end of input.
#pragma once

#include <functional>
#include <string>

namespace testing_support {

// Answers each command with what `answer` returns for its verb and the rest of its line
// (leading blanks dropped). Returns 0, the helper's exit status.
int ServeCommands(const std::function<std::string(const std::string& verb, const std::string& rest)>& answer);

}  // namespace testing_support

// Reading a shared library's dynamic symbol table, to check what a deliverable exports.
#pragma once

#include <set>
#include <string>

namespace testing_support {

// The names of the functions and objects a shared library defines in its dynamic table.
std::set<std::string> DefinedDynamicSymbols(const std::string& path);

}  // namespace testing_support

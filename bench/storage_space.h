// Where the bytes of a database file go: a walk over the file's own bytes (no engine
// object opened), from the block-storage header through the stream directory, every
// stream's head block and block index, the data store, the storages' file tables and the
// record tables, to the free chain. Every block is given to exactly one use; blocks no
// structure reaches are counted as unreached.
#pragma once

#include <string>

namespace storage_bench {

// Prints the breakdown of the database file at `path` (closed, or at rest: every lock
// scope ended) and the sizes of the files beside it. False when the file does not walk.
bool PrintSpace(const std::string& path);

}  // namespace storage_bench

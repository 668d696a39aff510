// What this process can still have: a look for the cause when a call that needs a new
// descriptor came back with nothing.
#pragma once

#include <cstddef>
#include <string>

namespace platform {

// Empty when `needed` new descriptors can be had now; else why not ("Too many open
// files"), or empty also when the probe failed for another cause.
std::string DescriptorShortage(size_t needed = 1);

// Raises the soft limit of open descriptors to the hard one, at a program's start: every
// account a program or the service opens holds a few named objects, each a descriptor,
// and the usual soft limit (1,024) would bound the accounts to a few hundred. Nothing in
// these programs uses select(), which the soft limit protects. The soft limit now in force.
unsigned long RaiseDescriptorLimit();

}  // namespace platform

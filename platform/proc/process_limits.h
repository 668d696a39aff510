// What this process can still have: a look for the cause when a call that needs a new
// descriptor came back with nothing.
#pragma once

#include <string>

namespace platform {

// Empty when a new descriptor can be had now; else why not ("Too many open files").
std::string DescriptorShortage();

// Raises the soft limit of open descriptors to the hard one, at a program's start: every
// account a program or the service opens holds a few named objects, each a descriptor,
// and the usual soft limit (1,024) would bound the accounts to a few hundred. Nothing in
// these programs uses select(), which the soft limit protects. The soft limit now in force.
unsigned long RaiseDescriptorLimit();

}  // namespace platform

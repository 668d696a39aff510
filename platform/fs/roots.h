// Machine-wide places. VANTYX_ROOT relocates all of them (tests point it at a temporary
// folder); without it they follow the Linux file-system layout.
#pragma once

#include <string>

namespace platform {

// VANTYX_ROOT without a trailing '/', or empty when unset.
std::string MachineRoot();

// Each is an absolute path without a trailing '/'.
std::string KernelObjectDirectory();   // named events and mutexes: <root>/run/vantyx/kobj
std::string CommonDocumentsFolder();   // <root>/var/lib/vantyx/documents
std::string RegistryFolder();          // <root>/var/lib/vantyx/registry
std::string ServiceManagerFolder();    // <root>/var/lib/vantyx/services
std::string UsersFolder();             // users' special folders: <root>/home

}  // namespace platform

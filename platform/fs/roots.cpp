/*
 * Derives every machine-wide folder from one optional root taken from VANTYX_ROOT, so each path is
 * that root followed by a fixed absolute suffix.
 */
#include "platform/fs/roots.h"

#include <cstdlib>

namespace platform {

std::string MachineRoot() {
  const char* v = std::getenv("VANTYX_ROOT");
  std::string r = v ? v : "";
  while (r.size() > 1 && r.back() == '/') r.pop_back();
  // A root of only "/" (also from "///" after trimming) becomes empty, so paths read "/home" and
  // not "//home".
  if (r == "/") r.clear();
  return r;
}

std::string KernelObjectDirectory() { return MachineRoot() + "/run/vantyx/kobj"; }
std::string CommonDocumentsFolder() { return MachineRoot() + "/var/lib/vantyx/documents"; }
std::string RegistryFolder() { return MachineRoot() + "/var/lib/vantyx/registry"; }
std::string ServiceManagerFolder() { return MachineRoot() + "/var/lib/vantyx/services"; }
std::string UsersFolder() { return MachineRoot() + "/home"; }

}  // namespace platform

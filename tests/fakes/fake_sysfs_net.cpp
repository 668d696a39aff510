/*
 * Builds the fake interface tree on disk. The constructor makes the root folder, and Add makes one
 * folder per interface holding its attribute files, each written as its value followed by a
 * newline. Errors from mkdir and from the writes are not reported.
 */
#include "tests/fakes/fake_sysfs_net.h"

#include <sys/stat.h>

#include <fstream>

namespace testing_support {

namespace {

void WriteAttribute(const std::string& path, const std::string& text) { std::ofstream(path) << text << "\n"; }

}  // namespace

FakeSysfsNet::FakeSysfsNet(const std::string& root) : m_root(root) { ::mkdir(m_root.c_str(), 0700); }

void FakeSysfsNet::Add(const std::string& name, int index, int type, const std::string& address, bool device,
                       bool wireless) {
  std::string dir = m_root + "/" + name;
  ::mkdir(dir.c_str(), 0700);
  WriteAttribute(dir + "/ifindex", std::to_string(index));
  WriteAttribute(dir + "/type", std::to_string(type));
  WriteAttribute(dir + "/address", address);
  // Derived from the colon-separated hex text: "aa:bb:cc" is 8 characters, so (8 + 1) / 3 gives 3
  // bytes; an empty address gives 0.
  WriteAttribute(dir + "/addr_len", std::to_string(address.empty() ? 0 : (address.size() + 1) / 3));
  if (device) ::mkdir((dir + "/device").c_str(), 0700);
  if (wireless) ::mkdir((dir + "/wireless").c_str(), 0700);
}

}  // namespace testing_support

// A fake /sys/class/net tree: one folder per interface with the attribute files that the
// adapter list reads (type, ifindex, address, addr_len, and device or wireless entries).
#pragma once

#include <string>

namespace testing_support {

class FakeSysfsNet {
 public:
  explicit FakeSysfsNet(const std::string& root);  // creates the folder
  const std::string& Root() const { return m_root; }

  // address: "aa:bb:..." or empty; type 1 is Ethernet, 772 loopback.
  void Add(const std::string& name, int index, int type, const std::string& address, bool device = true,
           bool wireless = false);

 private:
  std::string m_root;
};

}  // namespace testing_support

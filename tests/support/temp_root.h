// A temporary folder that VANTYX_ROOT points at for the life of the object.
#pragma once

#include <string>

namespace testing_support {

class TempRoot {
 public:
  TempRoot();
  ~TempRoot();
  TempRoot(const TempRoot&) = delete;
  TempRoot& operator=(const TempRoot&) = delete;

  const std::string& Path() const { return m_path; }
  // Path of a name inside the root.
  std::string operator/(const std::string& name) const { return m_path + "/" + name; }

 private:
  std::string m_path;
  std::string m_previous;
  bool m_hadPrevious = false;
};

// Removes a folder tree (best effort).
void RemoveTree(const std::string& path);

}  // namespace testing_support

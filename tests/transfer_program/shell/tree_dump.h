// The tree as indented lines "text|image", "+" when expanded, read through the model's
// public calls; each level indents by two blanks.
#pragma once

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "platform/base/convert.h"
#include "transfer_program/shell/tree_control.h"

namespace tree_test {

inline void Dump(const TreeControl& tree, HTREEITEM parent, int depth, std::vector<std::string>* lines) {
  for (const HTREEITEM item : tree.Children(parent)) {
    TreeControl::Item info;
    ASSERT_TRUE(tree.GetItem(item, &info));
    EXPECT_EQ(info.parent, parent);
    lines->push_back(std::string(size_t(depth) * 2, ' ') + platform::Utf16ToUtf8(info.text) + "|" +
                     std::to_string(info.image) + (info.expanded ? "+" : ""));
    Dump(tree, item, depth + 1, lines);
  }
}

inline std::vector<std::string> Dump(const TreeControl& tree) {
  std::vector<std::string> lines;
  Dump(tree, 0, 0, &lines);
  return lines;
}

}  // namespace tree_test

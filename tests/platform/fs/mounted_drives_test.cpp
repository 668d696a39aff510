/*
 * Checks the mountinfo parsing. UnescapeMountField decodes three-digit octal escapes, and
 * MountedDrives lists the mount points kept from a table file in table order, each once.
 */
#include "platform/fs/mounted_drives.h"

#include <gtest/gtest.h>

#include <filesystem>

#include "tests/support/file_contents.h"
#include "tests/support/temp_root.h"

namespace {

namespace fs = std::filesystem;

TEST(UnescapeMountField, DecodesOctalEscapesOnly) {
  // Only complete three-digit escapes within a byte are decoded. "\04" is cut short and "\400" is
  // octal 256, past a byte, so both stay as written.
  const std::pair<const char*, const char*> cases[] = {
      {"/media/usb\\040disk", "/media/usb disk"},
      {"tab\\011and\\134", "tab\tand\\"},
      {"cut short\\04", "cut short\\04"},
      {"\\400", "\\400"},
      {"plain", "plain"},
  };
  for (const auto& [field, expected] : cases) EXPECT_EQ(platform::UnescapeMountField(field), expected) << field;
}

TEST(MountedDrives, WholeBlockDevicesAndTheRootInTableOrder) {
  testing_support::TempRoot root;
  const std::string real = fs::canonical(root.Path()).string();
  // The mount points must exist; "gone" is never made.
  for (const char* name : {"usb disk", "sd", "image", "proc", "bound", "net"}) fs::create_directory(root / name);
  // "@" stands for the temporary root.
  const char* const rows[] = {
      "40 1 8:17 / @/usb\\040disk rw shared:5 - vfat /dev/sdb1 rw",
      "41 1 7:3 / @/image ro - squashfs /dev/loop3 ro",
      "42 1 0:5 / @/proc rw - proc proc rw",
      "43 1 8:1 /usr @/bound ro - ext4 /dev/sda1 rw",
      "44 1 0:40 / @/net rw - nfs server:/export rw",
      "45 1 8:33 / @/sd rw - ext4 /dev/sdc1 rw",
      "46 1 8:17 / @/usb\\040disk rw - vfat /dev/sdb1 rw",
      "47 1 8:49 / @/gone rw - ext4 /dev/sdd1 rw",
      "48 1 8:1 / @/sd rw no separator",
      "49 1 0:20 / / rw - overlay overlay rw",
      "short line",
  };
  std::string text;
  for (std::string row : rows) {
    if (const size_t at = row.find('@'); at != std::string::npos) row.replace(at, 1, root.Path());
    text += row + "\n";
  }
  const std::string table = root / "mountinfo";
  testing_support::PutFile(table, text);
  // Kept are the vfat and ext4 mounts of /dev devices with root "/", and the filesystem root.
  // Dropped are the loop image, proc, the bind of /usr, nfs, the repeated usb row, the missing
  // "gone", the row with no separator and the short line.
  EXPECT_EQ(platform::MountedDrives(table), (std::vector<std::string>{real + "/usb disk", real + "/sd", "/"}));
  EXPECT_TRUE(platform::MountedDrives(root / "no-table").empty());
}

}  // namespace

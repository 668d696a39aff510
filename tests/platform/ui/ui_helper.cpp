// Child process of the kit's tests. Arguments:
//   claim TITLE [UID GID]
//                 claims the single instance of TITLE (first becoming the user UID with the
//                 one group GID, for a root test); prints "first" (then holds it until its
//                 input ends) or "second" (after telling the first to activate)
//   touch PATH    creates the file PATH (a sibling program started by the launch seam)
#include <QCoreApplication>
#include <QFile>
#include <iostream>
#include <string>

#include "platform/ui/single_instance.h"
#include "tests/support/group_member.h"

int main(int argc, char** argv) {
  if (argc == 3 && std::string(argv[1]) == "touch") {
    QFile file(QString::fromLocal8Bit(argv[2]));
    return file.open(QIODevice::WriteOnly) ? 0 : 1;
  }
  if ((argc != 3 && argc != 5) || std::string(argv[1]) != "claim") return 2;
  if (argc == 5) {
    char* user[] = {argv[0], argv[3], argv[4]};
    if (!testing_support::BecomeUserOfArguments(3, user)) return 3;
  }
  QCoreApplication app(argc, argv);
  platform::ui::SingleInstance instance(QString::fromLocal8Bit(argv[2]).toStdU16String());
  std::cout << "ready" << std::endl;
  if (!instance.Claim()) {
    std::cout << "second" << std::endl;
    return 0;
  }
  std::cout << "first" << std::endl;
  std::string line;
  while (std::getline(std::cin, line)) {
  }
  return 0;
}

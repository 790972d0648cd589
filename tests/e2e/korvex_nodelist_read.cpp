// The engine's node-list reader as a small program, for checks on a real
// installation tree:
//   korvex-nodelist-read [--directories] FILE
// prints one line per node ("address:port host processors os", then with
// --directories the home directory and the one from the master) and exits
// 0 only when the file was read. The reader's messages go to standard
// output before the nodes.
#include <iostream>
#include <string_view>

#include "tessolin/cluster/nodelist.h"
#include "tessolin/process/kx_mutex.h"

int main(int argc, char** argv) {
  const bool directories = argc == 3 && std::string_view(argv[1]) == "--directories";
  if (argc != 2 && !directories) {
    std::cerr << "usage: korvex-nodelist-read [--directories] FILE\n";
    return 2;
  }
  const char* path = argv[argc - 1];
  tessolin::kx_mutex_handle mutex = nullptr;
  tessolin::kx_createMutex(mutex);
  int status = 1;
  {
    const tessolin::kx_nodelist list(path, true, "", "", 2, mutex);
    for (int i = 0; i < list.getNumberOfNodes(); ++i) {
      const tessolin::CLUSTER_NODE& node = *list.getNode(i);
      std::cout << node.address << ':' << node.port << ' ' << node.hostName << ' '
                << node.processors << ' ' << node.os;
      if (directories) std::cout << ' ' << node.homeDir << ' ' << node.homeDirFromMaster;
      std::cout << '\n';
    }
    if (list.isOk()) status = 0;
  }
  tessolin::kx_closeHandle(mutex);
  return status;
}

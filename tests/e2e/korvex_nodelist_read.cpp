// The engine's node-list reader as a small program, for checks on a real
// installation tree:
//   korvex-nodelist-read FILE
// prints one line per node ("address:port host processors os") and exits 0
// only when the file was read.
#include <iostream>

#include "tessolin/cluster/nodelist.h"
#include "tessolin/process/kx_mutex.h"

int main(int argc, char** argv) {
  if (argc != 2) {
    std::cerr << "usage: korvex-nodelist-read FILE\n";
    return 2;
  }
  tessolin::kx_mutex_handle mutex = nullptr;
  tessolin::kx_createMutex(mutex);
  int status = 1;
  {
    const tessolin::kx_nodelist list(argv[1], true, "", "", 2, mutex);
    for (int i = 0; i < list.getNumberOfNodes(); ++i) {
      const tessolin::CLUSTER_NODE& node = *list.getNode(i);
      std::cout << node.address << ':' << node.port << ' ' << node.hostName << ' '
                << node.processors << ' ' << node.os << '\n';
    }
    if (list.isOk()) status = 0;
  }
  tessolin::kx_closeHandle(mutex);
  return status;
}

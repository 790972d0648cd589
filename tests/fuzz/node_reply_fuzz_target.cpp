// Fuzz target: the master's reader of a split-by-sequence node's replies.
// The input is everything a node sends on its connection (lines, sizes,
// blocks), then the end of the stream; the master asks as a search does and
// must refuse or take it, without reading past a block or waiting for more.
#include <cstddef>
#include <cstdint>
#include <mutex>
#include <thread>
#include <vector>

#include "nph_korvex/process/master_node_session.h"
#include "nph_korvex/process/node_results_receiver.h"
#include "nph_korvex/results/query_hit_list.h"
#include "nph_korvex/results/results_doubles.h"
#include "platform/socket.h"
#include "support/fuzz_socket_peer.h"
#include "tessolin/cluster/kx_socket.h"
#include "tessolin/messages/error_reporter.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  using namespace korvex;
  tessolin::errorReporter().setExitOnFatalEnabled(false);
  int fds[2];
  int error = 0;
  if (!platform::makeSocketPair(fds, error)) return 0;
  test::ResultListMaker maker;
  std::unique_ptr<CSeqIterateResults> master = maker.freshList();
  std::unique_ptr<CSeqIterateResults> decoy = maker.freshList();
  std::vector<std::unique_ptr<CQueryHitList>> hitLists;
  std::mutex mutex;
  NodeResultTargets targets;
  targets.target = master.get();
  targets.decoy = decoy.get();
  targets.mergeMutex = &mutex;
  targets.accessionWidth = 16;
  targets.makeHitList = [&] {
    auto& hits = hitLists.emplace_back(std::make_unique<CQueryHitList>(maker.context));
    hits->init(true, WorkRecordShape{});
    return hits.get();
  };
  std::thread node(test::playFuzzPeer, fds[1], data, size);
  tessolin::kx_socket socket;
  socket.setUp(5, 0, 0, 0, 0);
  socket.adoptHandle(fds[0]);
  socket.setWaitLimit(1);
  MasterNodeSession session(socket, 1, 5);
  NodeResultsReceiver receiver(session, socket, 5, maker.parts);
  receiver.receive(targets);
  std::vector<NodeQueryRecords> records(2);
  session.receiveQueryRecords(0, records[0]);
  socket.close(__LINE__, __FILE__);
  node.join();
  return 0;
}

// Fuzz target: a cluster node's readers of the master's commands. The input
// is everything a master sends on a node's connection, then the end of the
// stream. The node starter reads the first line and answers it; a node
// start hands the connection on, as the starter does, to a node process of
// the kind its mode word names, whose command loop reads the job. Each
// command must be taken or refused without reading past its block,
// committing memory a count announces before the bytes arrive, or waiting
// for more than was sent; what the loop writes stays in a scratch
// installation that is emptied for the next input.
#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <memory>
#include <optional>
#include <string>
#include <thread>

#include "nph_korvex/params/search_data.h"
#include "nph_korvex/params/search_parameters.h"
#include "nph_korvex/process/node_split_by_query.h"
#include "nph_korvex/process/node_split_by_sequence.h"
#include "nph_korvex/process/process_doubles.h"
#include "node_starter/node_starter.h"
#include "platform/socket.h"
#include "support/fuzz_scratch_directory.h"
#include "support/fuzz_socket_peer.h"
#include "tessolin/cluster/kx_socket.h"
#include "tessolin/messages/error_reporter.h"

namespace {

namespace fs = std::filesystem;

constexpr int kSplitByQueryBit = 0x4000;

// An installation's cgi/, data/ and tmp/ in the scratch directory, the
// current directory in cgi/ as a node's.
void freshInstallation(const fs::path& root) {
  std::error_code ignored;
  for (const char* directory : {"data", "tmp"}) {
    fs::remove_all(root / directory, ignored);
    fs::create_directories(root / directory, ignored);
  }
  fs::create_directories(root / "cgi", ignored);
  fs::current_path(root / "cgi", ignored);
}

template <typename Node>
void receiveJob(int handle, const korvex::node_starter::NodeStart& start) {
  korvex::test::FakeJobControl control;
  korvex::test::TestProcess previous(control);
  Node node(previous, korvex::ProcessServices{});
  if (!node.parseNodeArguments({"0", std::to_string(handle), "0", std::to_string(start.job), "1",
                                "0", "0", "0"})) {
    korvex::platform::closeSocketDescriptor(handle);
    return;
  }
  node.receiveJob();
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  using namespace korvex;
  static test::FuzzScratchDirectory scratch("korvex-node-command");
  tessolin::errorReporter().setExitOnFatalEnabled(false);
  freshInstallation(scratch.path());
  // What a job received before stays in the engine's search records.
  getSearchParameters().perDatabaseSets.clear();
  getSearchParameters().decoySearch = false;
  getSearchData().instrumentNames.clear();
  int fds[2];
  int error = 0;
  if (!platform::makeSocketPair(fds, error)) return 0;
  // The master's end.
  std::thread master(test::playFuzzPeer, fds[1], data, size);
  std::optional<node_starter::NodeStart> start;
  int handle = tessolin::kx_socket::kNoHandle;
  {
    tessolin::kx_socket socket;
    socket.setUp(0, 0, 0, 0, 0);
    socket.adoptHandle(fds[0]);
    socket.setWaitLimit(1);
    const node_starter::NodeConfig config;
    node_starter::NodeStarter starter(socket, config);
    start = starter.serve();
    if (start) handle = socket.releaseHandle();
  }
  if (start) {
    if ((start->modeWord & kSplitByQueryBit) != 0) {
      receiveJob<CClusterNodeSplitByQueryProcess>(handle, *start);
    } else {
      receiveJob<CClusterNodeSplitBySequenceProcess>(handle, *start);
    }
  }
  master.join();
  return 0;
}

// korvex-node-starter [--engine PATH] [--config PATH]
// Run by systemd (korvex-node@.service) in the installation's cgi/ with
// one accepted connection as descriptor 3.
#include <cstdlib>
#include <cstring>
#include <iostream>
#include <string>
#include <vector>

#include "kxparser/configfiles/korvexdat/kx_datfile.h"
#include "node_starter/node_starter.h"
#include "platform/file_creation_mask.h"
#include "platform/process_control.h"
#include "platform/process_spawn.h"
#include "platform/socket.h"
#include "tessolin/cluster/cluster_commands.h"
#include "tessolin/config/shared_configuration.h"

namespace {

using namespace korvex::node_starter;

bool parseArguments(const std::vector<std::string>& arguments, StarterSettings& settings) {
  for (std::size_t i = 0; i < arguments.size(); i += 2) {
    if (i + 1 >= arguments.size()) return false;
    if (arguments[i] == "--engine") {
      settings.enginePath = arguments[i + 1];
    } else if (arguments[i] == "--config") {
      settings.configPath = arguments[i + 1];
    } else {
      return false;
    }
  }
  return true;
}

// Socket activation hands exactly one descriptor, to this process.
bool handedOneConnection() {
  const char* count = std::getenv("LISTEN_FDS");
  const char* pid = std::getenv("LISTEN_PID");
  if (count == nullptr || std::strcmp(count, "1") != 0) return false;
  if (pid != nullptr && std::atoi(pid) != korvex::platform::currentProcessId()) return false;
  return korvex::platform::isConnectedStreamSocket(kConnectionDescriptor);
}

// nph-korvex with the connection as its descriptor 3. 0 and the engine's
// process id, or the errno value.
int startEngine(const StarterSettings& settings, const NodeStart& start, const NodeConfig& config,
                int& engine) {
  korvex::platform::ChildSetup setup;
  setup.program = settings.enginePath;
  setup.passedDescriptor = kConnectionDescriptor;
  // The engine's progress page is for a browser; a node has none, and
  // the starter's output is its service's log.
  setup.output = korvex::platform::StreamSource::kNullDevice;
  return korvex::platform::spawnProcess(
      engineArguments(start, config),
      engineEnvironment(korvex::platform::processEnvironment()), setup, engine);
}

}  // namespace

int main(int argc, char** argv) {
  StarterSettings settings;
  if (!parseArguments(std::vector<std::string>(argv + 1, argv + argc), settings)) {
    std::cerr << "usage: korvex-node-starter [--engine PATH] [--config PATH]\n";
    return kExitUsage;
  }
  // Its logs, and everything the node's engine it starts writes, are the
  // installation's alone, whatever umask the service manager hands down.
  korvex::platform::withholdNewFilesFromOthers();
  if (!handedOneConnection()) {
    std::cerr << "korvex-node-starter: no connection on descriptor 3 (run it from "
                 "korvex-node.socket)\n";
    return kExitNoConnection;
  }
  tessolin::kx_datfile datfile;
  datfile.setFileName(settings.configPath.c_str());
  datfile.readFile();
  if (!datfile.isOk()) {
    std::cerr << "korvex-node-starter: cannot read " << settings.configPath << "\n";
    return kExitRefused;
  }
  tessolin::reloadConfiguration(*datfile.getKorvexOptions(), *datfile.getClusterParams());
  const tessolin::kx_clusterparams& cluster = *datfile.getClusterParams();
  NodeConfig config;
  config.masterPort = cluster.getMasterComputer().getPort();
  config.ipcLogging = cluster.getIPCLogging();
  config.options = datfile.getKorvexOptions();

  std::string peer;
  const std::optional<std::string> master = dottedAddress(cluster.getMasterComputer().getAddress());
  if (!korvex::platform::peerIPv4Address(kConnectionDescriptor, peer) || !master ||
      peer != *master) {
    std::cerr << "korvex-node-starter: connection from " << (peer.empty() ? "?" : peer)
              << " refused: not the master computer of korvex.dat\n";
    korvex::platform::closeSocketDescriptor(kConnectionDescriptor);
    return kExitRefused;
  }
  config.masterAddress = *master;

  tessolin::kx_socket socket;
  socket.setUp(0, config.ipcLogging, 0, 0, config.masterPort);
  socket.adoptHandle(kConnectionDescriptor);
  // The limit stays on the connection when the engine takes it over, and
  // bounds the engine's waits until it sets its own.
  socket.setWaitLimit(cluster.getIPCTimeout());
  NodeStarter starter(socket, config);
  const std::optional<NodeStart> start = starter.serve();
  if (!start) {
    socket.close(__LINE__, __FILE__);
    return kExitServed;
  }
  int engine = -1;
  const int error = startEngine(settings, *start, config, engine);
  if (error != 0) {
    std::cerr << "korvex-node-starter: cannot run " << settings.enginePath << ": "
              << std::strerror(error) << "\n";
    socket.sendString(tessolin::commandText(tessolin::ClusterCommand::Error), __LINE__, __FILE__);
    socket.close(__LINE__, __FILE__);
    return kExitEngineNotStarted;
  }
  // The engine holds the connection now: the master must see it end when
  // the engine does.
  korvex::platform::closeSocketDescriptor(socket.releaseHandle());
  int exitCode = 0;
  if (korvex::platform::waitForExit(engine, exitCode) != 0) exitCode = kExitEngineLost;
  starter.releaseEngine(engine, *start, exitCode != 0);
  return exitCode;
}

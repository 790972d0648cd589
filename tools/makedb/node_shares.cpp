/*
 * Cuts the master's copy of each sequence database into consecutive entry ranges and sends them to
 * the ready nodes of each sub-cluster. runNodeShares reads the configuration, the node list and
 * the control file, then goes through sub-clusters and active databases. NodeShareStep does the
 * talking: it asks the nodes what they hold, compares the answers with the MastersVersion, and
 * sends the ranges from evenShares only when all of them agree. Spectral libraries are just
 * compared. A database that cannot be shared is reported and the next one is tried; the exit code
 * tells whether anything was left undone.
 */
#include "makedb/node_shares.h"

#include <algorithm>
#include <map>
#include <memory>
#include <optional>

#include "kxparser/configfiles/korvexdat/kx_datfile.h"
#include "makedb/makedb.h"
#include "tessolin/cluster/cluster_commands.h"
#include "tessolin/cluster/cluster_config.h"
#include "tessolin/cluster/database_holding.h"
#include "tessolin/cluster/kx_socket.h"
#include "tessolin/cluster/node_commands.h"
#include "tessolin/cluster/nodelist.h"
#include "tessolin/jobs/kx_controlfile.h"
#include "tessolin/seqdb/control_file_writer.h"
#include "tessolin/seqdb/database_files.h"
#include "tessolin/seqdb/database_stats.h"

namespace korvex::makedb {

namespace {

using tessolin::ClusterCommand;
using tessolin::commandText;

// Seconds a node may stay silent when IPCTimeout sets no bound: a node that
// is down must not hold the step up.
constexpr int kDefaultWaitSeconds = 10;

// The ready nodes of each sub-cluster, in node-list order.
using SubClusterNodes = std::map<int, std::vector<tessolin::CLUSTER_NODE>>;

// Used in messages only: the host name, or the address when the host name is empty.
std::string nodeName(const tessolin::CLUSTER_NODE& node) {
  return node.hostName[0] != '\0' ? node.hostName : node.address;
}

// Shares count from 0 with an inclusive end, messages from 1: the share 0..2 reads "entries 1 to
// 3".
std::string entryText(const EntryShare& share) {
  if (share.empty()) return "no entries";
  return "entries " + std::to_string(share.first + 1) + " to " + std::to_string(share.last + 1);
}

// Adds ready nodes only, so a sub-cluster without any gets no key and the caller can take an empty
// map to mean no ready node. When the list cannot be read the result is false and nodes is left as
// it came.
bool readNodeList(const tessolin::CLUSTER_CONFIG& config, SubClusterNodes& nodes) {
  tessolin::kx_mutex_handle mutex = nullptr;
  tessolin::kx_createMutex(mutex);
  // Declared outside the inner block, which ends the list's life before the mutex it was given is
  // closed.
  bool ok = false;
  {
    const tessolin::kx_nodelist list(config.nodeListPath, true, config.defaultNodeHomeDir,
                                     config.defaultNodeHomeDirFromMaster, config.defaultNodeOS,
                                     mutex);
    ok = list.isOk();
    for (int i = 0; ok && i < list.getNumberOfNodes(); ++i) {
      const tessolin::CLUSTER_NODE& node = *list.getNode(i);
      if (node.state != tessolin::kNodeReady) continue;
      std::vector<tessolin::CLUSTER_NODE>& members = nodes[node.subCluster];
      // A sub-cluster takes at most kMaxNodes ready nodes, the first ones in list order.
      if (static_cast<int>(members.size()) < tessolin::CLUSTER_CONFIG::kMaxNodes) {
        members.push_back(node);
      }
    }
  }
  tessolin::kx_closeHandle(mutex);
  return ok;
}

// The entries and fingerprint of name in the master's own copy that
// serves subCluster (or sub-cluster 0); nothing when the master does not
// hold it.
std::optional<tessolin::MastersVersion> mastersVersion(const tessolin::kx_controlfile& controlFile,
                                          const std::string& name, int subCluster) {
  const int record = controlFile.findDatabase(name, false);
  if (record < 0) return std::nullopt;
  const tessolin::CONTROL_FILE_DB* copy0 = controlFile.getDatabaseCopy(record, 0);
  const tessolin::CONTROL_FILE_DB* copy1 = controlFile.getDatabaseCopy(record, 1);
  if (copy0 == nullptr || copy1 == nullptr) return std::nullopt;
  // servingCopy gives the index of a copy, 0 or 1, or a negative number when neither serves the
  // sub-cluster; only then is sub-cluster 0 tried.
  int serving = tessolin::servingCopy(*copy0, *copy1, subCluster);
  if (serving < 0) serving = tessolin::servingCopy(*copy0, *copy1, 0);
  if (serving < 0) return std::nullopt;
  const tessolin::CONTROL_FILE_DB& copy = *(serving == 0 ? copy0 : copy1);
  // Count and fingerprint are both taken from the copy chosen above, so they belong together even
  // when the two copies differ.
  return tessolin::MastersVersion{tessolin::loadShared(copy.sequenceCount),
                                  tessolin::storedFingerprint(tessolin::getStatsFileName(&copy))};
}

// Works on one database at a time and carries no state from one to the next. It keeps only
// references, so the configuration and both streams must outlive it.
class NodeShareStep {
 public:
  NodeShareStep(const tessolin::CLUSTER_CONFIG& config, std::ostream& out, std::ostream& err)
      : m_config(config), m_out(out), m_err(err) {}

  // Shares one database among one sub-cluster's nodes; false when
  // something was left unset.
  bool shareDatabase(const std::string& name, const tessolin::MastersVersion& master,
                     int subCluster, const std::vector<tessolin::CLUSTER_NODE>& nodes) {
    const std::string where = name + " in sub cluster " + std::to_string(subCluster);
    // holders and current grow together: current[i] is the share holders[i] reported before any
    // change, and both the comparison and the restoring below rely on that. holders points into
    // nodes, which must stay unchanged meanwhile.
    std::vector<const tessolin::CLUSTER_NODE*> holders;
    std::vector<EntryShare> current;
    std::vector<std::string> without;
    // This pass only asks. The first share is sent after all nodes have answered, so a return from
    // inside the loop leaves the shares as they were.
    for (const tessolin::CLUSTER_NODE& node : nodes) {
      const std::optional<tessolin::DatabaseHolding> holding =
          tessolin::askDatabaseHolding(m_config, node, 0, name, master);
      if (!holding) {
        m_err << "korvex-makedb: node " << nodeName(node) << " did not say what it holds of "
              << where << "; no share of it was set\n";
        return false;
      }
      // A node without the database is noted rather than ending the pass, because the message
      // depends on the others: if no node holds it, one line asks for a compile; if only some lack
      // it, each of those is named.
      if (holding->whole == 0) {
        without.push_back(tessolin::holdingFault(nodeName(node), name, *holding, master));
        continue;
      }
      if (const std::string other = tessolin::holdingFault(nodeName(node), name, *holding, master);
          !other.empty()) {
        m_err << "korvex-makedb: " << other << ": " << tessolin::kCompileTheSameFasta
              << "; no share of " << where << " was set\n";
        return false;
      }
      holders.push_back(&node);
      current.push_back(EntryShare{holding->first, holding->last});
    }
    if (holders.empty()) {
      // A search split by sequence would be refused: the step has not done
      // its work for this database.
      m_err << "korvex-makedb: no node holds " << where
            << "; compile it on the nodes, then run this step again\n";
      return false;
    }
    // Every node of a sub-cluster takes part in each of its searches: one
    // without the database would leave its share to no one.
    if (!without.empty()) {
      for (const std::string& fault : without) {
        m_err << "korvex-makedb: " << fault << ": " << tessolin::kCompileTheSameFasta
              << "; no share of " << where << " was set\n";
      }
      return false;
    }
    // Reached only when all nodes given hold the master's version, so holders matches nodes one to
    // one and planned[i] belongs to holders[i].
    const std::vector<EntryShare> planned =
        evenShares(master.entries, static_cast<int>(holders.size()));
    // All or nothing: a node that refuses its new share (a search running
    // on it) has the nodes set before it given their old shares back, so
    // that no search ever meets shares that overlap or leave entries out.
    std::vector<std::size_t> changed;
    for (std::size_t i = 0; i < holders.size(); ++i) {
      const std::string node = nodeName(*holders[i]);
      // Empty shares may carry different numbers, such as 0..-1 and 5..4, yet both hold nothing,
      // so they count as equal and no command is sent.
      const bool same = planned[i] == current[i] || (planned[i].empty() && current[i].empty());
      if (same) {
        m_out << name << " on " << node << ": " << entryText(planned[i]) << " (kept)\n";
        continue;
      }
      std::string refusal;
      if (!setShare(*holders[i], name, planned[i], refusal)) {
        m_err << "korvex-makedb: node " << node << " did not take its share of " << where << " ("
              << entryText(planned[i]) << "): " << refusal << "\n";
        // Node i is not in changed, as its command did not succeed; only the nodes set before it
        // are sent their old shares.
        restoreShares(name, holders, current, changed);
        return false;
      }
      changed.push_back(i);
      m_out << name << " on " << node << ": " << entryText(planned[i]) << " (set)\n";
    }
    return true;
  }

  // A spectral library is searched whole by each node that holds it: each
  // such node must hold the master's. False, naming the node, when one
  // holds another.
  bool checkLibrary(const std::string& name, const tessolin::MastersVersion& master,
                    const std::vector<tessolin::CLUSTER_NODE>& nodes) {
    // The loop goes on after a fault, so that one run names each node at odds with the master. A
    // node that gives no answer counts as a fault too.
    bool same = true;
    for (const tessolin::CLUSTER_NODE& node : nodes) {
      const std::optional<tessolin::DatabaseHolding> holding =
          tessolin::askDatabaseHolding(m_config, node, 0, name, master);
      const std::string fault =
          holding ? tessolin::holdingFault(nodeName(node), name, *holding, master, true)
                  : "node " + nodeName(node) + " did not say what it holds of " + name;
      if (fault.empty()) continue;
      m_err << "korvex-makedb: " << fault << ": " << tessolin::kCompileTheSameFasta << "\n";
      same = false;
    }
    return same;
  }

 private:
  // Gives the nodes at changed their shares in current back.
  void restoreShares(const std::string& name,
                     const std::vector<const tessolin::CLUSTER_NODE*>& holders,
                     const std::vector<EntryShare>& current,
                     const std::vector<std::size_t>& changed) {
    // A node that does not take its old share back is reported, and the rest are still sent
    // theirs.
    for (const std::size_t i : changed) {
      std::string refusal;
      const std::string node = nodeName(*holders[i]);
      if (setShare(*holders[i], name, current[i], refusal)) {
        m_out << name << " on " << node << ": " << entryText(current[i]) << " (given back)\n";
      } else {
        m_err << "korvex-makedb: node " << node << " did not take back its share of " << name
              << " (" << entryText(current[i]) << "): " << refusal << "\n";
      }
    }
  }

  // Sends the command word, the database name and the first and last entry, counted from 0 as in
  // EntryShare. A result of 1 from sendCommandToNode is success; otherwise refusal receives the
  // reason for the caller's message.
  bool setShare(const tessolin::CLUSTER_NODE& node, const std::string& name,
                const EntryShare& share, std::string& refusal) {
    const std::string command = std::string(commandText(ClusterCommand::SetNodeShare)) + ' ' +
                                name + ' ' + std::to_string(share.first) + ' ' +
                                std::to_string(share.last);
    // Zeroed, so that it reads as an empty string when no reply is written to it.
    char reply[tessolin::kx_socket::kReplyBufferSize] = {};
    if (tessolin::sendCommandToNode(m_config, node, 0, command.c_str(), reply) == 1) return true;
    const std::string error = commandText(ClusterCommand::Error);
    const std::string text = reply;
    // After the error word and a space comes the node's own reason, which is passed on without
    // them. Any other reply, an empty one included, is put down to a node that was not reached.
    refusal = text.starts_with(error + ' ') ? text.substr(error.size() + 1)
                                            : "the node could not be reached";
    return false;
  }

  const tessolin::CLUSTER_CONFIG& m_config;
  std::ostream& m_out;
  std::ostream& m_err;
};

}  // namespace

// Multiplying before dividing makes each share start right after the one before, so rounding loses
// no entry: 10 entries for 3 holders give 0..2, 3..5 and 6..9. From two entries up, used leaves
// each filled share at least two: 5 entries for 4 holders give used 2, the shares 0..1 and 2..4,
// then twice the empty 5..4. With 0 entries used is still 1, which avoids a division by zero, and
// the shares are all the empty 0..-1.
std::vector<EntryShare> evenShares(std::int64_t entries, int holders) {
  std::vector<EntryShare> shares;
  if (holders < 1) return shares;
  const std::int64_t used = std::clamp<std::int64_t>(entries / 2, 1, holders);
  for (std::int64_t k = 0; k < holders; ++k) {
    if (k < used) {
      shares.push_back({entries * k / used, entries * (k + 1) / used - 1});
    } else {
      shares.push_back({entries, entries - 1});
    }
  }
  return shares;
}

// A failure in the configuration, cluster mode, node list or control file ends the run before any
// node is contacted. Later trouble only clears allSet, and the remaining sub-clusters and
// databases still get their turn.
int runNodeShares(const std::string& configPath, std::ostream& out, std::ostream& err) {
  const auto failed = [&](const std::string& text) {
    err << "korvex-makedb: " << text << "\n";
    return kExitFailed;
  };
  tessolin::kx_datfile datfile;
  datfile.setFileName(configPath.c_str());
  datfile.readFile();
  if (!datfile.isOk()) {
    return failed("cannot read " + configPath + ": " + datfile.causeText());
  }
  const tessolin::kx_clusterparams& cluster = *datfile.getClusterParams();
  if (!cluster.isEnabled()) return failed("cluster mode is off in " + configPath);
  const auto config = std::make_unique<tessolin::CLUSTER_CONFIG>();
  config->fillFromConfig(cluster);
  // Set before step is built, since its calls to the nodes are given this config.
  if (config->ipcTimeout < 1) config->ipcTimeout = kDefaultWaitSeconds;
  SubClusterNodes nodes;
  if (!readNodeList(*config, nodes)) {
    return failed(std::string("cannot read the node list ") + config->nodeListPath);
  }
  // Without this check the loop below would run zero times and the step would report success with
  // nothing shared.
  if (nodes.empty()) {
    return failed(std::string("the node list ") + config->nodeListPath +
                  " names no ready node (state 0); no share was set");
  }
  tessolin::kx_controlfile controlFile;
  try {
    controlFile.open(datfile.getKorvexOptions(), true, false);
  } catch (const tessolin::CControlFileError&) {
    return failed("cannot read the control file " +
                  datfile.getKorvexOptions()->getKorvexControlFile());
  }
  NodeShareStep step(*config, out, err);
  bool allSet = true;
  const tessolin::kx_databases& databases = *datfile.getDatabases();
  for (const auto& [subCluster, members] : nodes) {
    // A search of the sub-cluster holds the shares it checked at its start:
    // none changes under it, chunk after chunk.
    if (const int running = controlFile.countRunningJobs(nullptr, subCluster); running > 0) {
      err << "korvex-makedb: searches are running in sub cluster " << subCluster << " (" << running
          << (running == 1 ? " job" : " jobs") << "); no share of it was changed\n";
      allSet = false;
      continue;
    }
    for (int i = 0; i < databases.getNumberOfDatabases(); ++i) {
      const tessolin::kx_databaseentry& entry = *databases.getDatabase(i);
      if (!entry.isActiveFlag()) continue;
      const std::string name = entry.getName();
      // Looked up anew for each sub-cluster, as the master may serve two of them from different
      // copies.
      const std::optional<tessolin::MastersVersion> version =
          mastersVersion(controlFile, name, subCluster);
      if (!version) {
        err << "korvex-makedb: the master holds no compiled " << name
            << "; compile it here before sharing it\n";
        allSet = false;
        continue;
      }
      // The call stands left of &&, so it runs even when allSet is already false; the other way
      // round, one failure would skip the databases after it.
      allSet = (entry.getType() == tessolin::kx_databaseentry::kSpectralLibrary
                    ? step.checkLibrary(name, *version, members)
                    : step.shareDatabase(name, *version, subCluster, members)) &&
               allSet;
    }
  }
  return allSet ? kExitOk : kExitFailed;
}

}  // namespace korvex::makedb

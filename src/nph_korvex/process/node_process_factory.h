// Makes the cluster processes the driver puts in place of the standalone
// one: a node when the mode word names one, the master when cluster mode
// is on and this computer is the master. Each takes over the standalone
// process's job state and query context and gets a search assembly of its
// own, which this factory keeps for the rest of the run.
#pragma once

#include <functional>
#include <memory>
#include <vector>

#include "nph_korvex/driver/search_process.h"
#include "nph_korvex/process/process_base.h"

namespace korvex {

class SearchAssembly;

class NodeProcessFactory : public ProcessFactory {
 public:
  explicit NodeProcessFactory(ProcessServices services);
  ~NodeProcessFactory() override;

  std::unique_ptr<SearchProcess> makeClusterNode(bool splitByQuery,
                                                 SearchProcess& previous) override;
  // splitMode: the driver's cluster mode (2 by query, otherwise by
  // sequence), read when the master is made.
  std::unique_ptr<SearchProcess> makeClusterMaster(SearchProcess& previous) override;
  void setSplitMode(std::function<int()> splitMode) { m_splitMode = std::move(splitMode); }

 private:
  // Gives the made process its assembly as its search and writer.
  template <typename Process>
  std::unique_ptr<SearchProcess> withAssembly(std::unique_ptr<Process> process);

  ProcessServices m_services;
  std::function<int()> m_splitMode;
  std::vector<std::unique_ptr<SearchAssembly>> m_assemblies;
};

}  // namespace korvex

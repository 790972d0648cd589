// Makes the cluster node processes the driver puts in place of the
// standalone one when the mode word names a node: the node takes over the
// standalone process's job state and query context and gets a search
// assembly of its own, which this factory keeps for the rest of the run.
#pragma once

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
  // The cluster master is not made here: without one the driver keeps the
  // standalone process.
  std::unique_ptr<SearchProcess> makeClusterMaster(SearchProcess&) override { return nullptr; }

 private:
  ProcessServices m_services;
  std::vector<std::unique_ptr<SearchAssembly>> m_assemblies;
};

}  // namespace korvex

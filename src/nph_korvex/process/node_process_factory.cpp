/*
 * Builds node and master processes from the previous process's CProcessBase part and connects each
 * to a new SearchAssembly. Both paths end in withAssembly, and the factory must outlive the
 * processes because it owns their assemblies.
 */
#include "nph_korvex/process/node_process_factory.h"

#include "nph_korvex/process/cluster_master_process.h"
#include "nph_korvex/process/node_split_by_query.h"
#include "nph_korvex/process/node_split_by_sequence.h"
#include "nph_korvex/process/search_assembly.h"

namespace korvex {

NodeProcessFactory::NodeProcessFactory(ProcessServices services)
    : m_services(std::move(services)) {}

// Defined here because the header only declares SearchAssembly, and destroying the owned
// assemblies needs the full type.
NodeProcessFactory::~NodeProcessFactory() = default;

std::unique_ptr<SearchProcess> NodeProcessFactory::makeClusterNode(bool splitByQuery,
                                                                   SearchProcess& previous) {
  // A previous process that is not a CProcessBase gives a null result, which the caller must
  // handle.
  auto* frame = dynamic_cast<CProcessBase*>(&previous);
  if (frame == nullptr) return nullptr;
  if (splitByQuery) {
    return withAssembly(std::make_unique<CClusterNodeSplitByQueryProcess>(*frame, m_services));
  }
  return withAssembly(std::make_unique<CClusterNodeSplitBySequenceProcess>(*frame, m_services));
}

std::unique_ptr<SearchProcess> NodeProcessFactory::makeClusterMaster(SearchProcess& previous) {
  auto* frame = dynamic_cast<CProcessBase*>(&previous);
  if (frame == nullptr) return nullptr;
  // Without a split mode function the master splits by sequence.
  const int splitMode = m_splitMode && m_splitMode() == 2 ? CClusterMasterProcess::kSplitByQuery
                                                          : CClusterMasterProcess::kSplitBySequence;
  return withAssembly(std::make_unique<CClusterMasterProcess>(*frame, m_services, splitMode));
}

template <typename Process>
std::unique_ptr<SearchProcess> NodeProcessFactory::withAssembly(std::unique_ptr<Process> process) {
  // The vector holds pointers, so the addresses given to earlier processes stay valid when it
  // grows.
  auto& search = *m_assemblies.emplace_back(std::make_unique<SearchAssembly>(*process));
  process->setDatabaseSearch(&search);
  process->setChunkOutput(&search);
  return process;
}

}  // namespace korvex

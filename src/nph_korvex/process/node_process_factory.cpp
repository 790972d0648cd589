#include "nph_korvex/process/node_process_factory.h"

#include "nph_korvex/process/node_split_by_query.h"
#include "nph_korvex/process/node_split_by_sequence.h"
#include "nph_korvex/process/search_assembly.h"

namespace korvex {

NodeProcessFactory::NodeProcessFactory(ProcessServices services)
    : m_services(std::move(services)) {}

NodeProcessFactory::~NodeProcessFactory() = default;

std::unique_ptr<SearchProcess> NodeProcessFactory::makeClusterNode(bool splitByQuery,
                                                                   SearchProcess& previous) {
  auto* frame = dynamic_cast<CProcessBase*>(&previous);
  if (frame == nullptr) return nullptr;
  std::unique_ptr<CClusterNodeProcess> node;
  if (splitByQuery) {
    node = std::make_unique<CClusterNodeSplitByQueryProcess>(*frame, m_services);
  } else {
    node = std::make_unique<CClusterNodeSplitBySequenceProcess>(*frame, m_services);
  }
  auto& search = *m_assemblies.emplace_back(std::make_unique<SearchAssembly>(*node));
  node->setDatabaseSearch(&search);
  node->setChunkOutput(&search);
  return node;
}

}  // namespace korvex

#include "nph_korvex/output/outfile.h"

namespace korvex {

bool COutfile::mergeClusterResults(const std::vector<std::string>& /*nodeResultFiles*/,
                                   const std::vector<std::int32_t>& /*nodeQuerySlots*/,
                                   tessolin::CJobManager& /*jobManager*/, int& queryCount) {
  queryCount = 0;
  return false;
}

bool COutfile::mergeNodePercolatorFiles(const std::vector<std::string>& /*nodeResultFiles*/) {
  return false;
}

}  // namespace korvex

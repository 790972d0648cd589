/*
 * Builds the paths of one job's files from its number, the chunk files extending the chunk base:
 * job 7 with index 2 gives ../tmp/F7.dat.que.2, and its input is ../data/F7.inp.
 */
#include "tessolin/cluster/node_session_files.h"

namespace tessolin {
namespace {

std::string jobFile(const char* directory, int job, const char* extension) {
  return std::string(directory) + "/F" + std::to_string(job) + extension;
}

}  // namespace

std::string nodeResultsFileFor(int job) { return jobFile("../data", job, ".dat"); }

std::string nodeInputFileFor(int job) { return jobFile("../data", job, ".inp"); }

std::string nodeChunkBaseFor(int job) { return jobFile("../tmp", job, ".dat"); }

std::string nodeChunkFileFor(int job, int chunkIndex) {
  return nodeChunkBaseFor(job) + ".que." + std::to_string(chunkIndex);
}

}  // namespace tessolin

// Where a node's engine keeps the files of one session with the master,
// named after the master's job number, relative to the node's cgi/: a
// search split by query receives its share of the input and writes its
// results file (with the writer's section files beside it) in ../data; a
// search split by sequence keeps the chunk of queries it was sent in ../tmp.
// The engine names its files by these, and the node's starter finds by them
// what an engine that died left behind.
#pragma once

#include <string>

namespace tessolin {

// "../data/F<job>.dat": a split-by-query node's results file.
std::string nodeResultsFileFor(int job);
// "../data/F<job>.inp": a split-by-query node's share of the input.
std::string nodeInputFileFor(int job);
// "../tmp/F<job>.dat": what a split-by-sequence node's chunk files are
// named after.
std::string nodeChunkBaseFor(int job);
// "../tmp/F<job>.dat.que.<index>": the chunk of queries numbered index
// (from 0).
std::string nodeChunkFileFor(int job, int chunkIndex);

}  // namespace tessolin

// Sorting the checked query lines and cutting them into the files the
// search reads: chunk files for this process, or one input file per node of
// a cluster that splits by query.
//
// The lines are never parsed again here: sorting works on the index
// entries, and every line is copied whole, by position, from the temporary
// file. A line that cannot be copied is refused (message 60), never cut.
//
// The files are described in docs/formats/chunk-and-node-files.md.
//
// Main thread only; the parsing threads have ended before these run.
#pragma once

#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <functional>
#include <string>
#include <string_view>
#include <vector>

#include "nph_korvex/params/form_data.h"
#include "nph_korvex/input/peak_list_dispatch.h"

namespace korvex {

class CUploadForm;
struct EngineOptions;
class InputContext;
struct QueryArrayHolder;

// The longest query line copied into a chunk or node file; a longer one is
// refused with message 60 rather than written in part.
inline constexpr std::size_t kMaxCopiedLineLength = 64u * 1024u * 1024u;

// The highest residue bound a search keeps.
inline constexpr std::int32_t kMaxResidueBound = 254;

// Orders the first count entries by first relative mass, then peak count,
// then query number, so that the files do not depend on how many threads
// parsed the input.
void sortQueryIndex(std::vector<QueryIndexEntry>& index, std::size_t count);

// The residue bound after seeing every mass of index widened by the
// peptide tolerance (unit code of tolerance_units.h), starting from bound.
std::int32_t residueBoundFor(const std::vector<QueryIndexEntry>& index, double tolerance,
                             int toleranceUnit, std::int32_t bound);

// The index line of entry, without its line feed.
std::string formatQueryIndexLine(const QueryIndexEntry& entry);
// Reads an index line into entry. False, with error saying which field was
// not a number or out of range, when the line is malformed.
bool parseQueryIndexLine(std::string_view line, QueryIndexEntry& entry, std::string& error);

enum class LineCopyResult { kCopied, kFailed, kTooLong };
// Reads the whole line starting at position (its line feed included) into
// line. kFailed when the position cannot be reached or nothing is read,
// kTooLong when the line passes maxLength.
LineCopyResult readWholeLine(std::FILE* file, std::int64_t position, std::string& line,
                             std::size_t maxLength = kMaxCopiedLineLength);
// The same over a file's whole content held in memory; line views content.
LineCopyResult lineAt(std::string_view content, std::int64_t position, std::string_view& line,
                      std::size_t maxLength = kMaxCopiedLineLength);

// A form value as a node file line carries it: CR and LF become blanks, so
// that a value cannot add NAME=value lines of its own.
std::string nodeFileValue(std::string_view value);
// Items 1 and 2 of a node file: the part header and the form entries, the
// FORMAT entry as "Korvex generic", then an empty line.
std::string nodeFileHeader(const std::string& boundary, const std::vector<FormEntry>& entries);

// The node each of count sorted queries goes to: the slot list dealt in
// order, wrapping around.
std::vector<int> dealQueriesToNodes(const std::vector<int>& slots, std::size_t count);

struct ChunkLimits {
  std::int64_t maxBytes = 10000000;  // SplitDataFileSize
  std::int32_t maxMasses = 1000;     // SplitNumberOfQueries
};
ChunkLimits chunkLimitsFrom(const EngineOptions& options);

// Writes the sorted lines of the temporary file into base + ".que." + n,
// appending each name to inputFiles, and sets the holder's chunk members.
// afterLine, when given, runs after each line (the progress keep-alive of
// the generic format). A chunk closes only before a line is written, so it
// may pass a limit by one line.
// The temporary file is deleted afterwards. False after a stopping message
// (12, 60 or 397).
bool writeChunkFiles(const std::string& tempFileName, const std::string& base,
                     const std::vector<QueryIndexEntry>& index, const ChunkLimits& limits,
                     std::int32_t queryCount, std::vector<std::string>& inputFiles,
                     QueryArrayHolder& holder, const std::function<void()>& afterLine = {});

// Sorts the index and raises the holder's residue bound by the search's
// peptide tolerance; nothing on a node whose input was parsed by the master.
void sortAndAnalyze(std::vector<QueryIndexEntry>& index, const InputContext& context,
                    QueryArrayHolder& holder);
// The form's chunk files: from its temporary file, or, on a node whose input
// was parsed by the master, from its input file by the index lines at
// inputOffset. Sets the form's inputFiles and queryCount on a node; the
// index is emptied. False after a stopping message.
bool splitChunks(CUploadForm& form, std::vector<QueryIndexEntry>& index,
                 const ChunkLimits& limits, QueryArrayHolder& holder, std::int64_t inputOffset,
                 const std::function<void()>& afterLine = {});

struct NodeFileRequest {
  std::string tempFileName;
  // InterFileBasePath + "/" + relative results file name.
  std::string resultsBase;
  std::string boundary;
  std::vector<FormEntry> entries;
  std::vector<int> slots;     // node of each slot
  int nodeCount = 0;
  bool transferParsing = false;  // the index lines follow each node's lines
  std::int32_t splitNumberOfQueries = 1000;
};

// Node file n's name, or empty when n is not a node.
std::string nodeFileName(const std::string& resultsBase, int node, int nodeCount);

// Writes one input file per node (names appended to nodeFiles); with
// transferParsing, nodeOffsets receives where each node's index lines
// begin. The temporary file is deleted afterwards. False after a stopping
// message (12, 60, 397 or 564).
bool writeNodeFiles(const NodeFileRequest& request, std::vector<QueryIndexEntry>& index,
                    std::int32_t queryCount, std::vector<std::string>& nodeFiles,
                    std::vector<std::uint64_t>& nodeOffsets, QueryArrayHolder& holder);

// Reads a node's index lines from position offset of file to its end.
// False after message 397 (position or malformed line).
bool readQueryIndexLines(std::FILE* file, const std::string& fileName, std::int64_t offset,
                         std::vector<QueryIndexEntry>& index);

}  // namespace korvex

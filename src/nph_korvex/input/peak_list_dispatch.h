// Turns the upload's temporary file into checked query lines, and those
// into the chunk files of the search (or the input files of cluster nodes).
//
// The stored peak list is moved aside (".unsort"), the temporary file is
// opened anew and empty, and the reader chosen by the search's peak-list
// format number, or by the file's content, writes one query line per
// spectrum or mass back into it. Every reader hands its lines over through
// addQueryFromPeaks, which checks each line with the query parser, keeps
// the masses that survive and records where the line starts. A tandem
// search's generic file is read by several threads (concurrent_parsing.h).
// ParseUploadFile then checks the limits on the number of queries, sorts
// the index and cuts the lines into chunk or node files (chunk_files.h).
//
// Main thread only, except writeQueryLine, which the writing thread of a
// concurrent run calls while the main thread waits.
#pragma once

#include <cstdint>
#include <functional>
#include <string>
#include <string_view>
#include <vector>

#include "nph_korvex/input/query_line_pool.h"
#include "nph_korvex/input/query_parser.h"

namespace korvex {

class CQueryArray;
class CUploadForm;
class PeakListDispatch;
struct QueryContext;

// Peak-list format numbers (the search's FORMAT).
enum PeakListFormat : int {
  kFormatGeneric = 0,
  kFormatDta = 1,
  kFormatAsc = 2,
  kFormatPkl = 3,
  kFormatPks = 4,
  kFormatPkm = 5,
  kFormatSciex = 6,
  kFormatBrukerReport = 7,
  kFormatBrukerXml = 8,
  kFormatMzData = 9,
  kFormatMzMl = 10,
};

// The most queries of a peptide mass fingerprint search.
inline constexpr int kMaxPmfQueries = 1000;

// One query line written to the temporary file.
struct QueryIndexEntry {
  std::vector<double> masses;  // relative masses, one per kept charge
  std::int64_t position = 0;   // where the line starts in the temporary file
  std::uint64_t inputOffset = 0;
  std::int32_t massCount = 0;
  std::int32_t peakCount = 0;
  // sourceNumber when 0 or more, else the entry's own index
  std::int32_t number = 0;
  // The parsing threads' item number; -1 from the sequential readers.
  std::int32_t sourceNumber = -1;
};

// Reads the XML peak lists; the XML subsystem supplies it.
class XmlPeakListReader {
 public:
  virtual ~XmlPeakListReader() = default;
  // Reads content, a document of format (8, 9 or 10) named name in
  // messages, handing its lines to dispatch.addQueryFromPeaks. False after
  // a stopping message.
  virtual bool read(PeakListDispatch& dispatch, int format, std::string_view content,
                    const std::string& name) = 0;
};

// What ParseUploadFile needs of the progress reporter, the driver and the
// cluster configuration. The defaults are those of a standalone process
// whose reporter is quiet.
class UploadParsingHost {
 public:
  virtual ~UploadParsingHost() = default;
  // The progress reporter's keep-alive.
  virtual void keepAlive() {}
  // The driver runs outside a cluster.
  virtual bool isStandalone() const { return true; }
  // The process is the master of a cluster that splits by query.
  virtual bool isSplitByQueryMaster() const { return false; }
  // Makes the cluster split by query.
  virtual void setSplitByQuery() {}
  // The driver's relaunch flag (queries that need the relaunched program).
  virtual bool relaunchFlagSet() const { return false; }
  // The cluster configuration's nodes and the upload's list of slots (the
  // node of each slot); the node count may be reduced to the query count.
  virtual int nodeCount() const { return 0; }
  virtual void setNodeCount(int count) { (void)count; }
  virtual std::vector<int> nodeSlotCounts() const { return {}; }
  virtual std::vector<int> nodeSlots() const { return {}; }
  // Receives the rebuilt slot list, to copy into the process's upload form
  // when that is another object.
  virtual void setNodeSlots(const std::vector<int>& slots) { (void)slots; }
};

// Checks line with the query parser in check mode (array belongs to the
// calling thread) and collects the relative masses of its precursors that
// are in range into masses. False when the parser gave no precursor: the
// line is not written.
bool checkedLineMasses(QueryContext& context, CQueryArray& array, std::string_view line,
                       int lineNumber, QueryLineBuffers& buffers,
                       std::vector<QueryPrecursor>& precursors, std::vector<double>& masses,
                       int& peakCount);
// Message 111: more query lines than MaxQueries.
void reportTooManyQueries(const QueryContext& context);

class PeakListDispatch {
 public:
  PeakListDispatch(CUploadForm& form, QueryContext& context, XmlPeakListReader* xml = nullptr);

  // The whole hand-over: parsePeakList, the limits on the number of
  // queries, sorting, then chunk files, or node files on the master of a
  // cluster that splits by query (nodeOffsets receives where each node's
  // index lines begin). A node whose input the master parsed passes its
  // inputOffset. False after a stopping message.
  bool ParseUploadFile(UploadParsingHost& host, std::vector<std::uint64_t>& nodeOffsets,
                       std::int64_t inputOffset);
  // The node files written by ParseUploadFile on a cluster master.
  const std::vector<std::string>& nodeFiles() const { return m_nodeFiles; }

  // Chooses and runs the reader over the temporary file. False after a
  // stopping message. keepAlive runs now and then while a large generic
  // file is read.
  bool parsePeakList(const std::function<void()>& keepAlive = {});
  // The reader chosen by the search's format or the content, over content
  // (the stored peak list, named name in messages), in memory; its query
  // lines go to the temporary file, which is open. False after a stopping
  // message.
  bool readPeakList(std::string_view content, const std::string& name,
                    const std::function<void()>& keepAlive = {});
  // The format the content showed, or the search's.
  int chooseFormat(std::string_view content) const;

  // Checks and writes each of the pool's lines. False after message 111
  // (too many queries) or when a line could not be written.
  bool addQueryFromPeaks(const QueryLinePool& pool, int lineNumber);
  // Appends line and its index entry to the temporary file.
  bool writeQueryLine(std::string_view line, std::vector<double> masses, int massCount,
                      int peakCount, int sourceNumber);

  std::vector<QueryIndexEntry> queryIndex;

  CUploadForm& form() { return m_form; }
  QueryContext& context() { return m_context; }

 private:
  bool readPmfGeneric(std::string_view content);
  // A tandem search's generic text; a large one with several threads.
  bool readGeneric(std::string_view content, const std::function<void()>& keepAlive);
  // The tandem vendor formats, a data set per call.
  bool readVendorDataSets(std::string_view content, int format);
  // A PMF peak table (format 5) or report (format 7) in batches of
  // SplitNumberOfQueries peaks, each peak a mass query.
  bool readPmfPeakTable(std::string_view content, int format);
  bool splitIntoFilesForNodes(UploadParsingHost& host, bool reduceNodes,
                              std::vector<std::uint64_t>& nodeOffsets);

  CUploadForm& m_form;
  QueryContext& m_context;
  XmlPeakListReader* m_xml;
  std::vector<QueryPrecursor> m_precursors;
  QueryLineBuffers m_buffers;
  std::vector<std::string> m_nodeFiles;
  // Where the next query line goes in the temporary file while the peak
  // list is parsed, every line being written through writeQueryLine; -1
  // otherwise, when the file is asked.
  std::int64_t m_linePosition = -1;
};

}  // namespace korvex

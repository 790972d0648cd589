/*
 * Converts a stored peak list into checked query lines plus an index of them, then passes both on
 * to be sorted and split. ParseUploadFile drives the work: parsePeakList swaps in an empty
 * temporary file, readPeakList picks a reader from the content and the search settings, and the
 * readers here that fill a QueryLinePool send it through addQueryFromPeaks. That method checks a
 * line with checkedLineMasses and stores it with writeQueryLine, which advances the file,
 * queryIndex and the form's query count together. A step that returns false ends the hand-over,
 * and the message has been given by then.
 */
#include "nph_korvex/input/peak_list_dispatch.h"

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <filesystem>
#include <system_error>

#include "nph_korvex/params/engine_options.h"
#include "nph_korvex/params/search_messages.h"
#include "nph_korvex/params/search_parameters.h"
#include "nph_korvex/input/chunk_files.h"
#include "nph_korvex/input/concurrent_parsing.h"
#include "nph_korvex/input/generic_peak_list.h"
#include "nph_korvex/input/input_context.h"
#include "nph_korvex/input/peak_lines.h"
#include "nph_korvex/input/query_array.h"
#include "nph_korvex/input/query_context.h"
#include "nph_korvex/input/upload_form.h"
#include "nph_korvex/input/vendor_peak_lists.h"
#include "platform/read_only_view.h"
#include "platform/regular_file.h"
#include "platform/removal_behind.h"
#include "tessolin/messages/error_reporter.h"
#include "tessolin/messages/system_reason.h"

namespace korvex {
namespace {

constexpr int kTraceParseUploadFile = 0x60002;

void trace(int number, const char* file, int line, const std::string& text) {
  tessolin::errorReporter().logger().logFormatted(number, file, line, text);
}

// Content is looked at over this many bytes when the format is chosen.
constexpr std::size_t kSniffLength = 10u << 20;

// A stored peak list up to this size is read into memory, a larger one
// mapped. A copy touches a fresh page of memory for every page of the file,
// where a mapping takes the file's pages from the page cache sixteen at a
// time (the kernel's fault-around): only below one such window is the copy
// the cheaper.
constexpr std::uintmax_t kReadIntoMemoryLimit = 64u << 10;

bool holds(std::string_view text, std::string_view what) {
  return text.find(what) != std::string_view::npos;
}

// The stored input at path: read into small when it is small, else mapped
// in place by view, however large it is. Empty when it cannot be read.
std::string_view storedContent(const std::string& path, platform::ReadOnlyView& view,
                               std::string& small) {
  // A size error and an empty file both give an empty view, which readPeakList turns into message
  // 397.
  std::error_code sizeError;
  const std::uintmax_t size = std::filesystem::file_size(path, sizeError);
  if (sizeError || size == 0) return {};
  std::FILE* file = platform::openRegularFileStream(path.c_str());
  if (file == nullptr) return {};
  std::string_view content;
  // The limit is inclusive: 65536 bytes are copied into small, 65537 are mapped.
  if (size <= kReadIntoMemoryLimit) {
    small.resize(static_cast<std::size_t>(size));
    // A short read leaves content empty, so a file that shrank after its size was taken counts as
    // unreadable instead of being parsed in part.
    if (std::fread(small.data(), 1, small.size(), file) == small.size()) content = small;
  } else if (view.map(fileno(file), 0, size) == 0) {
    content = std::string_view(reinterpret_cast<const char*>(view.data()), size);
  }
  // The result outlives the stream but not its storage: it points into small or view, so the
  // caller has to keep both unchanged while it uses the text.
  std::fclose(file);
  return content;
}

}  // namespace

PeakListDispatch::PeakListDispatch(CUploadForm& form, QueryContext& context, XmlPeakListReader* xml)
    : m_form(form), m_context(context), m_xml(xml) {}

// Looks only at the first 10485760 bytes. XML markers override the search's own format for either
// kind of search, while the two text markers count only for a fingerprint search. When both text
// markers occur, the report wins, because it is tested last.
int PeakListDispatch::chooseFormat(std::string_view content) const {
  const std::string_view head = content.substr(0, std::min(content.size(), kSniffLength));
  const bool pmf = m_context.search->searchKind == kSearchPmf;
  int format = m_context.search->peakListFormat;
  const bool xml = holds(head, "<?xml ");
  if (xml && holds(head, "<mzData ")) return kFormatMzData;
  if (xml && holds(head, "<mzML ")) return kFormatMzMl;
  // The <pklist element is recognised only for a fingerprint search, but a search already set to
  // format 8 still gets it from the final return.
  if (pmf && xml && holds(head, "<pklist ")) return kFormatBrukerXml;
  if (pmf) {
    if (holds(head, "\"Peak Table\"") && holds(head, "Center X")) format = kFormatPkm;
    if (holds(head, "Analysis Data Report")) format = kFormatBrukerReport;
  }
  return format;
}

bool PeakListDispatch::parsePeakList(const std::function<void()>& keepAlive) {
  // The master parsed the input already; its lines carry fragment peaks.
  if (m_context.input->isSplitByQueryNodeWithTransfer()) {
    m_context.search->massOnlyQueries = false;
    m_context.search->fragmentPeaksPresent = true;
    return true;
  }
  // The file has to be finished before the rename, because its content is reopened under the new
  // name and m_form.tempFile is about to stand for a different file.
  if (!m_form.finishTempFile()) return false;
  const std::string unsorted = m_form.tempFileName + ".unsort";
  if (std::rename(m_form.tempFileName.c_str(), unsorted.c_str()) != 0) {
    reportSearchMessage(397, __LINE__, __FILE__,
                        tessolin::withSystemReason(m_form.tempFileName, errno));
    return false;
  }
  // The rename freed the name, so this creates a separate file: query lines can be written while
  // the old content is still being read.
  if (!m_form.openTempFile("w+b", false)) return false;
  // Asked of the file once: asked per line, it cost a system call for
  // every query, on the one thread that writes them.
  m_linePosition = ftello(m_form.tempFile);
  // Resets the tracked offset on each way out of this function, so a later writeQueryLine asks the
  // file for its position instead of trusting a stale number.
  const struct Forget {
    std::int64_t& position;
    ~Forget() { position = -1; }
  } forget{m_linePosition};
  // These two own the bytes behind content and must live until readPeakList has returned.
  platform::ReadOnlyView view;
  std::string small;
  const std::string_view content = storedContent(unsorted, view, small);
  // Messages name the file the user gave, never this working copy.
  const std::string shown = m_form.fileName.empty() ? "the peak list" : m_form.fileName;
  // The result is kept rather than returned at once, so that a failed read still unmaps the view,
  // removes the moved file and finishes the new one.
  const bool ok = readPeakList(content, shown, keepAlive);
  view.unmap();
  // Read whole: its megabytes are freed beside the sorting that follows.
  platform::removeFreeingBehind(unsorted);
  // finishTempFile stands first in the condition so that it runs even when ok is false.
  return m_form.finishTempFile() && ok;
}

// Routes the content by format and kind of search. A fingerprint search sends anything but XML,
// peak tables and reports to its generic reader, whatever the format number says; a tandem search
// sends the non-generic numbers to the vendor reader.
bool PeakListDispatch::readPeakList(std::string_view content, const std::string& name,
                                    const std::function<void()>& keepAlive) {
  // A UTF-8 byte order mark is no part of the first line.
  if (content.starts_with("\xEF\xBB\xBF")) content.remove_prefix(3);
  if (content.empty()) {
    reportSearchMessage(397, __LINE__, __FILE__, m_form.tempFileName);
    return false;
  }
  const int format = chooseFormat(content);
  const bool pmf = m_context.search->searchKind == kSearchPmf;
  if (format == kFormatBrukerXml || format == kFormatMzData || format == kFormatMzMl) {
    // The detected format replaces the configured one, because ParseUploadFile reads it again to
    // decide whether splitChunks gets the keep-alive.
    m_context.search->peakListFormat = format;
    return m_xml == nullptr || m_xml->read(*this, format, content, name);
  }
  if (pmf && (format == kFormatPkm || format == kFormatBrukerReport)) {
    m_context.search->peakListFormat = format;
    return readPmfPeakTable(content, format);
  }
  if (pmf) return readPmfGeneric(content);
  if (format == kFormatGeneric) return readGeneric(content, keepAlive);
  return readVendorDataSets(content, format);
}

bool PeakListDispatch::readGeneric(std::string_view content,
                                   const std::function<void()>& keepAlive) {
  ConcurrentParsing::Run run(*this, m_context, m_form.collectInstruments);
  // Line numbers in messages count from the top of the upload: after 12 header lines the first
  // peak-list line is number 13.
  const int firstLine = m_form.headerLineCount + 1;
  const int threads = ConcurrentParsing::parsingThreadsFor(
      content.size(), m_context.options->inputFileParsingThreads);
  // With one parsing thread the reader and the writer would only wait on
  // it: the calling thread does all three steps in turn.
  if (threads <= 1) return run.readOnCallingThread(content, firstLine, keepAlive);
  // The parsing threads are started before the calling thread begins to read for them. Success is
  // known only from finishParsingThreads, after the reading has ended.
  run.spawnParsingThreads(threads);
  run.readInputFileSequentially(content, firstLine, keepAlive);
  return run.finishParsingThreads();
}

bool PeakListDispatch::readVendorDataSets(std::string_view content, int format) {
  VendorPeakListReader reader(*m_context.input, *m_context.search, content);
  QueryLinePool pool;
  int lineCounter = 1;
  int queryIndexCounter = 0;
  while (!reader.atEnd()) {
    // Remembered before the reader moves lineCounter on, so that the query check is given the line
    // where the data set starts, not the one where it ends.
    const int firstLine = lineCounter;
    const std::size_t before = reader.position();
    bool read = true;
    switch (format) {
      case kFormatDta:
      case kFormatPkl:
        read = reader.readDtaOrPklFile(lineCounter, queryIndexCounter,
                                       format == kFormatDta ? kPeaksDta : kPeaksPkl, pool);
        break;
      case kFormatAsc: read = reader.readAscFile(lineCounter, queryIndexCounter, pool); break;
      case kFormatPks:
      case kFormatPkm:
        read = reader.readPksFile(lineCounter, queryIndexCounter, "PerSeptive (.PKS)", pool);
        break;
      case kFormatSciex:
        read = reader.readSciexFile(lineCounter, queryIndexCounter, "Sciex API III", pool);
        break;
      default: return true;  // format 7 and unknown numbers read nothing here
    }
    if (!read || !addQueryFromPeaks(pool, firstLine)) return false;
    // A pass that consumed nothing would repeat forever, so it ends the loop. The test follows
    // addQueryFromPeaks, so lines gathered in that last pass are still written.
    if (reader.position() == before) break;
  }
  return true;
}

bool PeakListDispatch::readPmfPeakTable(std::string_view content, int format) {
  VendorPeakListReader reader(*m_context.input, *m_context.search, content);
  GenericPeakListReader masses(*m_context.input, *m_context.search);
  // At least 1, because the loop ends only when a batch comes back smaller than batchSize; with 0
  // that could not happen for a count of 0.
  const int batchSize = std::max(m_context.options->splitNumberOfQueries, 1);
  std::vector<PeakRecord> peaks;
  // The reserve is capped so that a very large SplitNumberOfQueries does not claim memory for
  // peaks that may not exist.
  peaks.reserve(std::min(static_cast<std::size_t>(batchSize), kMaxQueryArrayReserve));
  QueryLinePool pool;
  int lineCounter = 1;
  bool firstCall = true;
  while (true) {
    bool fatal = false;
    const int count =
        format == kFormatPkm
            ? reader.readPkmPeakTable(firstCall, 0.0, peaks, batchSize, lineCounter, fatal)
            : reader.readBrukerReport(firstCall, peaks, batchSize, lineCounter, fatal);
    if (fatal) return false;
    firstCall = false;
    for (const PeakRecord& peak : peaks) {
      masses.makeMassQuery(peak.mz, m_context.search->charges, peak.intensity, {}, pool);
      // Tested before writing, since addQueryFromPeaks knows only the MaxQueries limit. With 999
      // queries stored, one more line passes this test; the line after that gives message 390.
      if (m_form.queryCount + pool.count() > kMaxPmfQueries) {
        reportSearchMessage(390, __LINE__, __FILE__, kMaxPmfQueries);
        return false;
      }
      if (!addQueryFromPeaks(pool, 0)) return false;
    }
    // A short batch means the input is used up. With batches of 300, 700 peaks come as 300, 300
    // and 100; 600 peaks need a third, empty batch to end the loop.
    if (count < batchSize) return true;
  }
}

bool PeakListDispatch::readPmfGeneric(std::string_view content) {
  GenericPeakListReader reader(*m_context.input, *m_context.search);
  // The callback applies the same limit as readPmfPeakTable before anything is written, and drops
  // the reader's line number in favour of 0.
  return reader.readPmfText(content, m_form.headerLineCount + 1, [this](QueryLinePool& pool, int) {
    if (m_form.queryCount + pool.count() > kMaxPmfQueries) {
      reportSearchMessage(390, __LINE__, __FILE__, kMaxPmfQueries);
      return false;
    }
    return addQueryFromPeaks(pool, 0);
  });
}

void reportTooManyQueries(const QueryContext& context) {
  const char* kind = context.search->enzymeName == "NONE" ? "no enzyme" : "enzyme";
  reportSearchMessage(111, __LINE__, __FILE__, context.options->maxQueries, kind);
}

// Works only on its arguments, so each thread can call it with its own array and buffers. A true
// result may come with empty masses: the parser found precursors, but their masses were all out of
// range.
bool checkedLineMasses(QueryContext& context, CQueryArray& array, std::string_view line,
                       int lineNumber, QueryLineBuffers& buffers,
                       std::vector<QueryPrecursor>& precursors, std::vector<double>& masses,
                       int& peakCount) {
  peakCount = 0;
  precursors.clear();
  masses.clear();
  // A refused line has been reported; it yields no precursors.
  parseQuery(&context, array, line, precursors, lineNumber, true, false, &peakCount, buffers,
             false, 0);
  if (precursors.empty()) return false;
  std::vector<double> mr;
  std::vector<int> charges;
  for (const QueryPrecursor& precursor : precursors) {
    // Emptied for each precursor so that the range check sees only that precursor's masses. One
    // with charges 2 and 3 can add two masses, or one if the other is out of range.
    mr.clear();
    charges.clear();
    chargeList::toMrList(precursor.charges, precursor.mz, mr, charges,
                         context.input->monoisotopic());
    removeOutOfRangeMasses(mr, charges, *context.input, true);
    masses.insert(masses.end(), mr.begin(), mr.end());
  }
  return true;
}

// A line the parser refuses is skipped and the rest of the pool goes on; only the query limit or a
// failed write stops it. Lines written before the stop stay in the file and index.
bool PeakListDispatch::addQueryFromPeaks(const QueryLinePool& pool, int lineNumber) {
  CQueryArray& array = m_context.holder->array;
  for (int i = 0; i < pool.count(); ++i) {
    // Tested ahead of the parser, so once the limit is reached even a line that would have been
    // refused gives message 111.
    if (m_form.queryCount >= m_context.options->maxQueries) {
      reportTooManyQueries(m_context);
      return false;
    }
    const std::string& line = pool.line(i);
    int peakCount = 0;
    std::vector<double> masses;
    if (!checkedLineMasses(m_context, array, line, lineNumber, m_buffers, m_precursors, masses,
                           peakCount)) {
      continue;
    }
    // Taken in a statement of its own, because within the call below the vector could be moved
    // from before its size is read.
    const int massCount = static_cast<int>(masses.size());
    if (!writeQueryLine(line, std::move(masses), massCount, peakCount, -1)) return false;
  }
  return true;
}

bool PeakListDispatch::ParseUploadFile(UploadParsingHost& host,
                                       std::vector<std::uint64_t>& nodeOffsets,
                                       std::int64_t inputOffset) {
  trace(kTraceParseUploadFile, __FILE__, __LINE__, m_form.tempFileName);
  m_form.inputFiles.clear();
  queryIndex.clear();
  const std::function<void()> keepAlive = [&host] { host.keepAlive(); };
  if (!parsePeakList(keepAlive)) return false;
  const EngineOptions& options = *m_context.options;
  const CSearchParameters& search = *m_context.search;
  QueryArrayHolder& holder = *m_context.holder;
  // writeQueryLine checks no limit itself, so the total is tested again here. Exactly maxQueries
  // passes.
  if (m_form.queryCount > options.maxQueries) {
    reportTooManyQueries(m_context);
    return false;
  }
  bool splitWithMsms = false;
  // More than one chunk's worth of queries needs fragment or sequence data: with a limit of 300,
  // 300 mass-only queries pass and 301 give message 592. A crosslink search needs such data at any
  // count.
  if (m_form.queryCount > options.splitNumberOfQueries || search.crosslinkSearch) {
    const bool msms = search.fragmentPeaksPresent || search.tagQueriesPresent ||
                      search.etagQueriesPresent || search.compPresent ||
                      search.seqPatternsPresent;
    if (!msms) {
      if (search.crosslinkSearch) {
        reportSearchMessage(599, __LINE__, __FILE__);
      } else {
        reportSearchMessage(592, __LINE__, __FILE__);
      }
      return false;
    }
    splitWithMsms = true;
    // Has to come before isSplitByQueryMaster is asked below, as it can change that answer.
    if (!host.isStandalone()) host.setSplitByQuery();
  }
  // Entries carry the offsets of their lines, so the index can be reordered without moving text in
  // the temporary file.
  sortAndAnalyze(queryIndex, *m_context.input, holder);
  if (host.relaunchFlagSet()) {
    // Succeeds without writing any chunk or node file, leaving the sorted index and the temporary
    // file as the result.
    if (options.saveEveryLastQueryAsc != 0) return true;
    reportSearchMessage(507, __LINE__, __FILE__);
    return false;
  }
  bool split = false;
  if (host.isSplitByQueryMaster()) {
    split = splitIntoFilesForNodes(host, splitWithMsms, nodeOffsets);
  } else {
    const bool generic = search.peakListFormat == kFormatGeneric;
    split = splitChunks(m_form, queryIndex, chunkLimitsFrom(options), holder, inputOffset,
                        generic ? keepAlive : std::function<void()>());
  }
  if (!split) return false;
  // True when no query has peaks. An error-tolerant search is then refused outright, other
  // searches only from kMaxPmfQueries upwards.
  if (holder.peaklessQueryCount.load() == holder.queryCount) {
    if (search.errorTolerant) {
      reportSearchMessage(497, __LINE__, __FILE__);
      return false;
    }
    if (holder.queryCount >= kMaxPmfQueries) {
      reportSearchMessage(390, __LINE__, __FILE__, kMaxPmfQueries);
      return false;
    }
  }
  return true;
}

bool PeakListDispatch::splitIntoFilesForNodes(UploadParsingHost& host, bool reduceNodes,
                                              std::vector<std::uint64_t>& nodeOffsets) {
  std::vector<int> slots = host.nodeSlots();
  // With 3 queries, 8 nodes and slot counts starting 2, 1, 4, the rebuilt list is 0, 0, 1, 2, 2,
  // 2, 2.
  if (reduceNodes && m_form.queryCount < host.nodeCount()) {
    // Fewer queries than nodes: only as many nodes as queries take part.
    host.setNodeCount(m_form.queryCount);
    const std::vector<int> counts = host.nodeSlotCounts();
    slots.clear();
    for (int node = 0; node < m_form.queryCount && node < static_cast<int>(counts.size());
         ++node) {
      // A negative count is raised to 0, since the cast would turn it into an enormous length.
      slots.insert(slots.end(), static_cast<std::size_t>(std::max(counts[node], 0)), node);
    }
    host.setNodeSlots(slots);
  }
  const EngineOptions& options = *m_context.options;
  NodeFileRequest request;
  request.tempFileName = m_form.tempFileName;
  // Beside the chunk files: a results file given on the command line names
  // its own directory.
  request.resultsBase = m_form.fileBase();
  request.boundary = m_form.boundary;
  if (m_context.data != nullptr) request.entries = m_context.data->entries;
  request.slots = std::move(slots);
  // Read back from the host so that a reduction made above is included.
  request.nodeCount = host.nodeCount();
  request.transferParsing = options.transferParsingToNodes;
  request.splitNumberOfQueries = options.splitNumberOfQueries;
  return writeNodeFiles(request, queryIndex, m_form.queryCount, m_nodeFiles, nodeOffsets,
                        *m_context.holder);
}

bool PeakListDispatch::writeQueryLine(std::string_view line, std::vector<double> masses,
                                      int massCount, int peakCount, int sourceNumber) {
  // A missing file and a failed ftello both end up as -1 and share the message below.
  const std::int64_t position = m_form.tempFile == nullptr ? -1
                                : m_linePosition >= 0     ? m_linePosition
                                                          : ftello(m_form.tempFile);
  if (position < 0) {
    reportSearchMessage(397, __LINE__, __FILE__, m_form.tempFileName);
    return false;
  }
  QueryIndexEntry entry;
  entry.masses = std::move(masses);
  entry.position = position;
  entry.massCount = massCount;
  entry.peakCount = peakCount;
  entry.sourceNumber = sourceNumber;
  // The index size is taken before the push, so sequential entries are numbered from 0; an entry
  // with source number 17 keeps 17.
  entry.number = sourceNumber >= 0 ? sourceNumber : static_cast<std::int32_t>(queryIndex.size());
  queryIndex.push_back(std::move(entry));
  if (std::fwrite(line.data(), 1, line.size(), m_form.tempFile) != line.size() ||
      std::fputc('\n', m_form.tempFile) == EOF) {
    reportSearchMessage(397, __LINE__, __FILE__, m_form.tempFileName);
    return false;
  }
  // The added 1 is the newline: a 120-byte line at offset 1000 puts the next one at 1121. Any
  // write to the file that bypasses this method during parsing would make later offsets wrong.
  if (m_linePosition >= 0) m_linePosition = position + static_cast<std::int64_t>(line.size()) + 1;
  ++m_form.queryCount;
  return true;
}

}  // namespace korvex

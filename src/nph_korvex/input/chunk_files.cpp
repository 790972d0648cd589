/*
 * Turns the parsed queries, one line each in a temporary file, into the files the search reads.
 * The index of those lines is sorted by mass first; then the lines are copied in that order either
 * into chunk files of limited size or, on a cluster, dealt out into one input file per node. A
 * node file may carry index lines after its queries, which the node reads back to cut its own
 * chunks without parsing again. Failures are reported where they occur and passed up as false, and
 * the query array holder receives the counts on success.
 */
#include "nph_korvex/input/chunk_files.h"

#include <sys/types.h>

#include <algorithm>
#include <cerrno>
#include <charconv>
#include <cmath>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <system_error>

#include "nph_korvex/input/input_context.h"
#include "nph_korvex/input/query_array.h"
#include "nph_korvex/input/upload_form.h"
#include "nph_korvex/params/engine_options.h"
#include "nph_korvex/params/search_messages.h"
#include "nph_korvex/params/tolerance_units.h"
#include "platform/read_only_view.h"
#include "platform/regular_file.h"
#include "platform/removal_behind.h"
#include "tessolin/jobs/search_ending_gate.h"
#include "tessolin/messages/error_reporter.h"
#include "tessolin/messages/system_reason.h"

namespace korvex {

namespace {

// Divides a mass into a number of residues in residueBoundFor; a smaller value would give a larger
// bound.
constexpr double kResidueMass = 56.0;
constexpr int kTraceSortAndAnalyze = 0x60006;
constexpr int kTraceSplitIntoFilesForNodes = 0x60007;
constexpr int kTraceSplitChunks = 0x60008;

void trace(int number, const char* file, int line) {
  tessolin::errorReporter().logger().logFormatted(number, file, line);
}
// Written as the FORMAT of a node file in place of the one in the form's entries.
constexpr const char* kNodeFormat = "Korvex generic";

// The upper end of the tolerance window around mass, in the unit of mass. For a mass of 2000, 1
// percent gives 2020, 10 ppm gives 2000.02 and 500 mmu gives 2000.5; a unit not listed is added as
// it stands.
double widened(double mass, double tolerance, int unit) {
  switch (unit) {
    case kUnitPercent: return mass + mass * tolerance / 100.0;
    case kUnitMmu: return mass + tolerance * 0.001;
    case kUnitPpm: return mass + mass * tolerance / 1000000.0;
    case kUnitKDa: return mass + tolerance * 1000.0;
    default: return mass + tolerance;
  }
}

bool writeAll(std::FILE* file, std::string_view text) {
  return std::fwrite(text.data(), 1, text.size(), file) == text.size();
}

// Reads errno, so it must be called directly after the write or close that failed.
void reportWriteFailure(const std::string& name) {
  reportSearchMessage(297, __LINE__, __FILE__, errno, name);
}

// The first letter of mode decides which opener is used. A null result has been reported as
// message 12 already, so callers just give up.
std::FILE* openReporting(const std::string& name, const char* mode, const char* purpose) {
  // What is written (chunk and node files) is the search's to remove at
  // its end.
  std::FILE* file = mode[0] == 'r' ? korvex::platform::openFileStream(name.c_str(), mode)
                                   : tessolin::openSearchFile(name, mode);
  if (file == nullptr) {
    reportSearchMessage(12, __LINE__, __FILE__, name, purpose,
                        korvex::platform::openFailureReason(errno));
  }
  return file;
}

// What copying a line gave, reporting 397 or 60 when it failed.
bool lineCopied(LineCopyResult result, const std::string& inputName) {
  switch (result) {
    case LineCopyResult::kCopied: return true;
    case LineCopyResult::kTooLong:
      reportSearchMessage(60, __LINE__, __FILE__, static_cast<int>(kMaxCopiedLineLength));
      return false;
    case LineCopyResult::kFailed: break;
  }
  reportSearchMessage(397, __LINE__, __FILE__, tessolin::withSystemReason(inputName, errno));
  return false;
}

// Where the next write to file goes; 397 naming the input when unknown.
bool writePosition(std::FILE* file, const std::string& inputName, std::uint64_t& at) {
  // The position includes bytes still in the stream's buffer, so no flush is needed before asking.
  const std::int64_t position = ftello(file);
  if (position < 0) {
    reportSearchMessage(397, __LINE__, __FILE__, tessolin::withSystemReason(inputName, errno));
    return false;
  }
  at = static_cast<std::uint64_t>(position);
  return true;
}

// The whole text must be the number: "12x", " 12", "+12", an empty text and a value too large for
// T are all refused.
template <typename T>
bool parseNumber(std::string_view text, T& value) {
  const char* first = text.data();
  const char* last = text.data() + text.size();
  const auto [end, ec] = std::from_chars(first, last, value);
  return ec == std::errc() && end == last && first != last;
}

// from_chars accepts "inf" and "nan" as doubles; neither may enter the index, where it would upset
// the sort and the residue bound.
bool parseMass(std::string_view text, double& value) {
  return parseNumber(text, value) && std::isfinite(value);
}

// Chunk files are written through a buffer of this size: stdio's own 4 KB
// made one system call per page, and this kernel writes a new file fastest
// in pieces of 128-256 KB. It is static storage, so that it outlives any
// stream an exit flushes; one chunk file is open at a time.
constexpr std::size_t kChunkWriteBuffer = 128u * 1024u;

char* chunkWriteBuffer() {
  alignas(4096) static char buffer[kChunkWriteBuffer];
  return buffer;
}

// The chunk being written and when it must give way to the next.
class ChunkSequence {
 public:
  // Keeps references only, so the base name, the limits, the name list and the holder must outlive
  // this object.
  ChunkSequence(const std::string& base, const ChunkLimits& limits,
                std::vector<std::string>& names, QueryArrayHolder& holder)
      : m_base(base), m_limits(limits), m_names(names), m_holder(holder) {}
  // A chunk left open ends a failed copy, which has said why already.
  ~ChunkSequence() {
    if (m_file != nullptr) std::fclose(m_file);
  }

  // Keeps the open chunk while it is under both limits, else opens the next.
  bool ready() {
    // The limits are tested before a line is written, not after, so a chunk may exceed them by its
    // last line: with a limit of 1000 bytes and 900 written, a line of 300 still goes in and the
    // next one opens a new chunk.
    if (m_file != nullptr && m_bytes < m_limits.maxBytes && m_masses < m_limits.maxMasses) {
      return true;
    }
    if (!close()) return false;
    // Numbered by the names already listed, so with two in the list the next file ends in
    // ".que.2". The name is listed before the file is opened, which makes the last name in the
    // list the one to report when a write fails.
    const std::string name = m_base + ".que." + std::to_string(m_names.size());
    m_names.push_back(name);
    m_bytes = 0;
    m_masses = 0;
    m_file = openReporting(name, "w+b", "writing");
    // A stream's buffer can be set only before its first read or write.
    if (m_file != nullptr) std::setvbuf(m_file, chunkWriteBuffer(), _IOFBF, kChunkWriteBuffer);
    return m_file != nullptr;
  }

  bool write(std::string_view line, std::int32_t masses) {
    if (!writeAll(m_file, line)) {
      reportWriteFailure(m_names.back());
      return false;
    }
    m_bytes += static_cast<std::int64_t>(line.size());
    // Counts masses, not lines: a query with three masses adds three towards the limit.
    m_masses += masses;
    return true;
  }

  // The buffer's last lines reach the file at the close: a full disk or a
  // file-size limit may show only there.
  bool close() {
    if (m_file == nullptr) return true;
    // Taken at the close, so the last chunk counts only once close has been called for it.
    m_holder.largestChunkMassCount = std::max(m_holder.largestChunkMassCount, m_masses);
    const bool whole = std::fclose(m_file) == 0;
    // fclose gives up the stream even when it fails; cleared at once, it is not closed again by
    // the destructor.
    m_file = nullptr;
    if (!whole) reportWriteFailure(m_names.back());
    return whole;
  }

 private:
  const std::string& m_base;
  const ChunkLimits& m_limits;
  std::vector<std::string>& m_names;
  QueryArrayHolder& m_holder;
  std::FILE* m_file = nullptr;
  std::int64_t m_bytes = 0;
  std::int32_t m_masses = 0;
};

}  // namespace

// Sorts the first count entries and leaves any after them in place; a count beyond the end means
// the whole index.
void sortQueryIndex(std::vector<QueryIndexEntry>& index, std::size_t count) {
  count = std::min(count, index.size());
  // An entry without masses sorts as mass 0, ahead of the others.
  const auto firstMass = [](const QueryIndexEntry& entry) {
    return entry.masses.empty() ? 0.0 : entry.masses.front();
  };
  std::sort(index.begin(), index.begin() + static_cast<std::ptrdiff_t>(count),
            [&](const QueryIndexEntry& a, const QueryIndexEntry& b) {
              const double ma = firstMass(a);
              const double mb = firstMass(b);
              // std::sort does not keep the order of equal entries, so ties go on to the peak
              // count and then the query number to give the same order on each run. At the same
              // mass, query 7 with 12 peaks comes before query 3 with 40.
              if (ma != mb) return ma < mb;
              if (a.peakCount != b.peakCount) return a.peakCount < b.peakCount;
              return a.number < b.number;
            });
}

// The largest number of residues that a mass in the index could hold, never less than the bound
// passed in unless the cap lowers it. A mass of 1000 with 1 percent tolerance widens to 1010; 1010
// / 56 is 18.03, so it needs 19.
std::int32_t residueBoundFor(const std::vector<QueryIndexEntry>& index, double tolerance,
                             int toleranceUnit, std::int32_t bound) {
  for (const QueryIndexEntry& entry : index) {
    for (const double mass : entry.masses) {
      const double residues =
          1.0 + std::floor(widened(mass, tolerance, toleranceUnit) / kResidueMass);
      // Capped while still a double: converting one beyond the range of the integer would be
      // undefined.
      const double capped = std::min(residues, static_cast<double>(kMaxResidueBound));
      if (capped > bound) bound = static_cast<std::int32_t>(capped);
    }
    bound = std::min(bound, kMaxResidueBound);
  }
  return bound;
}

// Two masses 500.25 and 501.5 at offset 120, with mass count 2, 30 peaks and number 7, give
// "500.250000,501.500000,;120;2;30;7;". Masses keep six decimals, and the caller adds the line
// end. parseQueryIndexLine reads this form back, so the two must change together.
std::string formatQueryIndexLine(const QueryIndexEntry& entry) {
  std::string line;
  char buffer[64];
  for (const double mass : entry.masses) {
    std::snprintf(buffer, sizeof buffer, "%f,", mass);
    line += buffer;
  }
  line += ';';
  line += std::to_string(entry.inputOffset) + ';';
  line += std::to_string(entry.massCount) + ';';
  line += std::to_string(entry.peakCount) + ';';
  line += std::to_string(entry.number) + ';';
  return line;
}

// Collects characters into field until a separator closes it. The result is built aside and moved
// into entry at the end, so a refused line leaves entry as it was and only sets error.
bool parseQueryIndexLine(std::string_view line, QueryIndexEntry& entry, std::string& error) {
  static constexpr const char* kFields[] = {"mass list", "offset", "mass count", "peak count",
                                            "number"};
  QueryIndexEntry parsed;
  std::string field;
  int fieldIndex = 0;
  const auto refuse = [&](const char* what) {
    error = std::string("index line ") + what + " \"" + field + "\" is not a number in range";
    return false;
  };
  for (const char c : line) {
    if (c == '\r' || c == '\n') break;
    if (fieldIndex >= 5) break;  // later fields are not read
    // A comma separates only within the mass list; in a later field it stays in the text and makes
    // the number invalid.
    if (c == ',' && fieldIndex == 0) {
      double mass = 0.0;
      if (!parseMass(field, mass)) return refuse("mass");
      parsed.masses.push_back(mass);
      field.clear();
      continue;
    }
    if (c != ';') {
      field += c;
      continue;
    }
    bool ok = true;
    switch (fieldIndex) {
      // Text left over here is a mass without its comma: "500.25;" is refused, while ";" alone is
      // an empty mass list.
      case 0: ok = field.empty(); break;  // every mass ends with ","
      case 1: ok = parseNumber(std::string_view(field), parsed.inputOffset); break;
      case 2: ok = parseNumber(std::string_view(field), parsed.massCount); break;
      case 3: ok = parseNumber(std::string_view(field), parsed.peakCount); break;
      case 4: ok = parseNumber(std::string_view(field), parsed.number); break;
      default: break;
    }
    if (!ok) return refuse(kFields[fieldIndex]);
    field.clear();
    ++fieldIndex;
  }
  // The last field needs its ";" too, so a line cut off within the number is refused rather than
  // read as a shorter number.
  if (fieldIndex < 5) {
    error = "index line ends before its " + std::string(kFields[fieldIndex]);
    return false;
  }
  // The line carries one number only, which serves as both.
  parsed.sourceNumber = parsed.number;
  entry = std::move(parsed);
  return true;
}

// Gives a view into content without copying, valid only as long as content is. The line end is
// included, and a last line without one runs to the end of content; a line of exactly maxLength
// still passes.
LineCopyResult lineAt(std::string_view content, std::int64_t position, std::string_view& line,
                      std::size_t maxLength) {
  line = {};
  if (position < 0 || static_cast<std::uint64_t>(position) >= content.size()) {
    return LineCopyResult::kFailed;
  }
  const std::string_view rest = content.substr(static_cast<std::size_t>(position));
  const std::size_t end = rest.find('\n');
  const std::string_view whole = end == std::string_view::npos ? rest : rest.substr(0, end + 1);
  if (whole.size() > maxLength) return LineCopyResult::kTooLong;
  line = whole;
  return LineCopyResult::kCopied;
}

// The counterpart of lineAt for a file that is not mapped. It seeks before each read, so lines may
// be asked for in any order, and it leaves line empty on failure.
LineCopyResult readWholeLine(std::FILE* file, std::int64_t position, std::string& line,
                             std::size_t maxLength) {
  line.clear();
  if (file == nullptr || position < 0 || fseeko(file, static_cast<off_t>(position), SEEK_SET) != 0) {
    return LineCopyResult::kFailed;
  }
  // getline grows its buffer to the whole line and counts embedded zeros.
  char* buffer = nullptr;
  std::size_t capacity = 0;
  const ssize_t got = ::getline(&buffer, &capacity, file);
  if (got > 0) line.assign(buffer, static_cast<std::size_t>(got));
  // getline may have allocated the buffer even when it read nothing.
  std::free(buffer);
  if (line.size() > maxLength) {
    line.clear();
    return LineCopyResult::kTooLong;
  }
  if (std::ferror(file) || line.empty()) return LineCopyResult::kFailed;
  return LineCopyResult::kCopied;
}

// Keeps each entry on one line of the node file; a line end inside a value would otherwise start
// another entry. "a\r\nb" becomes "a" and "b" with two spaces between.
std::string nodeFileValue(std::string_view value) {
  std::string text(value);
  std::replace(text.begin(), text.end(), '\r', ' ');
  std::replace(text.begin(), text.end(), '\n', ' ');
  return text;
}

// Writes the boundary, one form field named QUE and then a "name=value" line per entry. Entries
// without a name are left out. The blank line at the end separates the entries from the queries
// that follow.
std::string nodeFileHeader(const std::string& boundary, const std::vector<FormEntry>& entries) {
  std::string header = boundary;
  header += "\nContent-Disposition: form-data; name=\"QUE\"\n\n";
  for (const FormEntry& entry : entries) {
    if (entry.name.empty()) continue;
    header += nodeFileValue(entry.name) + '=';
    header += entry.name == "FORMAT" ? std::string(kNodeFormat) : nodeFileValue(entry.value);
    header += '\n';
  }
  header += '\n';
  return header;
}

// Deals round the slots in turn, so a node listed twice gets twice the share: slots 0, 1, 1 and
// five queries give 0, 1, 1, 0, 1. Without slots the result is empty, which writeNodeFiles refuses
// at its first query.
std::vector<int> dealQueriesToNodes(const std::vector<int>& slots, std::size_t count) {
  std::vector<int> nodes;
  if (slots.empty()) return nodes;
  nodes.reserve(count);
  for (std::size_t i = 0; i < count; ++i) nodes.push_back(slots[i % slots.size()]);
  return nodes;
}

namespace {

// How much of the next line is asked of memory while a line is copied: the
// lines are taken in the queries' sorted order, each from another place
// in a file just written by the parse and long out of the processor's
// caches, and finding a line's end then waits on memory line after line.
// About a spectrum's line in a peak list; the processor streams the rest.
constexpr std::size_t kNextLineReach = 2048;
constexpr std::size_t kCacheLine = 64;

// Only a hint to the processor: it changes no result, and a position outside the content is passed
// over here and reported when the line itself is read.
void prefetchLine(std::string_view content, std::int64_t position) {
  if (position < 0 || static_cast<std::uint64_t>(position) >= content.size()) return;
  const std::string_view line =
      content.substr(static_cast<std::size_t>(position), kNextLineReach);
  for (std::size_t at = 0; at < line.size(); at += kCacheLine) {
    __builtin_prefetch(line.data() + at);
  }
}

// Copies the lines of input at the entries' positions into chunk files.
// The positions follow the sorted queries, not the file: the input is read
// through a mapping of the whole file when it can be mapped, rather than a
// seek and a fresh buffer per line.
bool copyIntoChunks(std::FILE* input, const std::string& inputName, const std::string& base,
                    const std::vector<QueryIndexEntry>& index, const ChunkLimits& limits,
                    std::vector<std::string>& inputFiles, QueryArrayHolder& holder,
                    const std::function<void()>& afterLine) {
  ChunkSequence chunks(base, limits, inputFiles, holder);
  // Opens the first chunk before any line is read, so even an empty index leaves one chunk file.
  if (!chunks.ready()) return false;
  holder.chunkMode = 1;
  // Declared here because content and line point into it until the last line is written.
  platform::ReadOnlyView view;
  std::string_view content;
  std::error_code sizeError;
  const std::uintmax_t size = std::filesystem::file_size(inputName, sizeError);
  // An empty content below means that the file could not be mapped or is empty; the lines are then
  // read through the stream.
  if (!sizeError && size > 0 && view.map(fileno(input), 0, size) == 0) {
    content = std::string_view(reinterpret_cast<const char*>(view.data()), size);
  }
  std::string read;
  std::string_view line;
  for (std::size_t i = 0; i < index.size(); ++i) {
    const QueryIndexEntry& entry = index[i];
    if (!content.empty() && i + 1 < index.size()) prefetchLine(content, index[i + 1].position);
    LineCopyResult copied = LineCopyResult::kFailed;
    if (content.empty()) {
      copied = readWholeLine(input, entry.position, read);
      line = read;
    } else {
      copied = lineAt(content, entry.position, line);
    }
    // The order counts: the line is fetched first, then ready may change to a new chunk, and only
    // then is it written, so a query's line is not split between chunks.
    if (!lineCopied(copied, inputName) || !chunks.ready() ||
        !chunks.write(line, entry.massCount)) {
      return false;
    }
    if (afterLine) afterLine();
  }
  // Closed here and not left to the destructor, which would drop an error that shows up only when
  // the buffer is written out.
  return chunks.close();
}

}  // namespace

// The temporary file is removed only after all lines were copied. On failure it stays, and the
// chunks begun so far remain listed in inputFiles.
bool writeChunkFiles(const std::string& tempFileName, const std::string& base,
                     const std::vector<QueryIndexEntry>& index, const ChunkLimits& limits,
                     std::int32_t queryCount, std::vector<std::string>& inputFiles,
                     QueryArrayHolder& holder, const std::function<void()>& afterLine) {
  std::FILE* input = openReporting(tempFileName, "rb", "reading");
  if (input == nullptr) return false;
  const bool ok =
      copyIntoChunks(input, tempFileName, base, index, limits, inputFiles, holder, afterLine);
  std::fclose(input);
  if (!ok) return false;
  // Copied whole: its megabytes are freed beside the first chunk's reading.
  platform::removeFreeingBehind(tempFileName);
  holder.chunkCount = static_cast<std::int32_t>(inputFiles.size());
  holder.queryCount = queryCount;
  return true;
}

void sortAndAnalyze(std::vector<QueryIndexEntry>& index, const InputContext& context,
                    QueryArrayHolder& holder) {
  // A node that received its share already parsed keeps the master's order.
  if (context.isSplitByQueryNodeWithTransfer()) return;
  trace(kTraceSortAndAnalyze, __FILE__, __LINE__);
  sortQueryIndex(index, index.size());
  // The holder's present bound goes in as the starting value, so a further call can raise it but
  // not lose what an earlier one found, short of the cap.
  holder.residueBound = residueBoundFor(index, context.peptideTolerance(),
                                        context.peptideToleranceUnit(), holder.residueBound);
}

bool splitChunks(CUploadForm& form, std::vector<QueryIndexEntry>& index,
                 const ChunkLimits& limits, QueryArrayHolder& holder, std::int64_t inputOffset,
                 const std::function<void()>& afterLine) {
  trace(kTraceSplitChunks, __FILE__, __LINE__);
  // Closed before the file is opened again for reading, so that lines still in the stream's buffer
  // are in the file by then.
  if (form.tempFile != nullptr) {
    std::fclose(form.tempFile);
    form.tempFile = nullptr;
  }
  const bool node = form.context != nullptr && form.context->isSplitByQueryNodeWithTransfer();
  if (!node) {
    const bool ok = writeChunkFiles(form.fileBase() + ".tmp", form.fileBase(), index, limits,
                                    form.queryCount, form.inputFiles, holder, afterLine);
    index.clear();
    return ok;
  }
  // The node reads its lines from its input file, found by the index lines
  // the master wrote after them; the input file stays.
  if (!form.openTempFile("rb", true)) return false;
  std::FILE* input = form.tempFile;
  // The stream is taken over from the form and closed below; left in the form it could be closed
  // twice.
  form.tempFile = nullptr;
  const std::size_t before = index.size();
  bool ok = readQueryIndexLines(input, form.tempFileName, inputOffset, index);
  if (ok) {
    for (std::size_t i = before; i < index.size(); ++i) {
      // An index line carries the place of its query as inputOffset, but copyIntoChunks reads by
      // position.
      index[i].position = static_cast<std::int64_t>(index[i].inputOffset);
    }
    form.queryCount += static_cast<std::int32_t>(index.size() - before);
    ok = copyIntoChunks(input, form.tempFileName, form.fileBase(), index, limits,
                        form.inputFiles, holder, afterLine);
  }
  std::fclose(input);
  index.clear();
  if (!ok) return false;
  platform::removeFreeingBehind(form.tempFileName);
  holder.chunkCount = static_cast<std::int32_t>(form.inputFiles.size());
  holder.queryCount = form.queryCount;
  return true;
}

// The values are matched by order, so this must follow the order of the members in ChunkLimits.
ChunkLimits chunkLimitsFrom(const EngineOptions& options) {
  return ChunkLimits{options.splitDataFileSize, options.splitNumberOfQueries};
}

// Nodes count from 0: with four nodes, node 2 gets a name ending in ".inp.2" and node 4 an empty
// name.
std::string nodeFileName(const std::string& resultsBase, int node, int nodeCount) {
  if (node < 0 || node >= nodeCount) return {};
  return resultsBase + ".inp." + std::to_string(node);
}

// Opens all node files with the same header, deals the lines out in index order, then ends each
// file with the closing boundary and, when parsing is transferred, the index lines of its queries.
// The temporary file goes and the index is emptied only on success.
bool writeNodeFiles(const NodeFileRequest& request, std::vector<QueryIndexEntry>& index,
                    std::int32_t queryCount, std::vector<std::string>& nodeFiles,
                    std::vector<std::uint64_t>& nodeOffsets, QueryArrayHolder& holder) {
  trace(kTraceSplitIntoFilesForNodes, __FILE__, __LINE__);
  const int nodeCount = request.nodeCount;
  nodeFiles.clear();
  // A negative count would turn into a huge size in the conversion.
  nodeOffsets.assign(static_cast<std::size_t>(std::max(nodeCount, 0)), 0);
  std::vector<std::FILE*> files;
  const auto closeAll = [&files] {
    for (std::FILE*& file : files) {
      if (file != nullptr) std::fclose(file);
      file = nullptr;
    }
  };
  const std::string header = nodeFileHeader(request.boundary, request.entries);
  for (int node = 0; node < nodeCount; ++node) {
    nodeFiles.push_back(nodeFileName(request.resultsBase, node, nodeCount));
    files.push_back(openReporting(nodeFiles.back(), "wb", "writing"));
    if (files.back() == nullptr) {
      closeAll();
      return false;
    }
    if (!writeAll(files.back(), header)) reportWriteFailure(nodeFiles.back());
  }
  std::FILE* input = openReporting(request.tempFileName, "rb", "reading");
  if (input == nullptr) {
    closeAll();
    return false;
  }
  const std::vector<int> dealt = dealQueriesToNodes(request.slots, index.size());
  std::vector<std::int32_t> counts(files.size(), 0);
  std::vector<std::vector<std::size_t>> listed(files.size());
  std::string line;
  bool ok = true;
  for (std::size_t i = 0; ok && i < index.size(); ++i) {
    const int node = dealt.empty() ? -1 : dealt[i];
    if (node < 0 || node >= nodeCount) {
      reportSearchMessage(397, __LINE__, __FILE__, request.tempFileName);
      ok = false;
      break;
    }
    const auto slot = static_cast<std::size_t>(node);
    ok = lineCopied(readWholeLine(input, index[i].position, line), request.tempFileName);
    if (!ok) break;
    if (request.transferParsing) {
      // Taken before the line is written, so it is where the line starts in the node's file;
      // position still refers to the temporary file.
      ok = writePosition(files[slot], request.tempFileName, index[i].inputOffset);
      if (!ok) break;
      listed[slot].push_back(i);
    }
    if (!writeAll(files[slot], line)) reportWriteFailure(nodeFiles[slot]);
    ++counts[slot];
  }
  std::fclose(input);
  for (std::size_t node = 0; ok && node < files.size(); ++node) {
    if (!writeAll(files[node], request.boundary + "--\n")) reportWriteFailure(nodeFiles[node]);
    if (request.transferParsing) {
      // Taken after the closing boundary: here the index lines begin, and readQueryIndexLines has
      // to start at this offset.
      ok = writePosition(files[node], request.tempFileName, nodeOffsets[node]);
      if (!ok) break;
      for (const std::size_t i : listed[node]) {
        if (!writeAll(files[node], formatQueryIndexLine(index[i]) + '\n')) {
          reportWriteFailure(nodeFiles[node]);
        }
      }
    }
    const int closed = std::fclose(files[node]);
    // Cleared so that closeAll, which also runs after a break out of this loop, does not close it
    // again.
    files[node] = nullptr;
    if (closed != 0) reportSearchMessage(39, __LINE__, __FILE__, nodeFiles[node]);
    // A node without queries ends the split. With slots 0, 1, 2 and two queries node 2 stays
    // empty, and message 564 names it as node 3 of 3.
    if (counts[node] == 0) {
      reportSearchMessage(564, __LINE__, __FILE__, static_cast<int>(node) + 1, nodeCount,
                          request.splitNumberOfQueries);
      ok = false;
    }
  }
  closeAll();
  if (!ok) return false;
  std::remove(request.tempFileName.c_str());
  holder.chunkCount = 1;
  holder.queryCount = queryCount;
  index.clear();
  index.shrink_to_fit();
  return true;
}

// Appends entries from offset to the end of the file, so nothing but index lines may follow there;
// even a blank line is refused. Entries read before a failure stay in index for the caller to
// clear.
bool readQueryIndexLines(std::FILE* file, const std::string& fileName, std::int64_t offset,
                         std::vector<QueryIndexEntry>& index) {
  if (file == nullptr || fseeko(file, static_cast<off_t>(offset), SEEK_SET) != 0) {
    reportSearchMessage(397, __LINE__, __FILE__, tessolin::withSystemReason(fileName, errno));
    return false;
  }
  std::string line;
  std::string error;
  while (true) {
    const std::int64_t at = ftello(file);
    const LineCopyResult read = readWholeLine(file, at, line);
    // The end of the file at the start of a line is the normal way out. A last line without a line
    // end is still returned as copied, and the end is found on the next round.
    if (read == LineCopyResult::kFailed && std::feof(file) && !std::ferror(file)) return true;
    QueryIndexEntry entry;
    if (read != LineCopyResult::kCopied) {
      reportSearchMessage(397, __LINE__, __FILE__, tessolin::withSystemReason(fileName, errno));
      return false;
    }
    // The message names what was wrong with the line, not only the file.
    if (!parseQueryIndexLine(line, entry, error)) {
      reportSearchMessage(397, __LINE__, __FILE__, fileName + " (" + error + ")");
      return false;
    }
    index.push_back(std::move(entry));
  }
}

}  // namespace korvex

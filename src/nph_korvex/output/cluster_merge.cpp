/*
 * Joins the results files of a cluster's nodes into one, section by section.
 * COutfile::mergeClusterResults opens the files and runs ClusterResultsMerge, which repeatedly
 * lets nextSectionId pick the lowest section a node stands at and takeSection copy, interleave,
 * rebuild or drop it. Query numbers are turned into the search's own through m_nodeLookup, filled
 * when the header section's queries line is reached, so sections with numbered queries must come
 * later. A failed lookup sets m_mergeFault without stopping the merge, and the result then counts
 * as unfinished. mergeNodePercolatorFiles needs the same lookup, so it has to run after the merge.
 */
#include "nph_korvex/output/cluster_merge.h"

#include <algorithm>
#include <cctype>
#include <cerrno>
#include <charconv>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <optional>

#include "nph_korvex/driver/process_host.h"
#include "nph_korvex/output/outfile.h"
#include "nph_korvex/output/percolator_input.h"
#include "nph_korvex/params/search_parameters.h"
#include "platform/regular_file.h"
#include "tessolin/io/file_helpers.h"
#include "tessolin/jobs/kx_job.h"
#include "tessolin/jobs/search_shortfall.h"
#include "tessolin/messages/error_reporter.h"

namespace korvex {

namespace {

bool isShortfallLine(const std::string& line) { return tessolin::shortfallNumberOf(line) > 0; }

// The section header line of the results file up to the section's name.
constexpr std::string_view kHeaderPrefix = "Content-Type: application/x-Korvex; name=\"";

// A per-query line's query number: the digits that end where the section's
// separator first occurs.
struct QueryNumberAt {
  // The digits fill the half-open range from begin to end, so end is also where the separator
  // starts.
  std::size_t begin = 0;
  std::size_t end = 0;
  int number = 0;
};

// With separator "_p", the line "q12_p1=5" gives begin 1, end 3 and number 12. Only the first
// separator counts: when no digit stands directly before it, the line is taken as one without a
// query number.
std::optional<QueryNumberAt> queryNumberOf(const std::string& line, const std::string& separator) {
  const std::size_t end = line.find(separator);
  if (end == std::string::npos) return std::nullopt;
  std::size_t begin = end;
  while (begin > 0 && std::isdigit(static_cast<unsigned char>(line[begin - 1])) != 0) --begin;
  QueryNumberAt at{begin, end, 0};
  if (begin == end) return std::nullopt;
  const auto [ptr, error] = std::from_chars(line.data() + begin, line.data() + end, at.number);
  // Digits too large for an int become -1, which lookupNodeQuery refuses and records as a merge
  // fault, so the line is not mistaken for one without a number.
  if (error != std::errc{} || ptr != line.data() + end) at.number = -1;
  return at;
}

// Summary sections take "=" after the query number, the others "_p".
std::string querySeparatorOf(int id) {
  switch (id) {
    case kSectionSummary:
    case kSectionDecoySummary:
    case kSectionEtSummary:
    case kSectionEtDecoySummary:
    case kSectionLibrarySummary:
    case kSectionCrosslinkSummary:
      return "=";
    default:
      return "_p";
  }
}

// The digit is required so that other lines starting with "h" are not taken for hit lines, which
// takeQueryTurn drops.
bool isHitLine(const std::string& line) {
  return line.size() >= 2 && line[0] == 'h' && std::isdigit(static_cast<unsigned char>(line[1]));
}

// A node file's header line of a section and the name in it.
std::optional<std::string> sectionNameOf(const std::string& line) {
  if (!line.starts_with(kHeaderPrefix)) return std::nullopt;
  std::string name = line.substr(kHeaderPrefix.size());
  // The prefix ends with the opening quote, so what is left is the name and its closing quote,
  // which goes here.
  if (!name.empty()) name.pop_back();
  return name;
}

std::string headerLineOf(const std::string& name) {
  return std::string(kHeaderPrefix) + name + "\"";
}

// The header keys whose merged value adds up the nodes' values: the
// fingerprint's counts of queries used, and its lists of queries used (each
// node's in the search's numbers).
bool isSummedHeaderKey(const std::string& key) {
  return key == "pmf_num_queries_used" || key == "pmf_num_queries_used_decoy" ||
         key == "pmf_queries_used" || key == "pmf_queries_used_decoy";
}

// A score distribution counts the database entries by their protein score;
// every node scored every entry against its own share of the queries, so
// no node's distribution, nor their sum, is the search's.
bool isScoreDistribution(const std::string& line) {
  return line.starts_with("distribution=") || line.starts_with("distribution_decoy=");
}

// The comma-separated integers of a header value; an item that is no
// number counts 0.
std::vector<std::int64_t> numbersOf(const std::string& value) {
  // An empty value gives an empty list, not a single 0. Otherwise each comma starts an item, so
  // "3,,5" gives 3, 0 and 5; strtoll stops at the next comma by itself.
  std::vector<std::int64_t> numbers;
  if (value.empty()) return numbers;
  std::size_t from = 0;
  for (;;) {
    const std::size_t comma = value.find(',', from);
    numbers.push_back(std::strtoll(value.c_str() + from, nullptr, 10));
    if (comma == std::string::npos) break;
    from = comma + 1;
  }
  return numbers;
}

std::string joined(const std::vector<std::int64_t>& numbers) {
  std::string text;
  for (std::size_t i = 0; i < numbers.size(); ++i) {
    text += (i == 0 ? "" : ",") + std::to_string(numbers[i]);
  }
  return text;
}

// Reporting alone does not make the merge fail: the caller must also set m_mergeFault or clear its
// own success flag.
void reportCombining(const std::string& detail) {
  tessolin::errorReporter().report(566, -1, __LINE__, __FILE__, detail);
}

}  // namespace

ClusterResultsMerge::ClusterResultsMerge(COutfile& outfile, std::vector<NodeResultsFile>& nodes,
                                         const std::vector<int>& nodeQuerySlots,
                                         tessolin::CJobManager& jobManager)
    : m_out(outfile), m_nodes(nodes), m_slots(nodeQuerySlots), m_jobs(jobManager) {}

void ClusterResultsMerge::write(const std::string& line) {
  // The second argument matches the number of line breaks in the text, here and in the print calls
  // of mergeClusterResults. Section positions are taken from m_results.lines(), so a line passed
  // in must hold no line break of its own.
  m_out.m_results.write(line, 0);
  m_out.m_results.write("\n", 1);
}

void ClusterResultsMerge::writeBoundary() { write(std::string("--") + COutfile::kBoundary); }

// Null means that no node stands at the current section, as when all files have ended; the section
// methods then end the merge.
NodeResultsFile* ClusterResultsMerge::firstTakingPart() {
  for (NodeResultsFile& node : m_nodes) {
    if (node.takesPart) return &node;
  }
  return nullptr;
}

void ClusterResultsMerge::run() {
  if (m_nodes.empty()) return;
  // The MIME preamble of node 0, up to and including its first boundary.
  for (NodeResultsFile& node : m_nodes) node.takesPart = true;
  // The other nodes read one line per round too, so their preambles must be no longer than node
  // 0's if they are to stand at their own first boundary when this loop stops.
  while (readRound()) {
    NodeResultsFile& zero = m_nodes.front();
    if (zero.atSectionEnd) break;
    write(zero.line);
  }
  writeBoundary();
  // The boundary has just been written, so this call only reads the header lines. The loop below
  // stops at the index section, which is not merged: mergeClusterResults writes a new one from the
  // positions noted on the way.
  moveToNextSection(false);
  while (m_section != kIndexSection && !m_nodes.front().ended) takeSection(m_section);
}

void ClusterResultsMerge::moveToNextSection(bool writeBoundaryLine) {
  // The boundary has to be written before nextSectionId runs, because that call stores the current
  // line count as the position of the next section's header.
  if (writeBoundaryLine) writeBoundary();
  for (NodeResultsFile& node : m_nodes) {
    // A node that took part stands at its boundary, and one more line brings it to its next
    // header. The others already wait at the header of a later section; reading on would lose it.
    if (node.takesPart) node.readLine();
  }
  const int next = m_out.nextSectionId(m_nodes);
  // A header that names no section keeps the rule of the section before.
  if (next != kUnknownSection || m_section < 0) m_section = next;
}

// Reads one line from each node still inside the section. The round in which the last node meets
// its boundary still returns true, so callers must look at atSectionEnd before they use a node's
// line. A file that ends early counts as being at its section's end.
bool ClusterResultsMerge::readRound() {
  bool any = false;
  for (NodeResultsFile& node : m_nodes) {
    if (!node.takesPart || node.atSectionEnd) continue;
    any = true;
    if (!node.readLine() || NodeResultsFile::isBoundaryLine(node.line)) node.atSectionEnd = true;
  }
  return any;
}

void ClusterResultsMerge::takeSection(int id) {
  // The mixture id lies inside the range of per-query sections tested further down, so it has to
  // be tested first. Each branch must move on to another section or end the merge, since run calls
  // this again with whatever m_section then holds.
  if (id == kSectionMixture) {
    skipMixture();
  } else if (id == kSectionProteins) {
    mergeProteins();
  } else if (id == kSectionQuery) {
    mergeQuerySections();
  } else if (id >= kSectionSummary && id < kSectionProteins) {
    mergeQueryLines(id);
  } else if (id >= 0 && id <= kSectionHeader) {
    copyFromNodeZero(id);
  } else {
    endMerge();
  }
}

void ClusterResultsMerge::endMerge() {
  // Nothing any node could give: the merge cannot go on.
  m_section = kIndexSection;
  m_ended = true;
}

// ---- ids 0 to 9: copied from node 0 ----

void ClusterResultsMerge::copyFromNodeZero(int id) {
  NodeResultsFile* first = firstTakingPart();
  if (first == nullptr) return endMerge();
  // The header comes from the first node that has the section, which need not be node 0. The body
  // is taken from node 0 alone, so without it there the section keeps just its header.
  write(first->line);
  NodeResultsFile& zero = m_nodes.front();
  while (readRound()) {
    // The values have to be noted before node 0's line is rewritten, because the rewriting sums
    // what has been read so far. A node's queries line must therefore stand no further down its
    // header section than node 0's does.
    if (id == kSectionHeader) noteNodeHeaderValues();
    // Rounds go on after node 0 is done, so that the longer sections of other nodes are read to
    // their boundary and their header values are still noted.
    if (!zero.takesPart || zero.atSectionEnd) continue;
    std::vector<std::string> lines{zero.line};
    if (id == kSectionParameters) lines = rewriteParameterLine(zero.line);
    if (id == kSectionHeader) lines = rewriteHeaderLine(zero.line);
    for (const std::string& line : lines) write(line);
  }
  // These lines come last because they depend on the warnings of node 0 and the shortfalls of all
  // nodes, which are complete only once the section has been read.
  if (id == kSectionHeader) writeMasterHeaderLines();
  moveToNextSection(true);
}

std::vector<std::string> ClusterResultsMerge::rewriteParameterLine(const std::string& line) {
  if (line.starts_with("USERID=")) return {"USERID=" + std::to_string(m_jobs.getEntryUserId())};
  // A node reads its share of the queries in the engine's own format, which
  // its file names; the search's format is the one its user gave.
  if (line.starts_with("FORMAT=")) return {m_out.parameterLine(kFormat)};
  return {line};
}

// Must run once per round, as it sees only the line each node holds at that moment. Nodes at their
// boundary are passed over, since that line is no header value.
void ClusterResultsMerge::noteNodeHeaderValues() {
  for (NodeResultsFile& node : m_nodes) {
    if (!node.takesPart || node.atSectionEnd) continue;
    if (isShortfallLine(node.line)) noteNodeShortfall(node.line.substr(node.line.find('=') + 1));
    if (node.line.starts_with("queries=")) {
      // The count starts after the 8 characters of "queries=". Text that is no number and negative
      // values both give 0.
      node.queryCount = std::max(0, std::atoi(node.line.c_str() + 8));
    }
    const std::size_t equals = node.line.find('=');
    if (equals == std::string::npos) continue;
    const std::string key = node.line.substr(0, equals);
    if (isSummedHeaderKey(key)) node.summedHeaderValues[key] = node.line.substr(equals + 1);
  }
}

// Gives nothing for a key that is not summed, so that rewriteHeaderLine goes on with its other
// rules. A node that did not write the key adds nothing to the sum.
std::optional<std::string> ClusterResultsMerge::summedHeaderLine(const std::string& line) {
  const std::size_t equals = line.find('=');
  if (equals == std::string::npos) return std::nullopt;
  const std::string key = line.substr(0, equals);
  if (!isSummedHeaderKey(key)) return std::nullopt;
  // Query lists cannot be added up like counts: their numbers are each node's own and must be
  // translated first.
  if (key.starts_with("pmf_queries_used")) return queriesUsedLine(key);
  std::int64_t sum = 0;
  for (const NodeResultsFile& node : m_nodes) {
    const auto value = node.summedHeaderValues.find(key);
    if (value == node.summedHeaderValues.end()) continue;
    sum += std::strtoll(value->second.c_str(), nullptr, 10);
  }
  return key + "=" + std::to_string(sum);
}

// Depends on the lookup, so node 0's queries line must come before the list. If node 0's queries
// are 1 and 3 in the search and node 1's are 2 and 4, the lists "1,2" and "1" become 1, 3 and 2,
// written as "1,2,3" after sorting.
std::string ClusterResultsMerge::queriesUsedLine(const std::string& key) {
  std::vector<std::int64_t> used;
  for (std::size_t node = 0; node < m_nodes.size(); ++node) {
    const auto value = m_nodes[node].summedHeaderValues.find(key);
    if (value == m_nodes[node].summedHeaderValues.end()) continue;
    for (const std::int64_t query : numbersOf(value->second)) {
      const int number = m_out.lookupNodeQuery(static_cast<int>(node), static_cast<int>(query));
      // A failed lookup gives 0, which is no query number and stays out of the list; the fault it
      // recorded remains.
      if (number > 0) used.push_back(number);
    }
  }
  std::sort(used.begin(), used.end());
  return key + "=" + joined(used);
}

// Takes a header line of node 0 and returns the lines to write in its place: none to drop it, one,
// or several. The first rule that fits decides, and a line that fits none is kept as it is.
std::vector<std::string> ClusterResultsMerge::rewriteHeaderLine(const std::string& line) {
  // The key is kept and its value becomes 0, so "distribution=4,7" is written as "distribution=0".
  if (isScoreDistribution(line)) return {line.substr(0, line.find('=')) + "=0"};
  if (std::optional<std::string> summed = summedHeaderLine(line)) return {*summed};
  if (line.starts_with("fastafile")) return {fastaFileLine(line)};
  if (line.starts_with("library_reference_fastafile")) return {referenceFastaLine(line)};
  if (line.starts_with("et_sequences")) {
    // A search made error tolerant by hand searches the entries it lists,
    // and every node searched them all: node 0's counts are the search's.
    const CSearchParameters* parameters = m_out.m_search.parameters;
    if (parameters != nullptr && parameters->manualErrorTolerant) return {line};
    // The numbered lines such as "et_sequences1=" are dropped, because the plain "et_sequences="
    // line is replaced by a new set that includes them.
    if (!line.starts_with("et_sequences=")) return {};
    return errorTolerantSequenceLines();
  }
  const CSearchParameters* parameters = m_out.m_search.parameters;
  // The search's own threshold replaces node 0's, with four significant digits: 12.3456 is written
  // as 12.35.
  if (line.starts_with("first_pass_threshold=") && parameters != nullptr) {
    char text[64];
    std::snprintf(text, sizeof text, "first_pass_threshold=%.4g", parameters->firstPassThreshold);
    return {text};
  }
  // The line is still written unchanged below. It is remembered so that writeMasterWarnings
  // neither repeats its text nor uses its number again.
  if (line.starts_with("Warn")) m_nodeWarnings.push_back(line);
  // Every node's, gathered by noteNodeHeaderValues, are numbered again
  // after the master's own: see writeShortfalls.
  if (isShortfallLine(line)) return {};
  if (line.starts_with("queries=")) {
    int sum = 0;
    std::vector<int> counts;
    for (const NodeResultsFile& node : m_nodes) {
      counts.push_back(std::max(node.queryCount, 0));
      sum += counts.back();
    }
    m_queryCount = sum;
    // This is where node query numbers become translatable. With counts of 3 and 2 the line
    // becomes "queries=5" and the lookup deals out the numbers 1 to 5.
    m_out.setupNodeLookup(m_slots, counts);
    return {"queries=" + std::to_string(sum)};
  }
  return {line};
}

// Replaces the node's path with the one the master has for the same database. The node's own value
// stays when the number is outside the search's databases or the master has no path for it.
std::string ClusterResultsMerge::fastaFileLine(const std::string& line) {
  const std::size_t equals = line.find('=');
  if (equals == std::string::npos) return line;
  // The 9 characters of "fastafile" are skipped, so "fastafile2=" leaves "2" and "fastafile="
  // leaves nothing, which stands for database 1. A key with other characters there is a different
  // one and is kept.
  const std::string number = line.substr(9, equals - 9);
  if (!std::all_of(number.begin(), number.end(),
                   [](char c) { return std::isdigit(static_cast<unsigned char>(c)) != 0; })) {
    return line;
  }
  const int database = number.empty() ? 1 : std::atoi(number.c_str());
  std::string value = line.substr(equals + 1);
  const CSearchParameters* parameters = m_out.m_search.parameters;
  if (parameters != nullptr && database >= 1 &&
      static_cast<std::size_t>(database) <= parameters->databaseNames.size()) {
    const tessolin::CONTROL_FILE_DB* entry =
        m_jobs.getDatabaseEntry(parameters->databaseNames[static_cast<std::size_t>(database - 1)]);
    if (entry != nullptr && entry->fastaPath[0] != '\0') {
      // The length is limited to the size of the array, so the copy stays inside it even if no
      // terminating zero is found.
      value.assign(entry->fastaPath, strnlen(entry->fastaPath, sizeof entry->fastaPath));
    }
  }
  return "fastafile" + (database > 1 ? std::to_string(database) : std::string()) + "=" + value;
}

std::string ClusterResultsMerge::referenceFastaLine(const std::string& line) {
  const std::size_t equals = line.find('=');
  if (equals == std::string::npos) return line;
  const std::string value = line.substr(equals + 1);
  // The value is split at its first blank only: "A B C" is looked up as "A" and "B C". Without a
  // blank, or when nothing is found, the line stays as the node wrote it.
  const std::size_t blank = value.find(' ');
  if (blank == std::string::npos) return line;
  CProcessHost* host = g_processHost.load();
  tessolin::CONTROL_FILE_DB* reference =
      m_jobs.selectReferenceFasta(value.substr(0, blank), value.substr(blank + 1),
                                  host != nullptr ? host->session() : nullptr, false);
  if (reference == nullptr) return line;
  return line.substr(0, equals + 1) +
         std::string(reference->fastaPath,
                     strnlen(reference->fastaPath, sizeof reference->fastaPath));
}

// Counts come from the search's own entry sets, and a database without a set counts 0. Sets of 40
// and 2 entries give "et_sequences1=40", "et_sequences2=2" and "et_sequences=42"; a single
// database gives just the total.
std::vector<std::string> ClusterResultsMerge::errorTolerantSequenceLines() {
  std::vector<std::string> lines;
  const CSearchParameters* parameters = m_out.m_search.parameters;
  if (parameters == nullptr) return lines;
  const std::size_t databases = parameters->databaseNames.size();
  unsigned long long total = 0;
  for (std::size_t i = 0; i < databases; ++i) {
    const unsigned long long size =
        i < parameters->perDatabaseSets.size() ? parameters->perDatabaseSets[i].size() : 0;
    total += size;
    if (databases >= 2) {
      lines.push_back("et_sequences" + std::to_string(i + 1) + "=" + std::to_string(size));
    }
  }
  lines.push_back("et_sequences=" + std::to_string(total));
  return lines;
}

void ClusterResultsMerge::writeMasterHeaderLines() {
  const std::uint64_t taskId = m_jobs.getTaskId();
  if (taskId != 0) write("taskid=" + std::to_string(taskId));
  writeMasterWarnings();
  writeShortfalls();
}

void ClusterResultsMerge::noteNodeShortfall(const std::string& sentence) {
  // Nodes short of the same thing for the same reason say it once.
  if (std::find(m_nodeShortfalls.begin(), m_nodeShortfalls.end(), sentence) ==
      m_nodeShortfalls.end()) {
    m_nodeShortfalls.push_back(sentence);
  }
}

void ClusterResultsMerge::writeShortfalls() {
  std::vector<std::string> sentences = tessolin::searchShortfalls().sentences();
  // The number of the master's own sentences is fixed before nodes' sentences are appended, so
  // that a node's sentence is compared with the master's alone. It is left out when one of those
  // contains it, even as part of a longer text.
  const std::size_t masters = sentences.size();
  for (const std::string& sentence : m_nodeShortfalls) {
    const auto told = [&sentence](const std::string& master) {
      return master.find(sentence) != std::string::npos;
    };
    if (std::none_of(sentences.begin(), sentences.begin() + static_cast<std::ptrdiff_t>(masters),
                     told)) {
      sentences.push_back(sentence);
    }
    // The master's job entry tells a node's rescoring not completed as its
    // own; its sentence is already among those written.
    if (const std::uint32_t kinds = tessolin::rescoringShortfallOf(sentence); kinds != 0) {
      tessolin::searchShortfalls().note(kinds, sentence);
    }
  }
  // Numbering starts again at 1 over both groups, which is why the nodes' own shortfall lines were
  // dropped from the header.
  int n = 0;
  for (const std::string& sentence : sentences) write(tessolin::shortfallKey(++n) + "=" + sentence);
}

// If node 0 wrote Warn0 and Warn2 and the master has three other messages, next starts at 3.
// Message 0 finds its number taken and becomes Warn3, message 1 stays Warn1, and message 2 becomes
// Warn4.
void ClusterResultsMerge::writeMasterWarnings() {
  tessolin::CErrorReporter& reporter = tessolin::errorReporter();
  const int count = std::min(reporter.getNumErrorMessages(), COutfile::kMaxWarnings);
  if (count <= 0) return;
  std::set<int> used;
  std::set<std::string> nodeTexts;
  for (const std::string& warning : m_nodeWarnings) {
    const std::size_t equals = warning.find('=');
    if (equals == std::string::npos) continue;
    // The number starts after the 4 characters of "Warn".
    used.insert(std::atoi(warning.c_str() + 4));
    nodeTexts.insert(warning.substr(equals + 1));
  }
  int next = used.empty() ? 0 : *used.rbegin() + 1;
  for (int i = 0; i < count; ++i) {
    const char* text = reporter.getErrorMessage(i);
    const std::string message = text != nullptr ? text : "";
    // Node 0 has already written this text to the merged header, so the master does not say it
    // again.
    if (nodeTexts.contains(message)) continue;
    // Every warning written gets a number of its own: a clash would hide
    // one of the two from the reader.
    int number = i;
    if (used.contains(number)) {
      while (used.contains(next)) ++next;
      number = next;
    }
    used.insert(number);
    write("Warn" + std::to_string(number) + "=" + message);
  }
}

// ---- ids 10 and 12 to 23: the per-query lines of all nodes ----

void ClusterResultsMerge::mergeQueryLines(int id) {
  NodeResultsFile* first = firstTakingPart();
  if (first == nullptr) return endMerge();
  write(first->line);
  // The blank line after the header is written here because takeQueryTurn drops the nodes' empty
  // lines.
  write("");
  for (NodeResultsFile& node : m_nodes) node.pending = false;
  const std::string separator = querySeparatorOf(id);
  // Being a set, it keeps a line that several nodes wrote only once, and gives the lines in sorted
  // order rather than in that of the files.
  std::set<std::string> trailing;
  const int nodeCount = static_cast<int>(m_nodes.size());
  // A node writes a peptide section only once one of its queries matched;
  // without it, each of its queries has no match in that section.
  const bool peptides = id >= kSectionPeptides;
  // For each node without the section, how many of its queries have already been given a line
  // saying there is no match.
  std::vector<int> unmatched(m_nodes.size(), 0);
  for (;;) {
    bool turnTaken = false;
    // The slots are walked in the same order in which setupNodeLookup dealt out the numbers, so
    // the queries of all nodes interleave in the search's order. A node named by two slots gets
    // two turns per pass.
    for (int slot : m_slots) {
      if (slot < 0 || slot >= nodeCount) continue;
      const NodeResultsFile& node = m_nodes[static_cast<std::size_t>(slot)];
      if (node.takesPart && !node.atSectionEnd) {
        takeQueryTurn(slot, separator, false, trailing);
        turnTaken = true;
      } else if (peptides && !node.takesPart && !node.ended) {
        int& query = unmatched[static_cast<std::size_t>(slot)];
        if (query >= node.queryCount) continue;
        // The counter goes up before it is used, as node queries count from 1. A node whose
        // queries are 2 and 4 in the search gives "q2_p1=-1" in one turn and "q4_p1=-1" in its
        // next.
        write("q" + std::to_string(m_out.lookupNodeQuery(slot, ++query)) + "_p1=-1");
        turnTaken = true;
      }
    }
    if (!turnTaken) break;
  }
  // Nodes that no slot names still give their lines, whole, in node order.
  for (int i = 0; i < nodeCount; ++i) {
    const NodeResultsFile& node = m_nodes[static_cast<std::size_t>(i)];
    if (node.takesPart && !node.atSectionEnd) takeQueryTurn(i, separator, true, trailing);
  }
  for (const std::string& line : trailing) write(line);
  moveToNextSection(true);
}

// Writes the lines of one query, or of the whole section if asked, with the search's query
// numbers. The end of a query shows only when the next one's first line has been read; that line
// stays in node.line with pending set, and the next turn starts from it.
void ClusterResultsMerge::takeQueryTurn(int index, const std::string& separator, bool wholeSection,
                                        std::set<std::string>& trailing) {
  NodeResultsFile& node = m_nodes[static_cast<std::size_t>(index)];
  std::optional<int> turnQuery;
  for (;;) {
    if (!node.pending && !node.readLine()) {
      node.atSectionEnd = true;
      return;
    }
    node.pending = false;
    const std::string& line = node.line;
    if (line.empty() || isHitLine(line)) continue;
    if (const std::optional<QueryNumberAt> at = queryNumberOf(line, separator)) {
      // The first numbered line decides which query this turn belongs to.
      if (!turnQuery) turnQuery = at->number;
      if (at->number != *turnQuery && !wholeSection) {
        node.pending = true;
        return;
      }
      // Only the digits change: if the node's query 2 is the search's query 3, "q2_p1=..." becomes
      // "q3_p1=...".
      write(line.substr(0, at->begin) + std::to_string(m_out.lookupNodeQuery(index, at->number)) +
            line.substr(at->end));
    } else if (NodeResultsFile::isBoundaryLine(line)) {
      node.atSectionEnd = true;
      return;
    } else if (line.find("num_hits") != std::string::npos) {
      // Each node's count is turned into the same text, so the set keeps a single such line for
      // the merged section.
      trailing.insert("num_hits=0");
    } else {
      trailing.insert(line);
    }
  }
}

// ---- id 11: left out ----

void ClusterResultsMerge::skipMixture() {
  while (readRound()) {
  }
  // nextSectionId marked the section as present when it met the header, and the index must not
  // list it. No boundary is written either, as the one before this section now serves the next.
  m_out.m_sectionPresent[kSectionMixture] = false;
  moveToNextSection(false);
}

// ---- id 24: rebuilt by the proteins writer ----

void ClusterResultsMerge::mergeProteins() {
  NodeResultsFile* first = firstTakingPart();
  if (first == nullptr) return endMerge();
  write(first->line);
  write("");
  const CSearchParameters* parameters = m_out.m_search.parameters;
  const int databaseCount =
      parameters != nullptr ? std::max<int>(1, static_cast<int>(parameters->databaseNames.size()))
                            : 1;
  // The nodes are read one after another, not in rounds, since the lines are only collected in
  // m_proteins. The section is written once all have been read.
  for (NodeResultsFile& node : m_nodes) {
    if (!node.takesPart) continue;
    while (node.readLine() && !NodeResultsFile::isBoundaryLine(node.line)) {
      addProteinLine(node.line, databaseCount);
    }
    node.atSectionEnd = true;
  }
  m_out.m_descriptions = true;
  m_out.sections().writeProteins(m_out, m_out.m_results);
  m_out.m_sectionPresent[kSectionProteins] = true;
  moveToNextSection(true);
}

// [NN::]"ACCESSION"=mass,entry (a node writes the entry's index in place of
// its description).
void ClusterResultsMerge::addProteinLine(const std::string& line, int databaseCount) {
  int database = 1;
  std::size_t open = 0;
  if (!line.starts_with('"')) {
    open = line.find("::\"");
    if (open == std::string::npos) return;
    database = std::atoi(line.c_str());
    // Moves past the two colons, so that open is at the quote in both forms of the line.
    open += 2;
    if (database < 1 || database > databaseCount) database = 1;
  }
  const std::size_t close = line.find("\"=", open + 1);
  if (close == std::string::npos) return;
  std::string accession;
  for (std::size_t i = open + 1; i < close; ++i) {
    accession += line[i];
    // Quotes inside are written doubled.
    if (line[i] == '"' && i + 1 < close && line[i + 1] == '"') ++i;
  }
  const char* massText = line.c_str() + close + 2;
  char* end = nullptr;
  // strtod sets errno on a range error but does not clear it on success, so an old value would
  // make a good mass look bad.
  errno = 0;
  const double mass = std::strtod(massText, &end);
  if (end == massText || errno == ERANGE || *end != ',') return;
  // A quote after the comma means a description stands where the index was expected, and the entry
  // is then 0.
  const int entry = end[1] == '"' ? 0 : std::atoi(end + 1);
  // Databases count from 1 in the file and from 0 here.
  m_out.m_proteins.addFromPeptide(database - 1, entry, 0, 0, mass, accession);
}

// ---- id 25: the query sections of all nodes ----

void ClusterResultsMerge::mergeQuerySections() {
  const int nodeCount = static_cast<int>(m_nodes.size());
  // Marks the nodes that have no further query section to give; those not at a query section now
  // are marked from the start.
  std::vector<bool> left(m_nodes.size());
  for (int i = 0; i < nodeCount; ++i) {
    NodeResultsFile& node = m_nodes[static_cast<std::size_t>(i)];
    left[static_cast<std::size_t>(i)] = !node.takesPart;
    // The header line of the first query section has already been read. Pending makes
    // copyQuerySection use it instead of reading past it.
    node.pending = true;
  }
  for (;;) {
    bool turnTaken = false;
    for (int slot : m_slots) {
      if (slot < 0 || slot >= nodeCount || left[static_cast<std::size_t>(slot)]) continue;
      left[static_cast<std::size_t>(slot)] = !copyQuerySection(slot);
      turnTaken = true;
    }
    if (!turnTaken) break;
  }
  // Nodes that no slot names give all their query sections here, in node order.
  for (int i = 0; i < nodeCount; ++i) {
    while (!left[static_cast<std::size_t>(i)])
      left[static_cast<std::size_t>(i)] = !copyQuerySection(i);
  }
  // The nodes stand at the header line after their query sections.
  for (NodeResultsFile& node : m_nodes) node.takesPart = !node.ended;
  // Called directly, not through moveToNextSection: the last query section brought its own
  // boundary, and the nodes have already read their next header.
  const int next = m_out.nextSectionId(m_nodes);
  // Keeping the query rule for an unknown header would not help: copyQuerySection refuses that
  // header without reading on, so run would come back to it again and again.
  if (next == kUnknownSection) return endMerge();
  m_section = next;
}

// Copies one query section including its boundary and returns true, or returns false when the node
// has no more. A header of another kind is left pending, so the node stays on it for
// nextSectionId.
bool ClusterResultsMerge::copyQuerySection(int index) {
  NodeResultsFile& node = m_nodes[static_cast<std::size_t>(index)];
  for (;;) {
    if (!node.pending && !node.readLine()) return false;
    node.pending = false;
    std::string line = node.line;
    if (const std::optional<std::string> name = sectionNameOf(line)) {
      if (!name->starts_with("query")) {
        node.pending = true;
        return false;
      }
      const int number = m_out.lookupNodeQuery(index, std::atoi(name->c_str() + 5));
      line = headerLineOf("query" + std::to_string(number));
      // The position is noted before the header is written, so it is that of the header line
      // itself.
      m_out.m_queryLines.push_back({number, m_out.m_results.lines()});
    }
    write(line);
    if (NodeResultsFile::isBoundaryLine(line)) return true;
  }
}

// ---- COutfile's side ----

bool COutfile::mergeClusterResults(const std::vector<std::string>& nodeResultFiles,
                                   const std::vector<int>& nodeQuerySlots,
                                   tessolin::CJobManager& jobManager, int& queryCount) {
  queryCount = 0;
  m_mergeFault = false;
  // The lookup must be empty here, because setupNodeLookup leaves a filled one alone and numbers
  // from an earlier merge would stay in use.
  m_nodeLookup.clear();
  m_queryLines.clear();
  m_proteins.clear();
  m_queryBaseLine = 0;
  m_sectionPresent.fill(false);
  m_sectionLine.fill(0);
  m_results.resetCount();
  if (m_neighbours.openDescriptionIterators && m_neighbours.openDescriptionIterators(true, false)) {
    m_taxonomyFound = true;
  }

  std::vector<NodeResultsFile> nodes(nodeResultFiles.size());
  bool allOpen = !nodeResultFiles.empty();
  for (std::size_t i = 0; i < nodeResultFiles.size(); ++i) {
    if (!nodes[i].open(nodeResultFiles[i])) {
      tessolin::errorReporter().report(298, -1, __LINE__, __FILE__, errno, nodeResultFiles[i]);
      // The loop goes on after a failure so that each file that cannot be opened is reported.
      allOpen = false;
    }
  }
  bool sound = allOpen;
  if (allOpen) {
    ClusterResultsMerge merge(*this, nodes, nodeQuerySlots, jobManager);
    merge.run();
    queryCount = merge.queryCount();
    if (!merge.reachedIndex()) {
      reportCombining("node 0's results file ends before its index section");
      sound = false;
    }
  } else {
    reportCombining(nodeResultFiles.empty() ? "there are no node results files"
                                            : "a node results file could not be opened");
  }
  // Faults in lookups and section headers let the merge run to its end; here they turn into a
  // failed result.
  if (allOpen && m_mergeFault) {
    reportCombining("the merged results file is incomplete");
    sound = false;
  }

  // The index and the closing boundary are written even when the merge failed. The position is
  // taken before the index header is printed.
  m_sectionLine[kSectionIndex] = m_results.lines();
  m_sectionPresent[kSectionIndex] = true;
  m_results.print(2, "Content-Type: application/x-Korvex; name=\"%s\"\n\n",
                  sectionName(kSectionIndex));
  writeIndexEntries();
  m_results.print(1, "--%s--\n", kBoundary);
  if (m_neighbours.closeDescriptionIterators) m_neighbours.closeDescriptionIterators();
  for (NodeResultsFile& node : nodes) node.in.close();
  // Only a sound merge may be declared complete.
  m_finished = sound;
  const bool closed = close();
  return sound && closed;
}

// Deals the numbers 1 to the total out in turns, one per slot and pass, skipping nodes that have
// all theirs. Slots 0 and 1 with counts 3 and 2 give node 0 the numbers 1, 3 and 5 and node 1 the
// numbers 2 and 4.
void COutfile::setupNodeLookup(const std::vector<int>& nodeQuerySlots,
                               const std::vector<int>& nodeQueryCounts) {
  long long total = 0;
  for (int count : nodeQueryCounts) total += count;
  if (total <= 0 || !m_nodeLookup.empty()) return;
  const int files = static_cast<int>(nodeQueryCounts.size());
  m_nodeLookup.assign(nodeQueryCounts.size(), {});
  for (int slot : nodeQuerySlots) {
    if (slot < 0 || slot >= files) {
      m_mergeFault = true;
      reportCombining("Trying to setup lookup array but node number: " + std::to_string(slot) +
                      " is larger than the number of files: " + std::to_string(files));
    }
  }
  long long next = 1;
  bool gave = true;
  // A pass that gives nothing ends the loop. This happens when a node with queries is named by no
  // slot, and the total can then never be reached.
  while (gave && next <= total) {
    gave = false;
    for (int slot : nodeQuerySlots) {
      if (slot < 0 || slot >= files || next > total) continue;
      std::vector<int>& list = m_nodeLookup[static_cast<std::size_t>(slot)];
      if (static_cast<long long>(list.size()) < nodeQueryCounts[static_cast<std::size_t>(slot)]) {
        list.push_back(static_cast<int>(next++));
        gave = true;
      }
    }
  }
  for (int node = 0; node < files; ++node) {
    const int count = nodeQueryCounts[static_cast<std::size_t>(node)];
    const std::size_t length = m_nodeLookup[static_cast<std::size_t>(node)].size();
    // A list shorter than the node's count means that some of its queries got no number.
    if (static_cast<long long>(length) != count) {
      m_mergeFault = true;
      reportCombining("Trying to setup lookup array but node number: " + std::to_string(node) +
                      " has different number of queries ( " + std::to_string(count) + ") " +
                      " than expected ( " + std::to_string(length) + ")");
    }
  }
}

// Both query numbers count from 1, so 0 is free to mean failure. Each failure also sets
// m_mergeFault, and callers may go on with the 0 because the merge as a whole will be refused.
int COutfile::lookupNodeQuery(int node, int query) {
  const int nodes = static_cast<int>(m_nodeLookup.size());
  if (node < 0 || node >= nodes) {
    m_mergeFault = true;
    reportCombining("Trying to lookup query " + std::to_string(query) + " for node " +
                    std::to_string(node) + " but max node number is " + std::to_string(nodes - 1));
    return 0;
  }
  const std::vector<int>& list = m_nodeLookup[static_cast<std::size_t>(node)];
  const int length = static_cast<int>(list.size());
  if (query < 1 || query > length) {
    m_mergeFault = true;
    reportCombining("Trying to lookup query " + std::to_string(query) + " for node " +
                    std::to_string(node) + " but max query number for this node is " +
                    std::to_string(length) + " and number of nodes is " + std::to_string(nodes));
    return 0;
  }
  return list[static_cast<std::size_t>(query - 1)];
}

int COutfile::noteSectionHeader(const std::string& line) {
  const std::string name = sectionNameOf(line).value_or(std::string());
  int id = -1;
  for (int i = 0; i < kSectionCount; ++i) {
    if (name == sectionName(i)) id = i;
  }
  // Query sections carry their number in the name, as in "query7", so they are recognised by how
  // the name starts.
  if (id < 0 && name.starts_with("query")) id = kSectionQuery;
  if (id < 0) {
    m_mergeFault = true;
    tessolin::errorReporter().report(563, -1, __LINE__, __FILE__, line,
                                     std::string("one of the predefined section names"));
    // This value is above the known ids, so a node at an unknown header waits until no node stands
    // at a known one.
    return 9999;
  }
  m_sectionPresent[id] = true;
  // A node can wait at this header while earlier sections are merged, and each call stores a new
  // position. The one stored when the section's turn comes is the line where its header is
  // written.
  m_sectionLine[id] = m_results.lines();
  return id;
}

// Each node must stand at a header line or have ended. If node 0 is at section 13 and node 1 at
// 14, only node 0 takes part and node 1 keeps its header for later. This relies on the nodes
// writing their sections in rising order of id.
int COutfile::nextSectionId(std::vector<NodeResultsFile>& nodes) {
  std::vector<int> ids(nodes.size(), 9999);
  int lowest = 9999;
  for (std::size_t i = 0; i < nodes.size(); ++i) {
    if (nodes[i].ended) continue;
    ids[i] = noteSectionHeader(nodes[i].line);
    lowest = std::min(lowest, ids[i]);
  }
  for (std::size_t i = 0; i < nodes.size(); ++i) {
    // Ended nodes keep 9999, which is also the lowest id when the remaining nodes are at unknown
    // headers, so they have to be ruled out by name.
    nodes[i].takesPart = !nodes[i].ended && ids[i] == lowest;
    nodes[i].atSectionEnd = false;
    nodes[i].pending = false;
  }
  return lowest;
}

// The files must be given in the same order as to mergeClusterResults, because a file's place in
// the list is the node number used for the lookup.
bool COutfile::mergeNodePercolatorFiles(const std::vector<std::string>& nodeResultFiles) {
  std::vector<korvex::platform::RegularFileInput> inputs;
  bool allOpen = true;
  for (const std::string& file : nodeResultFiles) {
    const std::string name = file + ".pip";
    inputs.emplace_back(name, std::ios::binary);
    if (!inputs.back()) {
      tessolin::errorReporter().report(298, -1, __LINE__, __FILE__, errno, name);
      allOpen = false;
    }
  }
  // The joined file is not begun unless all node files are open.
  if (!allOpen || inputs.empty()) return false;
  const std::string inputFile = percolatorInputFor(m_fileName);
  if (inputFile.empty()) return false;
  // The cache directory is shared with the web server's report scripts.
  const std::filesystem::path directory = std::filesystem::path(inputFile).parent_path();
  if (!directory.empty() && !std::filesystem::is_directory(directory)) {
    if (!tessolin::makeDirectory(directory.string().c_str())) return false;
    tessolin::setFilePermissions(directory.string().c_str(), 1, 1, true, false);
  }
  PercolatorInputJoin join(inputFile);
  if (!join.begin()) return false;
  for (std::size_t i = 0; i < inputs.size(); ++i) {
    const int node = static_cast<int>(i);
    const bool read = join.add(inputs[i], [this, node](unsigned query) {
      return static_cast<unsigned>(lookupNodeQuery(node, static_cast<int>(query)));
    });
    if (!read) {
      // The join only tells that reading failed, so a general input error is reported in place of
      // errno.
      tessolin::errorReporter().report(298, -1, __LINE__, __FILE__, EIO,
                                       nodeResultFiles[i] + ".pip");
      return false;
    }
  }
  return join.finish();
}

}  // namespace korvex

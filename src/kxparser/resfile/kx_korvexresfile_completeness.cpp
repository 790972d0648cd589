// Whether a results file is whole as its writer finishes it. The writer
// writes the query sections after every other, then the index section and
// last the closing boundary line, so a file cut anywhere (a copy stopped, a
// disk that filled, a search still running) lacks that line, and one cut
// among its query sections also lacks queries its header counts. Both modes
// ask the same questions of what they found; a bracket form file has no
// closing line, and only its queries tell.
//
// Whether a results file is consistent: its writer writes each section and
// each query section once, numbered 1 to the count its header gives. A file
// edited or put together by hand may hold more query sections than its
// header counts (a summary would count only those), or a section twice (a
// lookup finds the first, an empty one perhaps, and never sees the other).
// The heads tell, met once as the reader locates sections or builds its
// cache index; the index keeps what they told for later readers.
#include <algorithm>
#include <cctype>
#include <functional>
#include <string>

#include "kxparser/resfile/kx_korvexresfile.h"

namespace tessolin {

namespace {

// The cache index's keys of the head tally, beside its flags about the
// queries ("==TAG" and the like).
constexpr const char* kSectionsTwiceKey = "==TWICE";
constexpr const char* kHighestQueryKey = "==QHIGH";

// A query head's number past this many times the query heads met so far
// (and a margin) is no number a writer gives: it is past any count, and
// not kept.
constexpr int kQueryNumberGrowth = 4;
constexpr int kQueryNumberMargin = 4096;

// A key as lookups match it: as it stands in a quoted section, in any
// letter case elsewhere.
std::string foldedKey(std::string_view key, bool quotedKeys) {
  std::string folded(key);
  if (!quotedKeys) {
    for (char& c : folded) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  }
  return folded;
}

std::string joined(const std::string& a, const std::string& b) {
  return a.empty() ? b : b.empty() ? a : a + " and " + b;
}

}  // namespace

bool kx_korvexresfile::isIncompletenessMessage(int number) {
  return number == kMsgQueriesTruncated || number == kMsgIncomplete;
}

bool kx_korvexresfile::isVerdictMessage(int number) {
  return isIncompletenessMessage(number) || number == kMsgInconsistent;
}

void kx_korvexresfile::HeadTally::add(Head head) {
  if (head.section == kSecQuery) {
    if (head.query < 1) return;
    ++m_queryHeads;
    m_highestQuery = std::max(m_highestQuery, head.query);
    if (head.query > kQueryNumberGrowth * m_queryHeads + kQueryNumberMargin) return;
    const auto q = static_cast<std::size_t>(head.query);
    if (q >= m_queries.size()) m_queries.resize(q + 1);
    if (m_queries[q] && m_queryTwice == 0) m_queryTwice = head.query;
    m_queries[q] = true;
  } else if (head.section >= 0 && head.section < kNumSections) {
    const auto s = static_cast<std::size_t>(head.section);
    if (m_seen[s] && m_sectionTwice < 0) m_sectionTwice = head.section;
    m_seen[s] = true;
  }
}

std::string kx_korvexresfile::HeadTally::twice() const {
  const std::string section =
      m_sectionTwice < 0
          ? std::string()
          : "it holds its " + std::string(getSectionName(m_sectionTwice)) + " section twice";
  const std::string query =
      m_queryTwice == 0 ? std::string()
                        : "it holds its query" + std::to_string(m_queryTwice) + " section twice";
  return joined(section, query);
}

void kx_korvexresfile::noteInconsistency(const std::string& twice, int highestQuery,
                                         int announced) {
  const std::string past = announced >= 0 && highestQuery > announced
                               ? "it holds query sections up to query" +
                                     std::to_string(highestQuery) + " where its header counts " +
                                     std::to_string(announced) + " queries"
                               : std::string();
  m_inconsistency = joined(past, twice);
}

bool kx_korvexresfile::storeHeadTally(const HeadTally& heads, const std::string& keyTwice) {
  const std::string twice = joined(heads.twice(), keyTwice);
  return m_cache->put(kSectionsTwiceKey, twice.c_str(), 0,
                      static_cast<std::uint32_t>(twice.size())) &&
         m_cache->putInt32(kHighestQueryKey, static_cast<std::uint32_t>(heads.highestQuery()));
}

void kx_korvexresfile::readCachedInconsistency(int announced) {
  noteInconsistency(m_cache->getString(kSectionsTwiceKey, 0), m_cache->getInt(kHighestQueryKey),
                    announced);
}

void kx_korvexresfile::reportInconsistency() {
  m_inconsistency = joined(m_inconsistency, m_keyTwice);
  if (isInconsistent()) addError(kMsgInconsistent, m_fileName.c_str(), m_inconsistency.c_str());
}

std::uint64_t kx_korvexresfile::keyHash(std::string_view key, bool quotedKeys) {
  return std::hash<std::string>{}(foldedKey(key, quotedKeys));
}

std::string kx_korvexresfile::keyTwiceText(std::string_view key, std::string_view sectionName) {
  // A query section's head names it "query5" in a MIME file, "QUERY5" in
  // brackets; the verdict says it the one way.
  std::string name(sectionName);
  const std::size_t quote = name.find('"');
  if (quote != std::string::npos)
    name = name.substr(quote + 1, name.find('"', quote + 1) - quote - 1);
  if (name.size() > 2 && name.front() == '[' && name.back() == ']') {
    name = name.substr(1, name.size() - 2);
    for (char& c : name) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  }
  return "it holds its key " + std::string(key) + " twice in its " + name + " section";
}

std::string kx_korvexresfile::keyTwiceAmong(
    std::vector<std::pair<std::uint64_t, std::int64_t>>& keys, bool quotedKeys,
    std::string_view sectionName) {
  // Equal hashes are rare; only theirs are read again and compared.
  std::sort(keys.begin(), keys.end());
  std::string twice;
  std::int64_t twiceAt = -1;
  FileLine line;
  for (std::size_t i = 1; i < keys.size(); ++i) {
    if (keys[i].first != keys[i - 1].first) continue;
    readLine(keys[i - 1].second, line);
    const std::string first(lineKey(line.text, quotedKeys));
    readLine(keys[i].second, line);
    const std::string_view again = lineKey(line.text, quotedKeys);
    if (foldedKey(again, quotedKeys) != foldedKey(first, quotedKeys)) continue;
    // The earliest repeat in the file, whatever the hashes' order, named as
    // it is written there.
    if (twiceAt < 0 || keys[i].second < twiceAt) {
      twiceAt = keys[i].second;
      twice = keyTwiceText(again, sectionName);
    }
  }
  keys.clear();
  return twice;
}

bool kx_korvexresfile::isReadable() const {
  if (isOk()) return true;
  if (!isIncomplete()) return false;
  for (int i = 1; i <= count(); ++i) {
    if (severityAt(i) == 1 && numberAt(i) != kMsgSectionMissing) return false;
  }
  return true;
}

void kx_korvexresfile::noteMissingQueries(int announced, int found) {
  addError(kMsgQueriesTruncated, announced, found);
  m_incompleteness = "it holds " + std::to_string(found) + " of the " + std::to_string(announced) +
                     " query sections its header counts";
}

void kx_korvexresfile::reportIncompleteness() {
  const std::string end = m_bracketForm ? std::string() : endFault();
  if (!end.empty()) m_incompleteness = end + (isIncomplete() ? " and " : "") + m_incompleteness;
  if (isIncomplete()) addError(kMsgIncomplete, m_fileName.c_str(), m_incompleteness.c_str());
}

bool kx_korvexresfile::isClosingLine(std::string_view line) const {
  const std::string_view opening = m_form->boundaryPrefix;
  return line.size() > 2 * opening.size() && line.starts_with(opening) && line.ends_with("--");
}

std::string kx_korvexresfile::endFault() {
  const std::string noIndex = "it lacks its index section";
  const std::string noClosingLine = "it ends before its closing line";
  if (m_usingCache) {
    // The index records each section's first line and boundary line; the
    // index section's boundary is the closing line in a whole file, and
    // there is none in one cut inside that section.
    if (m_cache->getOffset(kSecIndex, 0, "=1") == 0) return noIndex;
    const std::int64_t end = sectionEnd(kSecIndex, 0);
    FileLine line;
    if (end > 0) readLine(end, line);
    return end > 0 && isClosingLine(line.text) ? std::string() : noClosingLine;
  }
  const Located& index = m_sections[kSecIndex];
  if (!index.start.found()) return noIndex;
  for (Position line = nextLine(index.start);;) {
    if (isClosingLine(lineAt(line))) return {};
    const Position next = nextLine(line);
    if (!before(line, next)) return noClosingLine;
    line = next;
  }
}

}  // namespace tessolin

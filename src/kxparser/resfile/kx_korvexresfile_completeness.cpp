// Whether a results file is whole as its writer finishes it. The writer
// writes the query sections after every other, then the index section and
// last the closing boundary line, so a file cut anywhere (a copy stopped, a
// disk that filled, a search still running) lacks that line, and one cut
// among its query sections also lacks queries its header counts. Both modes
// ask the same questions of what they found; a bracket form file has no
// closing line, and only its queries tell.
#include <string>

#include "kxparser/resfile/kx_korvexresfile.h"

namespace tessolin {

bool kx_korvexresfile::isIncompletenessMessage(int number) {
  return number == kMsgQueriesTruncated || number == kMsgIncomplete;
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

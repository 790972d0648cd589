/*
 * Turns the link entries of one peptide match into typed values. An object holds a reference to
 * the reader plus a section, query and rank, and key() builds from the query and rank the name
 * each getter looks up in that section. Loop links and linked sites are split at commas and colons
 * and checked field by field; a malformed entry is reported to the reader and the output reset, so
 * callers see no partial result. Monolink text is passed on unparsed.
 */
#include "kxparser/resfile/kx_resfilelinks.h"

#include <charconv>
#include <string_view>

#include "kxparser/resfile/kx_korvexresfile.h"

namespace tessolin {

namespace {

constexpr int kMsgBadLinkedSites = 0x1E02;
constexpr int kMsgBadLoopLinks = 0x1E03;

// A whole decimal number, nothing before or after it.
bool readNumber(std::string_view text, int& value) {
  const char* end = text.data() + text.size();
  const auto [at, error] = std::from_chars(text.data(), end, value);
  // from_chars skips no blanks and takes no '+', but it does take '-', so negatives are refused
  // here. On false, value may still have been written ("12x" leaves 12).
  return error == std::errc{} && at == end && !text.empty() && text.front() != '-';
}

// Without the separator the whole text is the head and nothing remains, so a missing field reaches
// the callers as empty text.
std::string_view cutAt(std::string_view& text, char separator) {
  const std::size_t at = text.find(separator);
  const std::string_view head = text.substr(0, at);
  text = at == std::string_view::npos ? std::string_view{} : text.substr(at + 1);
  return head;
}

}  // namespace

kx_resfilelinks::kx_resfilelinks(kx_korvexresfile& file, int section, int query, int rank)
    : m_file(file), m_section(section), m_query(query), m_rank(rank) {}

std::string kx_resfilelinks::key(const char* name, int peptide) const {
  std::string text = "q" + std::to_string(m_query) + "_p" + std::to_string(m_rank) + "_" + name;
  if (peptide > 0) text += "_" + std::to_string(peptide);
  return text;
}

bool kx_resfilelinks::getLoopLinks(int peptide, std::vector<kx_loop_link>& links) {
  links.clear();
  const std::string value =
      m_file.getSectionString(m_section, key("looplinked_sites", peptide).c_str());
  const std::string_view text = value;
  for (std::size_t from = 0; !text.empty();) {
    const std::size_t comma = text.find(',', from);
    // For the last item comma is npos, and substr limits the huge length to the end of the text.
    std::string_view item = text.substr(from, comma - from);
    const std::string_view opening = cutAt(item, ':');
    kx_loop_link link;
    // A loop closes after it opens.
    if (!readNumber(opening, link.opening) || !readNumber(item, link.closing) ||
        link.closing <= link.opening) {
      m_file.addError(kMsgBadLoopLinks, value.c_str(), m_query, m_rank,
                      std::string(kx_korvexresfile::getSectionName(m_section)).c_str());
      links.clear();
      return false;
    }
    links.push_back(link);
    if (comma == std::string_view::npos) break;
    from = comma + 1;
  }
  return true;
}

bool kx_resfilelinks::getLinkedSites(std::array<kx_linked_site, 2>& sites) {
  sites = {};
  const std::string value = m_file.getSectionString(m_section, key("linked_sites", 0).c_str());
  if (value.empty()) return true;
  // "1:site:code,2:site:code"; a site the writer could not tell is
  // "uninitialised".
  std::string_view rest = value;
  bool ok = true;
  for (int peptide = 1; peptide <= 2 && ok; ++peptide) {
    std::string_view item = cutAt(rest, ',');
    int number = 0;
    // The items must come in peptide order: "1:0:5,2:3:5" gives site 0, then site 3, both with
    // code '5'.
    ok = readNumber(cutAt(item, ':'), number) && number == peptide;
    const std::string_view site = cutAt(item, ':');
    kx_linked_site& out = sites[static_cast<std::size_t>(peptide - 1)];
    ok = ok && item.size() == 1 && (site == "uninitialised" || readNumber(site, out.site));
    if (ok) out.code = item.front();
  }
  if (ok && rest.empty()) return true;
  m_file.addError(kMsgBadLinkedSites, value.c_str(), m_query, m_rank,
                  std::string(kx_korvexresfile::getSectionName(m_section)).c_str());
  // A failure in the second item would otherwise leave the first one filled in.
  sites = {};
  return false;
}

std::string kx_resfilelinks::getMonolinks(int peptide) {
  return m_file.getSectionString(m_section, key("monolink", peptide).c_str());
}

}  // namespace tessolin

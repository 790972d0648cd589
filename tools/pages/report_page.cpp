/*
 * Turns one results file and a request into HTML in one of three views: the whole search, one
 * query, or one match. renderReport picks the view by request.query and request.rank, while
 * streamSearchView hands out the search view section by section. Each view asks a SearchResults
 * object for its matches and passes them to small builders of cells and rows; the search and query
 * views also take a significance threshold from an FdrCut. cell expects text that is already
 * escaped, whereas proteinList, joined and modificationText return raw text that their callers
 * escape.
 */
#include "pages/report_page.h"

#include <algorithm>
#include <climits>
#include <cstdio>
#include <cstdlib>
#include <functional>
#include <map>
#include <optional>
#include <sstream>
#include <string>
#include <utility>
#include <vector>

#include "kxparser/resfile/kx_korvexresfile.h"
#include "kxparser/resfile/kx_percolatorresults.h"
#include "kxparser/resfile/kx_resfileparams.h"
#include "kxparser/resfile/kx_resfilequery.h"
#include "pages/fragment_table.h"
#include "pages/html_text.h"
#include "pages/match_modifications.h"
#include "pages/page.h"
#include "pages/spectrum_plot.h"
#include "tessolin/jobs/search_shortfall.h"

namespace korvex::pages {

using tessolin::kx_korvexresfile;

namespace {

// Bounds the tables of the query view, where each match set is asked for at most this many ranks.
// A match's own view is not held to it, as it asks for request.rank entries.
constexpr int kMaxRanks = 10;
// A protein hit lists this many of its matches, the highest scoring.
constexpr std::size_t kMatchesPerProtein = 10;
// Pages linked on either side of the current one.
constexpr int kNearPages = 3;
// The rescored matches listed; the counts cover them all.
constexpr std::size_t kMaxRescoredRows = 200;
// Bytes of a file's description or title that a page shows.
constexpr std::size_t kShownTextBytes = 1000;

// For texts whose length the results file decides, such as titles and descriptions. The result is
// already escaped and goes into cell or row as it is; escaping it again would show the entities as
// text.
std::string shownText(const std::string& text) {
  return escapeHtmlShortened(text, kShownTextBytes);
}

// The number of decimals goes in through the * of the format, so fixed(1.5, 3) gives "1.500".
// snprintf holds the text to the buffer, cutting a longer number at 63 characters.
std::string fixed(double value, int decimals) {
  char text[64];
  std::snprintf(text, sizeof text, "%.*f", decimals, value);
  return text;
}

// Two significant digits, with an exponent only when the value calls for one: 0.0123 becomes
// "0.012" and 0.0000123 becomes "1.2e-05". Expectations and q-values span too many powers of ten
// for a fixed number of decimals.
std::string scientific(double value) {
  char text[64];
  std::snprintf(text, sizeof text, "%.2g", value);
  return text;
}

// The caller must have escaped the text, which is also what lets a cell carry entities of its own.
// cls goes into the attribute unescaped, so it has to be a literal; null leaves the attribute out.
std::string cell(const std::string& escaped, const char* cls = nullptr) {
  return cls == nullptr ? "<td>" + escaped + "</td>"
                        : std::string("<td class=\"") + cls + "\">" + escaped + "</td>";
}

std::string num(double value, int decimals) { return cell(fixed(value, decimals), "num"); }

// The two arguments differ: name is escaped here, escapedValue is not. A raw value from the file
// passed as the second one would reach the page as markup.
std::string row(const std::string& name, const std::string& escapedValue) {
  return "<tr><th>" + escapeHtml(name) + "</th><td>" + escapedValue + "</td></tr>\n";
}

// An unknown kind comes back as the file spells it, so the result still has to be escaped.
std::string searchKindName(const std::string& search) {
  if (search == "MIS") return "MS/MS ion search";
  if (search == "PMF") return "Peptide mass fingerprint";
  if (search == "SQ") return "Sequence query";
  return search;
}

// Links between the views keep the file, the session and the chosen rate.
class Links {
 public:
  // Keeps a reference, not a copy, so the request must outlive the Links object. The views build
  // theirs from the request they were called with, which holds to that.
  explicit Links(const ReportRequest& request) : m_request(request) {}
  // Builds the URL raw and escapes it once at the end, so the result goes straight into an href
  // attribute. For file F1 and extra "&query=5" it is korvex-report?file=F1&query=5, with the
  // ampersand written as its HTML entity. extra is not URL-encoded here, so callers must pass only
  // parameters that need no encoding.
  std::string report(const std::string& extra = "") const {
    std::string url = "korvex-report?file=" + urlEncode(m_request.file);
    if (!m_request.sessionId.empty()) url += "&sessionID=" + urlEncode(m_request.sessionId);
    // A rate of 0 or less means that none was chosen. It stays out of the link, and the next view
    // falls back to the search's own target. A rate of 1.5 is carried as "&fdr=1.500".
    if (m_request.fdrPercent > 0) url += "&fdr=" + fixed(m_request.fdrPercent, 3);
    return escapeHtml(url + extra);
  }
  std::string query(int q) const { return report("&query=" + std::to_string(q)); }
  std::string match(int q, int rank, MatchSet set) const {
    return report("&query=" + std::to_string(q) + "&rank=" + std::to_string(rank) +
                  "&set=" + matchSetWord(set));
  }

 private:
  const ReportRequest& m_request;
};

// Crosslinkers go by Unimod's names for them ("Xlink:DSS (K)").
bool isCrosslinker(const std::string& name) { return name.starts_with("Xlink:"); }

// "Oxidation (M) @ M5; Acetyl (N-term) @ N-term" for a match's
// modifications (match_modifications.h). Where the engine saw a
// crosslinker (the match has a monolink line) its slot says what it is:
// the link of a pair, a monolink with its linker form, or, whole on a plain
// peptide, a loop link (both ends on this peptide); loop links the engine
// placed at both ends are named by their two sites.
struct ModifiedSlots {
  // The members refer to the caller's strings and pairs, so an instance must not outlive the call
  // it is built for. monolinks has one character per slot, '0' where the slot is no monolink.
  const std::string& sequence;
  const std::string& monolinks;
  const SitePairs& loopLinks;
  int linkSite = -1;  // a pair's own link, -1 for a plain match
};

// The tests run from the most specific case to the remainder. With monolinks "00100" and no loop
// links, a crosslinker at slot 2 gives " (monolink, form 1)", while one at slot 3 falls through to
// " (loop link)". The link site is tested first because it holds even when the monolinks text is
// empty.
std::string crosslinkerRole(const ModifiedSlots& m, std::size_t slot) {
  if (static_cast<int>(slot) == m.linkSite) return " (crosslink)";
  if (m.monolinks.empty()) return std::string();
  if (slot < m.monolinks.size() && m.monolinks[slot] != '0') {
    return std::string(" (monolink, form ") + m.monolinks[slot] + ")";
  }
  // A slot at either end of a listed loop link gets no role, because modificationText names the
  // pair itself after the modifications.
  for (const auto& [from, to] : m.loopLinks) {
    if (static_cast<int>(slot) == from || static_cast<int>(slot) == to) return std::string();
  }
  return " (loop link)";
}

// A substitution of the _subst line is named by the residue the protein
// holds, its position and the residue the search read: "L6->W".
std::string modificationText(const ModifiedSlots& m, const std::vector<SlotModification>& mods) {
  std::string text;
  for (const SlotModification& mod : mods) {
    if (!text.empty()) text += "; ";
    if (mod.substitution) {
      text += mod.name;
      continue;
    }
    text += mod.name + " @ " + slotName(m.sequence, mod.slot);
    if (isCrosslinker(mod.name)) text += crosslinkerRole(m, static_cast<std::size_t>(mod.slot));
    if (mod.neutralLoss != 0.0) text += " (neutral loss " + fixed(mod.neutralLoss, 4) + ")";
  }
  for (const auto& [from, to] : m.loopLinks) {
    if (!text.empty()) text += "; ";
    text += "loop link " + slotName(m.sequence, from) + " to " + slotName(m.sequence, to);
  }
  return text;
}

// peptideCells calls this without definitions, so that a list row is resolved with an empty set
// and does not read the configuration sections again; the match view passes real ones. linkSite
// keeps its -1, as a plain match has no partner.
std::string modificationText(const tessolin::kx_resfileparams& params, const RankedMatch& ranked,
                             const ModificationDefinitions& definitions = {}) {
  return modificationText({ranked.match.sequence, ranked.monolinks, ranked.loopLinks},
                          slotModifications(params, definitions, ranked));
}

// Dresses the linked peptide as a RankedMatch so that slotModifications can resolve its codes like
// a plain match's. Loop links and the link site bypass that copy and go to ModifiedSlots directly.
// siteSlot turns the site into the slot number that crosslinkerRole compares with.
std::string modificationText(const tessolin::kx_resfileparams& params, const LinkedPeptide& peptide,
                             const ModificationDefinitions& definitions) {
  RankedMatch coded;
  coded.match.sequence = peptide.sequence;
  coded.match.modCodes = peptide.modCodes;
  coded.monolinks = peptide.monolinks;
  coded.primaryLosses = peptide.primaryLosses;
  return modificationText(
      {peptide.sequence, peptide.monolinks, peptide.loopLinks, siteSlot(peptide.site)},
      slotModifications(params, definitions, coded));
}

// Emits seven cells in the order of kPeptideHeads. Adding or dropping one means changing those
// heads, linkedPairCells and the colspan of 7 in queriesSection as well. significant only changes
// how the score looks, and the caller decides it, because the rule is not the same in each table.
std::string peptideCells(const tessolin::kx_resfileparams& params, const RankedMatch& ranked,
                         const Links& links, MatchSet set, bool significant) {
  const PeptideMatch& match = ranked.match;
  return num(match.calcMr, 4) + num(match.delta, 4) +
         cell(std::to_string(match.missedCleavages), "num") +
         cell(fixed(match.score, 2), significant ? "num sig" : "num") +
         cell(scientific(ranked.expectation), "num") + "<td class=\"mono\"><a href=\"" +
         links.match(ranked.query, ranked.rank, set) + "\">" + escapeHtml(match.sequence) +
         "</a></td>" + cell(escapeHtml(modificationText(params, ranked)));
}

// "P1 5-11, P2 20-26": where the peptide lies in each protein.
std::string proteinList(const std::vector<ProteinOccurrence>& proteins) {
  // Accessions are joined raw, so callers escape the finished list. No proteins give an empty
  // text.
  std::string list;
  for (const ProteinOccurrence& p : proteins) {
    list += (list.empty() ? "" : ", ") + p.accession + " " + std::to_string(p.start) + "-" +
            std::to_string(p.end);
  }
  return list;
}

constexpr const char* kPeptideHeads =
    "<th>Mr(calc)</th><th>Delta</th><th>Miss</th><th>Score</th><th>Expect</th>"
    "<th>Peptide</th><th>Modifications</th>";

// The form's fixed modifications and the labels its quantitation method
// fixes in each component.
// The modifications a search fixed and varied, as it scored them: the
// form's, and those its quantitation method brought (an isobaric method's
// tags, fixed or variable, in the masses section; a label method's
// components), each named once.
struct SearchModifications {
  // Both lists are filled through addNamed, so names stand in the order of their first mention.
  std::vector<std::string> fixed;
  std::vector<std::string> variable;
};

// The linear search keeps the order of arrival, which a sorted set would lose. Empty names are
// dropped here, so callers need no check of their own.
void addNamed(std::vector<std::string>& names, const std::string& name) {
  if (!name.empty() && std::find(names.begin(), names.end(), name) == names.end()) {
    names.push_back(name);
  }
}

// Splits at commas and drops leading spaces: "Oxidation (M), Phospho (ST)" adds two names. A piece
// that is empty or all spaces has no first character to find and is skipped, so an empty list adds
// nothing.
void addListed(std::vector<std::string>& names, const std::string& list) {
  std::istringstream in(list);
  for (std::string name; std::getline(in, name, ',');) {
    const std::size_t first = name.find_first_not_of(' ');
    if (first != std::string::npos) addNamed(names, name.substr(first));
  }
}

// Sorts the names into two lists, and the order of the steps decides the ties, as each later step
// looks at what the earlier ones placed. Take "Phospho (ST)", fixed on the form but found among
// the variable codes, absent from the file's fixed names and no label: it is passed over as fixed
// and lands in variable.
SearchModifications searchModifications(kx_korvexresfile& file,
                                        const tessolin::kx_resfileparams& params) {
  SearchModifications mods;
  const auto has = [](const std::vector<std::string>& names, const std::string& name) {
    return std::find(names.begin(), names.end(), name) != names.end();
  };
  std::vector<std::string> varied;  // the masses section's variable codes
  for (const auto& [code, name] : params.getVarModNames()) varied.push_back(name);
  std::vector<std::string> formFixed;
  addListed(formFixed, params.getMODS());
  for (const auto& [number, name] : params.getFixedModNames()) addNamed(mods.fixed, name);
  // One the form fixed that the search varied (to score its neutral
  // losses) is shown as the search scored it.
  for (const std::string& name : formFixed) {
    if (!has(varied, name) || has(mods.fixed, name)) addNamed(mods.fixed, name);
  }
  // Only the names are used here; the mass type bears on the deltas, which this function does not
  // ask for.
  const ModificationDefinitions definitions(file, params.getMassType() == "Average");
  const std::vector<std::string> labels = definitions.methodModifications();
  addListed(mods.variable, params.getIT_MODS());
  for (const std::string& name : varied) {
    // A label found among the variable codes is held back here. The next loop files it under
    // fixed, unless IT_MODS has already listed it as variable.
    if (!has(labels, name) && !has(mods.fixed, name)) addNamed(mods.variable, name);
  }
  // A label method's labels are fixed within each component.
  for (const std::string& label : labels) {
    if (!has(mods.variable, label)) addNamed(mods.fixed, label);
  }
  return mods;
}

std::string joined(const std::vector<std::string>& names) {
  std::string text;
  for (const std::string& name : names) text += (text.empty() ? "" : ", ") + name;
  return text;
}

// Gathers the head table from the parameters and the header section. Rows that make no sense for
// the search, such as the fragment tolerance of a fingerprint, are left out; a parameter that is
// merely empty, such as the title, still gets its row.
std::string searchHeader(kx_korvexresfile& file, const tessolin::kx_resfileparams& params) {
  std::string databases;
  for (int i = 0; i < params.getNumberOfDatabases(); ++i) {
    if (i > 0) databases += ", ";
    // The names must be at least as many as getNumberOfDatabases says, as the index goes by that
    // number.
    databases += params.getDatabaseNames()[static_cast<std::size_t>(i)];
  }
  std::string html = "<table>\n";
  html += row("Title", escapeHtml(params.getCOM()));
  html += row("User", escapeHtml(params.getUSERNAME()) +
                          (params.getUSEREMAIL().empty()
                               ? std::string()
                               : " &lt;" + escapeHtml(params.getUSEREMAIL()) + "&gt;"));
  html += row("Search", escapeHtml(searchKindName(params.getSEARCH())));
  html += row("Date",
              escapeHtml(formatUtcTime(file.getSectionInt(kx_korvexresfile::kSecHeader, "date"))));
  html += row("Database", escapeHtml(databases));
  const std::string sequences = file.getSectionString(kx_korvexresfile::kSecHeader, "sequences");
  if (!sequences.empty()) html += row("Sequences searched", escapeHtml(sequences));
  // A negative count adds nothing after the enzyme, whereas 0 is a real setting and is shown as "0
  // missed cleavages allowed".
  html += row("Enzyme", escapeHtml(params.getCLE()) +
                            (params.getPFA() >= 0 ? ", " + std::to_string(params.getPFA()) +
                                                        " missed cleavages allowed"
                                                  : std::string()));
  const SearchModifications mods = searchModifications(file, params);
  html += row("Fixed modifications", escapeHtml(joined(mods.fixed)));
  html += row("Variable modifications", escapeHtml(joined(mods.variable)));
  html += row("Peptide tolerance", escapeHtml(fixed(params.getTOL(), 3) + " " + params.getTOLU()));
  // A peptide mass fingerprint compares whole peptide masses and has no fragment ions, so neither
  // their tolerance nor the instrument is shown.
  if (params.getSEARCH() != "PMF") {
    html +=
        row("Fragment tolerance", escapeHtml(fixed(params.getITOL(), 3) + " " + params.getITOLU()));
    html += row("Instrument", escapeHtml(params.getINSTRUMENT()));
  }
  html += row("Mass values", escapeHtml(params.getMassType()));
  html += row("Peak list", escapeHtml(params.getFILE()));
  html += row("Queries", std::to_string(file.getNumQueries()));
  if (!params.getQUANTITATION().empty() && params.getQUANTITATION() != "None") {
    html += row("Quantitation", escapeHtml(params.getQUANTITATION()));
  }
  html += row("Engine version",
              escapeHtml(file.getSectionString(kx_korvexresfile::kSecHeader, "version")));
  return html + "</table>\n";
}

// Every key=value line of a section, in file order.
// What the search fell short of (a crosslink search stopped early,
// rescoring that did not run), as warnings above the results: as the
// results file tells it, else as the search's job entry does.
std::string shortfallNotices(kx_korvexresfile& file, const ReportContext& context) {
  // The job entry is used only when the file yields no sentence, so that one shortfall is not
  // announced twice. The lambda lets shortfallSentences look up header keys without dealing with
  // the file class.
  std::string html;
  for (const std::string& sentence : tessolin::shortfallSentences([&file](const std::string& key) {
         return file.getSectionString(kx_korvexresfile::kSecHeader, key.c_str());
       })) {
    html += "<p class=\"notice\">Warning: " + escapeHtml(sentence) + "</p>\n";
  }
  if (html.empty() && !context.entryShortfalls.empty()) {
    html = "<p class=\"notice\">Warning: " + escapeHtml(context.entryShortfalls) +
           " (as the search's job entry tells it: its results file could not be rewritten to "
           "say so)</p>\n";
  }
  return html;
}

// Walks a section by ordinal, starting at 1. hint and offset are handed over by address and kept
// from call to call, so they belong to this one walk. At most limit named lines are shown; the
// next one found prints the closing note and ends the table.
std::string sectionTable(kx_korvexresfile& file, int section, std::size_t limit) {
  std::string html = "<table>\n";
  int hint = 1;
  std::int64_t offset = 0;
  std::size_t shown = 0;
  for (int ordinal = 1;; ++ordinal) {
    const std::string name = file.getSectionKey(section, ordinal, &hint, &offset);
    // An empty name has two meanings, told apart by hint. If hint has moved on to ordinal + 1, the
    // line exists but has no key and is skipped below; otherwise the walk has reached its end.
    // Without the hint test the table would stop at the first line that has no key.
    if (name.empty() && hint != ordinal + 1) break;
    if (name.empty()) continue;
    if (++shown > limit) {
      html += "<tr><td colspan=\"2\" class=\"muted\">(more lines not shown)</td></tr>\n";
      break;
    }
    html += row(name, escapeHtml(file.getSectionString(section, name.c_str())));
  }
  return html + "</table>\n";
}

// What the reader noted about a file it could still read (a repeated
// key): the page shows what is there and says so, after the notice of a
// file that ends early, which every page begins with.
std::string readerNotice(kx_korvexresfile& file) {
  // Goes through the messages from the highest index down and returns at the first that is no
  // verdict, so at most one is shown. Verdicts are passed over because the state of the file is
  // for incompleteFileNotice to tell.
  std::string html = incompleteFileNotice(file);
  for (int i = file.count(); i >= 1; --i) {
    if (kx_korvexresfile::isVerdictMessage(file.numberAt(i))) continue;
    return html + "<p class=\"notice\">The results file reader reports: " +
           escapeHtml(file.textAt(i)) + "</p>\n";
  }
  return html;
}

// The cut in the same words for an MS/MS search's best matches and a
// fingerprint's protein hits (whose threshold is also a protein score).
std::string fdrBox(const FdrCut& cut, const ReportRequest& request, const std::string& matches) {
  // Negative values stand for "not given" in two fields of the cut: a scoreThreshold below 0
  // leaves out the protein score, an achievedPercent below 0 the measured rate. matches goes into
  // the HTML as it is, so it has to be a fixed phrase such as "protein hits".
  const std::string score = cut.scoreThreshold < 0
                                ? std::string()
                                : " (protein score &ge; " + fixed(cut.scoreThreshold, 1) + ")";
  const std::string counts =
      std::to_string(cut.targetMatches) + " target and " + std::to_string(cut.decoyMatches) +
      " decoy " + matches +
      (cut.achievedPercent < 0 ? std::string()
                               : " (false discovery rate " + fixed(cut.achievedPercent, 2) + " %)");
  std::string html = "<h2>Significance</h2>\n<p>";
  // Three outcomes are told apart: no decoys were searched; decoys were searched but gave no cut
  // at the target, which is explained with the reason; or the cut was reached. In all three the
  // figure printed is cut.threshold, the one the tables compare expectations with.
  if (!cut.decoysSearched) {
    html += "No decoy search: " + matches + " count as significant at expectation &le; " +
            fixed(cut.threshold, 3) + score + ".";
  } else if (!cut.reached) {
    html += "No cut at the target false discovery rate of " + fixed(cut.targetPercent, 2) + " % (" +
            (cut.decoysTakePart
                 ? "too few " + matches + " for the threshold search"
                 : "no decoy " + matches + " take part in the cut, so the decoys measure no rate") +
            "); " + matches + " count at expectation &le; " + fixed(cut.threshold, 3) + score +
            ": " + counts + ".";
  } else {
    html += "At a target false discovery rate of " + fixed(cut.targetPercent, 2) +
            " %: expectation threshold " + scientific(cut.threshold) + score + ", " + counts + ".";
  }
  html += "</p>\n";
  // Submitting a GET form replaces the query string of its action, so the file and the session
  // have to travel as hidden fields or the next page would not know them. Page numbers are not
  // carried over, as another rate can make another list of hits. Without decoys there is no rate
  // to cut by, so there is no form.
  if (cut.decoysSearched) {
    html +=
        "<form method=\"get\" action=\"korvex-report\" class=\"inline\">"
        "<input type=\"hidden\" name=\"file\" value=\"" +
        escapeHtml(request.file) + "\">";
    if (!request.sessionId.empty()) {
      html += "<input type=\"hidden\" name=\"sessionID\" value=\"" + escapeHtml(request.sessionId) +
              "\">";
    }
    html +=
        "<label for=\"fdr\">Target FDR (%)</label><input id=\"fdr\" name=\"fdr\" "
        "type=\"number\" min=\"0.01\" max=\"50\" step=\"0.01\" value=\"" +
        fixed(cut.targetPercent, 2) + "\"> <button type=\"submit\">Apply</button></form>\n";
  }
  return html;
}

// " 1 2 <b>3</b> 4 5 ... 80": the first and last pages and those near the
// current one, so that the links of a million queries stay a line.
std::string pageLinks(int pages, int current, const std::function<std::string(int)>& href) {
  // Page 1 is there from the start, so the loop begins at 2 at the earliest. The last page is
  // added only if the loop did not reach it, which also keeps a single page from being listed
  // twice. With 80 pages and page 40 current, the numbers are 1, 37 to 43 and 80. pages must be at
  // least 1, as listPage ensures.
  std::vector<int> numbers{1};
  for (int p = std::max(2, current - kNearPages); p <= std::min(pages, current + kNearPages); ++p) {
    numbers.push_back(p);
  }
  if (numbers.back() != pages) numbers.push_back(pages);
  std::string html;
  for (std::size_t i = 0; i < numbers.size(); ++i) {
    const int p = numbers[i];
    // Dots mark only a real gap: 37 after 1 gets them, 2 after 1 does not.
    if (i > 0 && p > numbers[i - 1] + 1) html += " &hellip;";
    html += p == current ? " <b>" + std::to_string(p) + "</b>"
                         : " <a href=\"" + href(p) + "\">" + std::to_string(p) + "</a>";
  }
  return html;
}

// One page of a list of count items shown perPage at a time: items first
// to last (from 1) of page, the requested one held to those there are.
struct ListPage {
  // The defaults, first 1 and last 0, describe an empty range, so a loop from first to last does
  // not run.
  int first = 1;
  int last = 0;
  int page = 1;
  int pages = 1;
};

// Rounds the number of pages up and holds the requested one within it. 120 items at 50 a page give
// (120 + 49) / 50 = 3 pages, and a request for page 9 becomes page 3 with items 101 to 120. An
// empty list still has one page, with first 1 and last 0, so callers need no special case. perPage
// must be above 0.
ListPage listPage(int count, int perPage, int requested) {
  ListPage shown;
  shown.pages = std::max(1, (count + perPage - 1) / perPage);
  shown.page = std::clamp(requested, 1, shown.pages);
  shown.first = (shown.page - 1) * perPage + 1;
  shown.last = std::min(count, shown.page * perPage);
  return shown;
}

// "<p>Proteins 51 to 100 of 120. Pages: 1 <b>2</b> 3</p>" for a list of
// more than one page; "" for one. pageParameter names the page in links,
// anchor the place on the page they lead to.
std::string pageLine(const std::string& noun, int count, const ListPage& shown, const Links& links,
                     const std::string& pageParameter, const std::string& anchor) {
  if (shown.pages <= 1) return std::string();
  return "<p>" + noun + " " + std::to_string(shown.first) + " to " + std::to_string(shown.last) +
         " of " + std::to_string(count) + ". Pages:" +
         pageLinks(shown.pages, shown.page,
                   [&](int p) {
                     // The anchor is added after report has escaped the URL. The link names the
                     // page of this list only, so paging through the proteins does not keep the
                     // place in the query lists, nor the other way round.
                     return links.report("&" + pageParameter + "=" + std::to_string(p)) + "#" +
                            anchor;
                   }) +
         "</p>\n";
}

// A linked pair in the columns of a peptide match: both peptides, linking
// to the pair's view.
std::string linkedPairCells(const CrosslinkMatch& match, const QueryObservation& seen,
                            const Links& links) {
  // The calculated mass is derived from the observed one: 2638.08 observed with a delta of 0.01
  // gives 2638.07. The cell for missed cleavages stays empty but has to be there, to keep the
  // seven columns of kPeptideHeads.
  return num(seen.observedMr - match.delta, 4) + num(match.delta, 4) + cell("", "num") +
         cell(fixed(match.score, 2), "num sig") + cell(scientific(match.expectation), "num") +
         "<td class=\"mono\"><a href=\"" +
         links.match(match.query, match.rank, MatchSet::kCrosslink) + "\">" +
         escapeHtml(match.peptides[0].sequence + " + " + match.peptides[1].sequence) + "</a></td>" +
         cell("linked pair");
}

// Takes the first entries of hit.queries without sorting them, so the "highest scoring" note in
// proteinSection rests on the order in which results.proteins lists them.
std::string proteinMatchRows(SearchResults& results, const tessolin::kx_resfileparams& params,
                             const ProteinHit& hit, const Links& links) {
  std::string html;
  const std::size_t shown = std::min(hit.queries.size(), kMatchesPerProtein);
  for (std::size_t i = 0; i < shown; ++i) {
    const int query = hit.queries[i];
    // The match the hit counts: the query's best of every kind.
    const MatchSet set = results.bestSetOf(query);
    results.readLinesOfQueries(set, query, query);
    std::string cells;
    if (set == MatchSet::kCrosslink) {
      const std::vector<CrosslinkMatch> best = results.crosslinks(query, 1);
      // A query for which no pair comes back loses its row, though the hit's number of matches
      // still counts it.
      if (best.empty()) continue;
      cells = linkedPairCells(best.front(), results.observation(query), links);
    } else {
      const std::vector<RankedMatch> best = results.ranks(query, set, 1);
      if (best.empty()) continue;
      // Marked as significant without a comparison, since the hits were made from the cut in the
      // first place.
      cells = peptideCells(params, best.front(), links, set, true);
    }
    const QueryObservation seen = results.observation(query);
    html += "<tr><td class=\"num\"><a href=\"" + links.query(query) + "\">" +
            std::to_string(query) + "</a></td>" + num(seen.mz, 4) + cell(escapeHtml(seen.charge)) +
            cells + "</tr>\n";
  }
  return html;
}

// The protein hits of one page, each with its best matches: a page's size
// does not grow with the search.
std::string proteinSection(SearchResults& results, const tessolin::kx_resfileparams& params,
                           const FdrCut& cut, const Links& links, int page) {
  // The hits are worked out in full for every page, because the count and the numbering need them
  // all. The page limit saves the rendering and the reading of their matches.
  const std::vector<ProteinHit> hits = results.proteins(cut);
  std::string html = "<h2 id=\"proteins\">Protein hits</h2>\n";
  if (hits.empty()) return html + "<p>No significant matches.</p>\n";
  const int count = static_cast<int>(hits.size());
  const ListPage shown = listPage(count, kProteinsPerPage, page);
  html += pageLine("Proteins", count, shown, links, "ppage", "proteins");
  for (int number = shown.first; number <= shown.last; ++number) {
    // Numbers run from 1 over the whole list and not over the page, so a hit keeps its number and
    // its anchor wherever it is shown; the vector counts from 0.
    const ProteinHit& hit = hits[static_cast<std::size_t>(number) - 1];
    html += "<h3 id=\"hit" + std::to_string(number) + "\">" + std::to_string(number) + ". " +
            shownText(hit.accession) + "</h3>\n<p>" + shownText(hit.description) +
            "<br>Mass: " + fixed(hit.mass, 0) + " &nbsp; Score: " + fixed(hit.score, 0) +
            " &nbsp; Matches: " + std::to_string(hit.queries.size()) + "</p>\n";
    // The names are capped by the same constant as the matches: of 13 proteins, 10 are named and "
    // and 3 more" follows.
    if (!hit.sameSet.empty()) {
      std::string names;
      const std::size_t named = std::min(hit.sameSet.size(), kMatchesPerProtein);
      for (std::size_t i = 0; i < named; ++i) names += (i == 0 ? "" : ", ") + hit.sameSet[i];
      if (named < hit.sameSet.size()) {
        names += " and " + std::to_string(hit.sameSet.size() - named) + " more";
      }
      html += "<p class=\"muted\">Matches also explained: " + escapeHtml(names) + "</p>\n";
    }
    html += "<table class=\"peptides\"><tr><th>Query</th><th>Observed</th><th>Charge</th>" +
            std::string(kPeptideHeads) + "</tr>\n" + proteinMatchRows(results, params, hit, links) +
            "</table>\n";
    if (hit.queries.size() > kMatchesPerProtein) {
      html += "<p class=\"muted\">The " + std::to_string(kMatchesPerProtein) +
              " highest scoring of its " + std::to_string(hit.queries.size()) +
              " matches; every query is in the list below.</p>\n";
    }
  }
  return html;
}

// A fingerprint's protein hits, a page at a time, each with the number of
// queries it matched and the first of them: a file of a million hits or
// queries gives a page of the same size as one of ten.
// The hits of the requested page of a fingerprint's protein hits, read
// before its cut so that the cut reuses that walk of the summary section.
FingerprintHits fingerprintPage(SearchResults& results, int page) {
  // How many hits there are is not known yet, so the page can be held only to what an int can
  // carry: the upper bound keeps page times kProteinsPerPage from overflowing. Page 3 asks for
  // hits 2 * kProteinsPerPage + 1 to 3 * kProteinsPerPage. fingerprintSection deals with a page
  // beyond the end.
  const int first = (std::clamp(page, 1, INT_MAX / kProteinsPerPage) - 1) * kProteinsPerPage + 1;
  return results.fingerprintHits(false, first, first + kProteinsPerPage - 1);
}

// Takes hits by value because it may have to replace them. The count comes from expectations,
// which covers the whole list, while hits.shown holds just the hits of the page that was read.
std::string fingerprintSection(SearchResults& results, FingerprintHits hits, const FdrCut& cut,
                               const Links& links, int page) {
  const int count = static_cast<int>(hits.expectations.size());
  std::string html = "<h2 id=\"proteins\">Protein hits (peptide mass fingerprint)</h2>\n";
  if (count == 0) return html + "<p>No protein hits.</p>\n";
  const ListPage shown = listPage(count, kProteinsPerPage, page);
  // A page beyond the last shows the last, read again.
  if (shown.page != page) hits = results.fingerprintHits(false, shown.first, shown.last);
  html += pageLine("Protein hits", count, shown, links, "ppage", "proteins");
  html +=
      "<table><tr><th>Hit</th><th>Accession</th><th>Description</th><th>Score</th>"
      "<th>Expect</th><th>Mass</th><th>Queries matched</th></tr>\n";
  for (const FingerprintHit& hit : hits.shown) {
    std::string queries;
    for (const int q : hit.matchedQueries) {
      queries += (queries.empty() ? "" : " ") + std::to_string(q);
    }
    // matchedQueries may hold fewer queries than were matched. The dots say that the list was cut,
    // and the cell begins with the full count in any case.
    if (hit.matchedQueryCount > static_cast<int>(hit.matchedQueries.size())) queries += " &hellip;";
    html += "<tr>" + cell(std::to_string(hit.number), "num") + cell(shownText(hit.accession)) +
            cell(shownText(hit.description)) +
            cell(fixed(hit.score, 0), hit.expectation <= cut.threshold ? "num sig" : "num") +
            cell(scientific(hit.expectation), "num") + num(hit.mass, 0) +
            cell(std::to_string(hit.matchedQueryCount) + ": " + queries) + "</tr>\n";
  }
  return html + "</table>\n";
}

// The queries one page of a per-query section lists, and its heading with
// the links to the other pages.
struct QueryPage {
  int first = 1;
  int last = 0;
  std::string heading;
};

// The id of the heading and the anchor of its page links both come from matchSetWord, so a link to
// another page lands on the same section again. The per-query sections share the one "qpage"
// parameter, so turning the page in one of them turns it in the others too.
QueryPage queryPage(int count, int page, const Links& links, MatchSet set,
                    const std::string& heading) {
  const ListPage listed = listPage(count, kQueriesPerPage, page);
  QueryPage shown;
  shown.first = listed.first;
  shown.last = listed.last;
  shown.heading = "<h2 id=\"" + std::string(matchSetWord(set)) + "\">" + escapeHtml(heading) +
                  "</h2>\n" + pageLine("Queries", count, listed, links, "qpage", matchSetWord(set));
  return shown;
}

std::string queriesSection(SearchResults& results, const tessolin::kx_resfileparams& params,
                           const FdrCut& cut, const Links& links, MatchSet set,
                           const std::string& heading, int page) {
  const QueryPage shown = queryPage(results.queryCount(), page, links, set, heading);
  const int first = shown.first;
  const int last = shown.last;
  // Names the whole range of the page in one call, before the loop asks for single queries, so
  // that the lines can be read together.
  results.readLinesOfQueries(set, first, last);
  std::string html = shown.heading;
  html += "<table><tr><th>Query</th><th>Observed</th><th>Charge</th><th>Title</th>" +
          std::string(kPeptideHeads) + "</tr>\n";
  for (int q = first; q <= last; ++q) {
    const std::vector<RankedMatch> best = results.ranks(q, set, 1);
    // The target list shows each query of the page, with "no match" where there is none. The other
    // sets list just the queries that have a match, so their tables can be shorter than the page,
    // or empty.
    if (set != MatchSet::kTarget && best.empty()) continue;
    const QueryObservation seen = results.observation(q);
    html += "<tr><td class=\"num\"><a href=\"" + links.query(q) + "\">" + std::to_string(q) +
            "</a></td>" + num(seen.mz, 4) + cell(escapeHtml(seen.charge)) +
            cell(shownText(seen.title));
    if (best.empty()) {
      html += "<td colspan=\"7\" class=\"muted\">no match</td>";
    } else {
      html +=
          peptideCells(params, best.front(), links, set, best.front().expectation <= cut.threshold);
    }
    html += "</tr>\n";
  }
  return html + "</table>\n";
}

// Seven heads, matched one to one by the cells of pairCells. Both users put their own leading
// columns in front of them.
constexpr const char* kPairHeads =
    "<th>Score</th><th>Expect</th><th>Peptide 1</th><th>Site</th><th>Peptide 2</th>"
    "<th>Site</th><th>Proteins</th>";

// A linked pair's cells: its scores, each peptide with its link site (the
// first linking to the pair's view), and the proteins of both.
std::string pairCells(const CrosslinkMatch& match, const Links& links) {
  const LinkedPeptide& first = match.peptides[0];
  const LinkedPeptide& second = match.peptides[1];
  return cell(fixed(match.score, 2), "num") + cell(scientific(match.expectation), "num") +
         "<td class=\"mono\"><a href=\"" +
         links.match(match.query, match.rank, MatchSet::kCrosslink) + "\">" +
         escapeHtml(first.sequence) + "</a></td>" +
         cell(escapeHtml(siteName(first.sequence, first.site))) +
         cell(escapeHtml(second.sequence), "mono") +
         cell(escapeHtml(siteName(second.sequence, second.site))) +
         cell(escapeHtml(proteinList(first.proteins) + " / " + proteinList(second.proteins)));
}

std::string crosslinkSection(SearchResults& results, const tessolin::kx_resfileparams& params,
                             const Links& links, int page) {
  const QueryPage shown =
      queryPage(results.queryCount(), page, links, MatchSet::kCrosslink, "Crosslinked pairs");
  std::string html = shown.heading +
                     "<p>Crosslinking method: " + escapeHtml(params.getCROSSLINKING()) +
                     ". The best linked pair of each query; monolinks and loop links are among "
                     "the modifications of the matches above.</p>\n";
  // Rows are collected apart from the table, so that a page without a pair gets a sentence instead
  // of a table with nothing under its heads.
  std::string rows;
  results.readLinesOfQueries(MatchSet::kCrosslink, shown.first, shown.last);
  for (int q = shown.first; q <= shown.last; ++q) {
    const std::vector<CrosslinkMatch> best = results.crosslinks(q, 1);
    if (best.empty()) continue;
    const QueryObservation seen = results.observation(q);
    rows += "<tr><td class=\"num\"><a href=\"" + links.query(q) + "\">" + std::to_string(q) +
            "</a></td>" + num(seen.mz, 4) + cell(escapeHtml(seen.charge)) +
            pairCells(best.front(), links) + "</tr>\n";
  }
  if (rows.empty()) return html + "<p>No linked pairs.</p>\n";
  return html + "<table class=\"pairs\"><tr><th>Query</th><th>Observed</th><th>Charge</th>" +
         kPairHeads + "</tr>\n" + rows + "</table>\n";
}

// What the rescoring chose and how steady it was, from its report beside
// the rescored results; nothing when there is none.
std::string rescoringReport(const std::string& targetResultsPath) {
  // The report is optional: without lines the result is an empty text, which the caller can join
  // in without a check.
  const std::vector<std::string> lines = tessolin::readPercolatorChoiceReport(targetResultsPath);
  if (lines.empty()) return "";
  std::string html = "<ul class=\"rescoring\">\n";
  for (const std::string& line : lines) html += "<li>Rescoring " + escapeHtml(line) + "</li>\n";
  return html + "</ul>\n";
}

// Reads the rescored file, picks one match per query and lists those within the rate. fdrPercent
// is a percentage while q-values are fractions, hence the division: 1 % accepts q-values up to
// 0.01. A file that cannot be read costs just this section, which then says why.
std::string rescoredSection(const std::string& path, const std::string& input,
                            kx_korvexresfile& file, int queries, double fdrPercent,
                            const Links& links) {
  tessolin::kx_percolatorresults rescored;
  std::string html = "<h2 id=\"rescored\">Rescored matches</h2>\n";
  if (!rescored.read(path, {queries, &file, false, input})) {
    return html + "<p class=\"notice\">The rescored results cannot be read: " +
           escapeHtml(rescored.getLastErrorString()) + "</p>\n";
  }
  // The pointers lead into the matches held by rescored, so rescored must outlive them and must
  // not be read again while they are in use.
  std::map<int, const tessolin::kx_percolatormatch*> bestOfQuery;
  for (const tessolin::kx_percolatormatch& match : rescored.matches()) {
    // try_emplace leaves an existing entry alone, so the first match listed for a query wins. That
    // is the best one only as long as matches() lists them best first. The map also puts the
    // queries into ascending order.
    bestOfQuery.try_emplace(match.query, &match);
  }
  std::vector<const tessolin::kx_percolatormatch*> accepted;
  for (const auto& [query, match] : bestOfQuery) {
    if (match->qValue <= fdrPercent / 100.0) accepted.push_back(match);
  }
  html += "<p>" + std::to_string(accepted.size()) + " of " + std::to_string(bestOfQuery.size()) +
          " queries have a rescored match at q-value &le; " + fixed(fdrPercent / 100.0, 4) +
          ".</p>\n" + rescoringReport(path) +
          "<table><tr><th>Query</th><th>Rank</th><th>Peptide</th><th>Score</th>"
          "<th>q-value</th><th>PEP</th><th>Proteins</th></tr>\n";
  // The rows go by query number, so a table cut at the limit holds the lowest-numbered queries and
  // not the best scored ones. The count in the sentence above the table was taken from the whole
  // of accepted.
  for (std::size_t i = 0; i < accepted.size() && i < kMaxRescoredRows; ++i) {
    const tessolin::kx_percolatormatch& match = *accepted[i];
    std::string proteins;
    for (const std::string& p : match.proteins) proteins += (proteins.empty() ? "" : ", ") + p;
    html += "<tr><td class=\"num\"><a href=\"" + links.query(match.query) + "\">" +
            std::to_string(match.query) + "</a></td>" + cell(std::to_string(match.rank), "num") +
            cell(escapeHtml(match.peptide), "mono") + num(match.score, 3) +
            cell(scientific(match.qValue), "num") + cell(scientific(match.pep), "num") +
            cell(escapeHtml(proteins)) + "</tr>\n";
  }
  return html + "</table>\n";
}

// Returned raw, because the page frame escapes titles itself; escaping here would do it twice.
std::string searchTitle(const tessolin::kx_resfileparams& params) {
  return "Search report: " +
         (params.getCOM().empty() ? std::string("untitled search") : params.getCOM());
}

// The search view, a section at a time: each is handed on as soon as it is
// made, and a false answer (nobody reads the page any more) ends the view.
void searchView(kx_korvexresfile& file, const ReportRequest& request, const ReportContext& context,
                const std::function<bool(const std::string&)>& emit) {
  const tessolin::kx_resfileparams& params = *file.getParams();
  SearchResults results(file);
  // Comes before results is asked for anything, so that the place is known by the time best
  // matches are worked out.
  if (context.bestMatchesAt) results.keepBestMatchesAt(*context.bestMatchesAt);
  const Links links(request);
  // The rate in the request comes first, then the search's own target, then 1 %. With none in the
  // request and 0.5 in the file, the target is 0.5.
  const double target = request.fdrPercent > 0             ? request.fdrPercent
                        : params.getTargetFDRPercent() > 0 ? params.getTargetFDRPercent()
                                                           : 1.0;
  // Goes out before the cut is worked out, so that a reader has the head of the page while the
  // matches are still being gone through.
  if (!emit(readerNotice(file) + searchHeader(file, params) + shortfallNotices(file, context) +
            "<details><summary>All search parameters</summary>\n" +
            sectionTable(file, kx_korvexresfile::kSecParameters, 500) + "</details>\n")) {
    return;
  }
  const bool fingerprint = params.getSEARCH() == "PMF";
  FingerprintHits fingerprintHits;
  if (fingerprint) fingerprintHits = fingerprintPage(results, request.proteinPage);
  // One cut serves the box, the protein hits and the query tables, so they agree on the threshold.
  // A fingerprint is cut by its protein hits, any other search by its matches.
  const FdrCut cut = fingerprint ? results.fingerprintFdrCut(target) : results.fdrCut(target);
  if (!emit(fdrBox(cut, request, fingerprint ? "protein hits" : "matches"))) return;
  // The hits are given away here; fingerprintHits must not be used after this.
  if (fingerprint && !emit(fingerprintSection(results, std::move(fingerprintHits), cut, links,
                                              request.proteinPage))) {
    return;
  }
  // A fingerprint gets this second protein list only if its file has target matches as well. Other
  // searches get it in any case, with a sentence in place of the table when nothing is
  // significant.
  if ((!fingerprint || results.hasSet(MatchSet::kTarget)) &&
      !emit(proteinSection(results, params, cut, links, request.proteinPage))) {
    return;
  }
  if (!emit(queriesSection(results, params, cut, links, MatchSet::kTarget,
                           "Queries (best match of each)", request.queryPage))) {
    return;
  }
  if (results.hasSet(MatchSet::kCrosslink) &&
      !emit(crosslinkSection(results, params, links, request.queryPage))) {
    return;
  }
  if (results.hasSet(MatchSet::kErrorTolerant) &&
      !emit(queriesSection(results, params, cut, links, MatchSet::kErrorTolerant,
                           "Error-tolerant matches", request.queryPage))) {
    return;
  }
  if (results.hasSet(MatchSet::kLibrary) &&
      !emit(queriesSection(results, params, cut, links, MatchSet::kLibrary,
                           "Spectral library matches", request.queryPage))) {
    return;
  }
  // The rescored q-values are held to the same target as the cut above, so choosing another rate
  // moves both.
  if (context.rescoredTargets &&
      !emit(rescoredSection(*context.rescoredTargets, context.rescoringInput, file,
                            results.queryCount(), target, links))) {
    return;
  }
  if (!params.getQUANTITATION().empty() && params.getQUANTITATION() != "None") {
    // Nothing follows this piece, so the answer of emit is not needed.
    emit("<h2 id=\"quantitation\">Quantitation</h2>\n<p>Method: " +
         escapeHtml(params.getQUANTITATION()) +
         ". The matches above carry its modifications; this report computes no ratios.</p>\n");
  }
}

// Shows the observed values of one query, then a table for each match set, then the linked pairs.
// It works out a cut of its own, with the same order of preference for the rate as searchView, so
// that outside fingerprints a target match is held to the same threshold in both views.
ReportView queryView(kx_korvexresfile& file, const ReportRequest& request, SearchResults& results,
                     const Links& links) {
  const tessolin::kx_resfileparams& params = *file.getParams();
  ReportView view;
  results.readLinesOfQueries(MatchSet::kTarget, request.query, request.query);
  const QueryObservation seen = results.observation(request.query);
  view.title = "Query " + std::to_string(request.query);
  std::string& html = view.body;
  html += readerNotice(file) + "<p><a href=\"" + links.report() +
          "\">Back to the search report</a></p>\n<table>" + row("Title", shownText(seen.title)) +
          row("Observed m/z", fixed(seen.mz, 4)) + row("Charge", escapeHtml(seen.charge)) +
          row("Mr(expt)", fixed(seen.observedMr, 4)) +
          row("Peptides compared", std::to_string(seen.candidates)) + "</table>\n";
  // max turns a negative target into 0, and the next line replaces anything not above 0 by 1 %.
  const double target =
      request.fdrPercent > 0 ? request.fdrPercent : std::max(params.getTargetFDRPercent(), 0.0);
  const FdrCut cut = results.fdrCut(target > 0 ? target : 1.0);
  for (const auto& [set, heading] :
       {std::pair{MatchSet::kTarget, "Matches"}, std::pair{MatchSet::kDecoy, "Decoy matches"},
        std::pair{MatchSet::kErrorTolerant, "Error-tolerant matches"},
        std::pair{MatchSet::kLibrary, "Spectral library matches"}}) {
    // The target table appears even when it has nothing to show. Another set gets its heading only
    // if the file has that set, and then also when this query has no match in it.
    if (set != MatchSet::kTarget && !results.hasSet(set)) continue;
    results.readLinesOfQueries(set, request.query, request.query);
    const std::vector<RankedMatch> ranks = results.ranks(request.query, set, kMaxRanks);
    html += "<h2>" + std::string(heading) + "</h2>\n";
    if (ranks.empty()) {
      html += "<p>No match.</p>\n";
      continue;
    }
    html += "<table><tr><th>Rank</th>" + std::string(kPeptideHeads) + "<th>Proteins</th></tr>\n";
    for (const RankedMatch& match : ranks) {
      // Only target matches can be marked as significant here; for the other sets the flag stays
      // false whatever their expectation.
      html += "<tr>" + cell(std::to_string(match.rank), "num") +
              peptideCells(params, match, links, set,
                           set == MatchSet::kTarget && match.expectation <= cut.threshold) +
              cell(escapeHtml(proteinList(match.match.proteins))) + "</tr>\n";
    }
    html += "</table>\n";
  }
  // Pairs come as CrosslinkMatch and not as RankedMatch, so they cannot go through the loop above
  // and have their own heads and cells.
  if (results.hasSet(MatchSet::kCrosslink)) {
    const std::vector<CrosslinkMatch> pairs = results.crosslinks(request.query, kMaxRanks);
    html += "<h2>Crosslinked pairs</h2>\n";
    if (pairs.empty()) {
      html += "<p>No linked pair.</p>\n";
    } else {
      html += "<table class=\"pairs\"><tr><th>Rank</th>" + std::string(kPairHeads) + "</tr>\n";
      for (const CrosslinkMatch& pair : pairs) {
        html +=
            "<tr>" + cell(std::to_string(pair.rank), "num") + pairCells(pair, links) + "</tr>\n";
      }
      html += "</table>\n";
    }
  }
  return view;
}

// Puts the N-terminal series to the left of the sequence and the C-terminal ones to the right.
// Entry i of a column is the ion of i + 1 residues counted from its own end. For a peptide of 3
// residues the first row therefore takes entry 0 on the left and entry 2 on the right, and the
// last row entries 2 and 0.
std::string fragmentTableHtml(const FragmentTable& table) {
  std::vector<const FragmentColumn*> nTerminal;
  std::vector<const FragmentColumn*> cTerminal;
  for (const FragmentColumn& column : table.columns) {
    (column.nTerminal ? nTerminal : cTerminal).push_back(&column);
  }
  const std::size_t length = table.sequence.size();
  std::string html = "<table class=\"fragments\"><tr><th>#</th>";
  for (const FragmentColumn* column : nTerminal)
    html += "<th>" + escapeHtml(column->label) + "</th>";
  html += "<th>Seq.</th>";
  for (const FragmentColumn* column : cTerminal)
    html += "<th>" + escapeHtml(column->label) + "</th>";
  html += "<th>#</th></tr>\n";
  auto ionCell = [](const FragmentColumn& column, std::size_t index) {
    // A column may be shorter than the peptide, and an m/z of 0 or less marks an ion that is not
    // there. Both give an empty cell, which keeps the later columns in place. matchedPeak is read
    // with the same index, so it has to be as long as mz.
    if (index >= column.mz.size() || column.mz[index] <= 0) return std::string("<td></td>");
    const bool matched = column.matchedPeak[index] > 0;
    return std::string(matched ? "<td class=\"num match\">" : "<td class=\"num\">") +
           fixed(column.mz[index], 4) + "</td>";
  };
  for (std::size_t position = 1; position <= length; ++position) {
    html += "<tr>" + cell(std::to_string(position), "num");
    for (const FragmentColumn* column : nTerminal) html += ionCell(*column, position - 1);
    html += cell(escapeHtml(table.sequence.substr(position - 1, 1)), "mono");
    // the C-terminal ion that starts at this residue holds length - position + 1 residues
    for (const FragmentColumn* column : cTerminal) html += ionCell(*column, length - position);
    // The number on the right counts from the C-terminus: in the first row of a 3-residue peptide
    // it is 3, in the last 1.
    html += cell(std::to_string(length - position + 1), "num") + "</tr>\n";
  }
  return html + "</table>\n";
}

// Internal fragments, by their first residue; matched ones shaded.
std::string internalFragmentsHtml(const FragmentTable& table) {
  // Without internal fragments the heading goes too, so both match views can add the result
  // unconditionally.
  if (table.internals.empty()) return std::string();
  std::string html =
      "<h3>Internal fragments</h3>\n<table class=\"fragments internal\"><tr><th>Residues</th>"
      "<th>From</th><th>To</th><th>Ion</th><th>m/z</th></tr>\n";
  for (const InternalFragment& internal : table.internals) {
    html += "<tr>" + cell(escapeHtml(internal.residues), "mono") +
            cell(std::to_string(internal.first), "num") +
            cell(std::to_string(internal.last), "num") + cell(escapeHtml(internal.label)) +
            cell(fixed(internal.mz, 4), internal.matchedPeak > 0 ? "num match" : "num") + "</tr>\n";
  }
  return html + "</table>\n";
}

// The query's peaks as its first ion series holds them.
std::vector<Peak> queryPeaks(kx_korvexresfile& file, int query) {
  tessolin::kx_resfilequery ions(file, query);
  return parsePeakList(ions.getIons1(false));
}

// The way back from a match's view: its query and the search.
std::string backLinks(const Links& links, int query) {
  return "<p><a href=\"" + links.query(query) + "\">Query " + std::to_string(query) +
         "</a> &middot; <a href=\"" + links.report() + "\">Search report</a></p>\n";
}

// A linked pair: both peptides with their link sites, modifications
// (monolinks and loop links among them) and proteins, and the spectrum.
ReportView pairView(kx_korvexresfile& file, const ReportRequest& request, SearchResults& results,
                    const Links& links) {
  const tessolin::kx_resfileparams& params = *file.getParams();
  ReportView view;
  // Asks for as many pairs as the rank and takes the last of them. Fewer than that means that the
  // rank does not exist, and the view is handed back as not found.
  const std::vector<CrosslinkMatch> pairs = results.crosslinks(request.query, request.rank);
  if (static_cast<int>(pairs.size()) < request.rank) {
    view.found = false;
    return view;
  }
  const CrosslinkMatch& match = pairs.back();
  const QueryObservation seen = results.observation(request.query);
  const std::vector<Peak> peaks = queryPeaks(file, request.query);
  const LinkedPeptide& first = match.peptides[0];
  const LinkedPeptide& second = match.peptides[1];
  // Each peptide's ions as the engine scores a pair: those that hold the
  // link site carry the linker and the partner peptide.
  const double linker = seen.observedMr - match.delta - first.mass - second.mass;
  // Used for the slot deltas of the fragment tables and again for the names in the table of
  // modifications, so that masses and names rest on the same definitions.
  const ModificationDefinitions definitions(file, params.getMassType() == "Average");
  FragmentTable tables[2];
  std::vector<PeakLabel> labels;
  int matched = 0;
  // linker is what the pair's calculated mass leaves over its two peptides: 2638.08 observed, a
  // delta of 0.01 and peptides of 1000.50 and 1499.50 leave 138.07. The site of peptide 1 then
  // carries 138.07 + 1499.50 = 1637.57, less the neutral losses of peptide 2. For peptide 2 the
  // roles are swapped by the index 1 - i.
  for (int i = 0; i < 2; ++i) {
    const LinkedPeptide& peptide = match.peptides[i];
    const LinkedPeptide& partner = match.peptides[1 - i];
    // The partner's own neutral losses are scored in them too.
    const std::vector<double> deltas =
        linkedSlotDeltas(params, definitions, peptide,
                         linker + partner.mass - linkedNeutralLosses(params, definitions, partner));
    // The table builder wants a PeptideMatch, which a pair's peptide does not have, so one is
    // filled with the sequence and the codes alone; its masses and score keep their zeros.
    PeptideMatch coded;
    coded.sequence = peptide.sequence;
    coded.modCodes = peptide.modCodes;
    tables[i] = buildFragmentTable(params, coded, chargeNumber(seen.charge), peaks, &deltas);
    matched += tables[i].matchedIons;
    const std::vector<PeakLabel> own = matchedLabels(tables[i]);
    // Both peptides were measured in one spectrum, so their labels are pooled for the single plot
    // below.
    labels.insert(labels.end(), own.begin(), own.end());
  }
  view.title = "Linked pair: " + first.sequence + " + " + second.sequence;
  std::string& html = view.body;
  // One figure of matched ions: those the tables below draw as matched.
  html += readerNotice(file) + backLinks(links, request.query) + "<table>" +
          row("Match set", "crosslink") + row("Rank", std::to_string(match.rank)) +
          row("Title", shownText(seen.title)) +
          row("Observed m/z", fixed(seen.mz, 4) + " (" + escapeHtml(seen.charge) + ")") +
          row("Mr(expt)", fixed(seen.observedMr, 4)) + row("Delta", fixed(match.delta, 4)) +
          row("Score", fixed(match.score, 2)) + row("Expectation", scientific(match.expectation)) +
          row("Crosslinking method", escapeHtml(params.getCROSSLINKING())) +
          row("Fragment ions matched", std::to_string(matched) + " (tolerance " +
                                           fixed(params.getITOL(), 3) + " " +
                                           escapeHtml(params.getITOLU()) + ")") +
          "</table>\n";
  html += "<h2>Linked pair</h2>\n<p class=\"mono pair\">" + escapeHtml(first.sequence) + " (" +
          escapeHtml(siteName(first.sequence, first.site)) + ") &mdash; " +
          escapeHtml(second.sequence) + " (" + escapeHtml(siteName(second.sequence, second.site)) +
          ")</p>\n<table class=\"pairs\"><tr><th></th><th>Sequence</th><th>Mr</th>"
          "<th>Link site</th><th>Modifications</th><th>Proteins</th></tr>\n";
  for (int i = 0; i < 2; ++i) {
    const LinkedPeptide& peptide = match.peptides[i];
    html += "<tr><th>Peptide " + std::to_string(i + 1) + "</th>" +
            cell(escapeHtml(peptide.sequence), "mono") + num(peptide.mass, 4) +
            cell(escapeHtml(siteName(peptide.sequence, peptide.site))) +
            cell(escapeHtml(modificationText(params, peptide, definitions))) +
            cell(escapeHtml(proteinList(peptide.proteins))) + "</tr>\n";
  }
  html += "</table>\n<h2>Spectrum</h2>\n" + spectrumSvg(peaks, labels) +
          "\n<h2>Fragment ions</h2>\n<p class=\"muted\">Masses are m/z; matched ions are "
          "shaded. An ion that holds the link site carries the linker and the other "
          "peptide.</p>\n";
  for (int i = 0; i < 2; ++i) {
    html += "<h3>Peptide " + std::to_string(i + 1) + "</h3>\n" + fragmentTableHtml(tables[i]) +
            internalFragmentsHtml(tables[i]);
  }
  return view;
}

ReportView matchView(kx_korvexresfile& file, const ReportRequest& request, SearchResults& results,
                     const Links& links) {
  // A pair has two sequences, each with a link site, and comes from crosslinks instead of ranks,
  // so it branches off before anything is read.
  if (request.set == MatchSet::kCrosslink) return pairView(file, request, results, links);
  const tessolin::kx_resfileparams& params = *file.getParams();
  ReportView view;
  // As in pairView, the last of request.rank matches is the one asked for, and a shorter list
  // means that there is no such rank.
  std::vector<RankedMatch> ranks = results.ranks(request.query, request.set, request.rank);
  if (static_cast<int>(ranks.size()) < request.rank) {
    view.found = false;
    return view;
  }
  // Refers into ranks, which must stay unchanged for the rest of the function.
  const RankedMatch& match = ranks.back();
  const QueryObservation seen = results.observation(request.query);
  const std::vector<Peak> peaks = queryPeaks(file, request.query);
  const ModificationDefinitions definitions(file, params.getMassType() == "Average");
  const std::vector<SlotModification> modifications = slotModifications(params, definitions, match);
  // This is the way from codes to masses: slotModifications resolves the slots into names, deltas
  // and losses, slotDeltas sums the deltas per slot, and buildFragmentTable gets the sums along
  // with the match. For a peptide of 7 residues that is 9 entries, 0 and 8 being the termini.
  const std::vector<double> deltas = slotDeltas(modifications, match.match.sequence.size());
  const FragmentTable table =
      buildFragmentTable(params, match.match, chargeNumber(seen.charge), peaks, &deltas);
  view.title = "Peptide view: " + match.match.sequence;
  std::string& html = view.body;
  // Unlike in a list row, the modifications are named with the definitions that also gave the
  // deltas, so a neutral loss in the text is the one the slot's delta was lowered by.
  html += readerNotice(file) + backLinks(links, request.query) + "<table>" +
          row("Match set", matchSetWord(request.set)) + row("Rank", std::to_string(match.rank)) +
          row("Title", shownText(seen.title)) +
          row("Observed m/z", fixed(seen.mz, 4) + " (" + escapeHtml(seen.charge) + ")") +
          row("Mr(expt)", fixed(seen.observedMr, 4)) +
          row("Mr(calc)", fixed(match.match.calcMr, 4)) +
          row("Delta", fixed(match.match.delta, 4)) + row("Score", fixed(match.match.score, 2)) +
          row("Expectation", scientific(match.expectation)) +
          row("Sequence", "<span class=\"mono\">" + escapeHtml(match.match.sequence) + "</span>") +
          row("Modifications", escapeHtml(modificationText(params, match, definitions))) +
          row("Proteins", escapeHtml(proteinList(match.match.proteins))) +
          row("Instrument", escapeHtml(params.getINSTRUMENT())) +
          row("Fragment ions matched", std::to_string(table.matchedIons) + " (tolerance " +
                                           fixed(params.getITOL(), 3) + " " +
                                           escapeHtml(params.getITOLU()) + ")") +
          "</table>\n<h2>Spectrum</h2>\n" + spectrumSvg(peaks, matchedLabels(table)) +
          "\n<h2>Fragment ions</h2>\n<p class=\"muted\">Masses are m/z; matched ions are "
          "shaded. The series are every one the search's instrument uses: an N-terminal ion "
          "(and an immonium or d ion) stands at the row of its last residue, a C-terminal ion "
          "(and a v or w ion) at the row of its first.</p>\n" +
          fragmentTableHtml(table) + internalFragmentsHtml(table);
  return view;
}

}  // namespace

// The two states are tested independently, so a file that is in both gets two notices, the
// inconsistency first. With neither the text is empty, and callers can put it in front of a page
// unconditionally.
std::string incompleteFileNotice(const kx_korvexresfile& file) {
  std::string html;
  if (file.isInconsistent()) {
    html += "<p class=\"notice\">This results file is inconsistent: " +
            escapeHtml(file.getInconsistency()) +
            ". The page's figures may count what its search never wrote.</p>\n";
  }
  if (file.isIncomplete()) {
    html += "<p class=\"notice\">This results file is incomplete: " +
            escapeHtml(file.getIncompleteness()) + ". The page shows only what it holds.</p>\n";
  }
  return html;
}

// Available apart from the view, so that a page's head can be written before the first section has
// been made.
std::string searchViewTitle(kx_korvexresfile& file) { return searchTitle(*file.getParams()); }

// Gives the search view whatever request.query and request.rank say, so the caller has to tell the
// views apart beforehand.
void streamSearchView(kx_korvexresfile& file, const ReportRequest& request,
                      const ReportContext& context,
                      const std::function<bool(const std::string&)>& emit) {
  searchView(file, request, context, emit);
}

// Chooses the view: query 0 is the whole search, a query with rank 0 its list of matches, and a
// query with a rank that one match.
ReportView renderReport(kx_korvexresfile& file, const ReportRequest& request,
                        const ReportContext& context) {
  if (request.query == 0) {
    ReportView view;
    view.title = searchViewTitle(file);
    // Collects the pieces of the streamed view into one body. The answer is true each time, so the
    // view runs to its end.
    searchView(file, request, context, [&view](const std::string& piece) {
      view.body += piece;
      return true;
    });
    return view;
  }
  SearchResults results(file);
  if (context.bestMatchesAt) results.keepBestMatchesAt(*context.bestMatchesAt);
  // Queries are numbered from 1. A number outside the file gives an empty title and body with
  // found false, before anything is looked up for it.
  if (request.query < 1 || request.query > results.queryCount()) return {{}, {}, false};
  const Links links(request);
  return request.rank == 0 ? queryView(file, request, results, links)
                           : matchView(file, request, results, links);
}

}  // namespace korvex::pages

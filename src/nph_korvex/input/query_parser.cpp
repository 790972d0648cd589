/*
 * Turns one query line into QUERY objects, one for each precursor mass that stays in range.
 * parseQuery splits the line, collects the precursors by index, sets up the source, then writes a
 * short line for each mass, which buildQuery splits again and turns into a query. In check mode
 * both work on the target's scratch objects and leave its queries and sources alone; otherwise
 * they append to them and undo this when the query's modifications are rejected. A null query
 * without an error is the sign of that rejection. Both also update flags kept with the search.
 */
#include "nph_korvex/input/query_parser.h"

#include <algorithm>
#include <cctype>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <map>

#include "kxparser/configfiles/chemistry/kx_umod_configfile.h"
#include "nph_korvex/params/search_messages.h"
#include "nph_korvex/params/search_parameters.h"
#include "nph_korvex/input/input_context.h"
#include "nph_korvex/input/query_array.h"
#include "nph_korvex/input/query_line_splitter.h"
#include "tessolin/io/string_helpers.h"

namespace korvex {
namespace {

// One entry of a line's precursor map.
struct PrecursorEntry {
  double mz = 0.0;
  // Empty when the FROM term gives no charge; the entry is then skipped.
  ChargeList charges;
  double intensity = 0.0;
  double ionMobility = 0.0;
  bool hasIonMobility = false;
};

// Appends value as "%f" writes it, however long (a huge value prints
// hundreds of digits).
void appendFixed(std::string& target, double value) {
  tessolin::appendPrintfNumber(target, value, std::chars_format::fixed, 6);
}

// Splits text into terms and ends each term's text with a NUL before the
// next keyword. Returns the term count; error set on a syntax error.
int splitInPlace(std::string& text, QueryParameters& parameters, std::vector<int>& offsets,
                 std::vector<int>& kinds, int lineNumber, bool& error) {
  offsets.assign(kInitialTermListSize, 0);
  kinds.assign(kInitialTermListSize, kLeadingPartKind);
  error = false;
  const int count = splitQueryTerms(text.c_str(), parameters, offsets, kinds, lineNumber, error);
  if (error) return 0;
  // The position before a keyword holds the blank that splitQueryTerms requires there, so it can
  // be overwritten: in "500.0 FROM(...)" the keyword is at 6 and the NUL goes to 5. From then on
  // the text holds several C strings and must be read by offset.
  for (int i = 1; i <= count; ++i) text[static_cast<std::size_t>(offsets[i]) - 1] = '\0';
  return count;
}

// Reads "[n](" after an indexed keyword; p is moved past the "(". False
// when the index is missing, negative or not followed by "](".
bool readTermIndex(const char*& p, int& index, const char** closing) {
  // closing is set even when the check after it fails, which lets a caller tell a missing ] from
  // other errors; it stays untouched when there is no number.
  if (std::sscanf(p, "%d", &index) != 1) return false;
  const char* close = std::strchr(p, ']');
  if (closing != nullptr) *closing = close;
  if (close == nullptr || close[1] != '(' || index < 0) return false;
  p = close + 2;
  return true;
}

}  // namespace

bool parseFromTerm(const char* term, int& index, double& mz, ChargeList& charges) {
  const QueryTermInfo* row = findQueryTerm(term);
  if (row == nullptr) return false;
  const char* p = term + std::strlen(row->keyword);
  index = 0;
  if (row->isIndexed && !readTermIndex(p, index, nullptr)) return false;
  // In "FROM(500.25,2+)" the number ends at the comma and the charge text is "2+". Without a
  // separator the charges stay empty.
  const std::size_t length = std::strcspn(p, ", \t)");
  mz = std::strtod(std::string(p, length).c_str(), nullptr);
  charges.clear();
  if (p[length] == ',' || p[length] == ' ' || p[length] == '\t') {
    const char* text = p + length + 1;
    std::string chargeText(text, std::strcspn(text, "\t)"));
    tessolin::trimRight(chargeText.data());
    // trimRight shortens the C string in place, so the string's own length is brought in line
    // afterwards.
    chargeText.resize(std::strlen(chargeText.c_str()));
    if (!tessolin::isBlankLine(chargeText.c_str())) parseChargeList(chargeText, charges);
  }
  return true;
}

bool parsePrecursorValueTerm(const char* term, int kind, int lineNumber, int& index,
                             double& value) {
  const QueryTermInfo* row = findQueryTerm(term);
  if (row == nullptr) return false;
  const char* p = term + std::strlen(row->keyword);
  index = 0;
  bool bracketMissing = false;
  if (row->isIndexed) {
    const char* close = nullptr;
    if (!readTermIndex(p, index, &close)) {
      // Only a number with no ] at all goes on to the message; a missing number, a negative index
      // or a ] without ( makes the term fail silently.
      if (std::sscanf(p, "%d", &index) != 1 || close != nullptr) return false;
      bracketMissing = true;
    }
  }
  if (bracketMissing || std::strchr(p, ')') == nullptr) {
    const std::string lineText = std::to_string(lineNumber);
    if (kind == kTermIntensity) {
      reportSearchMessage(366, __LINE__, __FILE__, lineText, term);
    } else {
      reportSearchMessage(617, __LINE__, __FILE__, lineText, term);
    }
    return false;
  }
  value = std::strtod(p, nullptr);
  return true;
}

void buildQuery(std::shared_ptr<QUERY>& query, bool& error, QueryContext* context,
                CQueryArray& array, const std::string& line, int lineNumber, int sourceIndex,
                bool checkMode, bool passThrough) {
  query.reset();
  error = false;
  // Splitting writes NULs into the text, so it works on a copy.
  std::string text = line;
  std::vector<int> offsets;
  std::vector<int> kinds;
  // parseQuery has already stored these values for the source; the splitter just needs somewhere
  // to put them.
  QueryParameters discarded;
  const int count = splitInPlace(text, discarded, offsets, kinds, lineNumber, error);
  if (error) return;
  double mr = 0.0;
  std::sscanf(text.c_str(), "%lf", &mr);

  if (checkMode) {
    // The scratch query is used again for each checked line, so its old contents go first.
    query = array.scratchQuery;
    query->freeWork();
    query->reset(true);
  } else {
    query = std::make_shared<QUERY>(context, false);
    array.queries.push_back(query);
  }
  query->mr = mr;
  query->mass = massToInt(mr);
  query->sourceIndex = sourceIndex;
  query->flags |= kQueryHasMass;
  query->hasRetentionTime = false;

  for (int i = 1; i <= count; ++i) {
    std::string term(text.c_str() + offsets[static_cast<std::size_t>(i)]);
    double fromMz = 0.0;
    if (!query->parseTerm(kinds[static_cast<std::size_t>(i)], term, lineNumber, fromMz, 1)) {
      error = true;
      return;
    }
  }
  query->resolveInstrument();

  constexpr std::int32_t kFragmentData = kQueryHasPeaks | kQueryHasTags | kQueryHasEtags;
  CSearchParameters& search = *context->search;
  // One query with fragment data is enough to clear the flag for the whole search.
  if ((query->flags & kFragmentData) != 0) setSearchFlag(search.massOnlyQueries, false);
  if (checkMode) {
    if ((query->flags & kFragmentData) == 0) ++holderOf(context).peaklessQueryCount;
  } else if (query->intensity > 0.0) {
    array.intensities.record(query->intensity);
  }

  QueryNeighbours& neighbours = neighboursOf(context);
  if (!checkMode) {
    // The modification groups' composition counts as one more comp term, unless the query already
    // has the same text or is at its limit.
    const std::string composition = neighbours.modGroupComposition();
    if (!composition.empty() && query->compCount < kMaxCompPerQuery &&
        std::find(query->compTexts.begin(), query->compTexts.end(), composition) ==
            query->compTexts.end()) {
      std::string term = "comp(" + composition + ")";
      // toupper is undefined for negative values other than EOF, hence the cast to unsigned char.
      for (char& c : term) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
      if (!query->addComp(term, lineNumber, 0)) {
        error = true;
        return;
      }
    }
  }

  query->perGroup.assign(static_cast<std::size_t>(std::max(0, neighbours.modGroupCount())), 0);
  if (!checkMode) {
    if (!neighbours.addQueryModifications(sourceIndex, query->itMods, query->modGroupIndex,
                                          query->perGroup, passThrough)) {
      // This query was appended last, so pop_back removes exactly it. error stays false, and the
      // null query tells parseQuery to drop the whole line.
      array.queries.pop_back();
      // The exchange lets only the first caller through, so message 493 is not repeated for
      // further rejected queries.
      if (!holderOf(context).itModsRejectionReported.exchange(true)) {
        reportSearchMessage(493, __LINE__, __FILE__);
      }
      query.reset();
      return;
    }
  } else if (!query->itMods.empty()) {
    tessolin::kx_umod_configfile* unimod =
        context->unimod != nullptr ? context->unimod : tessolin::getUnimodFile();
    for (const std::string& name : query->itMods) {
      if (unimod->findModificationByModFileName(name.c_str()) < 0) {
        reportSearchMessage(135, __LINE__, __FILE__, name);
      }
    }
  }
  query->setSearchFlags();
}

bool parseQuery(QueryContext* context, CQueryArray& target, std::string_view line,
                std::vector<QueryPrecursor>& precursors, int lineNumber, bool checkMode,
                bool passThrough, int* peakCount, QueryLineBuffers& buffers,
                bool useGivenSourceIndex, int givenSourceIndex) {
  std::string& copy = buffers.copy;
  copy.reserve(line.size() + 100);
  copy.assign(line);
  QueryParameters parameters;
  bool error = false;
  const int count =
      splitInPlace(copy, parameters, buffers.offsets, buffers.kinds, lineNumber, error);
  if (error) return false;
  const std::vector<int>& offsets = buffers.offsets;
  const std::vector<int>& kinds = buffers.kinds;
  auto termText = [&](int i) { return copy.c_str() + offsets[static_cast<std::size_t>(i)]; };

  precursors.clear();
  double first = 0.0;
  double second = 0.0;
  // A line without FROM may read "500.25 1200", and the two numbers then become m/z and intensity.
  // A line that does not start with a number is an error in check mode and is skipped quietly
  // otherwise.
  if (std::sscanf(copy.c_str(), "%lf %lf", &first, &second) < 1) {
    if (checkMode) reportSearchMessage(28, __LINE__, __FILE__, std::string(line));
    return !checkMode;
  }

  // The map joins the terms of one index in whatever order they appear and later yields the
  // precursors by rising index. An INTENSITY[3] without FROM[3] leaves m/z 0 and is dropped below.
  std::map<int, PrecursorEntry> entries;
  bool hasFrom = false;
  bool hasFragmentTerms = false;
  std::vector<std::string> tagTerms;
  for (int i = 1; i <= count; ++i) {
    const int kind = kinds[static_cast<std::size_t>(i)];
    int index = 0;
    if (kind == kTermFrom) {
      hasFrom = true;
      double mz = 0.0;
      ChargeList charges;
      if (parseFromTerm(termText(i), index, mz, charges)) {
        entries[index].mz = mz;
        entries[index].charges = std::move(charges);
      }
    } else if (kind == kTermIntensity || kind == kTermIonMobility) {
      double value = 0.0;
      if (parsePrecursorValueTerm(termText(i), kind, lineNumber, index, value)) {
        PrecursorEntry& entry = entries[index];
        if (kind == kTermIntensity) {
          entry.intensity = value;
        } else {
          entry.ionMobility = value;
          entry.hasIonMobility = true;
        }
      }
    } else if (kind == kTermIons || kind == kTermTag || kind == kTermEtag) {
      hasFragmentTerms = true;
      if (kind != kTermIons) tagTerms.emplace_back(termText(i));
    }
  }
  CSearchParameters& search = *context->search;
  if (!hasFrom) {
    // Values from INTENSITY or ION_MOBILITY terms are discarded here, as the leading numbers and
    // the search's charges define the precursor.
    entries.clear();
    PrecursorEntry& entry = entries[0];
    entry.mz = first;
    entry.charges = search.charges;
    entry.intensity = second;
  }

  std::vector<std::vector<double>> masses;
  std::vector<std::vector<int>> charges;
  for (const auto& [index, entry] : entries) {
    if (entry.mz == 0.0 || entry.charges.empty()) continue;
    std::vector<double> entryMasses;
    std::vector<int> entryCharges;
    chargeList::toMrList(entry.charges, entry.mz, entryMasses, entryCharges,
                         context->input->monoisotopic());
    // Out-of-range masses are reported only in check mode.
    removeOutOfRangeMasses(entryMasses, entryCharges, *context->input, checkMode);
    if (entryMasses.empty()) continue;
    precursors.push_back(QueryPrecursor{entry.mz, entry.charges, entry.intensity, entry.ionMobility,
                                        entry.hasIonMobility});
    // Counted after the range filter, so charges whose mass was dropped do not matter.
    if (entryCharges.size() >= 2) holderOf(context).severalChargesPerPrecursor = true;
    masses.push_back(std::move(entryMasses));
    charges.push_back(std::move(entryCharges));
  }
  if (precursors.empty()) return true;

  std::shared_ptr<QUERY_SOURCE> source;
  if (checkMode) {
    source = target.scratchSource;
    source->checkOnly = true;
    // The index that appending the source would give it.
    source->sourceIndex = static_cast<std::int32_t>(target.sources.size());
  } else {
    source = std::make_shared<QUERY_SOURCE>(context, false);
    target.sources.push_back(source);
    source->sourceIndex = useGivenSourceIndex
                              ? givenSourceIndex
                              : static_cast<std::int32_t>(target.sources.size() - 1);
    target.precursorCount += static_cast<std::int32_t>(precursors.size());
  }
  source->precursors = precursors;
  source->firstQueries.assign(precursors.size(), nullptr);
  source->masses.clear();
  for (const std::vector<double>& list : masses) source->masses.push_back(list.front());
  source->parameters = parameters;
  if (hasFragmentTerms) setSearchFlag(search.fragmentTermsPresent, true);

  // The line's other terms, as the caller wrote them, for every single-mass
  // line.
  std::string otherTerms;
  for (int i = 1; i <= count; ++i) {
    const int kind = kinds[static_cast<std::size_t>(i)];
    if (kind == kTermFrom || kind == kTermIntensity || kind == kTermMr ||
        kind == kTermIonMobility) {
      continue;
    }
    // Each term ends at its NUL, and the added blank restores the separator that the next split
    // needs.
    otherTerms += termText(i);
    otherTerms += ' ';
  }

  QueryNeighbours& neighbours = neighboursOf(context);
  const std::size_t queriesBefore = target.queries.size();
  std::string& single = buffers.singleMass;
  for (std::size_t k = 0; k < precursors.size(); ++k) {
    const QueryPrecursor& precursor = precursors[k];
    // A tag needs to fit at only one of the precursor's charges, so the results are gathered over
    // them all before message 471 is decided.
    std::vector<bool> tagFits(kMaxTagsPerQuery, false);
    std::shared_ptr<QUERY> query;
    // For m/z 500.25 with charges 2 and 3 this runs twice, with masses of about 998.5 and 1497.7;
    // the same position in charges gives the charge that belongs to the mass.
    for (std::size_t n = 0; n < masses[k].size(); ++n) {
      single.clear();
      appendFixed(single, masses[k][n]);
      single += " FROM(";
      appendFixed(single, precursor.mz);
      single += ',';
      single += chargeToText(charges[k][n]);
      single += ") ";
      if (precursor.intensity > 0.0) {
        single += "INTENSITY(";
        appendFixed(single, precursor.intensity);
        single += ") ";
      }
      if (precursor.hasIonMobility) {
        single += "ION_MOBILITY(";
        appendFixed(single, precursor.ionMobility);
        single += ") ";
      }
      single += otherTerms;

      bool failed = false;
      buildQuery(query, failed, context, target, single, lineNumber, source->sourceIndex, checkMode,
                 passThrough);
      if (failed) return false;
      if (peakCount != nullptr && query) *peakCount = query->peakCount;
      if (!query) {
        if (checkMode) return true;
        // The whole line goes, with the queries of its earlier masses, so
        // that no query is left pointing at the removed source.
        target.queries.resize(queriesBefore);
        // The source was appended last, so it is the one removed, and the precursor count added
        // with it is taken back.
        target.sources.pop_back();
        target.precursorCount -= static_cast<std::int32_t>(precursors.size());
        return true;
      }
      query->precursorIndex = static_cast<std::int32_t>(k);
      if (!checkMode) {
        for (std::size_t j = 0; j < query->tags.size() && j < tagFits.size(); ++j) {
          if (neighbours.prepareTagQuery(*query, charges[k][n], query->tags[j])) {
            tagFits[j] = true;
          }
        }
      }
      // A plain pointer that does not own the query; target.queries or scratchQuery keeps it
      // alive.
      if (source->firstQueries[k] == nullptr) source->firstQueries[k] = query.get();
      source->firstQueryFlags = query->flags;
    }
    // query is the last one built for this precursor; its tags match those of the others because
    // they share otherTerms.
    if (!checkMode && query) {
      for (std::size_t j = 0; j < query->tags.size() && j < tagTerms.size(); ++j) {
        if (!tagFits[j]) {
          reportSearchMessage(471, __LINE__, __FILE__, tagTerms[j], std::string(line));
        }
      }
    }
  }
  return true;
}

}  // namespace korvex

/*
 * Turns the terms of one query line into the fields of a QUERY. parseTerm upper-cases a term where
 * case carries no meaning and hands it to the reader for its kind; seq, comp and tag text goes on
 * through the context's QueryNeighbours, whose default methods close the file. Order matters:
 * parseIons leaves out peaks near the precursor by means of precursorMz, charge and mr, so these
 * must be set before an ions term is applied. With checkOnly set, peaks are counted but not
 * stored. The search's presence flags and its instrument list are shared between threads, each
 * behind its own mutex.
 */
#include "nph_korvex/input/query.h"

#include <algorithm>
#include <array>
#include <cctype>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <mutex>

#include "nph_korvex/params/engine_options.h"
#include "nph_korvex/params/search_messages.h"
#include "nph_korvex/params/search_parameters.h"
#include "nph_korvex/params/tolerance_units.h"
#include "nph_korvex/input/query_array.h"
#include "nph_korvex/input/query_iterations.h"
#include "nph_korvex/input/query_mass_index.h"
#include "nph_korvex/input/query_parser.h"
#include "nph_korvex/input/query_preparation.h"
#include "nph_korvex/input/seq_comp_commands.h"
#include "tessolin/io/string_helpers.h"
#include "tessolin/process/kx_mutex.h"

namespace korvex {
namespace {

// The lowest fragment m/z kept is above this mass's upper tolerance bound.
constexpr double kMinFragmentMz = 0.1;
// Queries from this Mr on check ten isotope peaks of their precursor.
constexpr double kMaxIsotopeCheckMass = 7000.0;
// Also the size of the two isotope bound arrays in parseIons, so isotopePeaksToCheck must never
// return more than this.
constexpr int kMaxIsotopePeaks = 10;

// What toupper gives in the C locale the engine runs in, without a call per
// character: a term's peak list is most of its characters.
void upperCase(std::string& text) {
  // Bytes outside a to z stay as they are, so the length and every bracket or comma position are
  // unchanged.
  for (char& c : text) {
    if (c >= 'a' && c <= 'z') c = static_cast<char>(c - 'a' + 'A');
  }
}

// The number of isotope peaks of the precursor that fragment peaks are
// checked against: more for heavier peptides.
int isotopePeaksToCheck(double mr) {
  // One more peak per full 1000 Da: 999 gives 3, 1000 gives 4, 6999 gives 9, and from 7000 on it
  // is 10.
  if (mr < 1000.0) return 3;
  if (mr < kMaxIsotopeCheckMass) return 3 + static_cast<int>(mr / 1000.0);
  return kMaxIsotopePeaks;
}

// A peak's charge as strtol reads it, cast to int: a short run of digits,
// with or without "-", without the call; anything else through strtol.
int peakChargeText(const char* text) {
  // Nine digits at most are read here because 999999999 still fits an int; a tenth digit goes to
  // strtol. So does text with no digit at the start, such as "+2". Reading stops at the first
  // other character, so "2)" gives 2 and "-3" gives -3.
  const char* at = text + (*text == '-' ? 1 : 0);
  int value = 0;
  int count = 0;
  for (; *at >= '0' && *at <= '9' && count < 9; ++at, ++count) value = value * 10 + (*at - '0');
  if (count == 0 || (*at >= '0' && *at <= '9')) {
    return static_cast<int>(std::strtol(text, nullptr, 10));
  }
  return *text == '-' ? -value : value;
}

// Serialises the per-query instrument list, which parsing threads extend.
tessolin::kx_mutex_handle& instrumentMutex() {
  // A function-local static is initialised once even when several threads arrive together, so they
  // all lock the same mutex.
  static tessolin::kx_mutex_handle handle = [] {
    tessolin::kx_mutex_handle created = nullptr;
    tessolin::kx_createMutex(created);
    return created;
  }();
  return handle;
}

}  // namespace

// A null context, or one without neighbours, falls back to the shared default instance, so callers
// need no null check.
QueryNeighbours& neighboursOf(const QueryContext* context) {
  return context != nullptr && context->neighbours != nullptr ? *context->neighbours
                                                              : defaultQueryNeighbours();
}

std::mutex& searchFlagMutex() {
  static std::mutex mutex;
  return mutex;
}

// Must not be called while searchFlagMutex is held, since std::mutex is not recursive. Code that
// raises several flags takes the lock itself and assigns directly, as setSearchFlags does.
void setSearchFlag(bool& flag, bool value) {
  std::lock_guard<std::mutex> lock(searchFlagMutex());
  flag = value;
}

// The added half rounds a positive mass to the nearest unit: 0.00001 Da is 0.655 units, becomes
// 1.155 and is stored as 1.
std::int32_t massToInt(double mr) { return static_cast<std::int32_t>(mr * 65536.0 + 0.5); }

// 32767 Da is 2147418112 units, which leaves 65535 units below the largest int32. Nan fails the
// comparison, so it is refused like an infinite mass.
bool massFitsInt(double mr) {
  constexpr double kLimit = 32767.0;
  return std::fabs(mr) <= kLimit;
}

// Both ends are tested because mz can fit while its window does not: a peak at 32766.8 whose upper
// limit comes to 32767.3 is refused.
bool fragmentWindowFits(double mz, const CSearchParameters& search) {
  const double t = search.fragmentTolerance;
  const int unit = search.fragmentToleranceUnit;
  return massFitsInt(getMassLowerLimit(mz, t, unit)) && massFitsInt(getMassUpperLimit(mz, t, unit));
}

// ---- QUERY_SOURCE ----

QUERY_SOURCE::QUERY_SOURCE(QueryContext* context_, bool checkOnly_)
    : checkOnly(checkOnly_), context(context_) {}

// Builds the text as results key, then the index for an indexed kind, then the value. The kind is
// range-checked before the table lookup, and the value is URL-encoded only where the table row
// asks for it.
std::string QUERY_SOURCE::getParameterText(int entry) const {
  const std::vector<QueryParameter>& entries = parameters.entries();
  if (entry < 0 || static_cast<std::size_t>(entry) >= entries.size()) return {};
  const QueryParameter& parameter = entries[static_cast<std::size_t>(entry)];
  if (parameter.kind < 0 || parameter.kind >= kQueryTermKindCount) return {};
  const QueryTermInfo* row = queryTermByKind(parameter.kind);
  if (row == nullptr || row->resultsKey == nullptr || *row->resultsKey == '\0') return {};
  std::string text = row->resultsKey;
  // For an indexed kind the key has to end just before the number, since only the number and "]="
  // are added. Any other key is followed directly by the value.
  if (row->isIndexed) text += std::to_string(parameter.index) + "]=";
  text += row->escapeInResults ? tessolin::urlEncode(parameter.value) : parameter.value;
  return text;
}

// ---- QUERY ----

QUERY::QUERY(QueryContext* context_, bool checkOnly_) : context(context_) { reset(checkOnly_); }

// Assigns a freshly built object, so a new field is reset as soon as it has a default in the
// class. The temporary must come from the one-argument constructor: the public one calls reset and
// would recurse without end.
void QUERY::reset(bool checkOnly_) {
  QueryContext* keep = context;
  *this = QUERY(keep);
  checkOnly = checkOnly_;
}

// Plain construction without the reset, for reset's own use.
QUERY::QUERY(QueryContext* context_) : context(context_) {}

// Counters and flags keep their values, so afterwards seqCount, tagCount and peakCount no longer
// tell the size of their lists. Resetting the shared pointers drops this query's reference only;
// copies of the query keep theirs.
void QUERY::freeWork() {
  seqTexts.clear();
  seqTexts.shrink_to_fit();
  compTexts.clear();
  compOrigins.clear();
  seqPatterns.reset();
  composition.reset();
  pmfW.clear();
  pmfV.clear();
  for (auto& lists : fragmentEntryLists) lists.clear();
  tags.clear();
  tags.shrink_to_fit();
  peaks.clear();
  peaks.shrink_to_fit();
  selectedPeaks.clear();
  binIndex.clear();
  lengthPriors.clear();
}

bool QUERY::parseTerm(int kind, std::string& term, int lineNumber, double& fromMz, int compOrigin) {
  // Titles, modification names and instrument names keep their case. Tags rely on the
  // upper-casing, because the test for B, X and Z knows only capitals.
  if (kind != kTermTitle && kind != kTermItMods && kind != kTermInstrument) upperCase(term);
  const std::string lineText = std::to_string(lineNumber);
  switch (kind) {
    case kTermSeq: {
      // A seq command beyond the limit is reported and skipped, but the term still succeeds, so
      // the rest of the line stays usable.
      if (seqCount >= kMaxSeqPerQuery) {
        reportSearchMessage(7, __LINE__, __FILE__, kMaxSeqPerQuery, kMaxSeqPerQuery);
        return true;
      }
      std::string error;
      if (!neighboursOf(context).parseSeqCommand(*this, term, error)) {
        reportSearchMessage(586, __LINE__, __FILE__, error, lineText, term);
        return false;
      }
      return true;
    }
    case kTermComp:
      // Surplus comp terms are skipped without a message. The limit is tested here and not in
      // addComp, so a direct caller of addComp has to watch it.
      if (compCount >= kMaxCompPerQuery) return true;
      return addComp(term, lineNumber, compOrigin);
    case kTermIons:
      return parseIons(term, lineNumber, precursorMz);
    case kTermFrom: {
      int index = 0;
      ChargeList charges;
      double mz = 0.0;
      // A FROM term that cannot be read leaves the query and fromMz unchanged and still succeeds.
      // Of several charges the query takes the first; 0 means that none was given.
      if (parseFromTerm(term.c_str(), index, mz, charges)) {
        precursorMz = mz;
        fromMz = mz;
        charge = charges.empty() ? 0 : charges.front();
      }
      return true;
    }
    case kTermPeptol:
      return parsePeptol(term, lineNumber);
    case kTermIntensity:
    case kTermIonMobility:
      return parseValueTerm(kind, term, lineNumber);
    case kTermTag:
    case kTermEtag:
      return parseTag(term, lineNumber, kind == kTermEtag);
    case kTermRtInSeconds:
    case kTermRtInSecondsIndexed:
      // Only the presence of a retention time is noted on the query; the value is not read here.
      hasRetentionTime = true;
      return true;
    case kTermItMods:
      return parseItMods(term, lineNumber);
    case kTermInstrument: {
      // The index stays -1 until resolveInstrument looks the name up. The name ends at the first
      // closing bracket, so one inside the name has to be written URL-encoded, as %29.
      instrumentIndex = -1;
      const std::size_t open = term.find('(');
      const std::size_t close = term.find(')');
      if (open == std::string::npos || close == std::string::npos || close < open) {
        reportSearchMessage(494, __LINE__, __FILE__, lineNumber, term);
        return false;
      }
      instrument = tessolin::urlDecode(std::string_view(term).substr(open + 1, close - open - 1));
      return true;
    }
    case kTermMaxPepModArrangements:
      parseMaxPepModArrangements(term);
      return true;
    default:
      // Source parameters were stored while the line was split.
      return true;
  }
}

// Text, origin and count are stored before the command is parsed, so the three stay in step even
// when it fails; kQueryHasComp is raised on success only. Without a closing bracket the text runs
// to the end of the term, and without an opening one it is empty.
bool QUERY::addComp(const std::string& term, int lineNumber, int origin) {
  const std::size_t open = term.find('(');
  const std::size_t start = open == std::string::npos ? term.size() : open + 1;
  const std::size_t close = term.find(')', start);
  compTexts.push_back(
      term.substr(start, close == std::string::npos ? std::string::npos : close - start));
  compOrigins.push_back(origin);
  ++compCount;
  std::string error;
  if (!neighboursOf(context).parseCompCommand(*this, term, error)) {
    reportSearchMessage(98, __LINE__, __FILE__, error, std::to_string(lineNumber), term);
    return false;
  }
  flags |= kQueryHasComp;
  return true;
}

// Reads a list of m/z, optional intensity and optional charge, such as "(B-500.2:30:2,610.4)",
// where the prefix assigns the whole list to one series. Peaks and tags exclude each other within
// a query, so a query that already holds tags is refused. Several ions terms add up in the same
// peak list and share one limit.
bool QUERY::parseIons(const std::string& term, int lineNumber, double mz) {
  if ((flags & (kQueryHasTags | kQueryHasEtags)) != 0) {
    reportSearchMessage(414, __LINE__, __FILE__, lineNumber);
    return false;
  }
  if (term.find(')') == std::string::npos) {
    reportSearchMessage(431, __LINE__, __FILE__, lineNumber, term);
    return false;
  }
  std::size_t position = term.find('(') + 1;
  std::uint32_t series = kSeriesBoth;
  // Without a prefix the peaks count for both series. An unknown letter is reported but does not
  // fail the term: its peaks are read with no series bit set.
  if (position + 1 < term.size() && term[position + 1] == '-') {
    const char prefix = term[position];
    if (prefix == 'B' || prefix == 'b') {
      series = kSeriesB;
    } else if (prefix == 'Y' || prefix == 'y') {
      series = kSeriesY;
    } else {
      reportSearchMessage(64, __LINE__, __FILE__, term);
      series = 0;
    }
    position += 2;
  }
  // Raised before any peak has been read; the end of the method takes the bits back if the query
  // still has no peak.
  flags |= kQueryHasPeaks | static_cast<std::int32_t>(series);
  if (!checkOnly) {
    peaks.reserve(peaks.size() +
                  static_cast<std::size_t>(std::count(term.begin(), term.end(), ',') + 2));
  }

  const CSearchParameters& search = *context->search;
  const double cutLow = search.precursorCutOutLow;
  const double cutHigh = search.precursorCutOutHigh;
  // Both limits at -1 mean that no cut-out window is set, and the precursor's isotope peaks are
  // checked instead. If only one of them is -1, it is an ordinary offset.
  const bool hasWindow = !(std::fabs(cutLow + 1.0) < 1e-5 && std::fabs(cutHigh + 1.0) < 1e-5);
  // The charge may be 0 or negative, and taking at least 1 keeps the divisions below valid. The
  // limits are mass offsets, so they shrink with charge: at m/z 500, charge 2, offsets -1.5 and 3
  // give the window 499.25 to 501.5.
  const int z = std::max(1, std::abs(charge));
  const double windowLow = mz + cutLow / z;
  const double windowHigh = mz + cutHigh / z;
  const int isotopes = isotopePeaksToCheck(mr);
  const double tolerance = search.fragmentTolerance;
  const int unit = search.fragmentToleranceUnit;
  const double minMz = getMassUpperLimit(kMinFragmentMz, tolerance, unit);
  // The precursor's isotope peaks' tolerance bounds, the same for every
  // fragment peak of the term.
  std::array<double, kMaxIsotopePeaks> isotopeLow{};
  std::array<double, kMaxIsotopePeaks> isotopeHigh{};
  if (!hasWindow) {
    // Isotope peaks lie 1/z apart, so for m/z 500 and charge 2 they are 500, 500.5, 501 and so on.
    // The rising order is needed by the early exit in the peak loop.
    for (int i = 0; i < isotopes; ++i) {
      const double isotope = mz + static_cast<double>(i) / z;
      isotopeLow[static_cast<std::size_t>(i)] = getMassLowerLimit(isotope, tolerance, unit);
      isotopeHigh[static_cast<std::size_t>(i)] = getMassUpperLimit(isotope, tolerance, unit);
    }
  }
  bool reportedTooMany = false;
  bool stored = false;

  // One peak's text at a time, NUL-terminated for the number readers; its
  // buffer is kept from peak to peak.
  std::string peakText;
  // Each pass takes the text up to the next comma. The last piece still holds the closing bracket,
  // at which the number readers stop.
  for (;;) {
    const std::size_t comma = term.find(',', position);
    peakText.assign(term, position,
                    comma == std::string::npos ? std::string::npos : comma - position);
    const char* text = peakText.c_str();
    char* end = nullptr;
    const double peakMz = tessolin::parseDouble(text, &end);
    // A piece that does not start with a number fails the whole term. Peaks read before it remain
    // in the query, so the caller has to treat the query as failed.
    if (end == text) {
      reportSearchMessage(30, __LINE__, __FILE__, lineNumber, peakText);
      return false;
    }
    // -1 marks a peak without an intensity. A negative one is reported and replaced by this mark,
    // and the peak itself stays. "500.2:30:2" gives m/z 500.2, intensity 30 and charge 2.
    double peakIntensity = -1.0;
    int peakCharge = 0;
    const char* colon = std::strchr(text, ':');
    if (colon != nullptr) {
      peakIntensity = tessolin::parseDouble(colon + 1, nullptr);
      if (peakIntensity < 0.0) {
        reportSearchMessage(8, __LINE__, __FILE__, lineNumber, peakText, "");
        peakIntensity = -1.0;
      }
      const char* second = std::strchr(colon + 1, ':');
      if (second != nullptr) peakCharge = peakChargeText(second + 1);
    }

    bool keep = true;
    if (hasWindow) {
      keep = !(peakMz > windowLow && peakMz < windowHigh);
    } else {
      for (std::size_t i = 0; i < static_cast<std::size_t>(isotopes); ++i) {
        // Lower bounds rise with i, so once one reaches the peak no later isotope can cover it.
        // With bounds 0.3 either side of 500 and 501, a peak at 501.2 passes the first isotope (up
        // to 500.3) and is dropped by the second (500.7 to 501.3).
        if (isotopeLow[i] >= peakMz) break;
        if (isotopeHigh[i] > peakMz) {
          keep = false;
          break;
        }
      }
    }
    if (keep && peakMz <= minMz) {
      keep = false;
      // exchange sets the flag and returns its old value in one step, so threads that meet such
      // peaks together produce a single warning.
      if (!holderOf(context).zeroMassWarningReported.exchange(true)) {
        reportSearchMessage(276, __LINE__, __FILE__);
      }
    }
    // Such a peak is dropped without a message, as its bounds would overflow the integer masses.
    if (keep && !fragmentWindowFits(peakMz, search)) keep = false;
    if (keep) {
      if (peakCount >= static_cast<std::int32_t>(kMaxQueryPeaks)) {
        // Every line is parsed twice, checked as it is read and again when
        // its chunk is searched: the check says it once for the search.
        if (checkOnly && !reportedTooMany) {
          reportSearchMessage(31, __LINE__, __FILE__, static_cast<int>(kMaxQueryPeaks), lineNumber);
          reportedTooMany = true;
        }
      } else {
        // Counted in both modes, so the limit acts the same in a check; only without checkOnly
        // does peakCount match the size of peaks.
        ++peakCount;
        stored = true;
        if (!checkOnly) {
          PeakRecord peak;
          peak.mz = peakMz;
          peak.intensity = peakIntensity;
          peak.seriesBits = static_cast<std::int32_t>(series);
          peak.selectionOrder = -1;
          // One past the last level index, since the per-level arrays run from 0 to 9.
          peak.level = 10;
          peak.charge = static_cast<std::int16_t>(peakCharge);
          peaks.push_back(peak);
        }
      }
    }
    if (comma == std::string::npos) break;
    position = comma + 1;
  }
  // A term whose peaks were all dropped does not switch ion scoring on.
  if (stored) setSearchFlag(context->search->ionScoringNeeded, true);
  // Tests the count for the whole query, so an ions term that adds nothing leaves the bits of an
  // earlier, successful one alone.
  if (peakCount == 0) flags &= ~(kQueryHasPeaks | static_cast<std::int32_t>(kSeriesBoth));
  return true;
}

// positions counts pattern elements, residues the fewest residues they can match. "A[ST][GG|N]"
// becomes "A[ST](GG|N)" with 3 positions and 3 residues; "[AG|GA]" alone is 1 position and 2
// residues. The sequence must already be upper case and free of blanks. On an error the outputs
// hold only what was read so far.
int tagSequenceToPattern(const std::string& sequence, std::string& pattern, int& positions,
                         int& residues, char& badResidue) {
  pattern.clear();
  positions = 0;
  residues = 0;
  auto letterOk = [&](char c) {
    // These are the standard ambiguity letters and not single residues, so they get an error code
    // of their own and the letter is handed back for the message.
    if (c == 'B' || c == 'X' || c == 'Z') {
      badResidue = c;
      return 415;
    }
    return std::isalpha(static_cast<unsigned char>(c)) != 0 ? 0 : 407;
  };
  for (std::size_t i = 0; i < sequence.size(); ++i) {
    const char c = sequence[i];
    if (c != '[') {
      if (const int error = letterOk(c)) return error;
      pattern += c;
      ++positions;
      ++residues;
      continue;
    }
    const std::size_t close = sequence.find(']', i);
    // An unclosed or empty bracket is an error. A bracket nested inside another fails the letter
    // test below.
    if (close == std::string::npos || close == i + 1) return 407;
    const std::string inner = sequence.substr(i + 1, close - i - 1);
    for (const char letter : inner) {
      if (letter == '|') continue;
      if (const int error = letterOk(letter)) return error;
    }
    if (inner.find('|') == std::string::npos) {
      pattern += "[" + inner + "]";
      residues += 1;
    } else {
      // The shortest choice keeps the count a lower bound: "AG|G" adds 1. The caller's length
      // limit then refuses only tags that no peptide could hold. An empty choice, as in "A||G" or
      // "A|", is an error.
      std::size_t shortest = inner.size();
      std::size_t start = 0;
      for (;;) {
        const std::size_t bar = inner.find('|', start);
        const std::size_t length = (bar == std::string::npos ? inner.size() : bar) - start;
        if (length == 0) return 407;
        shortest = std::min(shortest, length);
        if (bar == std::string::npos) break;
        start = bar + 1;
      }
      pattern += "(" + inner + ")";
      residues += static_cast<int>(shortest);
    }
    ++positions;
    i = close;
  }
  return 0;
}

// Reads "(low mass,sequence,high mass)". The tag is added to the list and counted only after every
// check and the neighbours' parsing have succeeded.
bool QUERY::parseTag(const std::string& term, int lineNumber, bool etag) {
  if ((flags & kQueryHasPeaks) != 0) {
    reportSearchMessage(414, __LINE__, __FILE__, lineNumber);
    return false;
  }
  if (etag) {
    if (context->search->enzymeKind != kEnzymeSpecific) {
      reportSearchMessage(416, __LINE__, __FILE__);
      return false;
    }
    if (context->search->errorTolerant) {
      reportSearchMessage(427, __LINE__, __FILE__);
      return false;
    }
  }
  if (tags.empty()) tags.reserve(kMaxTagsPerQuery);
  if (tagCount >= kMaxTagsPerQuery) {
    reportSearchMessage(408, __LINE__, __FILE__, kMaxTagsPerQuery);
    return false;
  }
  // Each search starts where the one before ended, and a failed one passes npos on, so testing
  // close alone covers all four positions.
  const std::size_t open = term.find('(');
  const std::size_t first = term.find(',', open);
  const std::size_t second = first == std::string::npos ? first : term.find(',', first + 1);
  const std::size_t close = second == std::string::npos ? second : term.find(')', second + 1);
  std::string sequence;
  if (close != std::string::npos) {
    // Blanks around the sequence are trimmed; a blank inside it fails the term.
    sequence = term.substr(first + 1, second - first - 1);
    const std::size_t begin = sequence.find_first_not_of(" \t");
    const std::size_t last = sequence.find_last_not_of(" \t");
    sequence =
        begin == std::string::npos ? std::string() : sequence.substr(begin, last - begin + 1);
  }
  if (close == std::string::npos || sequence.empty() ||
      sequence.find_first_of(" \t") != std::string::npos) {
    reportSearchMessage(407, __LINE__, __FILE__, lineNumber, term);
    return false;
  }
  CSeqTag tag;
  tag.etag = etag ? 1 : 0;
  tag.lowMass = std::strtod(term.c_str() + open + 1, nullptr);
  tag.highMass = std::strtod(term.c_str() + second + 1, nullptr);
  if (!fragmentWindowFits(tag.lowMass, *context->search) ||
      !fragmentWindowFits(tag.highMass, *context->search)) {
    reportSearchMessage(407, __LINE__, __FILE__, lineNumber, term);
    return false;
  }
  tag.text = term.substr(open + 1, close - open - 1);
  std::string pattern;
  int positions = 0;
  int residues = 0;
  char bad = 0;
  const int error = tagSequenceToPattern(sequence, pattern, positions, residues, bad);
  if (error == 415) {
    reportSearchMessage(415, __LINE__, __FILE__, bad, lineNumber);
    return false;
  }
  if (error != 0 || residues > kLongestPeptide) {
    reportSearchMessage(407, __LINE__, __FILE__, lineNumber, term);
    return false;
  }
  // One etag makes the whole query an etag query, whichever kind came first, so the two bits are
  // never set together. Each tag's own etag field still tells how it was written.
  if (etag || (flags & kQueryHasEtags) != 0) {
    flags = (flags | kQueryHasEtags) & ~kQueryHasTags;
  } else {
    flags |= kQueryHasTags;
  }
  if (!neighboursOf(context).parseSeqTag(tag, pattern, positions)) return false;
  tag.minResidues = residues;
  tags.push_back(std::move(tag));
  ++tagCount;
  return true;
}

// Text that is not a number reads as 0. Ion mobility has a presence flag to tell a given 0 from no
// value; intensity has none.
bool QUERY::parseValueTerm(int kind, const std::string& term, int lineNumber) {
  const std::size_t open = term.find('(');
  if (open == std::string::npos || term.find(')', open) == std::string::npos) {
    if (kind == kTermIntensity) {
      reportSearchMessage(366, __LINE__, __FILE__, std::to_string(lineNumber), term);
    } else {
      reportSearchMessage(617, __LINE__, __FILE__, std::to_string(lineNumber), term);
    }
    return false;
  }
  const double value = std::strtod(term.c_str() + open + 1, nullptr);
  if (kind == kTermIntensity) {
    intensity = value;
  } else {
    ionMobility = value;
    hasIonMobility = true;
  }
  return true;
}

// Splits at commas first and decodes each name afterwards, so a comma or closing bracket inside a
// name survives when written as %2C or %29. Names are appended as they are reached, so a missing
// closing bracket fails the term with the earlier names already in the list.
bool QUERY::parseItMods(const std::string& term, int lineNumber) {
  std::size_t position = term.find('(');
  position = position == std::string::npos ? term.size() : position + 1;
  for (;;) {
    const std::size_t end = term.find_first_of(",)", position);
    if (end == std::string::npos) {
      reportSearchMessage(492, __LINE__, __FILE__, lineNumber, term);
      return false;
    }
    itMods.push_back(tessolin::urlDecode(std::string_view(term).substr(position, end - position)));
    if (term[end] == ')') return true;
    position = end + 1;
  }
}

void QUERY::parseMaxPepModArrangements(const std::string& term) {
  maxPepModArrangements = 0;
  const std::size_t open = term.find('(');
  if (open == std::string::npos || term.find(')', open) == std::string::npos) return;
  const int value = static_cast<int>(std::strtol(term.c_str() + open + 1, nullptr, 10));
  // The value is checked on a copy of the options, so one query's limit does not change those of
  // the search. The result is read back from the copy because the check decides what is stored
  // there.
  EngineOptions copy = context->options != nullptr ? *context->options : getOptions();
  copy.checkMaxPepModArrangements(value, sourceIndex, !checkOnly);
  maxPepModArrangements = copy.maxPepModArrangements;
}

bool QUERY::parsePeptol(const std::string& term, int lineNumber) {
  const std::string lineText = std::to_string(lineNumber);
  const std::size_t open = term.find('(');
  const std::size_t comma = term.find(',', open == std::string::npos ? 0 : open);
  const std::size_t close = term.find(')');
  if (open == std::string::npos || comma == std::string::npos || close == std::string::npos ||
      close < comma) {
    reportSearchMessage(167, __LINE__, __FILE__, lineText, term);
    return false;
  }
  const double value = std::strtod(term.c_str() + open + 1, nullptr);
  // Written as a negation so that nan is refused along with zero and negative values.
  if (!(value > 0.0)) {
    reportSearchMessage(168, __LINE__, __FILE__, lineText, term);
    return false;
  }
  int unit = -1;
  const char* text = term.c_str() + comma + 1;
  // Names are compared as prefixes, so the closing bracket after the unit does no harm. The loop
  // runs on after a match, so if two names fit, the later one in the table wins.
  for (int u = 0; u < kToleranceUnitCount; ++u) {
    const char* name = kToleranceUnitNames[static_cast<std::size_t>(u)];
    if (tessolin::kx_strnicmp(text, name, std::strlen(name)) == 0) unit = u;
  }
  if (unit < 0) {
    reportSearchMessage(169, __LINE__, __FILE__, lineText, term);
    return false;
  }
  hasPeptideTolerance = 1;
  peptideToleranceUnit = unit;
  peptideTolerance = value;
  return true;
}

// Without an instrument the index is 0 and the list is not touched. Otherwise the search and the
// append happen under one lock, so two threads with the same new name cannot both add it. Names
// are added at the end, which keeps indexes already given out valid.
void QUERY::resolveInstrument() {
  instrumentIndex = -1;
  if (instrument.empty()) {
    instrumentIndex = 0;
    return;
  }
  tessolin::kx_mutexLock lock(instrumentMutex());
  std::vector<std::string>& names = context->data->instrumentNames;
  const auto found = std::find(names.begin(), names.end(), instrument);
  if (found != names.end()) {
    instrumentIndex = static_cast<std::int32_t>(found - names.begin());
    return;
  }
  names.push_back(instrument);
  instrumentIndex = static_cast<std::int32_t>(names.size() - 1);
}

// Const because it changes the search and not the query. Flags are only ever raised, so the order
// in which threads arrive makes no difference. A query without peaks counts as mass-only even when
// it has tags or other constraints.
void QUERY::setSearchFlags() const {
  CSearchParameters& search = *context->search;
  std::lock_guard<std::mutex> lock(searchFlagMutex());
  if ((flags & kQueryHasPeaks) != 0) {
    search.fragmentPeaksPresent = true;
    search.ionScoringNeeded = true;
  } else {
    search.massOnlyQueriesPresent = true;
  }
  constexpr std::int32_t kConstraints = kQuerySeqKindA | kQuerySeqKindB | kQuerySeqKindC |
                                        kQueryHasComp | kQuerySeqKindD | kQueryHasTags |
                                        kQueryHasEtags;
  if ((flags & kConstraints) != 0) search.sequenceConstraintsPresent = true;
  if ((flags & kQueryHasTags) != 0) search.tagQueriesPresent = true;
  if ((flags & kQueryHasEtags) != 0) search.etagQueriesPresent = true;
  if ((flags & kQueryHasComp) != 0) search.compPresent = true;
  if ((flags & kQueryHasPatterns) != 0) search.seqPatternsPresent = true;
  if (hasRetentionTime) search.retentionTimesPresent = true;
}

// ---- default neighbours ----

bool QueryNeighbours::parseSeqCommand(QUERY& query, const std::string& term, std::string& error) {
  // Created by the first seq command and extended by later ones. Copies of a query share the
  // object, so all its commands must be parsed before it is copied, or the copies' patterns would
  // change too.
  if (!query.seqPatterns) query.seqPatterns = std::make_shared<SeqPatterns>();
  SeqPatterns& patterns = *query.seqPatterns;
  const bool compiled = korvex::parseSeqCommand(term, patterns, error);
  // The command text is kept even when its pattern failed.
  query.seqTexts = patterns.commandTexts;
  // Taken from the list and not incremented, so a command whose text was kept counts towards the
  // seq limit even if its pattern failed.
  query.seqCount = static_cast<std::int32_t>(patterns.commandTexts.size());
  query.patternPairCount = patterns.anywhereCount;
  query.flags |= patterns.flags;
  return compiled;
}

bool QueryNeighbours::parseCompCommand(QUERY& query, const std::string& term, std::string& error) {
  return korvex::parseCompCommand(term, query.composition, error);
}

void QueryNeighbours::prepare(QUERY& query, std::vector<PeakWorkRecord>& scratch) {
  prepareQuery(query, scratch);
}
// The namespace qualifier is essential: unqualified, the name would find this method again and
// call it without end.
void QueryNeighbours::setLengthLimits(QUERY& query) { korvex::setLengthLimits(query); }
void QueryNeighbours::computeLengthPriors(QUERY& query, int maxLength) {
  korvex::computeLengthPriors(query, maxLength);
  computeTagProbabilities(query);
}
void QueryNeighbours::buildQueryOrder(CQueryArray& array, bool ordered) {
  buildIntensityIterations(array, ordered);
}
void QueryNeighbours::buildWorkArrays(CQueryArray& array) {
  buildMassIndexes(array, modGroupsOf(array.context));
}
int QueryNeighbours::modGroupCount() const { return 0; }
std::string QueryNeighbours::modGroupComposition() const { return {}; }
// By default every list is accepted and the output arguments are left as they were.
bool QueryNeighbours::addQueryModifications(int, const std::vector<std::string>&, int&,
                                            std::vector<int>&, bool) {
  return true;
}
bool QueryNeighbours::parseSeqTag(CSeqTag& tag, const std::string& pattern, int positions) {
  return tag.parse(pattern, positions);
}
bool QueryNeighbours::prepareTagQuery(const QUERY& query, int charge, CSeqTag& tag) {
  return modGroupsOf(query.context).prepareSeqTag(query, charge, tag);
}
void QueryNeighbours::reportSearchProblem(const std::string& text) {
  std::fprintf(stderr, "%s\n", text.c_str());
}

// One instance serves every context without neighbours of its own, so state added to the default
// methods would be shared between parsing threads.
QueryNeighbours& defaultQueryNeighbours() {
  static QueryNeighbours neighbours;
  return neighbours;
}

}  // namespace korvex

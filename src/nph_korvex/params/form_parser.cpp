/*
 * Turns the text values of a search form into typed search parameters, one field after another. A
 * small reader object hands out the values that were given and reports bad ones; the helpers
 * return false when the parse has to end, and that false travels straight up to the caller,
 * leaving the fields read before it already written. Numbers are bounded by the shared table of
 * ranges, while names are matched by prefix or as a whole. Some results wait for a later step: the
 * protein mass becomes a residue limit near the end, and option overrides are recorded here until
 * applyOptionOverrides hands them to the engine options.
 */
#include "nph_korvex/params/form_parser.h"

#include <algorithm>
#include <array>
#include <cerrno>
#include <cfloat>
#include <climits>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <type_traits>
#include <vector>

#include "nph_korvex/params/charge_list.h"
#include "nph_korvex/params/engine_options.h"
#include "nph_korvex/params/form_data.h"
#include "nph_korvex/params/form_numbers.h"
#include "nph_korvex/params/form_ranges.h"
#include "nph_korvex/params/search_data.h"
#include "nph_korvex/params/search_messages.h"
#include "nph_korvex/params/search_parameters.h"
#include "nph_korvex/params/tolerance_units.h"
#include "tessolin/io/string_helpers.h"

namespace korvex {

namespace {

// The position in this list is the stored format number, so the order must not change. A form
// value has to begin with the whole name: the two PerSeptive entries differ only near their end.
constexpr std::array<const char*, kPeakListFormatCount> kPeakListFormatNames = {
    "Korvex generic",    "Sequest (.DTA)",    "Finnigan (.ASC)", "Micromass (.PKL)",
    "PerSeptive (.PKS)", "PerSeptive (.PKM)", "Sciex API III",   "Bruker reportfile",
    "Bruker (.XML)",     "mzData (.XML)",     "mzML (.mzML)"};

// The position is the stored search kind: 0 for PMF, 1 for SQ, 2 for MIS.
constexpr std::array<const char*, 3> kSearchKindNames = {"PMF", "SQ", "MIS"};

// In characters: a FRAMES value of 63 is still parsed, one of 64 is reported and leaves the mask
// as it was.
constexpr std::size_t kMaxFramesLength = 63;
// Six bits, one for each reading frame: 1 + 2 + 4 + 8 + 16 + 32.
constexpr std::uint16_t kAllFrames = 63;

// A real truncated toward zero into an int, held within the int range.
int truncateToInt(double value) {
  // The bounds are tested before the cast because converting a double outside the int range is
  // undefined in C++.
  if (value >= static_cast<double>(INT_MAX)) return INT_MAX;
  if (value <= static_cast<double>(INT_MIN)) return INT_MIN;
  return static_cast<int>(value);
}

// The view is copied into a string because a view need not end in a zero byte, which the C-style
// comparison is given here. A text shorter than the prefix fails before any comparison.
bool startsWithIgnoringCase(std::string_view text, std::string_view prefix) {
  return text.size() >= prefix.size() &&
         tessolin::kx_strnicmp(std::string(text).c_str(), std::string(prefix).c_str(),
                               prefix.size()) == 0;
}

bool equalsIgnoringCase(std::string_view a, const char* b) {
  return tessolin::kx_stricmp(std::string(a).c_str(), b) == 0;
}

// Splits text with the engine's list tokenizer (items between blanks, tabs
// or commas, or each in double quotes).
std::vector<std::string> splitList(std::string_view text) {
  std::vector<std::string> items;
  // The tokenizer takes a mutable, zero-terminated text and keeps its place in state, so it gets a
  // private copy; each item is copied out before that buffer goes away.
  std::vector<char> buffer(text.begin(), text.end());
  buffer.push_back('\0');
  char* state = nullptr;
  bool quoted = false;
  for (char* item = tessolin::nextToken(buffer.data(), &state, &quoted); item != nullptr;
       item = tessolin::nextToken(nullptr, &state, &quoted)) {
    items.emplace_back(item);
  }
  return items;
}

// A reader of one form: the value of a given field, and the report of a
// message that remembers whether the search was stopped.
class FormReader {
 public:
  // Keeps a reference, so the form must outlive the reader.
  explicit FormReader(const CFormData& form) : m_form(form) {}

  // The field's value when given (set and not blank), else null.
  const char* given(int slot) const {
    return m_form.isGiven(slot) ? m_form.getValue(slot) : nullptr;
  }

  // Returns true when the parse may go on after the message, so callers can return the result as
  // their own. The type_identity_t wrapper keeps the number out of template deduction: Args come
  // from the arguments alone, and a plain 21 can then convert to the typed number.
  template <typename... Args>
  bool stop(tessolin::EngineMessageNumber<std::type_identity_t<Args>...> number, int line,
            const Args&... args) {
    reportSearchMessage<Args...>(number, line, __FILE__, args...);
    return !isStoppingMessage(number.value());
  }

  // Reports a value the search must not take, with the message its field
  // gives for a bad value even where that message's class would let the
  // search go on: a search run with a value nobody asked for answers a
  // question nobody asked. Always false.
  template <typename... Args>
  bool refuse(tessolin::EngineMessageNumber<std::type_identity_t<Args>...> number, int line,
              const Args&... args) {
    refuseSearchValue<Args...>(number, line, __FILE__, args...);
    return false;
  }

  // Reads a given field's number by its row of the table of ranges: true
  // with value set, or untouched when the field is not given; false when
  // the value is refused (no number of the row's kind, or outside its
  // range), with the row's message naming the value.
  template <typename Number>
  bool number(int slot, Number& value) {
    // A field without a row in the table is handled like one that is not given: its text is not
    // read and value stays as it was.
    const FormRange* range = formRange(slot);
    const char* text = given(slot);
    if (range == nullptr || text == nullptr) return true;
    double number = 0.0;
    bool read = false;
    // The kind picks the reader, so "2.5" is refused for an Int row and accepted for a Real one. A
    // double holds each int exactly, which lets both kinds share the range test below.
    if (range->kind == FormNumberKind::Int) {
      int whole = 0;
      read = readFormInt(text, whole);
      number = whole;
    } else {
      read = readFormDouble(text, number);
    }
    if (!read) return refuseValue(*range, text);
    if (!range->contains(number)) {
      // Too many missed cleavages is the one case outside the range that does not end the parse:
      // the value is reported and lowered to the upper bound. With a bound of 9, 12 would become
      // 9. A value below the lower bound is refused.
      if (range->message == FormRangeMessage::MissedCleavages && number > range->high) {
        reportSearchMessage(160, __LINE__, __FILE__, static_cast<int>(range->high));
        number = range->high;
      } else if (range->message == FormRangeMessage::ProteinMass) {
        // This message takes whole numbers, so the mass is cut to an int for display; 1e10 would
        // show as 2147483647.
        return refuse(236, __LINE__, truncateToInt(number), static_cast<int>(range->low),
                      static_cast<int>(range->high));
      } else {
        return refuseValue(*range, text);
      }
    }
    value = static_cast<Number>(number);
    return true;
  }

 private:
  // Picks the message by the row. Protein mass and missed cleavages come here when their text is
  // no number, and missed cleavages also when below the range; both then share the general
  // message, which names the field.
  bool refuseValue(const FormRange& range, const char* text) {
    switch (range.message) {
      case FormRangeMessage::Tolerance:
        return refuse(280, __LINE__, text);
      case FormRangeMessage::FdrPercent:
        return refuse(625, __LINE__, text);
      case FormRangeMessage::Invalid:
      case FormRangeMessage::ProteinMass:
      case FormRangeMessage::MissedCleavages:
        break;
    }
    return refuse(61, __LINE__, text, range.name);
  }

  const CFormData& m_form;
};

// A unit field: the unit whose name is a prefix of the value; message 21
// for none (and for "%" when percent is refused).
bool readUnit(FormReader& reader, const char* value, const char* field, bool percentAllowed,
              int& unit) {
  unit = findToleranceUnitPrefix(value);
  // A negative result means that no unit name matched. Whether the parse goes on after that
  // depends on the class of message 21.
  if (unit < 0 || (!percentAllowed && unit == kUnitPercent)) {
    return reader.stop(21, __LINE__, value, field);
  }
  return true;
}

// On/off switches that accept "1" anywhere or "on".
bool switchedOn(const char* value) {
  // So "10" switches on as well as "1", while any other given text, such as "0" or "off", switches
  // off.
  return std::strchr(value, '1') != nullptr || equalsIgnoringCase(value, "on");
}

// Sets bit frame - 1 for each frame listed, so "1,3 6" gives 1 + 4 + 32 = 37. The listed frames
// replace the earlier mask.
void parseFrames(const char* value, CSearchParameters& parameters) {
  if (std::strlen(value) > kMaxFramesLength) {
    reportSearchMessage(371, __LINE__, __FILE__, value);
    return;
  }
  parameters.frameMask = 0;
  bool bad = false;
  std::string text(value);
  // Each pass moves start past one separator. Neighbouring or trailing separators give empty
  // items, which are skipped, and the last pass leaves start at size + 1, which ends the loop.
  for (std::size_t start = 0; start <= text.size();) {
    const std::size_t end = std::min(text.find_first_of(", \t", start), text.size());
    const std::string item = text.substr(start, end - start);
    start = end + 1;
    if (item.empty()) continue;
    int frame = 0;
    if (readFormInt(item, frame) && frame >= 1 && frame <= 6) {
      parameters.frameMask = static_cast<std::uint16_t>(parameters.frameMask | (1u << (frame - 1)));
    } else {
      bad = true;
    }
  }
  // With no valid frame at all, as in "7", the search falls back to all six. With some valid ones,
  // as in "1,9", those are kept and the value is still reported.
  if (parameters.frameMask == 0) {
    parameters.frameMask = kAllFrames;
    reportSearchMessage(371, __LINE__, __FILE__, value);
  } else if (bad) {
    reportSearchMessage(371, __LINE__, __FILE__, value);
  }
}

// One item of CUTOUT, from p up to the end, a blank or a comma, read as a
// float; p moves to the end of the item.
bool readCutOutItem(std::string_view text, std::size_t& p, double& number) {
  // p moves past the item before the number is read, so the caller can tell from p whether text
  // remains even when the reading fails.
  const std::size_t begin = p;
  while (p < text.size() && text[p] != ' ' && text[p] != ',') ++p;
  double value = 0.0;
  if (!readFormDouble(text.substr(begin, p - begin), value)) return false;
  // Tested before the cast, since a double beyond the float range has no defined conversion. The
  // round trip through float then drops the extra digits, so 0.1 is stored as about 0.10000000149.
  if (std::abs(value) > FLT_MAX) return false;
  number = static_cast<double>(static_cast<float>(value));
  return true;
}

// Accepts either a lone -1 or a pair whose second number is not below the first. "10,20" sets 10
// and 20; "5" alone and "20,10" are refused.
bool parseCutOut(FormReader& reader, const char* value, CSearchParameters& parameters) {
  const std::string_view text(value);
  std::size_t p = 0;
  while (p < text.size() && (text[p] == ' ' || text[p] == '\t')) ++p;
  double first = -1.0;
  bool ok = readCutOutItem(text, p, first);
  const bool onlyItem = p >= text.size();
  // A lone number must lie within 0.01 of -1, a margin that absorbs rounding.
  if (ok && onlyItem && std::abs(first - -1.0) >= 0.01) ok = false;
  if (ok) {
    parameters.precursorCutOutLow = first;
    parameters.precursorCutOutHigh = first;
    if (onlyItem) return true;
    ++p;  // exactly one separator
    double second = 0.0;
    // With two separators, as in "10, 20", the second item is empty and the pair is refused.
    ok = readCutOutItem(text, p, second) && second >= first;
    if (ok) parameters.precursorCutOutHigh = second;
  }
  if (ok) return true;
  // The first number may already be stored when the second one fails, so both ends go back to -1
  // together.
  parameters.precursorCutOutLow = -1.0;
  parameters.precursorCutOutHigh = -1.0;
  return reader.stop(428, __LINE__, value);
}

// TAXONOMY without the leading decoration of an indented choice list.
std::string cleanTaxonomyName(std::string_view text) {
  // Strips one piece at a time until neither form of decoration leads the text, so "&nbsp;&nbsp;.
  // . Mammalia" becomes "Mammalia". The same characters inside the name stay, and a text of
  // decoration alone gives an empty name.
  constexpr std::string_view kNbsp = "&nbsp;";
  for (;;) {
    if (text.starts_with(kNbsp)) {
      text.remove_prefix(kNbsp.size());
    } else if (!text.empty() && std::strchr(" \t>-_|.", text.front()) != nullptr) {
      text.remove_prefix(1);
    } else {
      return std::string(text);
    }
  }
}

// The protein mass and its tolerance go back through the references because parseSearchForm needs
// them only near its end. TOL is the one field here whose absence is reported.
bool parseUnitsAndTolerances(FormReader& reader, CSearchParameters& parameters,
                             double& proteinMassDa, int& proteinMassUnit,
                             double& proteinMassTolerance) {
  // -1 marks SEG as not given. The form gives kilodaltons, so 50 is handed back as 50000.
  double kda = -1.0;
  if (!reader.number(kSeg, kda)) return false;
  if (kda >= 0.0) proteinMassDa = kda * 1000.0;
  if (!reader.number(kSegt, proteinMassTolerance)) return false;
  if (const char* value = reader.given(kSegtu)) {
    if (!readUnit(reader, value, "SEGTU", true, proteinMassUnit)) return false;
  }
  if (reader.given(kTol) == nullptr) return reader.stop(525, __LINE__);
  if (!reader.number(kTol, parameters.peptideTolerance)) return false;
  if (const char* value = reader.given(kTolu)) {
    if (!readUnit(reader, value, "TOLU", true, parameters.peptideToleranceUnit)) return false;
  }
  parameters.hasFragmentTolerance = reader.given(kItol) != nullptr;
  if (!reader.number(kItol, parameters.fragmentTolerance)) return false;
  const char* itolu = reader.given(kItolu);
  if (itolu == nullptr) {
    parameters.hasFragmentToleranceUnit = false;
  } else {
    // Read into a local first, so the stored unit changes only once readUnit has returned true.
    // Percent is not accepted for fragments.
    int unit = 0;
    if (!readUnit(reader, itolu, "ITOLU", false, unit)) return false;
    parameters.fragmentToleranceUnit = unit;
    parameters.hasFragmentToleranceUnit = true;
  }
  return true;
}

// Reports message 62 whenever the field is given, then looks for the phrases anywhere in the text,
// with case counting. A text with none of them leaves the charges alone and reports message 25.
void parseTwo(const char* value, CSearchParameters& parameters) {
  reportSearchMessage(62, __LINE__, __FILE__);
  const std::string_view text(value);
  if (text.find("1+ only") != std::string_view::npos) {
    parameters.charges = {1};
  } else if (text.find("2+ only") != std::string_view::npos) {
    parameters.charges = {2};
  } else if (text.find("3+ and 2+") != std::string_view::npos) {
    parameters.charges = {2, 3};
  } else {
    reportSearchMessage(25, __LINE__, __FILE__, value);
  }
}

bool parseSearchAndFormat(FormReader& reader, CSearchParameters& parameters) {
  if (const char* value = reader.given(kSearch)) {
    int kind = -1;
    for (int i = 0; i < static_cast<int>(kSearchKindNames.size()) && kind < 0; ++i) {
      if (startsWithIgnoringCase(value, kSearchKindNames[static_cast<std::size_t>(i)])) kind = i;
    }
    if (kind < 0) return reader.stop(90, __LINE__, value);
    parameters.searchKind = kind;
  }
  if (const char* value = reader.given(kCharge)) parseChargeList(value, parameters.charges);
  if (const char* value = reader.given(kFile)) parameters.dataFileName = value;
  if (const char* value = reader.given(kDataUrl)) parameters.dataUrl = value;
  if (const char* value = reader.given(kFormat)) {
    // The format stays in a local until a name has matched, so the stored number is not
    // overwritten with -1.
    int format = -1;
    for (int i = 0; i < kPeakListFormatCount && format < 0; ++i) {
      if (startsWithIgnoringCase(value, kPeakListFormatNames[static_cast<std::size_t>(i)])) {
        format = i;
      }
    }
    if (format < 0) return reader.stop(89, __LINE__, value);
    parameters.peakListFormat = format;
  }
  return true;
}

// One "%d" of a scanf-style format: an int from text; end is where it
// stopped.
bool scanInt(const char* text, int& value, const char*& end) {
  char* stop = nullptr;
  // strtol sets errno on overflow but does not clear it, so an old ERANGE would spoil the test
  // below. The int bounds are tested too because long is wider than int on some platforms.
  errno = 0;
  const long number = std::strtol(text, &stop, 10);
  end = stop;
  if (stop == text || errno == ERANGE || number < INT_MIN || number > INT_MAX) return false;
  value = static_cast<int>(number);
  return true;
}

// "major.minor" as "%d.%d" reads it.
bool readClientVersion(const char* value, int& major, int& minor) {
  // Text after the minor number is ignored, so "2.6.1" gives 2 and 6, while "2" alone fails for
  // lack of a point.
  const char* end = nullptr;
  if (!scanInt(value, major, end) || *end != '.') return false;
  return scanInt(end + 1, minor, end);
}

bool parseLaterSwitches(FormReader& reader, CSearchParameters& parameters) {
  if (const char* value = reader.given(kErrorTolerant))
    parameters.errorTolerant = switchedOn(value);
  // Cleared first, then set by its own field. The client version after it can only switch it on:
  // "2.6" gives 2 * 10 + 6 = 26 and does so even when the field said off, while "2.5" gives 25 and
  // changes nothing.
  parameters.librarySearch = false;
  if (const char* value = reader.given(kLibrarySearch))
    parameters.librarySearch = switchedOn(value);
  if (const char* value = reader.given(kVantrelMdroVersion)) {
    int major = 0;
    int minor = 0;
    if (readClientVersion(value, major, minor) &&
        static_cast<long long>(major) * 10 + minor >= 26) {
      parameters.librarySearch = true;
    }
  }
  if (const char* value = reader.given(kCrosslinking)) parameters.crosslinkingMethod = value;
  parameters.storePermutationCycles = false;
  if (const char* value = reader.given(kPrintAttributePermutationCycle)) {
    const std::string_view text(value);
    parameters.storePermutationCycles = text == "true" || text == "TRUE" || text == "1";
  }
  // The position here is the index into optionOverride that applyOptionOverrides relies on, so the
  // two must keep the same order.
  constexpr struct {
    int slot;
    const char* name;
  } kOptionFields[4] = {{kOptionMaxPepNumVarMods, "OPTION_MaxPepNumVarMods"},
                        {kOptionMaxPepNumModifiedSites, "OPTION_MaxPepNumModifiedSites"},
                        {kOptionMaxPepModArrangements, "OPTION_MaxPepModArrangements"},
                        {kOptionDechargeFragmentPeaks, "OPTION_DechargeFragmentPeaks"}};
  for (std::size_t i = 0; i < 4; ++i) {
    OptionOverride& option = parameters.optionOverride[i];
    if (reader.given(kOptionFields[i].slot) == nullptr) continue;
    if (!reader.number(kOptionFields[i].slot, option.value)) return false;
    // Set only after the number was accepted, so a refused value is not marked for use.
    option.given = true;
  }
  return reader.number(kTargetFdrPercent, parameters.targetFdrPercent);
}

}  // namespace

const char* peakListFormatName(int format) {
  if (format < 0 || format >= kPeakListFormatCount) return "";
  return kPeakListFormatNames[static_cast<std::size_t>(format)];
}

bool parseSearchForm(CFormData& form, CSearchParameters& parameters,
                     std::string_view expectedFormVersion) {
  FormReader reader(form);

  const char* formVersion = reader.given(kFormVer);
  // A missing version is stored as an empty text, so it counts as a mismatch when a version is
  // expected.
  parameters.formVersion = formVersion != nullptr ? formVersion : "";
  if (!expectedFormVersion.empty() && expectedFormVersion != parameters.formVersion) {
    reportSearchMessage(95, __LINE__, __FILE__);
    reportSearchMessage(96, __LINE__, __FILE__);
    if (!reader.stop(97, __LINE__)) return false;
  }
  if (const char* value = reader.given(kCom)) parameters.title = value;
  if (const char* value = reader.given(kUserEmail)) parameters.userEmail = value;
  if (const char* value = reader.given(kUserName)) parameters.userName = value;
  if (const char* value = reader.given(kUserId)) parameters.userId = value;
  parameters.ionScoringNeeded = false;
  if (const char* value = reader.given(kAccession)) {
    // Items are added to those already in the list, unlike the database names below, which are
    // cleared first.
    for (std::string& item : splitList(value)) parameters.accessions.push_back(std::move(item));
  }

  // These stand when SEG, SEGTU and SEGT are absent: a mass of -1 skips the residue limit, and a
  // mass alone gets a tolerance of 0 percent.
  double proteinMassDa = -1.0;
  int proteinMassUnit = kUnitPercent;
  double proteinMassTolerance = 0.0;
  if (!parseUnitsAndTolerances(reader, parameters, proteinMassDa, proteinMassUnit,
                               proteinMassTolerance)) {
    return false;
  }

  parameters.databaseNames.clear();
  if (const char* value = reader.given(kDb)) parameters.databaseNames = splitList(value);
  // An absent field and one without any item are treated alike, and the parse goes on only if
  // message 269 does not stop it.
  if (parameters.databaseNames.empty() && !reader.stop(269, __LINE__)) return false;

  if (const char* value = reader.given(kIcat)) {
    parameters.icatRequested = equalsIgnoringCase(value, "on");
  }
  if (const char* value = reader.given(kQuantitation)) parameters.quantitationMethod = value;
  if (const char* value = reader.given(kMods)) parameters.fixedMods = value;
  if (const char* value = reader.given(kItMods)) parameters.variableMods = value;
  if (const char* value = reader.given(kMass)) {
    // The whole word must be there, so "Mono" is refused. The number stored is also the column of
    // the mass tables: 0 for monoisotopic, 1 for average.
    if (startsWithIgnoringCase(value, "Monoisotopic")) {
      parameters.massType = 0;
    } else if (startsWithIgnoringCase(value, "Average")) {
      parameters.massType = 1;
    } else {
      return reader.refuse(61, __LINE__, value, "MASS");
    }
  }
  if (const char* value = reader.given(kCle)) {
    // Any spelling of "none" is stored in capitals, so later code can compare exactly; other names
    // are kept as given.
    parameters.enzymeName = equalsIgnoringCase(value, "NONE") ? "NONE" : value;
  }
  if (!reader.number(kPfa, parameters.missedCleavages)) return false;
  if (const char* value = reader.given(kInstrument)) parameters.instrumentName = value;
  // Read before CHARGE, which works on the same list of charges in the next step.
  if (const char* value = reader.given(kTwo)) parseTwo(value, parameters);
  if (!parseSearchAndFormat(reader, parameters)) return false;

  if (!reader.number(kSubCluster, parameters.subCluster)) return false;
  if (const char* value = reader.given(kFrames)) parseFrames(value, parameters);
  if (!reader.number(kPrecursor, parameters.precursorMz)) return false;
  if (const char* value = reader.given(kCutout)) {
    if (!parseCutOut(reader, value, parameters)) return false;
  }
  if (const char* value = reader.given(kTaxonomy)) {
    parameters.taxonomyText = value;
    parameters.taxonomyName = cleanTaxonomyName(value);
  }
  if (const char* value = reader.given(kDecoy)) {
    // Stricter than switchedOn: the whole value must be "1" or "on", so "10" leaves the decoy
    // search off.
    parameters.decoySearch = equalsIgnoringCase(value, "on") || equalsIgnoringCase(value, "1");
  }
  if (!reader.number(kPepIsotopeError, parameters.isotopeErrors)) return false;
  // Tested first because number() also returns true for an absent field, and the flag of 0 would
  // then overwrite the default.
  if (reader.given(kMultiSiteMods) != nullptr) {
    int flag = 0;
    if (!reader.number(kMultiSiteMods, flag)) return false;
    parameters.multiSiteMods = flag == 1;
  }
  // Turns the upper mass limit into a number of residues, cut to a whole one and held at the
  // largest int. A given mass of 0 counts as given.
  if (proteinMassDa >= 0.0) {
    const double upper = getMassUpperLimit(proteinMassDa, proteinMassTolerance, proteinMassUnit);
    parameters.maxProteinResidues = truncateToInt(upper / CSearchParameters::kAverageResidueMass);
  }
  // Must come before parseLaterSwitches, which may set errorTolerant from the form; the other way
  // round the switch would be lost.
  parameters.errorTolerant = false;
  parameters.manualErrorTolerant = false;
  parameters.automaticErrorTolerant = false;
  return parseLaterSwitches(reader, parameters);
}

bool parseProcessSearchForm(std::string_view expectedFormVersion) {
  SearchData& data = getSearchData();
  // The entries have to be in the form before the parse, which reads the form alone.
  data.form.putEntries(data.entries, data.entryCount);
  return parseSearchForm(data.form, getSearchParameters(data.context), expectedFormVersion);
}

// Indexes follow kOptionFields. An option the form did not give is left untouched, and a given one
// goes through its check instead of being stored directly.
void applyOptionOverrides(const CSearchParameters& parameters, EngineOptions& options) {
  const OptionOverride* overrides = parameters.optionOverride;
  if (overrides[0].given) options.checkMaxPepNumVarMods(overrides[0].value);
  if (overrides[1].given) options.checkMaxPepNumModifiedSites(overrides[1].value);
  if (overrides[2].given) options.checkMaxPepModArrangements(overrides[2].value, -1, true);
  if (overrides[3].given) options.checkDechargeFragmentPeaks(overrides[3].value);
}

}  // namespace korvex

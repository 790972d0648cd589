/*
 * Fills a parameter object from a results file in its constructor, after which only accessors
 * remain. Plain keys are driven by tables that pair a key with the member it sets; databases,
 * masses, library modifications and the error tolerant parent have readers of their own, none of
 * which needs a field set by another. The masses section is first walked to note which keys occur,
 * as bits, and these bits then decide which lookups are made for each modification slot. The runs
 * DB2, DB3 and Mod1, Mod2 end at the first empty text, so entries after a gap are not seen.
 */
#include "kxparser/resfile/kx_resfileparams.h"

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <iterator>
#include <string_view>
#include <utility>

#include "kxparser/common/kx_filesystem.h"
#include "kxparser/common/kx_resultsname_table.h"
#include "kxparser/common/kx_textcase.h"
#include "kxparser/resfile/kx_korvexresfile.h"

namespace tessolin {
namespace {

using Section = kx_korvexresfile::Section;
constexpr Section kParams = kx_korvexresfile::kSecParameters;
constexpr Section kMasses = kx_korvexresfile::kSecMasses;

// A key with a number, in room of its own: a file's parameters ask for dozens
// of them, most too long to stay off the heap as strings.
struct NumberedKey {
  // snprintf cuts a longer key short without an error, so a new format must fit in 63 characters.
  // Callers pass the text of a temporary, which lives until the lookup call has returned.
  char text[64];
};

NumberedKey numbered(const char* format, int n) {
  NumberedKey key;
  std::snprintf(key.text, sizeof key.text, format, n);
  return key;
}

// strtod stops at the first character that cannot belong to the number, so "50,900" gives 50 where
// '.' is the decimal point. Text without a number gives 0, not an error.
double toDouble(const std::string& text) { return std::strtod(text.c_str(), nullptr); }

// "ON" in any letter case, or "1".
bool isOnFlag(const std::string& value) {
  return textcase::equalsIgnoreCase(value, "ON") || value == "1";
}

// Exactly "on", "ON", "On" or "1".
bool isOnExactly(const std::string& value) {
  // "oN" passes isOnFlag but not this test, so swapping the two changes how a file is read.
  return value == "on" || value == "ON" || value == "On" || value == "1";
}

// The numbers of the comma-separated tokens of value; empty tokens are
// skipped, or end the list when stopAtEmpty.
std::vector<double> splitNumbers(const std::string& value, bool stopAtEmpty,
                                 std::vector<double> numbers = {}) {
  // Tokens are appended to whatever the caller passed in numbers, which lets a list start with a
  // value read from another key.
  std::size_t position = 0;
  std::string token;
  while (kx_korvexresfile::getNextToken(value, position, token, ",", false)) {
    if (token.empty()) {
      if (stopAtEmpty) break;
      continue;
    }
    numbers.push_back(toDouble(token));
  }
  return numbers;
}

// The keys of one modification slot in the masses section: prefix, slot
// number, suffix ("delta3", "NeutralLoss3_master"). A slot's keys found are
// the bits of one byte, in this order.
enum SlotKey : unsigned {
  // Each value is both a bit number in the slot's byte and an index into kSlotKeyForms. The eight
  // keys fill the byte, so a ninth needs a wider type in readMasses.
  kSlotDelta,
  kSlotNeutralLoss,
  kSlotNeutralLossMaster,
  kSlotPepNeutralLoss,
  kSlotReqPepNeutralLoss,
  kSlotFixedMod,
  kSlotFixedModNeutralLoss,
  kSlotFixedModResidues,
};
struct SlotKeyForm {
  std::string_view prefix;
  std::string_view suffix;
};
constexpr SlotKeyForm kSlotKeyForms[] = {
    {"delta", ""},
    {"NeutralLoss", ""},
    {"NeutralLoss", "_master"},
    {"PepNeutralLoss", ""},
    {"ReqPepNeutralLoss", ""},
    {"FixedMod", ""},
    {"FixedModNeutralLoss", ""},
    {"FixedModResidues", ""},
};
// This checks the count alone; the order of the forms has to be kept equal to SlotKey by hand.
static_assert(std::size(kSlotKeyForms) == kSlotFixedModResidues + 1);

NumberedKey slotKey(SlotKey key, int slot) {
  const SlotKeyForm& form = kSlotKeyForms[key];
  NumberedKey text;
  // A string_view promises no terminator, hence the explicit lengths. kSlotFixedModResidues with
  // slot 12 gives "FixedModResidues12".
  std::snprintf(text.text, sizeof text.text, "%.*s%d%.*s", static_cast<int>(form.prefix.size()),
                form.prefix.data(), slot, static_cast<int>(form.suffix.size()), form.suffix.data());
  return text;
}

// The slot and key of a name that a lookup of slotKey would find (letter
// case aside); false for any other name.
bool parseSlotKey(std::string_view name, int& slot, SlotKey& key) {
  const std::size_t digits = name.find_first_of("0123456789");
  // slotKey writes no leading zeros, so "delta03" is refused, and slot 0 with it.
  if (digits == std::string_view::npos || name[digits] == '0') return false;
  std::size_t end = digits;
  slot = 0;
  // Stopping after three digits keeps slot from overflowing; "delta321" gives 321 and fails the
  // limit below. Together with the test for '0' this leaves 1 to 32, which readMasses relies on
  // when it indexes its array.
  while (end < name.size() && end - digits < 3 && name[end] >= '0' && name[end] <= '9')
    slot = slot * 10 + (name[end++] - '0');
  if (slot > kx_resfileparams::kMaxModSlots) return false;
  const std::string_view prefix = name.substr(0, digits);
  const std::string_view suffix = name.substr(end);
  for (unsigned k = 0; k < std::size(kSlotKeyForms); ++k) {
    // "NeutralLoss" begins two of the forms, so prefix and suffix must both match:
    // "neutralloss3_master" gives slot 3 and kSlotNeutralLossMaster.
    if (textcase::equalsIgnoreCase(prefix, kSlotKeyForms[k].prefix) &&
        textcase::equalsIgnoreCase(suffix, kSlotKeyForms[k].suffix)) {
      key = static_cast<SlotKey>(k);
      return true;
    }
  }
  return false;
}

}  // namespace

std::string decodeResultsFileName(const std::string& stem) {
  if (stem.empty() || stem.size() > static_cast<std::size_t>(kx_resultsname::kMaxScrambledLength))
    return std::string();
  std::string digits;
  for (std::size_t k = 0; k < stem.size(); ++k) {
    // The digit depends on the position as well as on the character. One character without a digit
    // empties the whole result, so a caller never gets a partly decoded name.
    const int digit = kx_resultsname::digitOf(stem[k], static_cast<int>(k));
    if (digit < 0) return std::string();
    digits.push_back(static_cast<char>('0' + digit));
  }
  return digits;
}

kx_resfileparams::kx_resfileparams(kx_korvexresfile& file) {
  readDatabases(file);

  // Keys of the parameters section read as they are: texts (empty when
  // absent), integers (-1) and numbers (0).
  using Self = kx_resfileparams;
  static constexpr std::pair<const char*, std::string Self::*> kTexts[] = {
      {"COM", &Self::m_com},
      {"TOLU", &Self::m_tolu},
      {"ITOLU", &Self::m_itolu},
      {"MODS", &Self::m_mods},
      {"CLE", &Self::m_cle},
      {"FILE", &Self::m_file},
      {"DATAURL", &Self::m_dataUrl},
      {"QUE", &Self::m_que},
      {"SEARCH", &Self::m_search},
      {"USERNAME", &Self::m_userName},
      {"USEREMAIL", &Self::m_userEmail},
      {"CHARGE", &Self::m_charge},
      {"INTERMEDIATE", &Self::m_intermediate},
      {"FORMAT", &Self::m_format},
      {"FORMVER", &Self::m_formVer},
      {"IT_MODS", &Self::m_itMods},
      {"TAXONOMY", &Self::m_taxonomy},
      {"REPTYPE", &Self::m_repType},
      {"ACCESSION", &Self::m_accession},
      {"INSTRUMENT", &Self::m_instrument},
      {"RULES", &Self::m_rules},
      {"QUANTITATION", &Self::m_quantitation},
      {"CROSSLINKING", &Self::m_crosslinking},
  };
  static constexpr std::pair<const char*, int Self::*> kInts[] = {
      {"SEG", &Self::m_seg},
      {"PFA", &Self::m_pfa},
      {"USERID", &Self::m_userId},
      {"REPORT", &Self::m_report},
      {"SUBCLUSTER", &Self::m_subCluster},
      {"PEP_ISOTOPE_ERROR", &Self::m_pepIsotopeError},
  };
  static constexpr std::pair<const char*, double Self::*> kNumbers[] = {
      {"TOL", &Self::m_tol},
      {"ITOL", &Self::m_itol},
      {"PRECURSOR", &Self::m_precursor},
      {"TARGET_FDR_PERCENT", &Self::m_targetFdrPercent},
  };
  static constexpr std::pair<const char*, bool Self::*> kFlags[] = {
      {"OVERVIEW", &Self::m_overview},
      {"ICAT", &Self::m_icat},
      {"ERRORTOLERANT", &Self::m_errorTolerant},
  };
  // Each row names the member to write, so a new plain key needs a row and a field but no further
  // code here.
  for (const auto& [key, member] : kTexts) this->*member = file.getSectionString(kParams, key);
  for (const auto& [key, member] : kInts) this->*member = file.getSectionInt(kParams, key);
  for (const auto& [key, member] : kNumbers) this->*member = file.getSectionDouble(kParams, key);
  for (const auto& [key, member] : kFlags)
    this->*member = isOnFlag(file.getSectionString(kParams, key));
  // USERID differs from the other integers of the table: absent gives 0, and a stored -1 becomes 0
  // too.
  if (m_userId == -1) m_userId = 0;

  const std::string mass = file.getSectionString(kParams, "MASS");
  // The result has one fixed spelling whatever the letter case in the file; any other value leaves
  // it empty.
  if (textcase::equalsIgnoreCase(mass, "MONOISOTOPIC")) {
    m_massType = "Monoisotopic";
  } else if (textcase::equalsIgnoreCase(mass, "AVERAGE")) {
    m_massType = "Average";
  }
  for (int i = 0; i < kUserFields; ++i) {
    m_userFields[static_cast<std::size_t>(i)] =
        file.getSectionString(kParams, numbered("USER%02d", i).text);
  }
  int ordinalHint = 0;
  std::int64_t offsetHint = 0;
  for (int position = 1;; ++position) {
    // Both hints carry over from one call to the next, so they live outside the loop; the walk in
    // readMasses starts with fresh ones.
    const std::string name = file.getSectionKey(kParams, position, &ordinalHint, &offsetHint);
    if (name.empty()) break;
    if (name[0] == '_')
      m_private += name + "=" + file.getSectionString(kParams, name.c_str()) + "\n";
  }

  const std::string internals = file.getSectionString(kParams, "INTERNALS");
  if (!internals.empty()) {
    m_internalMin = toDouble(internals);
    if (m_internalMin < 0) m_internalMin = 0;
    const std::size_t comma = internals.find(',');
    if (comma != std::string::npos) {
      m_internalMax = toDouble(internals.substr(comma + 1));
      if (m_internalMax < 0) m_internalMax = 700.0;
    }
  }

  readMasses(file);
  readLibraryMods(file);
  readErrorTolerantParent(file);

  const std::string decoy = file.getSectionString(kParams, "DECOY");
  m_decoy = decoy.empty() ? -1 : (isOnExactly(decoy) ? 1 : 0);
  const std::string library = file.getSectionString(kParams, "LIBRARY_SEARCH");
  // The || binds before the ?:, so empty and switched on both give -1, while other text such as
  // "0" or "oN" gives 0.
  m_librarySearch = library.empty() || isOnExactly(library) ? -1 : 0;
  // Here "1" is the one value that counts; "ON" gives 0.
  m_multiSiteMods = file.getSectionString(kParams, "MULTI_SITE_MODS") == "1" ? 1 : 0;
}

void kx_resfileparams::readDatabases(kx_korvexresfile& file) {
  // DB2 and DB3 without DB4 give 3, and a DB5 would be ignored. DB itself is not tested, so the
  // count is at least 1.
  for (int i = 2;; ++i) {
    if (file.getSectionString(kParams, numbered("DB%d", i).text).empty()) break;
    m_numDatabases = i;
  }
  const int n = m_numDatabases;
  // The list ends with exactly 2n texts, blanks included, so the index alone tells the slot. With
  // n = 2, indexes 0 and 1 are DB and DB2, and indexes 2 and 3 come from library_reference_DB3 and
  // library_reference_DB4.
  m_databaseNames.reserve(2 * static_cast<std::size_t>(n));
  m_databaseNames.push_back(file.getSectionString(kParams, "DB"));
  for (int i = 2; i <= n; ++i)
    m_databaseNames.push_back(file.getSectionString(kParams, numbered("DB%d", i).text));
  // The reference slots are numbered n+1 to 2n here, unlike the writer's own
  // numbering; files written so are read so.
  // The engine writes its first reference database without a number: the
  // first slot takes that key when its numbered one is absent.
  for (int i = n + 1; i <= 2 * n; ++i) {
    std::string reference = file.getSectionString(kx_korvexresfile::kSecHeader,
                                                  numbered("library_reference_DB%d", i).text);
    if (reference.empty() && i == n + 1) {
      reference = file.getSectionString(kx_korvexresfile::kSecHeader, "library_reference_DB");
    }
    m_databaseNames.push_back(std::move(reference));
  }
}

void kx_resfileparams::readMasses(kx_korvexresfile& file) {
  using Self = kx_resfileparams;
  static constexpr std::pair<const char*, double Self::*> kMassKeys[] = {
      {"C_term", &Self::m_cTerm},      {"N_term", &Self::m_nTerm},  {"Hydrogen", &Self::m_hydrogen},
      {"Oxygen", &Self::m_oxygen},     {"Carbon", &Self::m_carbon}, {"Nitrogen", &Self::m_nitrogen},
      {"Electron", &Self::m_electron},
  };
  // One walk over the section tells which of its keys are there, and only
  // those are looked up: the residues, the named masses and the 8 keys of
  // each of 32 modification slots would otherwise cost some 290 lookups per
  // file, nearly all of them for absent keys.
  std::uint32_t letters = 0;
  // Bit k stands for row k of kMassKeys, just as in letters bit 0 stands for A. Index 0 of slots
  // stays unused, since slots count from 1.
  unsigned named = 0;
  std::array<std::uint8_t, kMaxModSlots + 1> slots{};
  int ordinalHint = 0;
  std::int64_t offsetHint = 0;
  for (int position = 1;; ++position) {
    const std::string name = file.getSectionKey(kMasses, position, &ordinalHint, &offsetHint);
    // A key line without a name ("=...") is passed over, not the end.
    if (name.empty() && ordinalHint != position + 1) break;
    // Folding lets a key "c" count as residue C. Longer names give '\0', which lies outside A to Z
    // and sets no bit.
    const char letter = name.size() == 1 ? textcase::foldAscii(name[0]) : '\0';
    if (letter >= 'A' && letter <= 'Z') letters |= 1u << (letter - 'A');
    for (std::size_t k = 0; k < std::size(kMassKeys); ++k) {
      if (textcase::equalsIgnoreCase(name, kMassKeys[k].first)) named |= 1u << k;
    }
    int slot = 0;
    SlotKey key = kSlotDelta;
    // NeutralLoss3 sets bit 1 and NeutralLoss3_master bit 2, so a slot 3 with just these two holds
    // 6. A repeated key sets the same bit again.
    if (parseSlotKey(name, slot, key))
      slots[static_cast<std::size_t>(slot)] |= static_cast<std::uint8_t>(1u << key);
  }

  for (char letter = 'A'; letter <= 'Z'; ++letter) {
    const char key[2] = {letter, '\0'};
    const bool held = (letters & (1u << (letter - 'A'))) != 0;
    // Every letter gets an entry, so the map has 26 of them even for an empty section.
    m_residues[letter] = held ? file.getSectionDouble(kMasses, key) : 0.0;
  }
  for (std::size_t k = 0; k < std::size(kMassKeys); ++k) {
    if ((named & (1u << k)) != 0)
      this->*kMassKeys[k].second = file.getSectionDouble(kMasses, kMassKeys[k].first);
  }
  for (int n = 1; n <= kMaxModSlots; ++n) {
    // A slot without keys is passed over and so has no entry in any of the slot maps.
    if (slots[static_cast<std::size_t>(n)] != 0)
      readModifications(file, n, slots[static_cast<std::size_t>(n)]);
  }
}

void kx_resfileparams::readModifications(kx_korvexresfile& file, int n, unsigned present) {
  // An absent key and a key with an empty value both come out as empty text, for which the blocks
  // below add no entry.
  const auto value = [&](SlotKey key) {
    if ((present & (1u << key)) == 0) return std::string();
    return file.getSectionString(kMasses, slotKey(key, n).text);
  };
  const std::string delta = value(kSlotDelta);
  const std::size_t comma = delta.find(',');
  // "15.99,Oxidation (M)" gives the delta 15.99 and the name "Oxidation (M)". Only the first comma
  // splits, so later ones stay in the name. Without a comma neither map gets the slot, which keeps
  // their keys the same.
  if (comma != std::string::npos) {
    m_varModDeltas[n] = toDouble(delta.substr(0, comma));
    m_varModNames[n] = delta.substr(comma + 1);
  }

  const std::string loss = value(kSlotNeutralLoss);
  if (!loss.empty()) {
    // The slot's own loss comes first and the _master values follow: 98 with a master of "0,80"
    // gives 98, 0, 80. A _master key without its NeutralLoss key is not read.
    std::vector<double> losses{toDouble(loss)};
    const std::string master = value(kSlotNeutralLossMaster);
    if (!master.empty()) losses = splitNumbers(master, false, std::move(losses));
    m_neutralLosses[n] = std::move(losses);
  }
  const std::string pepLoss = value(kSlotPepNeutralLoss);
  // An empty token ends these lists: "98,,80" gives 98 alone, where a _master list would take the
  // 80 as well.
  if (!pepLoss.empty()) m_pepNeutralLosses[n] = splitNumbers(pepLoss, true);
  const std::string reqPepLoss = value(kSlotReqPepNeutralLoss);
  if (!reqPepLoss.empty()) m_reqPepNeutralLosses[n] = splitNumbers(reqPepLoss, true);

  const std::string fixed = value(kSlotFixedMod);
  if (!fixed.empty()) {
    std::size_t position = 0;
    std::string massText;
    std::string name;
    // position carries the place from the mass to the name. Without a second token the slot gets
    // neither delta nor name.
    kx_korvexresfile::getNextToken(fixed, position, massText, ",", false);
    if (kx_korvexresfile::getNextToken(fixed, position, name, ",", false)) {
      m_fixedModDeltas[n] = toDouble(massText);
      m_fixedModNames[n] = name;
    }
  }
  const std::string fixedLoss = value(kSlotFixedModNeutralLoss);
  if (!fixedLoss.empty()) m_fixedModNeutralLosses[n] = toDouble(fixedLoss);
  const std::string residues = value(kSlotFixedModResidues);
  if (!residues.empty()) m_fixedModResidues[n] = residues;
}

void kx_resfileparams::readLibraryMods(kx_korvexresfile& file) {
  for (int m = 1;; ++m) {
    const std::string mod =
        file.getSectionString(kx_korvexresfile::kSecSpectralLibrary, numbered("Mod%d", m).text);
    if (mod.empty()) break;
    // The name stands before the number here, the reverse of the delta and FixedMod keys. Each
    // pass adds to both vectors, so Mod1 is at index 0 in both, with delta 0 when there is no
    // comma.
    const std::size_t comma = mod.find(',');
    m_libraryModNames.push_back(comma == std::string::npos ? mod : mod.substr(0, comma));
    m_libraryModDeltas.push_back(comma == std::string::npos ? 0.0
                                                            : toDouble(mod.substr(comma + 1)));
  }
  m_numLibraryMods = static_cast<int>(m_libraryModNames.size());
}

void kx_resfileparams::readErrorTolerantParent(kx_korvexresfile& file) {
  m_errorTolerantParent = file.getSectionString(kParams, "_errortolerantsearchparent");
  if (m_errorTolerantParent.empty() || !kx_filesystem::exists("www.pl")) return;
  const std::string& value = m_errorTolerantParent;
  const std::size_t slash = value.rfind('/');
  std::string directory = slash == std::string::npos ? std::string() : value.substr(0, slash + 1);
  std::string name = slash == std::string::npos ? value : value.substr(slash + 1);
  // The F is moved over to the directory because decoding counts positions from the character
  // after it: "data/Fabc.dat" splits into "data/F", "abc" and ".dat".
  if (!name.empty() && name[0] == 'F') {
    directory += 'F';
    name.erase(0, 1);
  }
  std::string extension;
  const std::size_t dot = name.rfind('.');
  if (dot != std::string::npos) {
    extension = name.substr(dot);
    name.erase(dot);
  }
  const std::string digits = decodeResultsFileName(name);
  // A name that does not decode leaves the text as the file has it. value refers to the member
  // assigned here, whereas the joined parts are copies and unaffected by the assignment.
  if (!name.empty() && !digits.empty()) m_errorTolerantParent = directory + digits + extension;
}

double kx_resfileparams::getResidueMass(char letter) const {
  // The map's keys are capital letters, so 'c' gives 0, the same as a residue the file leaves out.
  const auto found = m_residues.find(letter);
  return found != m_residues.end() ? found->second : 0.0;
}

}  // namespace tessolin

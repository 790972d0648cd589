/*
 * Turns the cells of a MSPepSearch result table into checked row values. parseHeader has to run
 * first, because parseRow places its cells by the column map built there. Each row is parsed from
 * a fresh state and ends either marked valid or refused with a reason in the error text. Library
 * names collect across rows, so a library keeps its number from one row to the next. Modifications
 * are looked up in the Unimod configuration for their masses, and a failed look-up does not refuse
 * the row.
 */
#include "kxparser/configfiles/speclib/MSPepSearchParser.h"

#include <cctype>
#include <cerrno>
#include <climits>
#include <cmath>
#include <cstdlib>

#include "kxparser/configfiles/chemistry/kx_umod_composition.h"
#include "kxparser/configfiles/chemistry/kx_umod_configfile.h"
#include "kxparser/configfiles/chemistry/kx_umod_modification.h"
#include "kxparser/configfiles/chemistry/kx_umod_neutralloss.h"
#include "kxparser/configfiles/chemistry/kx_umod_specificity.h"

namespace tessolin {

namespace {

constexpr double kMaxScore = 1000;
constexpr int kMaxCharge = 100;

// Base-10 integer as strtol reads it; trailing characters are ignored and
// text without digits reads as 0. False on EINVAL or ERANGE, and when the
// value does not fit an int (long is wider than int here).
bool parseInt(const std::string& text, int& value) {
  // strtol sets errno on failure but never clears it, so a leftover ERANGE would make a good
  // number fail.
  errno = 0;
  const long parsed = std::strtol(text.c_str(), nullptr, 10);
  if (errno == EINVAL || errno == ERANGE || parsed < INT_MIN || parsed > INT_MAX) {
    return false;
  }
  value = static_cast<int>(parsed);
  return true;
}

// Double as strtod reads it; false only on ERANGE.
bool parseDouble(const std::string& text, double& value) {
  // ERANGE can also report a value too small to represent, not just one too large. The texts "nan"
  // and "inf" raise no error and pass, so callers must check the range themselves.
  errno = 0;
  const double parsed = std::strtod(text.c_str(), nullptr);
  if (errno == ERANGE) {
    return false;
  }
  value = parsed;
  return true;
}

// The cast matters because toupper is undefined for negative values other than EOF, which a plain
// char above 127 can be.
char upper(char c) { return static_cast<char>(std::toupper(static_cast<unsigned char>(c))); }

}  // namespace

// parseRow picks cells by position in this table, so its order must agree with the column
// constants. Header cells are compared exactly, including case.
const char* const MSPepSearchParser::kColumnNames[kNumberOfColumns] = {
    "Num",   "Rank",    "Library", "Id",       "Mass", "Delta(m/z)", "Lib Precursor m/z",
    "Score", "Peptide", "Charge",  "FlankRes", "Mods", "Protein"};

MSPepSearchParser::MSPepSearchParser(const kx_umod_configfile& unimod,
                                     const std::map<int, int>& queryMap, double hydrogenMass)
    : m_unimod(unimod), m_queryMap(queryMap), m_hydrogenMass(hydrogenMass) {}

// Clears only the outcome; the row values, the column map and the library list stay.
void MSPepSearchParser::reset() {
  m_rowValid = false;
  m_errorText.clear();
}

bool MSPepSearchParser::isCommentLine(const std::string& line) const {
  return !line.empty() && line[0] == '>';
}

bool MSPepSearchParser::parseHeader(const std::vector<std::string>& cells) {
  m_columnMap.clear();
  int found = 0;
  for (const std::string& cell : cells) {
    int column = -1;
    if (!cell.empty()) {
      for (int i = 0; i < kNumberOfColumns; ++i) {
        if (cell == kColumnNames[i]) {
          column = i;
          ++found;
          break;
        }
      }
    }
    // Unknown names are entered as -1 instead of being left out, so that entry i always belongs to
    // cell i and the map is as long as the header.
    m_columnMap.push_back(column);
  }
  return found == kNumberOfColumns;
}

// Returns false in every case, so a check can record its reason and leave in one statement. The
// fields parsed so far remain in m_row.
bool MSPepSearchParser::refuse(const std::string& text) {
  m_errorText = text;
  m_rowValid = false;
  return false;
}

bool MSPepSearchParser::parseRow(const std::vector<std::string>& cells) {
  // The whole row is replaced because modifications are appended to it and would otherwise pile up
  // from row to row.
  m_row = Row();
  reset();

  if (cells.size() != m_columnMap.size()) {
    return refuse("number of cells does not match number of columns");
  }
  std::string text[kNumberOfColumns];
  for (std::size_t i = 0; i < cells.size(); ++i) {
    // Puts the cells into table order whatever order the file uses: a header "Rank", "Other",
    // "Num" gives the map 1, -1, 0, so the first cell lands in text[1] and the second is dropped.
    if (m_columnMap[i] != -1) {
      text[m_columnMap[i]] = cells[i];
    }
  }

  if (!parseInt(text[kNum], m_row.queryNumber)) {
    return refuse("failed to parse query number as integer");
  }
  // An empty or non-numeric cell parses as 0, so it is refused here and not by the check above.
  // The same holds for the rank below.
  if (m_row.queryNumber <= 0) {
    return refuse("query number is not positive");
  }
  // Query numbers start at 1 and the map's keys at 0: number 5 looks up key 4.
  const auto query = m_queryMap.find(m_row.queryNumber - 1);
  if (query == m_queryMap.end()) {
    return refuse("failed to find source index " + std::to_string(m_row.queryNumber) +
                  " in query map");
  }
  m_row.queryIndex = query->second;

  if (!parseInt(text[kRank], m_row.rank)) {
    return refuse("failed to parse rank as integer");
  }
  if (m_row.rank == 0) {
    return refuse("rank is zero");
  }
  if (m_row.rank < 0) {
    return refuse("rank is negative");
  }

  const std::string& library = text[kLibrary];
  if (library.empty()) {
    return refuse("library name is empty");
  }
  int libraryNumber = 0;
  // A library's number is its index in order of first appearance, so the names A, B, A give 0, 1,
  // 0. The name is added before the later checks, so a row refused further down still registers
  // its library.
  while (libraryNumber < static_cast<int>(m_libraries.size()) &&
         m_libraries[static_cast<std::size_t>(libraryNumber)] != library) {
    ++libraryNumber;
  }
  if (libraryNumber == static_cast<int>(m_libraries.size())) {
    m_libraries.push_back(library);
  }
  m_row.libraryNumber = libraryNumber;

  m_row.libraryId = text[kId];
  if (m_row.libraryId.empty()) {
    return refuse("library id is empty");
  }

  if (!parseDouble(text[kMass], m_row.mass)) {
    return refuse("failed to parse mass as double");
  }
  if (!parseDouble(text[kDelta], m_row.deltaMz)) {
    return refuse("failed to parse delta as double");
  }
  if (!parseDouble(text[kLibPrecursorMz], m_row.libPrecursorMz)) {
    return refuse("failed to parse library m/z as double");
  }

  if (!parseDouble(text[kScore], m_row.score)) {
    return refuse("failed to parse score as double");
  }
  // Written so that a score that is not a number fails the check as well.
  if (!(m_row.score >= 0 && m_row.score <= kMaxScore)) {
    return refuse("score is not within range (0,1000)");
  }

  m_row.peptide = text[kPeptide];
  if (m_row.peptide.empty()) {
    return refuse("sequence is empty");
  }

  if (!parseInt(text[kCharge], m_row.charge)) {
    return refuse("failed to parse charge as int");
  }
  if (m_row.charge < 0 || m_row.charge > kMaxCharge) {
    return refuse("charge is outside limits [0..100]");
  }

  const std::string& flanks = text[kFlankRes];
  // Only a cell of exactly two characters shows which residue stands on which side: "kr" gives 'K'
  // and 'R'. Other lengths leave both unknown without refusing the row.
  if (flanks.size() == 2) {
    m_row.residueBefore = upper(flanks[0]);
    m_row.residueAfter = upper(flanks[1]);
  } else {
    m_row.residueBefore = '?';
    m_row.residueAfter = '?';
  }

  // No refuse call is needed, since parseModifications has already recorded the reason.
  if (!parseModifications(text[kMods], static_cast<int>(m_row.peptide.size()))) {
    return false;
  }

  m_row.protein = text[kProtein];

  // A mass that is not a number counts as given: the comparisons with 0
  // are false for it.
  const double charge = m_row.charge;
  // The library m/z takes precedence and the mass is the fallback, with 0 meaning not given, as an
  // empty cell also reads. With a hydrogen mass of 1 and charge 2, an m/z of 500.5 gives (500.5 -
  // 1) * 2 = 999, and a mass of 1001 gives 1001 - 2 = 999.
  if (m_row.libPrecursorMz != 0) {
    m_row.peptideMass = (m_row.libPrecursorMz - m_hydrogenMass) * charge;
  } else if (m_row.mass != 0) {
    m_row.peptideMass = m_row.mass - charge * m_hydrogenMass;
  } else {
    m_row.peptideMass = 0;
  }

  m_rowValid = true;
  return true;
}

// The cell is "count/pos,site,name/pos,site,name..."; positions count the
// residues from 0 and the name may itself hold commas.
bool MSPepSearchParser::parseModifications(const std::string& mods, int peptideLength) {
  const std::size_t firstSlash = mods.find('/');
  // A cell without a slash, such as "0", means no modifications and is accepted.
  if (firstSlash == std::string::npos) {
    return true;
  }
  int count = 0;
  if (!parseInt(mods.substr(0, firstSlash), count)) {
    return refuse("failed to parse number of modifications as int in '" + mods + "'");
  }
  if (count <= 0) {
    return true;
  }

  // Each slash ends a unit: "2/0,A,Acetyl/3,M,Oxidation" yields "0,A,Acetyl" and "3,M,Oxidation",
  // matching the count of 2. The last piece is kept even when empty, so a trailing slash adds a
  // unit to the count.
  std::vector<std::string> units;
  std::size_t start = firstSlash + 1;
  for (;;) {
    const std::size_t slash = mods.find('/', start);
    if (slash == std::string::npos) {
      units.push_back(mods.substr(start));
      break;
    }
    units.push_back(mods.substr(start, slash - start));
    start = slash + 1;
  }
  if (static_cast<int>(units.size()) != count) {
    return refuse("modification string claims to have " + std::to_string(count) + " units, but " +
                  std::to_string(units.size()) + " were parsed");
  }

  for (const std::string& unit : units) {
    const std::size_t comma = unit.find(',');
    if (comma == std::string::npos) {
      return refuse("unit does not contain comma in '" + mods + "'");
    }
    int position = 0;
    if (!parseInt(unit.substr(0, comma), position)) {
      return refuse("cannot parse modification position as int in '" + mods + "'");
    }
    // A position equal to the length is accepted although the last residue is at length - 1; it
    // becomes length + 1 below, the same value as the C-terminus.
    if (position < 0 || position > peptideLength) {
      return refuse(
          "position of modification in the library is not within range of sequence length. "
          "(Should be between 0 and " +
          std::to_string(peptideLength) + ") in " + mods);
    }
    // Only the first two commas separate fields; "3,M,a,b" has the name "a,b".
    const std::size_t secondComma = unit.find(',', comma + 1);
    if (secondComma == std::string::npos) {
      return refuse("cannot find second comma within unit in '" + mods + "'");
    }
    std::string site = unit.substr(comma + 1, secondComma - comma - 1);
    if (site.size() != 1) {
      return refuse("expected site to be a single character but it has " +
                    std::to_string(site.size()) + " characters in " + mods);
    }
    site[0] = upper(site[0]);
    ModificationRecord record;
    record.name = unit.substr(secondComma + 1);

    // An unknown name or site still gives a record without masses; the
    // look-up's reason stays in the error text but the row is accepted.
    const kx_umod_modification* modification = nullptr;
    const kx_umod_specificity* specificity = nullptr;
    lookupModification(record.name, site, position == 0, position + 1 == peptideLength,
                       modification, specificity);

    // Row positions number the residues from 1 and keep 0 and length + 1 for the termini. In a
    // peptide of 7 residues, position 3 becomes 4, an "N-term" match becomes 0 and a "C-term"
    // match becomes 8.
    int rowPosition = position + 1;
    if (specificity != nullptr && specificity->getSite() == "N-term") {
      rowPosition = 0;
    } else if (specificity != nullptr && specificity->getSite() == "C-term") {
      rowPosition = peptideLength + 1;
    }
    record.position = rowPosition > peptideLength + 1 ? peptideLength + 1 : rowPosition;
    if (modification != nullptr && modification->getDelta() != nullptr) {
      record.modificationMass = modification->getDelta()->getMonoMass();
    }
    // Of several neutral losses, just the first one is recorded.
    if (specificity != nullptr && specificity->getNumberOfNeutralLoss() > 0) {
      record.neutralLossMass = specificity->getNeutralLoss(0)->getMonoMass();
    }
    m_row.modifications.push_back(record);
  }
  return true;
}

// The pointers report more than the result does: when the name is known but the site is not,
// modification is set and specificity is null, so the caller still gets the mass shift but no
// neutral loss.
bool MSPepSearchParser::lookupModification(const std::string& name, const std::string& site,
                                           bool first, bool last,
                                           const kx_umod_modification*& modification,
                                           const kx_umod_specificity*& specificity) {
  modification = m_unimod.getModificationByName(name.c_str());
  specificity = nullptr;
  if (modification == nullptr) {
    m_errorText = "failed to find '" + name + "' in Unimod configuration file";
    return false;
  }
  specificity = modification->findSpecificityBySite(site);
  // The residue itself is preferred, and a terminus is tried only at an end of the peptide. A
  // peptide of one residue is both first and last, and there only "N-term" is tried.
  if (specificity == nullptr) {
    if (first) {
      specificity = modification->findSpecificityBySite("N-term");
    } else if (last) {
      specificity = modification->findSpecificityBySite("C-term");
    }
  }
  if (specificity != nullptr) {
    return true;
  }
  m_errorText = "modification '" + name + "' does not have defined specificity '" + site +
                "' in Unimod configuration file";
  return false;
}

}  // namespace tessolin

// The parameters, masses and spectral_library sections of COutfile.
#include <strings.h>

#include <algorithm>
#include <cctype>
#include <cstdio>
#include <cstring>
#include <map>
#include <set>

#include "nph_korvex/mods/modification.h"
#include "nph_korvex/output/outfile.h"
#include "nph_korvex/params/form_data.h"
#include "nph_korvex/params/search_parameters.h"
#include "tessolin/config/mod_aliases.h"

namespace korvex {

namespace {

constexpr int kMassPrecision = 6;

// A form value on one line: a CR or LF inside it would add lines that the
// line counter does not see and shift every later index entry.
std::string oneLine(std::string_view value) {
  // Each CR or LF becomes one space, so the length stays the same: "a\r\nb" gives "a", two spaces
  // and "b".
  std::string text(value);
  std::replace_if(
      text.begin(), text.end(), [](char c) { return c == '\r' || c == '\n'; }, ' ');
  return text;
}

// Fixed notation with six decimals, so 57.021464 prints in full and 0 prints as 0.000000. snprintf
// cuts the text at 63 characters instead of overrunning the buffer.
std::string formatMass(double value) {
  char text[64];
  std::snprintf(text, sizeof text, "%.*f", kMassPrecision, value);
  return text;
}

// "<key>=" and the values joined by ",", with its line end; "" without values.
std::string valueLine(const std::string& key, const std::vector<double>& values) {
  // An empty list gives no line at all, not a bare key, so callers can append the result
  // unconditionally. The line end is part of the text and is counted later, by
  // writeNormalisedLines.
  if (values.empty()) return "";
  std::string line = key + "=";
  for (std::size_t i = 0; i < values.size(); ++i) {
    if (i > 0) line += ",";
    line += formatMass(values[i]);
  }
  return line + "\n";
}

// The neutral-loss list a variable modification's master and slave lines use.
struct LossList {
  // Both pointers are borrowed, from the modification or from static empty lists, so the
  // modification must outlive this record. The lists run in parallel: master[i] is the flag for
  // values[i].
  const std::vector<double>* values = nullptr;
  const std::vector<std::int16_t>* master = nullptr;
};

LossList lossList(const CModification& m, int kind, int massType) {
  // kind 0 residue, 1 N-terminal, 2 C-terminal, -1 none.
  static const std::vector<double> kNoValues;
  // Static because their addresses are returned; locals would leave the caller with dangling
  // pointers. With these empty lists modificationText writes neither a master nor a slave line.
  static const std::vector<std::int16_t> kNoFlags;
  const bool mono = massType == 0;
  switch (kind) {
    case -1:
      return {&kNoValues, &kNoFlags};
    case 1:
      return {mono ? &m.nTermLossMonoD : &m.nTermLossAvgD, &m.nTermLossMaster};
    case 2:
      return {mono ? &m.cTermLossMonoD : &m.cTermLossAvgD, &m.cTermLossMaster};
    default:
      return {mono ? &m.residueLossMonoD : &m.residueLossAvgD, &m.residueLossMaster};
  }
}

// Builds all lines of one variable modification as a single text, so that writeMasses can keep it
// by code and replace it whole. Delta and loss are passed in because terminal and residue
// modifications derive them differently.
std::string modificationText(const CModification& m, const std::string& name, double delta,
                             double loss, const LossList& losses, int massType) {
  char line[64];
  std::string text = "delta" + std::to_string(m.code) + "=" + formatMass(delta) + "," + name + "\n";
  std::snprintf(line, sizeof line, "NeutralLoss%d=", static_cast<int>(m.code));
  text += line + formatMass(loss) + "\n";
  // Entry 0 of the list is skipped, since the NeutralLoss line above already gives the loss passed
  // in; a list of one therefore adds nothing. With code 3, values {0, 97.976896, 79.966331} and
  // flags {1, 1, 0}, the result is NeutralLoss3_master=97.976896 and NeutralLoss3_slave=79.966331.
  // A value without a flag counts as a slave.
  if (losses.values->size() >= 2) {
    std::vector<double> masters, slaves;
    for (std::size_t i = 1; i < losses.values->size(); ++i) {
      const bool isMaster = i < losses.master->size() && (*losses.master)[i] != 0;
      (isMaster ? masters : slaves).push_back((*losses.values)[i]);
    }
    const std::string key = "NeutralLoss" + std::to_string(m.code);
    text += valueLine(key + "_master", masters);
    text += valueLine(key + "_slave", slaves);
  }
  const bool mono = massType == 0;
  text += valueLine("ReqPepNeutralLoss" + std::to_string(m.code),
                    mono ? m.reqPepLossMono : m.reqPepLossAvg);
  text += valueLine("PepNeutralLoss" + std::to_string(m.code), mono ? m.pepLossMono : m.pepLossAvg);
  return text;
}

// Writes text with every run of CR and LF as one counted line end.
void writeNormalisedLines(CountedFile& file, const std::string& text) {
  std::string out;
  int lines = 0;
  // The line count has to match the text exactly, so both are made in the same pass.
  // "a\r\n\r\nb\n" becomes "a\nb\n" with a count of 2: blank lines vanish, and text after the last
  // line end is written but not counted.
  for (std::size_t i = 0; i < text.size();) {
    if (text[i] == '\r' || text[i] == '\n') {
      while (i < text.size() && (text[i] == '\r' || text[i] == '\n')) ++i;
      out += '\n';
      ++lines;
    } else {
      out += text[i++];
    }
  }
  file.write(out, lines);
}

// Keeps grouped modifications, monolinks and crosslinkers out of the variable modification lines.
// Fixed modifications are not put through this test.
bool takesPart(const CModification& m) {
  return m.groupNumber <= 0 && !m.isMonolink && !m.isCrosslinker;
}

}  // namespace

void COutfile::writeParameters(CountedFile& file) {
  writeSectionOpening(file, sectionName(kSectionParameters));
  const CFormData* form = m_search.form;
  // Without a form the whole table is skipped, but the rules and internals lines below are still
  // written. The blank test comes before the special cases, so a blank database or peak field
  // gives just its bare key.
  for (int slot = 0; form != nullptr && slot < CFormData::kFieldCount; ++slot) {
    if (slot == kVantrelMdroVersion) continue;
    const char* name = CFormData::fieldName(slot);
    const char* value = form->getValue(slot);
    if (value == nullptr || isBlankValue(value)) {
      // Blank override and print-attribute fields say nothing.
      if (std::strstr(name, "PRINT_ATTRIBUTE_") == nullptr &&
          std::strstr(name, "OPTION_") == nullptr) {
        file.print(1, "%s=\n", name);
      }
      continue;
    }
    // Unless the value starts with AUTO in any letter case, the number written is the largest peak
    // count found in the queries, not what the form holds. Without queries it is 0.
    if (slot == kPeak && strncasecmp(value, "AUTO", 4) != 0) {
      const int peaks =
          m_neighbours.queries != nullptr ? m_neighbours.queries->largestPeakCount : 0;
      file.print(1, "%s=%d\n", name, peaks);
    } else if (slot == kDb) {
      const CSearchParameters* parameters = m_search.parameters;
      // The names come from the search parameters, not from the form value, and the first key has
      // no number: three databases give DB, DB2 and DB3. An empty name list writes no line here.
      const std::size_t count = parameters != nullptr ? parameters->databaseNames.size() : 0;
      for (std::size_t i = 0; i < count; ++i) {
        const std::string db = oneLine(parameters->databaseNames[i]);
        if (i == 0) {
          file.print(1, "DB=%s\n", db.c_str());
        } else {
          file.print(1, "DB%d=%s\n", static_cast<int>(i + 1), db.c_str());
        }
      }
    } else {
      file.print(1, "%s\n", parameterLine(slot).c_str());
    }
  }

  const OutfileInstrument& instrument = m_neighbours.instrument;
  // Rule 1 is written whatever its flag says, which also lets each later number bring its own
  // comma: flags 2 and 8 give RULES=1,2,8. The pieces are printed with a count of 0 and the
  // closing line end with 1, so the whole counts as one line.
  file.print(0, "RULES=1");
  for (int rule = 2; rule <= 25; ++rule) {
    if (instrument.rules[rule]) file.print(0, ",%d", rule);
  }
  file.print(1, "\n");
  // The limits are fixed-point numbers with 16 fraction bits, so a stored 45875200 prints as
  // 700.0.
  file.print(1, "INTERNALS=%.1f,%.1f\n", instrument.minInternalMass / 65536.0,
             instrument.maxInternalMass / 65536.0);

  if (m_search.extraFields != nullptr) {
    // A key stands once in a section, as readers look it up (in any letter
    // case): a private field given twice keeps its first value.
    std::set<std::string> written;
    for (const FormEntry& entry : *m_search.extraFields) {
      // Fields of the table were written above, or are never written.
      if (entry.name.empty() || entry.name[0] != '_' || CFormData::findField(entry.name) >= 0) {
        continue;
      }
      const std::string name = oneLine(entry.name);
      std::string folded = name;
      // The cast to unsigned char is needed because tolower is undefined for negative char values,
      // which non-ASCII bytes can be. Only the lookup key is folded; the line keeps the spelling
      // of the first field.
      for (char& c : folded) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
      if (!written.insert(folded).second) continue;
      file.print(1, "%s=%s\n", name.c_str(), oneLine(entry.value).c_str());
    }
  }
}

// Gives the plain "name=value" form for fields without special handling in writeParameters. A
// missing form or a blank value yields "name=", and no line end is included, so the caller adds
// and counts it.
std::string COutfile::parameterLine(int slot) const {
  const char* value = m_search.form != nullptr ? m_search.form->getValue(slot) : nullptr;
  std::string line = std::string(CFormData::fieldName(slot)) + '=';
  if (value != nullptr && !isBlankValue(value)) line += oneLine(value);
  return line;
}

void COutfile::writeMasses(CountedFile& file, const ExtraMassesText& extra) {
  writeSectionOpening(file, sectionName(kSectionMasses));
  // Used as an index into the pairs of monoisotopic and average values, so any nonzero setting is
  // reduced to 1. Without a mass component the static empty one supplies zeros, and the fixed keys
  // still appear.
  const int massType = m_search.parameters != nullptr && m_search.parameters->massType != 0 ? 1 : 0;
  static const OutfileMassComponent kEmpty;
  const OutfileMassComponent& masses =
      m_neighbours.masses != nullptr ? *m_neighbours.masses : kEmpty;
  auto alias = [this](const std::string& title) {
    if (m_neighbours.aliasName) return m_neighbours.aliasName(title);
    std::string name = title;
    tessolin::getModAliases().getCurrentName(name);
    return name;
  };

  for (int letter = 0; letter < 26; ++letter) {
    file.print(1, "%c=%.*f\n", 'A' + letter, kMassPrecision, masses.residues[massType][letter]);
  }
  file.print(1, "Hydrogen=%.*f\n", kMassPrecision, masses.hydrogen[massType]);
  file.print(1, "Carbon=%.*f\n", kMassPrecision, masses.carbon[massType]);
  file.print(1, "Nitrogen=%.*f\n", kMassPrecision, masses.nitrogen[massType]);
  file.print(1, "Oxygen=%.*f\n", kMassPrecision, masses.oxygen[massType]);
  file.print(1, "Electron=%.*f\n", kMassPrecision, masses.electron[massType]);
  file.print(1, "C_term=%.*f\n", kMassPrecision, masses.cTerm);
  file.print(1, "N_term=%.*f\n", kMassPrecision, masses.nTerm);

  // Variable modifications by code; the second list's text wins.
  std::map<int, std::string> byCode;
  for (const CModification* m : masses.firstList) {
    if (m == nullptr || !takesPart(*m)) continue;
    double delta = 0.0;
    double loss = 0.0;
    // The terminal arrays hold the group masses at 0 and 1 and the losses at 2 and 3, hence the 2
    // + massType. The delta is the modified group less the plain one: 43.018390 - 1.007825 =
    // 42.010565. If both termini are modified, deltas and losses add up, but the C-terminal loss
    // list is the one used.
    int lossKind = -1;
    if (m->nTermCode > 0) {
      delta += m->nTermMasses[massType] - m->plainNTermMass(massType);
      loss += m->nTermMasses[2 + massType];
      lossKind = 1;
    }
    if (m->cTermCode > 0) {
      delta += m->cTermMasses[massType] - m->plainCTermMass(massType);
      loss += m->cTermMasses[2 + massType];
      lossKind = 2;
    }
    byCode[m->code] = modificationText(*m, alias(m->title), delta, loss,
                                       lossList(*m, lossKind, massType), massType);
  }
  std::set<int> secondCodes;
  std::set<std::string> secondNames;
  for (const CModification* m : masses.secondList) {
    if (m == nullptr || !takesPart(*m)) continue;
    const std::string name = alias(m->title);
    // Within this list the first entry of a code or of an aliased name wins, although it replaces
    // whatever the first list stored under its code. Names are compared after aliasing, so an old
    // and a current name count as one.
    if (secondCodes.count(m->code) != 0 || secondNames.count(name) != 0) continue;
    secondCodes.insert(m->code);
    secondNames.insert(name);
    byCode[m->code] =
        modificationText(*m, name, m->deltaMasses[massType], m->deltaMasses[2 + massType],
                         lossList(*m, 0, massType), massType);
  }
  // The map yields ascending codes, whatever order the lists had.
  for (const auto& [code, text] : byCode) writeNormalisedLines(file, text);

  for (const auto& [text, lines] : extra) file.write(text, lines);

  int i = 0;
  for (const CModification* m : masses.fixedMods) {
    if (m == nullptr) continue;
    // Counts every entry that is not null, so the number ties the mass, residues and loss lines of
    // one modification together. An entry that changes nothing still uses up its number.
    ++i;
    const std::string name = oneLine(alias(m->title));
    // The first matching case decides, so a modification that changes residues and a terminus is
    // written by its residues only. Terminal deltas are taken against the plain group masses of
    // the mass component.
    if (m->changesResidues) {
      file.print(1, "FixedMod%d=%.*lf,%s\n", i, kMassPrecision, m->deltaMasses[massType],
                 name.c_str());
      std::string letters;
      for (char c = 'A'; c <= 'Z'; ++c) {
        if (m->modifies(c)) letters += c;
      }
      file.print(1, "FixedModResidues%d=%s\n", i, letters.c_str());
    } else if (m->changesNTerm) {
      file.print(1, "FixedMod%d=%.*f,%s\n", i, kMassPrecision,
                 m->nTermMasses[massType] - masses.plainNTerm, name.c_str());
      file.print(1, "FixedModResidues%d=N_term\n", i);
    } else if (m->changesCTerm) {
      file.print(1, "FixedMod%d=%.*f,%s\n", i, kMassPrecision,
                 m->cTermMasses[massType] - masses.plainCTerm, name.c_str());
      file.print(1, "FixedModResidues%d=C_term\n", i);
    }
    if (m->hasNeutralLosses) {
      const double nLoss = m->nTermMasses[2 + massType];
      const double cLoss = m->cTermMasses[2 + massType];
      if (m->changesResidues) {
        file.print(1, "FixedModNeutralLoss%d=%.*f\n", i, kMassPrecision,
                   m->deltaMasses[2 + massType]);
      } else if (nLoss != 0.0) {
        file.print(1, "FixedModNeutralLoss%d=%.*f\n", i, kMassPrecision, nLoss);
      } else if (cLoss != 0.0) {
        file.print(1, "FixedModNeutralLoss%d=%.*f\n", i, kMassPrecision, cLoss);
      }
    }
  }

  // The set sorts the masses and drops exact duplicates across the lists: {126.1, 114.1} and
  // {114.1} give Ignore1=114.100000 and Ignore2=126.100000.
  std::set<double> ignore;
  for (const std::vector<double>& list : masses.ignoreMasses)
    ignore.insert(list.begin(), list.end());
  int n = 0;
  for (double value : ignore) file.print(1, "Ignore%d=%.*f\n", ++n, kMassPrecision, value);
}

void COutfile::writeSpectralLibrary(CountedFile& file) {
  writeSectionOpening(file, sectionName(kSectionSpectralLibrary));
  if (m_library == nullptr) return;
  const bool mono = m_search.parameters == nullptr || m_search.parameters->massType == 0;
  // Lines follow the order of the names, not of the numbers. The delta is looked up by the
  // unchanged name, while the printed name has its line breaks replaced; without a known delta the
  // line ends after the name.
  for (const auto& [name, number] : m_library->modificationNumbers()) {
    file.print(0, "Mod%d=%s", number, oneLine(name).c_str());
    if (m_neighbours.unimodDelta) {
      if (const auto delta = m_neighbours.unimodDelta(name)) {
        file.print(0, ",%f", mono ? (*delta)[0] : (*delta)[1]);
      }
    }
    file.print(1, "\n");
  }
}

}  // namespace korvex

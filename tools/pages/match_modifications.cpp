#include "pages/match_modifications.h"

#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <sstream>
#include <string_view>

#include "kxparser/resfile/kx_korvexresfile.h"
#include "kxparser/resfile/kx_resfileparams.h"
#include "pages/crosslink_match.h"
#include "pages/search_results.h"

namespace korvex::pages {

namespace {

using tessolin::kx_korvexresfile;

// Beyond any modification or linker form (Da).
constexpr double kLargestDelta = 10000.0;
// Beyond what a slot may carry, a pair's other peptide included (Da).
constexpr double kLargestSlotDelta = 30000.0;

// The value of attribute in an XML line ("" when it has none).
std::string attribute(const std::string& line, const std::string& name) {
  const std::string opening = " " + name + "=\"";
  // (a tag's attributes follow a blank, also the first one)
  const std::size_t at = line.find(opening);
  if (at == std::string::npos) return std::string();
  const std::size_t from = at + opening.size();
  const std::size_t to = line.find('"', from);
  return to == std::string::npos ? std::string() : line.substr(from, to - from);
}

// The search-wide variable modifications a query's own set starts with:
// the engine numbers the query's own after them. They are the masses
// section's modifications but those of the query's own list (which a set
// of the search may have taken in from the queries).
int searchWideVariableModCount(const tessolin::kx_resfileparams& params,
                               const std::vector<std::string>& own) {
  int count = 0;
  for (const auto& [code, name] : params.getVarModNames()) {
    if (std::find(own.begin(), own.end(), name) == own.end()) ++count;
  }
  return count;
}

// The neutral loss the search scored the slot's fragment ions with: the
// entry of losses its _primary_nl digit numbers (from 1).
double chosenLoss(const std::string& primaryLosses, int slot, const std::vector<double>& losses) {
  if (slot < 0 || static_cast<std::size_t>(slot) >= primaryLosses.size()) return 0.0;
  const int number = primaryLosses[static_cast<std::size_t>(slot)] - '0';
  if (number < 1 || number > static_cast<int>(losses.size())) return 0.0;
  const double loss = losses[static_cast<std::size_t>(number - 1)];
  return std::isfinite(loss) && std::abs(loss) <= kLargestDelta ? loss : 0.0;
}

// A specificity's part of a mod_file name: "K", "N-term", "Protein
// N-term", "N-term Q", "Protein C-term M".
std::string siteOfSpecificity(const std::string& site, const std::string& position) {
  std::string where;
  if (position == "Protein N-term" || position == "Protein C-term") {
    where = position;
  } else if (position == "Any N-term") {
    where = "N-term";
  } else if (position == "Any C-term") {
    where = "C-term";
  }
  if (where.empty() || where == site) return site;
  if (site == "N-term" || site == "C-term") return where;
  return where + " " + site;
}

// Where the slot's code is named: the masses section, else the query's own
// list.
void addCoded(const tessolin::kx_resfileparams& params, const ModificationDefinitions& definitions,
              const RankedMatch& ranked, int slot, int formCount,
              std::vector<SlotModification>& out) {
  const int code = modificationSlot(ranked.match.modCodes[static_cast<std::size_t>(slot)]);
  const int own = code - formCount - 1;
  if (own >= 0 && own < static_cast<int>(ranked.ownModifications.size())) {
    const std::string& name = ranked.ownModifications[static_cast<std::size_t>(own)];
    const auto named = params.getVarModNames().find(code);
    if (named == params.getVarModNames().end() || named->second != name) {
      const double loss = chosenLoss(ranked.primaryLosses, slot, definitions.neutralLosses(name));
      out.push_back({slot, name, definitions.delta(name).value_or(0.0) - loss, false, loss});
      return;
    }
  }
  const auto name = params.getVarModNames().find(code);
  const auto delta = params.getVarModDeltas().find(code);
  // A crosslinker left as a monolink weighs its delta less the loss of its
  // linker form (the _monolink digit: an index into the neutral losses of
  // its specificity).
  double formLoss = 0.0;
  if (static_cast<std::size_t>(slot) < ranked.monolinks.size() &&
      name != params.getVarModNames().end()) {
    const int form = ranked.monolinks[static_cast<std::size_t>(slot)] - '0';
    const std::vector<double>& losses = definitions.neutralLosses(name->second);
    if (form > 0 && form < static_cast<int>(losses.size())) {
      formLoss = losses[static_cast<std::size_t>(form)];
    }
  }
  const auto losses = params.getNeutralLosses().find(code);
  const double loss = losses == params.getNeutralLosses().end()
                          ? 0.0
                          : chosenLoss(ranked.primaryLosses, slot, losses->second);
  out.push_back({slot,
                 name != params.getVarModNames().end()
                     ? name->second
                     : "modification " +
                           std::string(1, ranked.match.modCodes[static_cast<std::size_t>(slot)]),
                 (delta != params.getVarModDeltas().end() ? delta->second : 0.0) - formLoss - loss,
                 false, loss});
}

// "pos,shown,other" triples of a _subst line.
void addSubstitutions(const tessolin::kx_resfileparams& params, const RankedMatch& ranked,
                      std::vector<SlotModification>& out) {
  std::istringstream in(ranked.substitutions);
  std::string position, shown, other;
  while (std::getline(in, position, ',') && std::getline(in, shown, ',') &&
         std::getline(in, other, ',')) {
    const int slot = std::atoi(position.c_str());
    const auto& sequence = ranked.match.sequence;
    if (slot < 1 || slot > static_cast<int>(sequence.size()) || shown.size() != 1 ||
        other.size() != 1) {
      continue;
    }
    // The sequence shows the residue the search read in the protein's
    // place; the ions are those of the residue shown.
    const char inSequence = sequence[static_cast<std::size_t>(slot - 1)];
    const double delta = params.getResidueMass(shown[0]) - params.getResidueMass(inSequence);
    out.push_back({slot, other + std::to_string(slot) + "->" + shown, delta, true});
  }
}

// The fixed modifications on the peptide, by name only: the masses
// section's residue and terminal masses already carry them.
void addFixed(const tessolin::kx_resfileparams& params, const std::string& sequence,
              std::vector<SlotModification>& out) {
  const int last = static_cast<int>(sequence.size()) + 1;
  for (const auto& [number, residues] : params.getFixedModResidues()) {
    const auto name = params.getFixedModNames().find(number);
    if (name == params.getFixedModNames().end()) continue;
    if (residues == "N_term") {
      out.push_back({0, name->second, 0.0, false});
    } else if (residues == "C_term") {
      out.push_back({last, name->second, 0.0, false});
    } else {
      for (std::size_t i = 0; i < sequence.size(); ++i) {
        if (residues.find(sequence[i]) != std::string::npos) {
          out.push_back({static_cast<int>(i) + 1, name->second, 0.0, false});
        }
      }
    }
  }
}

// Where a mod_file name's site ("Label:13C(6)15N(2) (K)") lies on the
// sequence: the residues it names, or a terminus.
std::vector<int> siteSlots(const std::string& modFileName, const std::string& sequence) {
  const std::size_t open = modFileName.rfind(" (");
  const std::size_t close = modFileName.rfind(')');
  if (open == std::string::npos || close == std::string::npos || close < open) return {};
  const std::string site = modFileName.substr(open + 2, close - open - 2);
  if (site.find("N-term") != std::string::npos) return {0};
  if (site.find("C-term") != std::string::npos) return {static_cast<int>(sequence.size()) + 1};
  std::vector<int> slots;
  for (std::size_t i = 0; i < sequence.size(); ++i) {
    if (site.find(sequence[i]) != std::string::npos) slots.push_back(static_cast<int>(i) + 1);
  }
  return slots;
}

// The labels of the match's quantitation component, where they fit.
void addLabels(const ModificationDefinitions& definitions, const RankedMatch& ranked,
               std::vector<SlotModification>& out) {
  if (ranked.component.empty()) return;
  for (const std::string& name : definitions.componentModifications(ranked.component)) {
    const double delta = definitions.delta(name).value_or(0.0);
    for (const int slot : siteSlots(name, ranked.match.sequence)) {
      out.push_back({slot, name, delta, false});
    }
  }
}

}  // namespace

ModificationDefinitions::ModificationDefinitions(kx_korvexresfile& file, bool averageMasses) {
  const char* massAttribute = averageMasses ? "avge_mass" : "mono_mass";
  for (const int section : {kx_korvexresfile::kSecUnimod, kx_korvexresfile::kSecUnimodXl}) {
    std::string title;
    std::string site;
    file.walkSectionLines(section, [&](std::string_view text) {
      const std::string line(text);
      if (line.find("<umod:mod ") != std::string::npos) title = attribute(line, "title");
      if (line.find("<umod:specificity ") != std::string::npos) {
        site = siteOfSpecificity(attribute(line, "site"), attribute(line, "position"));
      }
      const std::string mass = attribute(line, massAttribute);
      if (title.empty() || mass.empty()) return true;
      const double value = std::strtod(mass.c_str(), nullptr);
      // A copy that is no chemistry draws nothing rather than nonsense.
      if (!std::isfinite(value) || std::abs(value) > kLargestDelta) return true;
      if (line.find("<umod:delta ") != std::string::npos) m_deltas.try_emplace(title, value);
      if (line.find("<umod:NeutralLoss ") != std::string::npos) {
        const std::string name = title + " (" + site + ")";
        if (m_losses.empty() || m_losses.back().first != name)
          m_losses.emplace_back(name, std::vector<double>());
        m_losses.back().second.push_back(value);
      }
      return true;
    });
  }
  // The components' modification lists: <component name="..."> up to its
  // closing tag, each <mod_file>name</mod_file> in it.
  bool inComponent = false;
  file.walkSectionLines(kx_korvexresfile::kSecQuantitation, [&](std::string_view text) {
    const std::string line(text);
    if (line.find("component>") != std::string::npos && line.find("</") != std::string::npos) {
      inComponent = false;
    } else if (line.find("component ") != std::string::npos &&
               line.find("_component") == std::string::npos) {
      m_components.emplace_back(attribute(line, "name"), std::vector<std::string>());
      inComponent = true;
    }
    const std::size_t open = line.find("mod_file>");
    if (inComponent && open != std::string::npos) {
      const std::size_t from = open + std::string("mod_file>").size();
      const std::size_t to = line.find("</", from);
      if (to != std::string::npos)
        m_components.back().second.push_back(line.substr(from, to - from));
    }
    return true;
  });
}

const std::vector<double>& ModificationDefinitions::neutralLosses(
    const std::string& modFileName) const {
  static const std::vector<double> kNone;
  for (const auto& [name, losses] : m_losses) {
    if (name == modFileName) return losses;
  }
  // "Phospho (ST)": the specificities of its residues, the last that has
  // a list.
  const std::size_t open = modFileName.rfind(" (");
  if (open == std::string::npos || !modFileName.ends_with(")")) return kNone;
  const std::string title = modFileName.substr(0, open + 2);
  const std::string residues = modFileName.substr(open + 2, modFileName.size() - open - 3);
  const std::vector<double>* last = &kNone;
  for (const auto& [name, losses] : m_losses) {
    if (name.size() == title.size() + 2 && name.starts_with(title) &&
        residues.find(name[title.size()]) != std::string::npos) {
      last = &losses;
    }
  }
  return *last;
}

const std::vector<std::string>& ModificationDefinitions::componentModifications(
    const std::string& component) const {
  static const std::vector<std::string> kNone;
  for (const auto& [name, modifications] : m_components) {
    if (name == component) return modifications;
  }
  return kNone;
}

std::vector<std::string> ModificationDefinitions::methodModifications() const {
  std::vector<std::string> all;
  for (const auto& component : m_components) {
    for (const std::string& name : component.second) {
      if (std::find(all.begin(), all.end(), name) == all.end()) all.push_back(name);
    }
  }
  return all;
}

std::optional<double> ModificationDefinitions::delta(const std::string& modFileName) const {
  const std::size_t site = modFileName.rfind(" (");
  const std::string title = site == std::string::npos ? modFileName : modFileName.substr(0, site);
  const auto found = m_deltas.find(title);
  if (found == m_deltas.end()) return std::nullopt;
  return found->second;
}

std::vector<SlotModification> slotModifications(const tessolin::kx_resfileparams& params,
                                                const ModificationDefinitions& definitions,
                                                const RankedMatch& ranked) {
  std::vector<SlotModification> out;
  addFixed(params, ranked.match.sequence, out);
  addLabels(definitions, ranked, out);
  const int formCount = searchWideVariableModCount(params, ranked.ownModifications);
  const std::string& codes = ranked.match.modCodes;
  for (std::size_t slot = 0; slot < codes.size(); ++slot) {
    if (codes[slot] == '0') continue;
    if (codes[slot] == 'X') {
      out.push_back({static_cast<int>(slot),
                     ranked.errorTolerantMod.empty() ? "error-tolerant modification"
                                                     : ranked.errorTolerantMod,
                     ranked.errorTolerantDelta - ranked.errorTolerantLoss, false,
                     ranked.errorTolerantLoss});
    } else {
      addCoded(params, definitions, ranked, static_cast<int>(slot), formCount, out);
    }
  }
  addSubstitutions(params, ranked, out);
  return out;
}

namespace {
// A linked peptide as a plain match's coded lines.
RankedMatch codedMatch(const LinkedPeptide& peptide) {
  RankedMatch coded;
  coded.match.sequence = peptide.sequence;
  coded.match.modCodes = peptide.modCodes;
  coded.monolinks = peptide.monolinks;
  coded.primaryLosses = peptide.primaryLosses;
  return coded;
}
}  // namespace

double linkedNeutralLosses(const tessolin::kx_resfileparams& params,
                           const ModificationDefinitions& definitions,
                           const LinkedPeptide& peptide) {
  double lost = 0.0;
  for (const SlotModification& m : slotModifications(params, definitions, codedMatch(peptide))) {
    lost += m.neutralLoss;
  }
  return std::isfinite(lost) ? lost : 0.0;
}

std::vector<double> linkedSlotDeltas(const tessolin::kx_resfileparams& params,
                                     const ModificationDefinitions& definitions,
                                     const LinkedPeptide& peptide, double partnerDelta) {
  RankedMatch coded = codedMatch(peptide);
  const int site = siteSlot(peptide.site);
  const bool placed = site >= 0 && static_cast<std::size_t>(site) < coded.match.modCodes.size();
  if (placed) coded.match.modCodes[static_cast<std::size_t>(site)] = '0';
  std::vector<double> deltas =
      slotDeltas(slotModifications(params, definitions, coded), peptide.sequence.size());
  if (placed) deltas[static_cast<std::size_t>(site)] += partnerDelta;
  return deltas;
}

std::vector<double> slotDeltas(const std::vector<SlotModification>& modifications,
                               std::size_t length) {
  std::vector<double> deltas(length + 2, 0.0);
  for (const SlotModification& m : modifications) {
    if (m.slot >= 0 && static_cast<std::size_t>(m.slot) < deltas.size()) {
      deltas[static_cast<std::size_t>(m.slot)] += m.delta;
    }
  }
  // A file's masses that are no chemistry (a delta that is no number or
  // beyond any peptide) draw the slot unmodified: the ion ladders count in
  // 1/65536 Da in 32 bits.
  for (double& delta : deltas) {
    if (!std::isfinite(delta) || std::abs(delta) > kLargestSlotDelta) delta = 0.0;
  }
  return deltas;
}

}  // namespace korvex::pages

/*
 * Serialises the search's quantitation, crosslinking, Unimod, enzyme and taxonomy definitions into
 * a CountedFile, which tallies the lines. XML documents are built in fresh configuration objects,
 * turned into text and passed to writeTextLines, while enzyme and taxonomy definitions are raw
 * property lines and go through writePropertyLines. The Unimod part does the most work: unimodCopy
 * gathers modifications by name, and reorderNeutralLosses rearranges their losses using
 * searchLosses. Each write method prints nothing when its source is missing, and the availability
 * queries test the same condition beforehand. The taxonomy file is loaded on first need and kept
 * for later calls.
 */
#include "nph_korvex/output/config_sections.h"

#include <cmath>
#include <utility>

#include "kxparser/configfiles/chemistry/kx_crosslinking_configfile.h"
#include "kxparser/configfiles/chemistry/kx_enzymefile.h"
#include "kxparser/configfiles/chemistry/kx_umod_configfile.h"
#include "kxparser/configfiles/chemistry/kx_umod_modification.h"
#include "kxparser/configfiles/chemistry/kx_umod_neutralloss.h"
#include "kxparser/configfiles/chemistry/kx_umod_specificity.h"
#include "kxparser/configfiles/chemistry/unimod_updater.h"
#include "kxparser/configfiles/quantitation/kx_quant_configfile.h"
#include "nph_korvex/mods/modification.h"
#include "nph_korvex/output/counted_file.h"
#include "tessolin/seqdb/taxonomy_choices.h"

namespace korvex {
namespace {

// One neutral loss of a modification; its position in the vector is the number the search gives
// it.
struct SearchLoss {
  double mass = 0.0;
  bool master = false;
};

// M's losses for a specificity, in the search's numbering.
std::vector<SearchLoss> searchLosses(const CModification& M) {
  // Residue losses are tested before the termini, so a modification with several of these flags
  // set yields the first match only. With none set both pointers stay null and the result is
  // empty, which reorderNeutralLosses takes as nothing to do.
  const std::vector<double>* masses = nullptr;
  const std::vector<std::int16_t>* masters = nullptr;
  if (M.changesResidues) {
    masses = M.isMono ? &M.residueLossMonoD : &M.residueLossAvgD;
    masters = &M.residueLossMaster;
  } else if (M.changesNTerm) {
    masses = M.isMono ? &M.nTermLossMonoD : &M.nTermLossAvgD;
    masters = &M.nTermLossMaster;
  } else if (M.changesCTerm) {
    masses = M.isMono ? &M.cTermLossMonoD : &M.cTermLossAvgD;
    masters = &M.cTermLossMaster;
  }
  std::vector<SearchLoss> losses;
  if (masses == nullptr) return losses;
  for (std::size_t k = 0; k < masses->size(); ++k) {
    // A master list shorter than the mass list reads as "not master" past its end: masses {0, 98}
    // with masters {1} give {0, true} and {98, false}.
    losses.push_back({(*masses)[k], k < masters->size() && (*masters)[k] != 0});
  }
  return losses;
}

// The properties of raw lines, each "name delimiter value", then "*". A
// definition's own end line ("*" or "end...", which the taxonomy reader
// keeps among the lines) is left out so that the section ends once.
void writePropertyLines(CountedFile& file, const tessolin::kx_customproperty& lines) {
  int count = lines.propertyCount();
  if (count > 0) {
    const std::string last =
        lines.nameAt(count - 1) + lines.delimiterAt(count - 1) + lines.valueAt(count - 1);
    // Or-ing with 0x20 lowers ASCII letters, so "END", "End" and "end" all match, and the size
    // test keeps the three index reads within the string. Only the last property is examined; an
    // end line further up would be printed like the others.
    const bool endLine =
        last.rfind('*', 0) == 0 || (last.size() >= 3 && (last[0] | 0x20) == 'e' &&
                                    (last[1] | 0x20) == 'n' && (last[2] | 0x20) == 'd');
    if (endLine) --count;
  }
  for (int i = 0; i < count; ++i) {
    const std::string line = lines.nameAt(i) + lines.delimiterAt(i) + lines.valueAt(i);
    file.print(1, "%s\n", line.c_str());
  }
  file.print(1, "*\n");
}

}  // namespace

void writeTextLines(CountedFile& file, std::string_view text) {
  std::string out;
  out.reserve(text.size() + 1);
  int lines = 0;
  bool inBreak = false;
  for (const char c : text) {
    if (c == '\r' || c == '\n') {
      // Only the first character of a run makes a break, so "a\r\n\r\nb" comes out as "a\nb\n" and
      // counts 2 lines.
      if (!inBreak) {
        out += '\n';
        ++lines;
      }
      inBreak = true;
    } else {
      out += c;
      inBreak = false;
    }
  }
  // Added even when the text already ends in a break: "a\n" is printed as "a\n\n" and counted as
  // 2, which keeps the counter in step with the file.
  out += '\n';
  file.write(out, lines + 1);
}

bool reorderNeutralLosses(bool isMono, const std::string& modFileName, const CModification& M,
                          tessolin::kx_umod_modification& U) {
  const int group = U.getSpecGroupByModFileName(modFileName);
  if (group < 0) return false;
  const std::vector<SearchLoss> losses = searchLosses(M);
  if (losses.empty()) return false;
  bool stored = false;
  for (int i = 0; i < U.getNumberOfSpecificities(); ++i) {
    if (U.getSpecificity(i)->getSpecGroup() != group) continue;
    // S is a copy. Its losses are moved out to elements, permuted there and appended again; U
    // itself changes only through updateSpecificity.
    tessolin::kx_umod_specificity S = *U.getSpecificity(i);
    std::vector<tessolin::kx_umod_neutralloss> elements;
    for (int k = 0; k < S.getNumberOfNeutralLoss(); ++k) elements.push_back(*S.getNeutralLoss(k));
    S.clearNeutralLosses();
    // Position j receives the first element from j onwards that matches loss j; positions before j
    // are settled and not searched again. With losses 0 (master) and 98 (not master) and elements
    // 98 (flag) and 0 (no flag), j = 0 finds k = 1 and swaps, then j = 1 matches in place. A loss
    // without a match leaves its position as it is, and elements beyond the number of losses stay
    // in the list.
    for (std::size_t j = 0; j < losses.size() && j < elements.size(); ++j) {
      for (std::size_t k = j; k < elements.size(); ++k) {
        const double mass = isMono ? elements[k].getMonoMass() : elements[k].getAvgeMass();
        // A master loss is one without the flag.
        if (std::fabs(mass - losses[j].mass) < 0.001 &&
            !elements[k].getFlag() == losses[j].master) {
          std::swap(elements[j], elements[k]);
          break;
        }
      }
    }
    for (const tessolin::kx_umod_neutralloss& element : elements) S.appendNeutralLoss(element);
    U.updateSpecificity(i, S);
    // Set for a matching group even if the order was already right, so true does not mean that
    // anything moved.
    stored = true;
  }
  return stored;
}

ConfigurationWriter::ConfigurationWriter(ConfigurationSources sources)
    : m_sources(std::move(sources)) {}

ConfigurationWriter::~ConfigurationWriter() = default;

bool ConfigurationWriter::quantitationAvailable() const {
  return m_sources.quantitationMethod != nullptr;
}

void ConfigurationWriter::writeQuantitation(CountedFile& file) {
  if (m_sources.quantitationMethod == nullptr) return;
  tessolin::kx_quant_configfile config;
  config.setSchemaFileName(m_sources.quantitationSchema.c_str());
  config.appendMethod(*m_sources.quantitationMethod);
  writeTextLines(file, config.saveToString());
}

void ConfigurationWriter::writeCrosslinking(CountedFile& file) {
  if (m_sources.crosslinkingMethod == nullptr) return;
  tessolin::kx_crosslinking_configfile config;
  if (!m_sources.crosslinkingSchema.empty()) {
    config.setSchemaFileName(m_sources.crosslinkingSchema.c_str());
  }
  config.appendMethod(*m_sources.crosslinkingMethod);
  std::string text;
  config.saveToString(text, true);
  writeTextLines(file, text);
}

// Starts from the source without its modifications, then adds those of the crosslinking,
// component, variable and quantitation lists in that order. A modification that is already present
// is not added twice, so the first list to name it fixes its place. A null source gives null,
// which writeUnimod takes as nothing to write.
std::unique_ptr<tessolin::kx_umod_configfile> ConfigurationWriter::unimodCopy(
    bool crosslinkVariant) const {
  const tessolin::kx_umod_configfile* source =
      crosslinkVariant ? m_sources.unimodXl : m_sources.unimod;
  if (source == nullptr) return nullptr;
  auto copy = std::make_unique<tessolin::kx_umod_configfile>();
  copy->copyWithoutModificationsFrom(*source);
  copy->errs().clear();

  // The search knows a modification by its current name; a Unimod file
  // carries that name (an old one is refused when the file is read), so
  // the alias table's old name is only tried for a source that lacks it:
  // a request that named the modification by an alias still has it defined.
  auto unimodName = [&](const std::string& currentName) {
    if (source->findModificationByModFileName(currentName.c_str()) >= 0 || !m_sources.oldName) {
      return currentName;
    }
    return m_sources.oldName(currentName);
  };
  // The source's modification of mod_file name, when the copy may take it.
  auto sourceModification = [&](const std::string& name) -> const tessolin::kx_umod_modification* {
    const int index = source->findModificationByModFileName(name.c_str());
    return index < 0 ? nullptr : source->getModification(index);
  };
  auto add = [&](const std::string& currentName) {
    const std::string name = unimodName(currentName);
    if (copy->findModificationByModFileName(name.c_str()) >= 0) return;
    const tessolin::kx_umod_modification* modification = sourceModification(name);
    if (modification == nullptr) return;
    // The title is checked as well as the mod_file name, because several mod_file names can lead
    // to one Unimod modification and the copy should hold it once.
    if (copy->getModificationIndexByName(modification->getTitle().c_str()) < 0) {
      copy->appendModification(*modification);
    }
  };

  // Given only in a crosslinking search.
  for (const std::string& name : m_sources.crosslinkModNames) add(name);
  for (const std::string& name : m_sources.componentModNames) add(name);
  const bool isMono = m_sources.massType == 0;
  for (const CModification* M : m_sources.variableMods) {
    // Crosslinkers get no entry from this list; they enter the copy only when one of the name
    // lists holds them.
    if (M == nullptr || M->isCrosslinker) continue;
    const std::string name = unimodName(M->title);
    int index = copy->findModificationByModFileName(name.c_str());
    // Filled only when the copy lacks the name. The index is then tried again by title, so
    // whenever it is still negative below, fromSource is known to be non-null.
    const tessolin::kx_umod_modification* fromSource = nullptr;
    if (index < 0) {
      fromSource = sourceModification(name);
      if (fromSource == nullptr) continue;
      index = copy->getModificationIndexByName(fromSource->getTitle().c_str());
    }
    if (index >= 0) {
      // The modification is already in the copy, so only its loss order may need changing. The
      // rearranged group is the one belonging to this name, so two variable modifications that
      // share a title each order their own specificities.
      if (!M->hasNeutralLosses) continue;
      tessolin::kx_umod_modification work = *copy->getModification(index);
      if (reorderNeutralLosses(isMono, name, *M, work)) copy->updateModification(index, work);
    } else {
      tessolin::kx_umod_modification added = *fromSource;
      // The result can be ignored here: the modification is appended whether or not a specificity
      // was reordered.
      if (M->hasNeutralLosses) reorderNeutralLosses(isMono, name, *M, added);
      copy->appendModification(added);
    }
  }
  for (const std::string& name : m_sources.quantModFiles) add(name);

  tessolin::CUnimodUpdater(crosslinkVariant).addMissingAminoAcids(*copy);
  return copy;
}

void ConfigurationWriter::writeUnimod(CountedFile& file, bool crosslinkVariant) {
  const std::unique_ptr<tessolin::kx_umod_configfile> copy = unimodCopy(crosslinkVariant);
  if (copy == nullptr) return;
  std::string text = copy->saveToText();
  // The copy never has mod bricks, and the serialiser leaves an empty list's
  // container out while the Unimod reader refuses a document without it:
  // give the reader its empty container so the section reads back.
  const std::string close = "</umod:unimod>";
  // The search runs from the back to find the closing tag of the document. The container is looked
  // for without its closing bracket, so both an empty and a filled one are recognised and no
  // second one is inserted.
  const std::size_t end = text.rfind(close);
  if (end != std::string::npos && text.find("<umod:mod_bricks") == std::string::npos) {
    text.insert(end, "<umod:mod_bricks/>\n");
  }
  writeTextLines(file, text);
}

bool ConfigurationWriter::enzymeAvailable() const {
  // The null test must come before the lookup. writeEnzyme dereferences the lookup's result
  // relying on this check alone.
  return !m_sources.enzymeNone && m_sources.enzymes != nullptr &&
         m_sources.enzymes->getEnzymeByName(m_sources.enzymeName) != nullptr;
}

void ConfigurationWriter::writeEnzyme(CountedFile& file) {
  if (!enzymeAvailable()) return;
  writePropertyLines(file, *m_sources.enzymes->getEnzymeByName(m_sources.enzymeName));
}

const tessolin::kx_taxonomychoices& ConfigurationWriter::taxonomyFile() {
  if (m_taxonomy == nullptr) {
    m_taxonomy = std::make_unique<tessolin::kx_taxonomychoices>(m_sources.taxonomyFile);
  }
  return *m_taxonomy;
}

bool ConfigurationWriter::taxonomyAvailable() {
  // The empty choice is decided first, so a search without a taxonomy never constructs the reader.
  return !m_sources.taxonomyChoice.empty() &&
         taxonomyFile().findChoice(m_sources.taxonomyChoice) != nullptr;
}

void ConfigurationWriter::writeTaxonomy(CountedFile& file) {
  if (!taxonomyAvailable()) return;
  writePropertyLines(file, taxonomyFile().findChoice(m_sources.taxonomyChoice)->lines);
}

}  // namespace korvex

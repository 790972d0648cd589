/*
 * Builds a search's modification entries from the names in its form, and sets up its quantitation
 * method. loadUnimod has to run first, since it fills the shared alias table and the two Unimod
 * tables that the lookups use. resolveModName then replaces an old name, and
 * getModFileModification makes a definition the caller owns. For the search-wide lists the
 * definition is wrapped in an entry, announced by a visit call, and registered and stored unless
 * refused. In a crosslinking search fixed modifications are tested against the variable entries
 * stored so far, so the order of the calls affects the result.
 */
#include "nph_korvex/quantitation/method.h"

#include <cstdint>
#include <utility>

#include "kxparser/configfiles/chemistry/kx_modfile.h"
#include "kxparser/configfiles/chemistry/kx_modification.h"
#include "kxparser/configfiles/chemistry/kx_modvector.h"
#include "kxparser/configfiles/chemistry/kx_specificity_visibility.h"
#include "kxparser/configfiles/chemistry/kx_umod_configfile.h"
#include "kxparser/configfiles/chemistry/kx_umod_modification.h"
#include "kxparser/configfiles/quantitation/kx_quant_component.h"
#include "kxparser/configfiles/quantitation/kx_quant_configfile.h"
#include "kxparser/configfiles/quantitation/kx_quant_method.h"
#include "kxparser/configfiles/quantitation/kx_quant_modgroup.h"
#include "kxparser/security/kx_session_visibility.h"
#include "nph_korvex/driver/process_host.h"
#include "nph_korvex/params/engine_options.h"
#include "nph_korvex/params/search_messages.h"
#include "nph_korvex/params/search_parameters.h"
#include "tessolin/config/mod_aliases.h"
#include "tessolin/io/string_helpers.h"
#include "xml_utils/kx_XMLMessages.h"

namespace korvex {

namespace {

using tessolin::kx_modification;
using tessolin::kx_umod_configfile;

// Both tables are shared by the whole process. A name has to be resolved and looked up with the
// same flag, or the two steps would consult different tables.
kx_umod_configfile& unimodFor(bool crossLinkVariant) {
  return crossLinkVariant ? *tessolin::getUnimodFileXL() : *tessolin::getUnimodFile();
}

// The alias table reports its errors by number (503, 504 or 506), each with
// one text.
void reportAliasError(std::int32_t number, const std::string& text) {
  switch (number) {
    case tessolin::CModAliases::kInvalidLine:
      reportSearchMessage(503, __LINE__, __FILE__, text);
      break;
    case tessolin::CModAliases::kTwoOldNamesUsed:
      reportSearchMessage(504, __LINE__, __FILE__, text);
      break;
    // An unreadable alias file goes out under 403, the number reportConfigurationFault uses for
    // XML that is malformed or cannot be loaded.
    case tessolin::CModAliases::kUnreadableFile:
      reportSearchMessage<std::string>(403, __LINE__, __FILE__, text);
      break;
    default:
      reportSearchMessage(506, __LINE__, __FILE__, text);
      break;
  }
}

// Reads one Unimod configuration unless it already holds modifications.
// False after a failed read.
bool loadUnimodOnce(kx_umod_configfile& unimod, const char* fileName, const char* snapshot,
                    const std::vector<int>* groupIds) {
  // The number of modifications serves as the mark of a finished load. A read that left the table
  // empty is tried again on the next call. Once it is filled, the visibility set at the first load
  // stays, even if a later call brings other groups.
  if (unimod.getNumberOfModifications() > 0) return true;
  unimod.errs().clear();  // a failure of an earlier call is not this one's
  unimod.setFileName(fileName);
  unimod.setSchemaFileName(CMethod::kUnimodSchemaFile);
  // Lists that were fetched ahead are taken over; otherwise the file is read through its snapshot.
  // The error test below covers both ways.
  if (const auto prefetched = takePrefetchedUnimod(fileName)) {
    unimod.takeListsFrom(*prefetched);
  } else {
    unimod.readThroughSnapshot(snapshot);
  }
  if (!unimod.errs().isOk()) {
    // This tells the cause where it is an XML one; the caller then adds its own message naming the
    // file and schema.
    reportConfigurationFault(unimod.errs());
    return false;
  }
  // Groups given by the caller take precedence over the session's rights, and the session is then
  // not consulted.
  if (groupIds != nullptr) {
    unimod.applySpecificityVisibility(*groupIds);
    return true;
  }
  CProcessHost* host = g_processHost.load();
  if (host != nullptr && host->session() != nullptr) {
    tessolin::applySessionSpecificityVisibility(unimod, *host->session());
  } else {
    // A process without a session stands for a fresh one.
    unimod.applyUserSpecificityVisibility(tessolin::kx_visibility_user{});
  }
  return true;
}

bool isCrossLinkingOn(CGlobalContext* context) {
  return getSearchParameters(context).crosslinkSearch;
}

bool isTerminalSiteKind(int kind, bool nTerminal) {
  return nTerminal ? kind == CrossLinkerSites::kNTerminalSite ||
                         kind == CrossLinkerSites::kProteinNTerminalSite
                   : kind == CrossLinkerSites::kCTerminalSite ||
                         kind == CrossLinkerSites::kProteinCTerminalSite;
}

// The crosslinker-site test of the fixed-modification check.
bool passesCrossLinkerSites(const kx_modification& definition, const CrossLinkerSites& sites) {
  // Compares each linker site with what the modification occupies. With a residue site "K", a
  // modification of K fails and one of C passes. A protein terminus counts like the plain terminus
  // on the same side, so either kind rules out a terminal modification there.
  const int type = definition.getModificationType();
  for (const int kind : sites.kinds) {
    if (isTerminalSiteKind(kind, true) && type == kx_modification::kNterm) return false;
    if (isTerminalSiteKind(kind, false) && type == kx_modification::kCterm) return false;
    if (kind != CrossLinkerSites::kResidueSite || type != kx_modification::kResidues) continue;
    for (const std::string& residues : sites.residues) {
      for (const char letter : residues) {
        // Only capital letters are looked up; any other character in the residue text is passed
        // over.
        if (letter >= 'A' && letter <= 'Z' && definition.isResidueModified(letter)) return false;
      }
    }
  }
  return true;
}

}  // namespace

void reportConfigurationFault(const tessolin::kx_errs& errs) {
  // The error list counts from 1, hence the bounds. Only the first wrong-format or load error is
  // reported; if there is none, nothing is said here and the caller's message stands alone.
  for (int i = 1; i <= errs.count(); ++i) {
    const int number = errs.numberAt(i);
    if (number == kxparser_internal::kXmlWrongFormat ||
        number == kxparser_internal::kXmlLoadFailed) {
      reportSearchMessage<std::string>(403, __LINE__, __FILE__, errs.textAt(i));
      return;
    }
  }
}

// Names are taken exactly as they stand, with blanks kept. "A,B" gives two names, "A,,B" gives
// three with an empty one in the middle, and "A," gives just "A", because the loop stops once
// start reaches the end. An empty list gives no names.
std::vector<std::string> splitCommaList(const std::string& list) {
  std::vector<std::string> names;
  std::size_t start = 0;
  while (start < list.size()) {
    const std::size_t comma = list.find(',', start);
    if (comma == std::string::npos) {
      names.push_back(list.substr(start));
      break;
    }
    names.push_back(list.substr(start, comma - start));
    start = comma + 1;
  }
  return names;
}

// The title must match exactly, and the first match wins. The result is a copy, so it stays valid
// after the converted list is gone; null means that no title matched.
std::unique_ptr<kx_modification> copyDefinitionTitled(const tessolin::kx_modvector& converted,
                                                      const std::string& name) {
  for (int i = 0; i < converted.getNumberOfModifications(); ++i) {
    const kx_modification* candidate = converted.getModificationByNumber(i);
    if (candidate != nullptr && candidate->getTitle() == name) {
      return std::make_unique<kx_modification>(*candidate);
    }
  }
  return nullptr;
}

CMethod::CMethod(CGlobalContext* context) : m_context(context) {}

// Clears the entries first, then the query entries, components and method groups. Spelling this
// out keeps the order independent of how the members are declared, which would otherwise fix it.
CMethod::~CMethod() {
  m_variableEntries.clear();
  m_fixedEntries.clear();
  clearQueries();
  m_components.clear();
  m_methodFixedGroup.reset();
  m_methodVariableGroup.reset();
}

void CMethod::loadUnimod(const std::vector<int>* groupIds) {
  // Read afresh every time, into a table of its own: the file is the same
  // on every pass, and reading it into the table that already holds its
  // pairs would find every old name twice.
  tessolin::CModAliases aliases;
  // A failed alias read ends the whole load: neither Unimod file is read, and the shared alias
  // table keeps its former content.
  if (!aliases.readFile(tessolin::kModAliasesFile)) {
    std::int32_t number = tessolin::CModAliases::kNoError;
    std::string text;
    if (aliases.getLastError(number, text)) reportAliasError(number, text);
    return;
  }
  // The shared table is replaced in one step, and only after a complete read.
  tessolin::getModAliases() = aliases;

  // A failure here does not stop the second file from being read, so one call can report both 483
  // and 608.
  if (!loadUnimodOnce(*tessolin::getUnimodFile(), kUnimodFile, kUnimodSnapshot, groupIds)) {
    reportSearchMessage(483, __LINE__, __FILE__, kUnimodFile, kUnimodSchemaFile);
  }
  if (!loadUnimodOnce(*tessolin::getUnimodFileXL(), kUnimodXLFile, kUnimodXLSnapshot, groupIds)) {
    reportSearchMessage(608, __LINE__, __FILE__, kUnimodXLFile, kUnimodSchemaFile);
  }
}

// Returns the current name for an old one and an unknown or current name as given. An empty result
// means that the reason has already been reported.
std::string CMethod::resolveModName(const std::string& name, bool crossLinkVariant) {
  tessolin::CModAliases& aliases = tessolin::getModAliases();
  // The error is read back further down, so one left by an earlier name must be cleared or it
  // would be blamed on this one.
  aliases.clearError();
  std::string current = name;
  // The lookup uses the original name, not the replaced one. If the aliases list it as an old name
  // while Unimod still has a modification called that, its meaning is ambiguous, and 505 is
  // reported instead of choosing.
  if (aliases.getCurrentName(current) &&
      unimodFor(crossLinkVariant).findModificationByModFileName(name.c_str()) >= 0) {
    reportSearchMessage(505, __LINE__, __FILE__, name);
    return {};
  }
  std::int32_t number = tessolin::CModAliases::kNoError;
  std::string text;
  if (aliases.getLastError(number, text)) {
    reportAliasError(number, text);
    return {};
  }
  return current;
}

// Works in three steps: find the Unimod entry by name, apply the component's isotopes if it has
// any, then convert and pick the definition with the exact title. A null result has been reported
// under 135 or 498, so callers can skip it without a message of their own.
std::unique_ptr<kx_modification> CMethod::getModFileModification(
    const std::string& name, bool crossLinkVariant, const tessolin::kx_quant_component* component,
    tessolin::kx_umod_modification* unimodCopy) {
  const kx_umod_configfile& unimod = unimodFor(crossLinkVariant);
  const int index = unimod.findModificationByModFileName(name.c_str());
  if (index < 0) {
    reportSearchMessage(135, __LINE__, __FILE__, name);
    return nullptr;
  }
  const tessolin::kx_umod_modification& found = *unimod.getModification(index);
  // The caller's copy is taken before any isotope substitution and so holds the entry as the table
  // has it.
  if (unimodCopy != nullptr) *unimodCopy = found;

  // Declared outside the branch because source may point to it until the conversion is done.
  tessolin::kx_umod_modification substituted;
  const tessolin::kx_umod_modification* source = &found;
  if (component != nullptr && component->getNumberOfIsotopes() > 0) {
    // The substitution changes the modification, so it works on a copy; the shared table must stay
    // as it was for other components and searches.
    substituted = found;
    std::string missing;
    if (!substituted.applyIsotopeSubstitutions(unimod, *component, &missing)) {
      reportSearchMessage(498, __LINE__, __FILE__, missing, m_quantitationMethodName);
      return nullptr;
    }
    source = &substituted;
  }

  tessolin::kx_modvector converted;
  tessolin::convertUnimodModification(converted, *source, unimod);
  std::unique_ptr<kx_modification> definition = copyDefinitionTitled(converted, name);
  // Found by one of its names, yet no definition carries exactly that
  // title: without a definition no rule could judge the entry.
  if (definition == nullptr) reportSearchMessage(135, __LINE__, __FILE__, name);
  return definition;
}

// The report flag governs messages 480 to 482 only. A refusal by the crosslinking tests at the end
// is silent either way, and the caller has to deal with it.
bool CMethod::canBeFixed(const kx_modification& definition, bool report,
                         const CrossLinkerSites* sites) {
  const std::string& title = definition.getTitle();
  // Two or more neutral losses would leave a choice of masses, which a fixed modification cannot
  // express.
  if (definition.getNeutralLoss(0).size() > 1) {
    if (report) reportSearchMessage(480, __LINE__, __FILE__, title);
    return false;
  }
  if (!definition.getPepNeutralLoss(0).empty() || !definition.getReqPepNeutralLoss(0).empty()) {
    if (report) reportSearchMessage(481, __LINE__, __FILE__, title);
    return false;
  }
  const int type = definition.getModificationType();
  // The range test relies on the order of the type constants: the types from kProteinNterm to
  // kResiduesProteinCterm must stay contiguous, and a new type placed between them would be
  // refused as well.
  if (type >= kx_modification::kProteinNterm && type <= kx_modification::kResiduesProteinCterm) {
    if (report) reportSearchMessage(482, __LINE__, __FILE__, title);
    return false;
  }
  if (!isCrossLinkingOn(m_context)) return true;
  // Given sites replace the overlap test. Without them the definition is compared with the
  // variable entries stored up to now, so a variable modification added later is not seen by this
  // call.
  if (sites != nullptr) return passesCrossLinkerSites(definition, *sites);
  for (const auto& entry : m_variableEntries) {
    if (specificitiesOverlap(&definition, entry->modification())) return false;
  }
  return true;
}

bool CMethod::checkFixedModification(const kx_modification& modification) {
  // Passes no sites, so in a crosslinking search the overlap with variable modifications decides,
  // and reasons 480 to 482 are reported.
  return canBeFixed(modification, true, nullptr);
}

bool CMethod::collectLinkerModifications(bool crosslinkPass, bool crosslinkMode,
                                         const std::vector<std::string>& names,
                                         std::vector<CollectedModification>& records,
                                         LinkerMap* linkerMap) {
  // In crosslink mode the linker collection does all the work and gives the result. The plain path
  // leaves linkerMap untouched and returns true even when a name was not found.
  if (crosslinkMode) return collectCrossLinkers(crosslinkPass, names, records, linkerMap);
  for (const std::string& name : names) {
    CollectedModification record;
    record.name = resolveModName(name, false);
    record.definition = getModFileModification(record.name, false);
    // A record is kept even when its definition is null; addVariableEntry drops it later.
    records.push_back(std::move(record));
  }
  return true;
}

void CMethod::addVariableEntry(std::unique_ptr<CModEntry> entry) {
  if (entry->modification() == nullptr) return;  // 135 was reported
  // The downcast is unchecked, so only a CFormVariableModification may be passed in, as the
  // callers here do. The visit must come before the refusal test, which asks for its outcome.
  visitFormVariableModification(static_cast<CFormVariableModification*>(entry.get()));
  if (entryRefused()) return;
  // The observer is a raw pointer. Moving the unique_ptr into the list does not move the object,
  // so the pointer stays valid while the entry is in the list. A refused entry returns earlier, is
  // never registered here and is destroyed with the argument.
  registerObserver(entry.get());
  m_variableEntries.push_back(std::move(entry));
}

void CMethod::addCrossLinkMods(const std::string& list, bool crosslinking, bool linking,
                               bool crosslinkPass, bool crosslinkMode, LinkerMap* linkerMap) {
  // A linker list means nothing without crosslinking, so it is ignored without a message.
  if (crosslinkMode && !crosslinking) return;
  std::vector<CollectedModification> records;
  const bool collected = collectLinkerModifications(crosslinkPass, crosslinkMode,
                                                    splitCommaList(list), records, linkerMap);
  // The failure is reported only when linking was asked for, and the records that were collected
  // are still added below.
  if (crosslinkMode && linking && !collected) reportSearchMessage(605, __LINE__, __FILE__);
  for (CollectedModification& record : records) {
    // The linker properties go onto the definition before it is released into the entry, because
    // the record no longer holds it afterwards. The null test is needed for names that gave no
    // definition.
    if (crosslinkMode && record.definition != nullptr) {
      record.definition->setMonolink(record.monolink);
      record.definition->setCrosslinker(record.crosslinker);
      record.definition->setLooplinkAllowed(record.loopLinkAllowed);
      record.definition->setLinkerIndex(record.neutralLossIndex);
    }
    addVariableEntry(std::make_unique<CFormVariableModification>(
        m_context, record.name, CModEntry::kRegular, record.definition.release()));
  }
}

// The crosslinker sites spare a fixed modification on other residues from
// the crosslinking check, but its announcement checks it again without
// them and refuses one that a variable modification overlaps: such a one
// must take the variable path here, or it would be dropped unsaid.
bool CMethod::fixableInThisSearch(const kx_modification& definition,
                                  const CrossLinkerSites* sites) {
  // The first test uses the sites, the second leaves them out. A modification of C with a linker
  // site K passes the first, yet fails the second if a variable modification on C is already
  // stored. Without sites both tests would be the same, so one is enough.
  if (!canBeFixed(definition, false, sites)) return false;
  return sites == nullptr || canBeFixed(definition, false, nullptr);
}

// Each name ends in one of three ways: a fixed entry, a variable entry if it cannot be fixed, or
// nothing if it has no definition or its entry is refused.
void CMethod::addFormFixedMods(const std::string& list, const CrossLinkerSites* sites) {
  for (const std::string& name : splitCommaList(list)) {
    const std::string resolved = resolveModName(name, false);
    std::unique_ptr<kx_modification> definition = getModFileModification(resolved, false);
    if (definition == nullptr) continue;
    if (fixableInThisSearch(*definition, sites)) {
      auto entry = std::make_unique<CFormFixedModification>(
          m_context, resolved, CModEntry::kRegular, definition.release());
      visitFormFixedModification(entry.get());
      // A refused fixed entry is dropped, not tried again as a variable one; the unique_ptr
      // destroys it when the loop goes on.
      if (entryRefused()) continue;
      registerObserver(entry.get());
      m_fixedEntries.push_back(std::move(entry));
      continue;
    }
    // Message 274 tells the user that a fixed modification becomes variable. It is left out only
    // in a crosslinking search that was given no linker sites.
    if (!isCrossLinkingOn(m_context) || sites != nullptr) {
      reportSearchMessage(274, __LINE__, __FILE__, resolved);
    }
    addVariableEntry(std::make_unique<CFormVariableModification>(
        m_context, resolved, CModEntry::kRegular, definition.release()));
  }
}

void CMethod::addFormVariableMod(int query, const std::string& name) {
  const std::string resolved = resolveModName(name, false);
  std::unique_ptr<kx_modification> definition = getModFileModification(resolved, false);
  // The lookup has already reported the missing name, so only this query goes without the
  // modification.
  if (definition == nullptr) return;
  addQueryEntry(query, std::make_unique<CFormVariableModification>(
                           m_context, resolved, CModEntry::kRegular, definition.release()));
}

// Settles the method's name first, then finds the method and applies its parts. The early returns
// leave those parts unapplied.
void CMethod::setQuantitationMethod(const std::string& requestedName, bool icat) {
  std::string name = requestedName;
  if (icat) {
    const std::string icatMethod = getOptions().icatQuantitationMethod;
    // An ICAT search without a named method takes the one from the options. Naming that same
    // method is accepted too, while any other contradicts the ICAT setting and is reported under
    // 475.
    if (name.empty() || name == "none") {
      name = icatMethod;
    } else if (name != icatMethod) {
      m_quantitationInUse = false;
      reportSearchMessage(475, __LINE__, __FILE__, requestedName);
      return;
    }
  }
  m_quantitationMethodName = name;
  // An empty name, or "none" in any case, means no quantitation; nothing further is looked up
  // then.
  m_quantitationInUse = !name.empty() && tessolin::kx_stricmp(name.c_str(), "none") != 0;
  if (!m_quantitationInUse) return;

  const CSearchParameters& parameters = getSearchParameters(m_context);
  // Each of the three error-tolerant forms rules out quantitation. The message needs the name, so
  // it is cleared only afterwards.
  if (parameters.errorTolerant || parameters.manualErrorTolerant ||
      parameters.automaticErrorTolerant) {
    reportSearchMessage(476, __LINE__, __FILE__, m_quantitationMethodName);
    m_quantitationMethodName.clear();
    return;
  }
  const tessolin::kx_quant_method* method = findQuantitationMethod();
  if (method == nullptr) return;
  // The method comes from the shared configuration, which findQuantitationMethod reads only while
  // it holds no methods, so a later search does not reload it.
  m_quantitationMethod = method;
  // The results file can carry the method only in the newer format.
  getOptions().newResultsFormat = true;
  setConstrainSearch(method->isConstrainSearch());
  m_comp = method->getComp();
  // This loop finishes before a group or component is applied, so the isotope flag already speaks
  // for all components when the loops below run.
  for (int c = 0; c < method->getNumberOfComponents(); ++c) {
    const tessolin::kx_quant_component* component = method->getComponentByNumber(c);
    if (component != nullptr && component->getNumberOfIsotopes() > 0) {
      m_componentsHaveIsotopes = true;
    }
  }
  // The method's own groups are applied before those of its components. The exclusive check comes
  // last, when both kinds are in place.
  for (int g = 0; g < method->getNumberOfModificationGroups(); ++g) {
    if (const tessolin::kx_quant_modgroup* group = method->getModificationGroupByNumber(g)) {
      applyMethodGroup(*group);
    }
  }
  for (int c = 0; c < method->getNumberOfComponents(); ++c) {
    if (const tessolin::kx_quant_component* component = method->getComponentByNumber(c)) {
      applyComponent(*component);
    }
  }
  checkExclusiveGroups();
}

const tessolin::kx_quant_method* CMethod::findQuantitationMethod() {
  static constexpr const char* kFile = "../config/quantitation.xml";
  static constexpr const char* kSchema = "../html/xmlns/schema/quantitation_1/quantitation_1.xsd";
  tessolin::kx_quant_configfile& config = tessolin::getQuantConfigFile();
  // The file is read once per process as long as it yields at least one method; an empty
  // configuration is read again on the next call.
  if (config.getNumberOfMethods() == 0) {
    config.setFileName(kFile);
    config.setSchemaFileName(kSchema);
    config.read();
    if (!config.errs().isOk()) {
      // Clearing the name on failure keeps later code from naming a method that was never found.
      // The unknown-name branch below does the same, but only after its message has used the name.
      m_quantitationMethodName.clear();
      // The schema the document was checked against (the engine's setting
      // when the document has no namespace to choose by), and the first
      // error: file, line and reason as the XML library gives them.
      const std::string schema = config.getDocumentSchemaFile();
      reportSearchMessage(472, __LINE__, __FILE__, std::string(kFile),
                          schema.empty() ? std::string(kSchema) : schema,
                          config.errs().causeText());
      return nullptr;
    }
  }
  const tessolin::kx_quant_method* method =
      config.getMethodByName(m_quantitationMethodName.c_str());
  if (method == nullptr) {
    reportSearchMessage(473, __LINE__, __FILE__, m_quantitationMethodName);
    m_quantitationMethodName.clear();
  }
  return method;
}

}  // namespace korvex

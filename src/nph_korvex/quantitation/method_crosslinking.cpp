// The registry's half that brings a crosslinking method into the search:
// the method is found in the crosslinking configuration, its settings are
// checked into the search parameters, and each of its crosslinkers adds its
// own modification and the monolink and loop-link modifications of its
// neutral losses.
#include <algorithm>
#include <cctype>
#include <cmath>
#include <set>
#include <string>
#include <utility>

#include "kxparser/configfiles/chemistry/kx_crosslinking_configfile.h"
#include "kxparser/configfiles/chemistry/kx_crosslinking_method.h"
#include "kxparser/configfiles/chemistry/kx_modfile.h"
#include "kxparser/configfiles/chemistry/kx_modification.h"
#include "kxparser/configfiles/chemistry/kx_modvector.h"
#include "kxparser/configfiles/chemistry/kx_umod_configfile.h"
#include "kxparser/configfiles/chemistry/kx_umod_modification.h"
#include "kxparser/configfiles/chemistry/kx_umod_neutralloss.h"
#include "kxparser/configfiles/chemistry/kx_umod_specificity.h"
#include "nph_korvex/params/engine_accessors.h"
#include "nph_korvex/params/engine_options.h"
#include "nph_korvex/params/search_messages.h"
#include "nph_korvex/params/search_parameters.h"
#include "nph_korvex/quantitation/crosslink_names.h"
#include "nph_korvex/quantitation/method.h"
#include "tessolin/io/string_helpers.h"

namespace korvex {

namespace {

constexpr const char* kCrossLinkingFile = "../config/crosslinking.xml";
constexpr const char* kCrossLinkingSchema =
    "../html/xmlns/schema/crosslinking_1/crosslinking_1.xsd";
constexpr const char* kPositiveInteger = "expected a non-zero positive integer";
constexpr const char* kNoLinker =
    "You must provide at least one crosslinker for this crosslink search to be valid.";
constexpr const char* kInvalidLinkFlags =
    "You must provide a valid value for IntraLink, InterLink and LoopLink for this crosslink "
    "search to be valid. (i.e.:true, false, yes, no, 1, 0)";

// An empty text counts as blank, since all_of holds for an empty range. The cast is needed because
// isspace is undefined for negative char values.
bool isBlank(const std::string& text) {
  return std::all_of(text.begin(), text.end(),
                     [](char c) { return std::isspace(static_cast<unsigned char>(c)) != 0; });
}

// The parameter's value when the group holds it.
const tessolin::kx_crosslinking_parameter* parameterOf(
    const tessolin::kx_crosslinking_parameters* group, const char* name) {
  // A missing group and a missing parameter both give null, so callers may pass an optional part
  // of the method without testing it first.
  return group != nullptr ? group->getParameterByName(name) : nullptr;
}

// A limit of the method: a valid value replaces field, an invalid one is
// reported (618) and leaves it.
void readLimit(const tessolin::kx_crosslinking_parameters* group, const char* name, int minimum,
               int& field) {
  const tessolin::kx_crosslinking_parameter* parameter = parameterOf(group, name);
  // An absent parameter is no fault: field keeps the default its caller stored beforehand.
  if (parameter == nullptr) return;
  if (const std::optional<int> value = parseCrossLinkInteger(parameter->getValue(), minimum)) {
    field = *value;
    return;
  }
  // The wording follows minimum: MinCharge, read with 0, is told that zero is allowed, while
  // MinLen, read with 1, is told that it is not.
  reportSearchMessage(
      618, __LINE__, __FILE__, std::string(name),
      std::string(minimum > 0 ? kPositiveInteger : "expected a zero or positive integer"));
}

}  // namespace

void CMethod::setCrossLinkingMethod(const std::string& name) {
  m_crossLinkingMethodName = name;
  m_crossLinkingMethod = nullptr;
  // This depends on the name alone and is set before the lookup. After a failed lookup the flag
  // therefore stays true while m_crossLinkingMethod is null, a state prepareCrossLinking has to
  // handle. "none" in any case switches crosslinking off.
  m_crossLinkingInUse = !name.empty() && tessolin::kx_stricmp(name.c_str(), "None") != 0;
  if (!m_crossLinkingInUse) return;
  tessolin::kx_crosslinking_configfile& config = *getCrosslinkingConfigFile();
  // The file is read only while the configuration holds no methods; later calls go straight to the
  // lookup.
  if (config.getNumberOfMethods() == 0) {
    config.setFileName(kCrossLinkingFile);
    config.setSchemaFileName(kCrossLinkingSchema);
    config.read();
    std::string validated;
    // The saved text is not used. The call is made for the errors it leaves in errs(), which are
    // tested together with those of read().
    config.saveToString(validated, true);
    if (!config.errs().isOk()) {
      m_crossLinkingMethodName.clear();
      reportConfigurationFault(config.errs());
      reportSearchMessage(606, __LINE__, __FILE__, std::string(kCrossLinkingFile),
                          std::string(kCrossLinkingSchema));
      return;
    }
  }
  // The configuration's lookup ignores case; a crosslinking method must be
  // named exactly.
  const tessolin::kx_crosslinking_method* method = config.getMethodByName(name.c_str());
  // If the file names a method "LinkA" and the request is "linka", the lookup may return it, but
  // the comparison of names rejects it with 607.
  if (method == nullptr || method->getName() != name) {
    reportSearchMessage(607, __LINE__, __FILE__, name);
    m_crossLinkingMethodName.clear();
    return;
  }
  m_crossLinkingMethod = method;
}

// Defaults are stored first and the readers then overwrite what the method configures, so this
// order must stay. Calling it before setCrossLinkingMethod has put crosslinking in use does
// nothing.
void CMethod::prepareCrossLinking() {
  if (!m_crossLinkingInUse) return;
  CSearchParameters& parameters = getSearchParameters(m_context);
  parameters.crosslinkSearch = true;
  parameters.crosslinkMinLength = getOptions().minPepLenInSearch;
  parameters.crosslinkMinPrecursorMr = 1300;
  parameters.crosslinkMinCharge = 2;
  parameters.crosslinkMaxProteins = 100;
  // 606 or 607 already stopped the search.
  if (m_crossLinkingMethod == nullptr) return;

  const std::string strategy = asciiUpperCase(m_crossLinkingMethod->getStrategy());
  if (strategy == "NONE") {
    // This takes back the flag set above; the other defaults stay in the parameters, and no scope,
    // filter, linker or accession is read.
    parameters.crosslinkSearch = false;
    return;
  }
  if (strategy != "BRUTE-FORCE") {
    // Reading goes on after an unknown strategy, so faults in the rest of the method are reported
    // in the same run.
    reportSearchMessage(621, __LINE__, __FILE__, m_crossLinkingMethod->getStrategy());
  }
  bool linking = false;
  const bool valid = readCrossLinkScope(linking);
  readCrossLinkFilters();
  readCrossLinkers();
  readCrossLinkAccessions();
  // At most one 609 is sent, and invalid flags take precedence over a missing crosslinker. The
  // linker test must follow readCrossLinkers, which fills the list it looks at.
  if (!valid) {
    reportSearchMessage(609, __LINE__, __FILE__, std::string(kInvalidLinkFlags));
  } else if (linking && parameters.crosslinkers.empty()) {
    reportSearchMessage(609, __LINE__, __FILE__, std::string(kNoLinker));
  }
}

// Returns false only for a flag that cannot be parsed. linking is only ever raised here, so the
// caller must pass it in as false.
bool CMethod::readCrossLinkScope(bool& linking) {
  const tessolin::kx_crosslinking_scope* scope = m_crossLinkingMethod->getScope();
  if (scope == nullptr) return true;
  CSearchParameters& parameters = getSearchParameters(m_context);
  // An invalid flag leaves the flags after it unread.
  const auto flag = [&](const char* name, bool& field, bool links) {
    const tessolin::kx_crosslinking_parameter* parameter = parameterOf(scope, name);
    // An absent flag is valid and leaves its field as it was.
    if (parameter == nullptr) return true;
    const std::optional<bool> value = parseCrossLinkBoolean(parameter->getValue());
    if (!value) return false;
    field = *value;
    // IntraLink and InterLink need a crosslinker, LoopLink alone does not. With IntraLink true and
    // InterLink false, linking stays true, because a false flag does not reset it.
    if (links && *value) linking = true;
    return true;
  };
  if (!flag("IntraLink", parameters.intraLink, true) ||
      !flag("InterLink", parameters.interLink, true) ||
      !flag("LoopLink", parameters.loopLink, false)) {
    return false;
  }
  // Reached only when all three flags passed; otherwise the limit keeps its default of 100.
  readLimit(m_crossLinkingMethod->getSettings(), "MaxProteins", 1, parameters.crosslinkMaxProteins);
  return true;
}

void CMethod::readCrossLinkFilters() {
  const tessolin::kx_crosslinking_filters* filters = m_crossLinkingMethod->getFilters();
  CSearchParameters& parameters = getSearchParameters(m_context);
  // filters may be null here: readLimit then finds no parameter and the defaults, such as 1300 for
  // the precursor, remain.
  readLimit(filters, "MinPrecursorMr", 1, parameters.crosslinkMinPrecursorMr);
  readLimit(filters, "MinLen", 1, parameters.crosslinkMinLength);
  readLimit(filters, "MinCharge", 0, parameters.crosslinkMinCharge);
}

void CMethod::readCrossLinkers() {
  const tessolin::kx_crosslinking_linkers* linkers = m_crossLinkingMethod->getLinkers();
  if (linkers == nullptr) return;
  CSearchParameters& parameters = getSearchParameters(m_context);
  for (int l = 0; l < linkers->getNumberOfLinkers(); ++l) {
    const tessolin::kx_crosslinking_linker& linker = *linkers->getLinker(l);
    if (!linker.hasModFileName()) continue;
    const std::string name = linker.getModFileName();
    // The comma goes in front of every name but the first, so linkers A and B give "A,B". The same
    // names go into the crosslinkers list in the same order.
    if (!parameters.crosslinkerNames.empty()) parameters.crosslinkerNames += ",";
    parameters.crosslinkerNames += name;
    parameters.crosslinkers.push_back(name);
    const std::vector<std::string> sites = splitLinkerSites(name);
    for (int p = 0; p < linker.getNumberOfDoesNotPairWith(); ++p) {
      const std::string other = linker.getDoesNotPairWith(p)->getModFileName();
      if (other.empty()) continue;
      const std::vector<std::string> otherSites = splitLinkerSites(other);
      if (otherSites.empty()) continue;
      for (const std::string& site : sites) {
        // Sites add up over several excluded linkers: if this linker takes K and the others take D
        // and E, the entry for K receives both. The entry runs from this linker's sites to the
        // others', not back.
        parameters.crosslinkNonPairingSites[site].insert(otherSites.begin(), otherSites.end());
      }
    }
  }
}

void CMethod::readCrossLinkAccessions() {
  const tessolin::kx_crosslinking_accessions* accessions = m_crossLinkingMethod->getAccessions();
  if (accessions == nullptr) return;
  CSearchParameters& parameters = getSearchParameters(m_context);
  for (int a = 0; a < accessions->getNumberOfAccessions(); ++a) {
    const tessolin::kx_crosslinking_accession& entry = *accessions->getAccession(a);
    std::string accession = entry.getAccession();
    if (isBlank(accession)) accession.clear();
    const std::string database = entry.getDatabaseName();
    // The pair is stored before the database is checked, so entries without a database name or
    // with an unknown one are kept too.
    parameters.crosslinkAccessions.emplace_back(database, accession);
    if (database.empty()) continue;
    std::string otherCase;
    bool exact = false;
    for (const std::string& formName : parameters.databaseNames) {
      if (formName == database) {
        exact = true;
        break;
      }
      // The first name that differs only in case is remembered, but the search goes on because an
      // exact match may still follow. With "mydb" on the form and "MyDb" in the method, 613 names
      // both; with nothing similar, 612 is sent.
      if (otherCase.empty() && tessolin::kx_stricmp(formName.c_str(), database.c_str()) == 0) {
        otherCase = formName;
      }
    }
    if (exact) continue;
    if (!otherCase.empty()) {
      reportSearchMessage(613, __LINE__, __FILE__, otherCase, database);
    } else {
      reportSearchMessage(612, __LINE__, __FILE__, database, accession);
    }
  }
}

// Walks the names, appends to records and strikes off what the method's linkers still await.
// Returns true only if the method has linkers and each of them turned up among the names with a
// zero-mass loss. Without a method the names are still collected, but the result is false.
bool CMethod::collectCrossLinkers(bool crosslinkPass, const std::vector<std::string>& names,
                                  std::vector<CollectedModification>& records,
                                  LinkerMap* linkerMap) {
  const tessolin::kx_crosslinking_linkers* linkers =
      m_crossLinkingMethod != nullptr ? m_crossLinkingMethod->getLinkers() : nullptr;
  std::set<std::string> awaitingZeroLoss;
  std::set<std::string> awaitingMonolink;
  for (int l = 0; linkers != nullptr && l < linkers->getNumberOfLinkers(); ++l) {
    const tessolin::kx_crosslinking_linker& linker = *linkers->getLinker(l);
    awaitingZeroLoss.insert(linker.getModFileName());
    for (int m = 0; m < linker.getNumberOfMonolinks(); ++m) {
      // The key joins the linker's name and the monolink text. It is struck off below by name plus
      // loss code, so both must be built in the same way.
      awaitingMonolink.insert(linker.getModFileName() + linker.getMonolink(m)->getText());
    }
  }
  const bool loopLink = getSearchParameters(m_context).loopLink;
  // This looks through all of records, including entries the caller put there before the call.
  const auto alreadyCollected = [&records](const std::string& name) {
    return std::any_of(records.begin(), records.end(),
                       [&name](const CollectedModification& r) { return r.name == name; });
  };
  bool derivedTaken = false;

  for (const std::string& listed : names) {
    CollectedModification crosslinker;
    crosslinker.name = resolveModName(listed, true);
    tessolin::kx_umod_modification unimod;
    // Fills both the definition and the unimod copy the losses are read from. A null definition
    // skips the loop over specificities, and the name is then recorded without one.
    crosslinker.definition = getModFileModification(crosslinker.name, true, nullptr, &unimod);
    const std::string& name = crosslinker.name;
    bool zeroLoss = false;
    for (int s = 0; crosslinker.definition != nullptr && s < unimod.getNumberOfSpecificities();
         ++s) {
      const tessolin::kx_umod_specificity& specificity = *unimod.getSpecificity(s);
      if (asciiUpperCase(specificity.getClassification()).find("CROSS-LINK") == std::string::npos ||
          !nameMatchesSpecificityGroup(name, unimod, specificity)) {
        continue;
      }
      for (int i = 0; i < specificity.getNumberOfNeutralLoss(); ++i) {
        const tessolin::kx_umod_neutralloss& loss = *specificity.getNeutralLoss(i);
        // Rounding to the nearest whole number makes a loss of 0.4 or -0.4 count as zero, but not
        // one of 0.6.
        const bool zero = std::lround(loss.getMonoMass()) == 0;
        if (zero) {
          // Struck off in every pass, even when no entry is added, because the return value
          // depends on it.
          awaitingZeroLoss.erase(name);
          // The crosslinker's own modification once per listed name: a site
          // group of several residues has a specificity, each with its
          // zero-mass loss, per residue, and one modification covers them
          // all (a second entry of the same name would collide with it).
          if (crosslinkPass && !zeroLoss) {
            records.push_back(
                {i, false, false, true, name,
                 std::make_unique<tessolin::kx_modification>(*crosslinker.definition)});
          }
          zeroLoss = true;
        }
        // Only a zero-mass loss can give a loop-link, and only while LoopLink is on.
        const bool loop = zero && loopLink;
        if (!isWantedNeutralLoss(name, loss, linkers, loop)) continue;
        const auto [base, full] = makeLinkerModNames(name, unimod, loss.getMonoMass(), loop);
        // Another specificity of the same crosslinker can lead to the same name; the first entry
        // stands.
        if (alreadyCollected(full)) continue;
        // Works on a copy, because unimod must stay whole for the losses that follow.
        tessolin::kx_umod_modification lessLoss(unimod);
        if (unimod.getDelta() != nullptr)
          subtractComposition(*unimod.getDelta(), loss, base, lessLoss);
        tessolin::kx_modvector converted;
        tessolin::convertUnimodModification(converted, lessLoss, *tessolin::getUnimodFile());
        std::unique_ptr<tessolin::kx_modification> derived = copyDefinitionTitled(converted, full);
        if (derived == nullptr) {
          // A modification that cannot be built is skipped before its monolink is struck off, so
          // 622 can follow this message.
          reportSearchMessage(135, __LINE__, __FILE__, full);
          continue;
        }
        derived->setCrosslinker(true);
        if (loop) derived->setLooplinkAllowed(true);
        awaitingMonolink.erase(name + loss.getCode());
        // The title is read here because the next step moves derived into records.
        if (linkerMap != nullptr) {
          (*linkerMap)[crosslinker.definition->getTitle()].push_back(derived->getTitle());
        }
        records.push_back({i, loop, true, false, full, std::move(derived)});
        derivedTaken = true;
      }
    }
    // Without a zero-mass loss the listed modification itself is recorded, in either pass. With
    // one, it is recorded only in the crosslink pass, by the branch above.
    if (!zeroLoss) records.push_back(std::move(crosslinker));
  }
  if (derivedTaken) {
    // Entries with the crosslinker flag move behind all others, and both parts keep their order.
    // Without a derived entry the order is left alone.
    std::stable_partition(records.begin(), records.end(),
                          [](const CollectedModification& r) { return !r.crosslinker; });
  }
  // Sent once, however many monolinks are left over.
  if (!awaitingMonolink.empty()) reportSearchMessage(622, __LINE__, __FILE__);
  return linkers != nullptr && linkers->getNumberOfLinkers() > 0 && awaitingZeroLoss.empty();
}

}  // namespace korvex

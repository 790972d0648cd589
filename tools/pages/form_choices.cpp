/*
 * Gathers the lists a search form offers from the installation's configuration, the job control
 * file and the chemistry files. readFormChoices runs one reader after another, and each appends to
 * its own lists in the shared FormChoices. A source checked and found unreadable adds a line to
 * problems and the remaining readers still run, so the form can be shown with what was found. The
 * file paths are relative, so the process must run in cgi/.
 */
#include "pages/form_choices.h"

#include "kxparser/configfiles/chemistry/kx_crosslinking_configfile.h"
#include "kxparser/configfiles/chemistry/kx_crosslinking_method.h"
#include "kxparser/configfiles/chemistry/kx_enzyme.h"
#include "kxparser/configfiles/chemistry/kx_enzymefile.h"
#include "kxparser/configfiles/chemistry/kx_fragmentationrules.h"
#include "kxparser/configfiles/chemistry/kx_fragrulesfile.h"
#include "kxparser/configfiles/chemistry/kx_modfile.h"
#include "kxparser/configfiles/chemistry/kx_modification.h"
#include "kxparser/configfiles/chemistry/kx_umod_configfile.h"
#include "kxparser/configfiles/korvexdat/kx_databaseentry.h"
#include "kxparser/configfiles/korvexdat/kx_databases.h"
#include "kxparser/configfiles/korvexdat/kx_datfile.h"
#include "kxparser/configfiles/quantitation/kx_quant_configfile.h"
#include "kxparser/configfiles/quantitation/kx_quant_method.h"
#include "kxparser/security/kx_session.h"
#include "kxparser/security/kx_session_visibility.h"
#include "nph_korvex/params/form_parser.h"
#include "pages/installation.h"
#include "tessolin/jobs/kx_controlfile.h"
#include "tessolin/seqdb/taxonomy_choices.h"

namespace korvex::pages {

namespace {

// Where the configuration files and their schemas are, seen from cgi/.
constexpr const char* kUnimodFile = "../config/unimod.xml";
constexpr const char* kUnimodSchema = "../html/xmlns/schema/unimod_2/unimod_2.xsd";
constexpr const char* kQuantitationFile = "../config/quantitation.xml";
constexpr const char* kQuantitationSchema =
    "../html/xmlns/schema/quantitation_1/quantitation_1.xsd";
constexpr const char* kCrosslinkingFile = "../config/crosslinking.xml";
constexpr const char* kCrosslinkingSchema =
    "../html/xmlns/schema/crosslinking_1/crosslinking_1.xsd";

// Only 1 and 2 have their own codes; 0 and any other number count as "AA".
const char* databaseType(int type) {
  switch (type) {
    case 1:
      return "NA";
    case 2:
      return "SL";
    default:
      return "AA";
  }
}

// Whether the control file has a copy of the database that serves searches
// on the first sub-cluster.
bool databaseReady(const tessolin::kx_controlfile& control, const std::string& name) {
  const int record = control.findDatabase(name, false);
  if (record < 0) return false;
  const tessolin::CONTROL_FILE_DB* first = control.getDatabaseCopy(record, 0);
  if (first == nullptr) return false;
  // Copy 0's record holds the switch word for both copies: 0 means copy 0 serves, anything else
  // copy 1. The status must then be read from the serving copy, as the other one may be in a
  // different state. Both words are shared with other processes, hence loadShared.
  const int copy = tessolin::loadShared(first->switchWord[0]) != 0 ? 1 : 0;
  const tessolin::CONTROL_FILE_DB* serving = control.getDatabaseCopy(record, copy);
  return serving != nullptr && tessolin::loadShared(serving->status[0]) == tessolin::kCopyAvailable;
}

// A file the form could not read, with why: its reader's first error.
std::string unreadFile(const char* file, const tessolin::kx_errs& errors) {
  // The file name stands alone when the reader recorded no cause, which avoids empty brackets.
  const std::string cause = errors.causeText();
  return cause.empty() ? std::string(file) : std::string(file) + " (" + cause + ")";
}

// The list comes from the configuration and only the ready flag from the control file, so
// databases are still listed when the control file cannot be opened.
void readDatabases(Installation& installation, FormChoices& choices) {
  tessolin::kx_controlfile control;
  try {
    control.open(installation.configuration().getKorvexOptions(), true, false);
  } catch (const tessolin::CControlFileError& failure) {
    // The failure is noted, not passed on; control then stays closed, which the isOpen test below
    // relies on.
    choices.problems.push_back("the job control file (" + failure.cause() + ")");
  }
  const tessolin::kx_databases& databases = *installation.configuration().getDatabases();
  for (int i = 0; i < databases.getNumberOfDatabases(); ++i) {
    const tessolin::kx_databaseentry& entry = *databases.getDatabase(i);
    if (!entry.isActiveFlag()) continue;
    // isOpen is tested first so that databaseReady never searches a control file that failed to
    // open; each database is then listed as not ready.
    choices.databases.push_back({entry.getName(), databaseType(entry.getType()),
                                 control.isOpen() && databaseReady(control, entry.getName())});
  }
}

void readEnzymes(FormChoices& choices) {
  tessolin::kx_enzymefile enzymes;
  enzymes.setFileName(tessolin::kx_enzymefile::kDefaultFileName);
  // A failed read does not end the function: the entries the reader holds after it, if any, are
  // still offered.
  if (!enzymes.read()) {
    choices.problems.push_back(unreadFile(tessolin::kx_enzymefile::kDefaultFileName, enzymes));
  }
  for (int i = 0; i < enzymes.getNumberOfEnzymes(); ++i) {
    choices.enzymes.push_back(enzymes.getEnzyme(i)->getTitle());
  }
}

void readInstruments(FormChoices& choices) {
  tessolin::kx_fragrulesfile rules;
  rules.setFileName(tessolin::kx_fragrulesfile::kDefaultFileName);
  if (!rules.read()) {
    choices.problems.push_back(unreadFile(tessolin::kx_fragrulesfile::kDefaultFileName, rules));
  }
  for (int i = 0; i < rules.getNumberOfInstruments(); ++i) {
    choices.instruments.push_back(rules.getInstrument(i)->getTitle());
  }
}

// Builds the modification list from unimod.xml in three steps: read the file, apply the session's
// visibility settings, then fill the modification file object from the result.
void readModifications(const std::string& sessionId, FormChoices& choices) {
  tessolin::kx_umod_configfile unimod;
  unimod.setFileName(kUnimodFile);
  unimod.setSchemaFileName(kUnimodSchema);
  unimod.read();
  if (!unimod.errs().isOk()) {
    choices.problems.push_back(unreadFile(kUnimodFile, unimod.errs()));
    // Unlike the other readers, this one stops at a failed read, so the form then offers no
    // modifications at all.
    return;
  }
  const tessolin::kx_session session(sessionId);
  // Visibility has to be applied before setFromUnimod below, which takes its entries from unimod.
  // A session that is not ok leaves the visibility as the file gave it.
  if (session.isOk()) tessolin::applySessionSpecificityVisibility(unimod, session);
  tessolin::kx_modfile modifications;
  modifications.setFromUnimod(unimod, tessolin::kx_modfile::kOrdinaryEntries);
  for (int i = 0; i < modifications.getNumberOfModifications(); ++i) {
    choices.modifications.push_back(modifications.getModificationByNumber(i)->getTitle());
  }
}

// Reads two independent files: an error in the quantitation file is noted and the crosslinking
// methods are read all the same.
void readMethods(FormChoices& choices) {
  tessolin::kx_quant_configfile quantitation;
  quantitation.setFileName(kQuantitationFile);
  quantitation.setSchemaFileName(kQuantitationSchema);
  quantitation.read();
  if (!quantitation.errs().isOk()) {
    choices.problems.push_back(unreadFile(kQuantitationFile, quantitation.errs()));
  }
  for (int i = 0; i < quantitation.getNumberOfMethods(); ++i) {
    choices.quantitation.push_back(quantitation.getMethodByNumber(i)->getName());
  }
  tessolin::kx_crosslinking_configfile crosslinking;
  crosslinking.setFileName(kCrosslinkingFile);
  crosslinking.setSchemaFileName(kCrosslinkingSchema);
  crosslinking.read();
  if (!crosslinking.errs().isOk()) {
    choices.problems.push_back(unreadFile(kCrosslinkingFile, crosslinking.errs()));
  }
  for (int i = 0; i < crosslinking.getNumberOfMethods(); ++i) {
    choices.crosslinking.push_back(crosslinking.getMethod(i)->getName());
  }
}

}  // namespace

// The order of the calls sets the order of the lines in problems, beginning with the control file;
// no reader uses another's lists.
FormChoices readFormChoices(Installation& installation, const std::string& sessionId) {
  FormChoices choices;
  readDatabases(installation, choices);
  readEnzymes(choices);
  readInstruments(choices);
  readModifications(sessionId, choices);
  readMethods(choices);
  tessolin::TaxonomyChoiceList taxonomy;
  tessolin::readTaxonomyConfigFile(taxonomy, false);
  for (const tessolin::TaxonomyChoice& choice : taxonomy.choices) {
    choices.taxonomy.push_back(choice.title);
  }
  // Formats are added in number order from 0, so an entry's position in the list is its format
  // number.
  for (int format = 0; format < kPeakListFormatCount; ++format) {
    choices.formats.push_back(peakListFormatName(format));
  }
  return choices;
}

}  // namespace korvex::pages

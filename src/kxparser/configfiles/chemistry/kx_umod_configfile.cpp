/*
 * Holds a Unimod document as four lists (elements, modifications, amino acids, bricks), fills them
 * from XML or from a snapshot, and writes them back as XML. A title index maps each modification
 * title to the position of its first bearer, so code that adds, drops or swaps modifications has
 * to keep the index in step. Reading through a snapshot tries the snapshot first and falls back to
 * the XML, storing a new snapshot if that read went without messages. Visibility settings are
 * applied to the filled lists afterwards and may remove modifications. Failures to load or save
 * are reported in m_errs.
 */
#include "kxparser/configfiles/chemistry/kx_umod_configfile.h"

#include <map>

#include "kxparser/common/kx_configsource.h"
#include "kxparser/common/kx_filesystem.h"
#include "kxparser/common/kx_parserutils.h"
#include "kxparser/common/kx_textcase.h"
#include "kxparser/configfiles/chemistry/kx_specificity_visibility.h"
#include "kxparser/configfiles/chemistry/kx_umod_snapshot.h"
#include "kxparser/configfiles/chemistry/kx_umod_snapshot_io.h"
#include "kxparser/configfiles/chemistry/kx_umod_xmlio.h"
#include "kxparser/http/kx_remote_config.h"
#include "xml_utils/kx_XMLHelper.h"
#include "xml_utils/kx_XmlTextTree.h"

namespace tessolin {

namespace {

constexpr int kLoadFailed = 0x1500;  // "Failed to load unimod xml file: %s"
constexpr int kSaveFailed = 0x1501;  // "Failed to save unimod xml file: %s"

// Container and item element names, in document order.
constexpr const char* kElements = "umod:elements";
constexpr const char* kModifications = "umod:modifications";
constexpr const char* kAminoAcids = "umod:amino_acids";
constexpr const char* kModBricks = "umod:mod_bricks";

// Scans from the front and returns the first match, or null for a null, empty or unknown title.
// The list keeps ownership of the returned object.
template <typename T>
T* findByTitleIgnoringCase(const std::vector<std::unique_ptr<T>>& items, const char* title) {
  if (title == nullptr || *title == '\0') return nullptr;
  for (const auto& item : items) {
    if (textcase::equalsIgnoreCase(item->getTitle(), title)) return item.get();
  }
  return nullptr;
}

}  // namespace

// A schema location is a namespace and a path parted by a space, so spaces inside the path have to
// be escaped.
std::string kx_umod_configfile::defaultSchemaLocation() {
  return std::string(kNamespace) + " " + kx_parserutils::escapeSpaces(kDefaultSchemaFile);
}

// Three cases: an empty location gives the default, one that already starts with the namespace is
// kept, and a bare path such as schemas/u.xsd gets the namespace and a space put before it.
std::string kx_umod_configfile::normaliseSchemaLocation(const std::string& schemaLocation) {
  if (schemaLocation.empty()) return defaultSchemaLocation();
  if (schemaLocation.starts_with(kNamespace)) return schemaLocation;
  return std::string(kNamespace) + " " + kx_parserutils::escapeSpaces(schemaLocation);
}

void kx_umod_configfile::clearLists() {
  m_elements.clear();
  // Goes through clearModifications so that the title index is emptied with the list it points
  // into.
  clearModifications();
  m_aminoAcids.clear();
  m_modBricks.clear();
}

// File name, schema location, settings and messages are left alone.
void kx_umod_configfile::defaultValues() {
  clearLists();
  m_majorVersion = "2";
  m_minorVersion = "0";
  m_encoding = "UTF-8";
  m_validate = true;
}

void kx_umod_configfile::copyFrom(const kx_umod_configfile* other) {
  if (other == nullptr || other == this) return;
  // Has to come first: it resets this object through defaultValues, which would wipe modifications
  // and bricks copied earlier. It leaves both of those lists empty, so they are filled here. The
  // index can be copied unchanged because it holds positions, not pointers.
  copyWithoutModificationsFrom(*other);
  m_modifications = other->m_modifications;
  m_titleIndex = other->m_titleIndex;
  for (const auto& brick : other->m_modBricks) {
    m_modBricks.push_back(std::make_unique<kx_umod_modbrick>(*brick));
  }
}

void kx_umod_configfile::copyWithoutModificationsFrom(const kx_umod_configfile& other) {
  if (&other == this) return;
  m_errs.assignFrom(&other.m_errs);
  // Empties the lists before the appends below, which would otherwise add to the old entries, and
  // sets version, encoding and validation flag, which are then overwritten from other.
  defaultValues();
  m_fileName = other.m_fileName;
  m_schemaLocation = other.m_schemaLocation;
  m_settings = other.m_settings;
  for (const auto& element : other.m_elements) appendElement(*element);
  for (const auto& aminoAcid : other.m_aminoAcids) appendAminoAcid(*aminoAcid);
  m_majorVersion = other.m_majorVersion;
  m_minorVersion = other.m_minorVersion;
  m_encoding = other.m_encoding;
  m_validate = other.m_validate;
}

void kx_umod_configfile::setFileName(const char* fileName) {
  m_fileName = fileName != nullptr && *fileName != '\0' ? fileName : kNoFile;
}

// The name is stored as given; normaliseSchemaLocation adds the namespace when the location is
// used.
void kx_umod_configfile::setSchemaFileName(const char* schemaFileName) {
  m_schemaLocation = schemaFileName != nullptr && *schemaFileName != '\0'
                         ? std::string(schemaFileName)
                         : defaultSchemaLocation();
}

// A local file is parsed from disk. A remote one is fetched first and parsed from memory, so the
// parser is given kNoFile as its name. False from either way makes read report the load failure.
bool kx_umod_configfile::loadDocument(kxparser_internal::kx_XMLHelper& helper,
                                      const std::string& schemaLocation) {
  if (!kx_configsource::isRemotePath(m_fileName.c_str()))
    return helper.loadFile(m_fileName.c_str(), schemaLocation.c_str());
  kx_remote_config fetcher(&m_errs, &m_settings);
  if (!fetcher.getUnimodXml(m_fileName.c_str())) return false;
  const std::string& text = fetcher.text();
  return helper.loadBuffer(kNoFile, schemaLocation.c_str(), text.data(),
                           static_cast<unsigned>(text.size()));
}

void kx_umod_configfile::read() {
  // Clearing first means a failed read cannot leave entries of the previous document, though it
  // may leave the part of the new one that was loaded before the failure.
  clearLists();
  if (m_fileName.empty()) m_fileName = kNoFile;
  const std::string schemaLocation = normaliseSchemaLocation(m_schemaLocation);
  kxparser_internal::kx_XMLHelper helper(&m_errs, m_validate, false);
  if (!loadDocument(helper, schemaLocation) || !loadItems(helper)) {
    m_errs.addMessage(kLoadFailed, m_fileName.c_str());
  }
}

// Gives the path part alone, as the snapshot code identifies its inputs by file. A location
// without the namespace and a space in front is returned whole.
std::string kx_umod_configfile::schemaFilePath() const {
  const std::string location = normaliseSchemaLocation(m_schemaLocation);
  const std::string prefix = std::string(kNamespace) + " ";
  return location.starts_with(prefix) ? location.substr(prefix.size()) : location;
}

// An empty snapshot path turns snapshots off, and a remote document does not use them.
bool kx_umod_configfile::snapshotApplies(const std::string& snapshotPath) const {
  return !snapshotPath.empty() && !kx_configsource::isRemotePath(m_fileName.c_str());
}

// Never reads the XML itself; false leaves that to the caller. The two inputs are the document and
// its schema, in the same order as in readThroughSnapshot.
bool kx_umod_configfile::loadThroughSnapshotOnly(const std::string& snapshotPath) {
  if (!snapshotApplies(snapshotPath)) return false;
  return umod_snapshot::loadFile(snapshotPath, {m_fileName, schemaFilePath()}, *this);
}

void kx_umod_configfile::takeListsFrom(kx_umod_configfile& other) {
  if (&other == this) return;
  // After this the swaps leave other with empty lists. The index has to move together with the
  // modifications, since its positions refer to them. File name, schema location, settings and
  // messages stay with each object.
  clearLists();
  m_elements.swap(other.m_elements);
  m_modifications.swap(other.m_modifications);
  m_titleIndex.swap(other.m_titleIndex);
  m_aminoAcids.swap(other.m_aminoAcids);
  m_modBricks.swap(other.m_modBricks);
  m_majorVersion = other.m_majorVersion;
  m_minorVersion = other.m_minorVersion;
  m_encoding = other.m_encoding;
}

void kx_umod_configfile::readThroughSnapshot(const std::string& snapshotPath) {
  if (!snapshotApplies(snapshotPath)) {
    read();
    return;
  }
  if (loadThroughSnapshotOnly(snapshotPath)) return;
  const std::vector<std::string> paths = {m_fileName, schemaFilePath()};
  // Taken before the read, because a state taken only afterwards could describe a file newer than
  // the lists. If it equals the state after the read, it is stored with the snapshot as the state
  // the lists came from.
  const umod_snapshot::Inputs before = umod_snapshot::identify(paths);
  read();
  // Only a document read whole and without a word goes into a snapshot; one
  // changed during the read is read again by the next process.
  if (m_errs.count() == 0 && umod_snapshot::identify(paths).files == before.files) {
    umod_snapshot::storeFile(snapshotPath, *this, before);
  }
}

// The title index is not part of the snapshot; loadSnapshot builds it again from the titles. File
// name and schema location are left out too and stay those of the loading object.
template <typename Self, typename Archive>
void kx_umod_configfile::snapshotFields(Self& self, Archive& archive) {
  archive(self.m_elements, self.m_modifications, self.m_aminoAcids, self.m_modBricks,
          self.m_majorVersion, self.m_minorVersion, self.m_encoding);
}

void kx_umod_configfile::saveSnapshot(umod_snapshot::Writer& writer) const {
  snapshotFields(*this, writer);
}

bool kx_umod_configfile::loadSnapshot(umod_snapshot::Reader& reader) {
  clearLists();
  snapshotFields(*this, reader);
  // Bytes left over count as a failure just like a read error, since they show that the data does
  // not fit the field list. The lists are then emptied, so no half-read document remains.
  if (!reader.ok() || !reader.atEnd()) {
    clearLists();
    return false;
  }
  m_titleIndex.reserve(static_cast<std::size_t>(getNumberOfModifications()));
  for (int i = 0; i < getNumberOfModifications(); ++i) {
    // Titles come from titleAt, so indexing does not ask for the modifications themselves. Going
    // upward makes the first of equal titles win.
    indexTitle(std::string(m_modifications.titleAt(i)), i);
  }
  return true;
}

bool kx_umod_configfile::loadItems(kxparser_internal::kx_XMLHelper& helper) {
  const kxparser_internal::kx_XMLElement root = helper.getRootElement();
  if (root.isNull()) return false;
  m_majorVersion = helper.getAttribute(root, "majorVersion", true, "");
  m_minorVersion = helper.getAttribute(root, "minorVersion", true, "");
  m_encoding = helper.getEncoding();
  kxparser_internal::kx_XMLElement containers[4];
  const char* names[4] = {kElements, kModifications, kAminoAcids, kModBricks};
  // All four containers are looked up before an item is read, so a failed lookup returns with no
  // item loaded, though version and encoding are already replaced.
  for (int i = 0; i < 4; ++i) {
    containers[i] = helper.getChildElement(root, names[i], 0);
    if (!helper.isOk()) return false;
  }
  auto load = [](auto& item, auto* h, const auto& e) { return item.loadFromXml(h, e); };
  // What loaded before a failing item stays.
  std::vector<std::unique_ptr<kx_umod_modification>> modifications;
  // A failure among the elements keeps the modifications from being read at all.
  const bool ok = umod_xml::readChildren(&helper, containers[0], "umod:elem", m_elements, load) &&
                  umod_xml::readChildren(&helper, containers[1], "umod:mod", modifications, load);
  // Runs even when ok is false, to keep the modifications read before a failing one. The title is
  // indexed before the move, which gives the object away, and the current count is the position
  // the item will get: with 5 in the list, the next one goes to position 5.
  for (auto& modification : modifications) {
    indexTitle(modification->getTitle(), getNumberOfModifications());
    m_modifications.append(std::move(modification));
  }
  return ok && umod_xml::readChildren(&helper, containers[2], "umod:aa", m_aminoAcids, load) &&
         umod_xml::readChildren(&helper, containers[3], "umod:brick", m_modBricks, load);
}

// Saved documents name this fixed schema file, whatever location was set for reading and
// validating.
std::string kx_umod_configfile::savedSchemaLocation() {
  return std::string(kNamespace) + " unimod_2.xsd";
}

// Returns an empty string on failure and adds a save message. Errors already in m_errs make it
// fail too, because the final test looks at the whole list.
std::string kx_umod_configfile::saveToString(bool validate) {
  kxparser_internal::kx_XMLHelper helper(&m_errs, true, false);
  const kxparser_internal::kx_XMLElement root =
      helper.createDocumentNS("unimod", kNamespace, "umod", savedSchemaLocation().c_str(),
                              m_majorVersion.c_str(), m_minorVersion.c_str());
  std::string text;
  bool ok = !root.isNull() && helper.isOk() && saveItems(helper, root);
  // The result of the validation is not taken here; problems it reports to m_errs are caught by
  // the isOk test below.
  if (ok && validate) {
    helper.validateAgainstSchema(kNoFile, normaliseSchemaLocation(m_schemaLocation).c_str());
  }
  // A serialiser failure that reaches no list must not pass for a document.
  ok = ok && helper.toText(kNoFile, text).empty() && m_errs.isOk();
  if (ok) return text;
  m_errs.addMessage(kSaveFailed, "");
  return "";
}

// Builds the text with a lighter tree and without a schema check. It adds no message of its own,
// and errors recorded earlier give an empty string.
std::string kx_umod_configfile::saveToText() const {
  if (!m_errs.isOk()) return "";
  kxparser_internal::kx_XmlTextTree tree;
  const kxparser_internal::kx_XMLElement root =
      tree.createDocumentNS("unimod", kNamespace, "umod", savedSchemaLocation().c_str(),
                            m_majorVersion.c_str(), m_minorVersion.c_str());
  saveItems(tree, root);
  return tree.toText();
}

// Takes the writer by its base type, so saveToString and saveToText produce their items through
// the same code.
bool kx_umod_configfile::saveItems(kxparser_internal::kx_XmlWriter& helper,
                                   const kxparser_internal::kx_XMLElement& root) const {
  auto save = [](const auto& item, auto* h, const auto& e) { return item.saveToXml(h, e); };
  auto section = [&](const char* container, const char* item, const auto& items) {
    // An empty list writes no container element and counts as success.
    if (items.empty()) return true;
    const kxparser_internal::kx_XMLElement element = helper.createChildElement(root, container);
    return !element.isNull() && helper.isOk() &&
           umod_xml::writeChildren(&helper, element, item, items, save);
  };
  // Borrowed pointers in list order, giving writeChildren a plain list to walk; the objects stay
  // owned by m_modifications.
  std::vector<const kx_umod_modification*> modifications;
  modifications.reserve(static_cast<std::size_t>(getNumberOfModifications()));
  for (int i = 0; i < getNumberOfModifications(); ++i) modifications.push_back(getModification(i));
  return section(kElements, "umod:elem", m_elements) &&
         section(kModifications, "umod:mod", modifications) &&
         section(kAminoAcids, "umod:aa", m_aminoAcids) &&
         section(kModBricks, "umod:brick", m_modBricks);
}

void kx_umod_configfile::indexTitle(const std::string& title, int position) {
  m_titleIndex.emplace(title, position);  // the first of equal titles stays
}

kx_umod_modification* kx_umod_configfile::getModificationByName(const char* title) const {
  const int index = getModificationIndexByName(title);
  return index >= 0 ? getModification(index) : nullptr;
}

// Returns -1 for a null, empty or unknown title, and the first position when several modifications
// share one. The position holds only until modifications are removed or replaced.
int kx_umod_configfile::getModificationIndexByName(const char* title) const {
  if (title == nullptr || *title == '\0') return -1;
  const auto found = m_titleIndex.find(title);
  return found != m_titleIndex.end() ? found->second : -1;
}

int kx_umod_configfile::findModificationByModFileName(const char* name) const {
  if (name == nullptr || *name == '\0') return -1;
  const std::string wanted = name;
  // The last parenthesis is taken, so a title may contain one itself. In Oxidation (M) it is at
  // 10, and substr(0, 9) drops the space before it and gives Oxidation. A parenthesis at 0 is
  // handled apart because open - 1 would wrap around; the empty title then finds nothing.
  const std::size_t open = wanted.rfind('(');
  const std::string title = open == std::string::npos ? wanted
                            : open == 0               ? std::string()
                                                      : wanted.substr(0, open - 1);
  const int index = getModificationIndexByName(title.c_str());
  if (index < 0) return -1;
  // A known title is not enough: Oxidation (Q) is accepted only if the modification itself lists
  // that full name among those for all its sites.
  std::vector<std::string> names;
  getModification(index)->getModFileNames(names, kx_umod_modification::kAllSites);
  for (const std::string& candidate : names) {
    if (candidate == wanted) return index;
  }
  return -1;
}

void kx_umod_configfile::appendModification(const kx_umod_modification& modification) {
  // Indexed before the append, while the count still equals the position the new copy will take.
  indexTitle(modification.getTitle(), getNumberOfModifications());
  m_modifications.append(std::make_unique<kx_umod_modification>(modification));
}

bool kx_umod_configfile::updateModification(int index, const kx_umod_modification& modification) {
  if (index < 0 || index >= getNumberOfModifications()) return false;
  getModification(index)->copyFrom(modification);
  return true;
}

void kx_umod_configfile::clearModifications() {
  m_modifications.clear();
  m_titleIndex.clear();
}

// For conf/unimod.xml this gives conf/unimod/specificity_visibility, to which settingsFileName
// adds .conf. Either kind of slash ends the directory.
std::string kx_umod_configfile::getSpecificityVisibilityBase() const {
  const std::size_t slash = m_fileName.find_last_of("/\\");
  const std::string directory = slash == std::string::npos ? "" : m_fileName.substr(0, slash);
  return directory + "/unimod/specificity_visibility";
}

// True means the visibility work is done and the caller must stop. Only the base file is looked
// for, so group files without it have no effect.
bool kx_umod_configfile::finishWithoutVisibilitySettings() {
  if (kx_filesystem::exists(
          kx_specificity_visibility::settingsFileName(getSpecificityVisibilityBase()))) {
    return false;
  }
  m_modifications.finishEach(&kx_specificity_visibility::applyUnimodValues);
  return true;
}

// Expects a visibility object whose constructor has already written the merged values. Only
// modifications still unbuilt are given their own record's values here, so merged ones are not
// overwritten.
void kx_umod_configfile::finishVisibility(const kx_specificity_visibility& visibility) {
  m_modifications.finishUnbuilt(&kx_specificity_visibility::applyUnimodValues);
  if (visibility.hidesPrivateModifications()) _sortModifications();
}

void kx_umod_configfile::applySpecificityVisibility(const std::vector<int>& groupIds) {
  if (finishWithoutVisibilitySettings()) return;
  // The constructor of the temporary does the reading and merging, and the object lives until
  // finishVisibility returns, which still asks it whether to hide private modifications.
  finishVisibility(kx_specificity_visibility(*this, getSpecificityVisibilityBase(), groupIds));
}

void kx_umod_configfile::applyUserSpecificityVisibility(const kx_visibility_user& user) {
  if (finishWithoutVisibilitySettings()) return;
  finishVisibility(kx_specificity_visibility(*this, getSpecificityVisibilityBase(), &user));
}

// Removes rather than sorts: a modification goes only if it is private both by default and for
// this user. One that is private by default but opened to the user by a group file stays.
void kx_umod_configfile::_sortModifications() {
  // One not built yet is named by no settings file and gets its record's
  // values, which make nothing private.
  m_modifications.keepIf([this](int index) {
    if (!isModificationBuilt(index)) return true;
    const kx_umod_modification& modification = *getModification(index);
    return !(modification.isPrivateByDefault() && modification.isPrivateForUser());
  });
  // Removal shifts positions: when the one at 2 is dropped, the one at 3 moves to 2. The index is
  // therefore built anew.
  m_titleIndex.clear();
  for (int i = 0; i < getNumberOfModifications(); ++i) {
    indexTitle(std::string(getModificationTitle(i)), i);
  }
}

kx_umod_aminoacid* kx_umod_configfile::getAminoAcidByName(const char* title) const {
  return findByTitleIgnoringCase(m_aminoAcids, title);
}

void kx_umod_configfile::appendAminoAcid(const kx_umod_aminoacid& aminoAcid) {
  m_aminoAcids.push_back(std::make_unique<kx_umod_aminoacid>(aminoAcid));
}

void kx_umod_configfile::appendElement(const kx_umod_element& element) {
  m_elements.push_back(std::make_unique<kx_umod_element>(element));
}

kx_umod_element* kx_umod_configfile::getElementByName(const char* title) const {
  return findByTitleIgnoringCase(m_elements, title);
}

// Overwrites the element in place, so pointers to it stay valid. Stored masses of amino acids do
// not follow until recalculateMasses runs.
bool kx_umod_configfile::updateElementByName(const char* title, const kx_umod_element* element) {
  if (element == nullptr) return false;
  kx_umod_element* target = getElementByName(title);
  if (target == nullptr) return false;
  target->copyFrom(*element);
  return true;
}

// Replaces the masses of amino acids, bricks and modifications with sums from the current
// elements. Symbols have to match a title exactly, case included, and of elements with equal
// titles the last one counts.
void kx_umod_configfile::recalculateMasses() {
  std::map<std::string, std::pair<double, double>> masses;  // title -> (mono, average)
  for (const auto& element : m_elements) {
    masses[element->getTitle()] = {element->getMonoMass(), element->getAvgeMass()};
  }
  const kx_umod_masslookup lookup = [&](const std::string& symbol, double& mono, double& avge) {
    const auto found = masses.find(symbol);
    // An unknown symbol leaves both outputs untouched and is reported by the return value alone.
    if (found == masses.end()) return false;
    mono = found->second.first;
    avge = found->second.second;
    return true;
  };
  for (const auto& aminoAcid : m_aminoAcids) aminoAcid->recalculateMasses(lookup);
  for (const auto& brick : m_modBricks) brick->recalculateMasses(lookup);
  for (int i = 0; i < getNumberOfModifications(); ++i) {
    getModification(i)->recalculateMasses(lookup);
  }
}

// Never destroyed: freeing the thousands of objects of a loaded file one
// by one at exit cost every search some 6 million instructions, for memory
// the process's end gives back whole.
kx_umod_configfile* getUnimodFile() {
  // Created on the first call, which C++ makes safe between threads, and shared by all callers
  // from then on. It starts without a document; loading one is up to the caller.
  static kx_umod_configfile* const file = new kx_umod_configfile;
  return file;
}

kx_umod_configfile* getUnimodFileXL() {
  // A second, separate object, so loading or filtering one of the two does not change the other.
  static kx_umod_configfile* const file = new kx_umod_configfile;
  return file;
}

}  // namespace tessolin

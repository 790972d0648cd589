// The Unimod configuration: the system's chemistry dictionary of elements,
// modifications (with their specificities, neutral losses and masses), amino
// acids and modification bricks, read from a Unimod 2 XML document (a local
// file or a configuration server's copy) and written back as text.
//
// Reading never throws: problems become numbered parser messages on the
// object's own error list, and the caller tests errs().isOk(). A failed read
// keeps what was loaded before the failure.
//
// Modifications are found by exact title, or by a modification-file name: the
// title, a blank and the sites of one specificity group in parentheses. Read
// from a snapshot file, a modification is built on first access
// (kx_umod_modification_list.h): finding one by title or name builds only
// that one.
//
// No locks: the process-wide instances are loaded on the main thread before
// any search thread starts and only read afterwards.
#pragma once

#include <memory>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

#include "kxparser/common/kx_errs.h"
#include "kxparser/configfiles/chemistry/kx_umod_aminoacid.h"
#include "kxparser/configfiles/chemistry/kx_umod_element.h"
#include "kxparser/configfiles/chemistry/kx_umod_modbrick.h"
#include "kxparser/configfiles/chemistry/kx_umod_modification.h"
#include "kxparser/configfiles/chemistry/kx_umod_modification_list.h"
#include "kxparser/http/kx_connection_settings.h"

namespace tessolin {

namespace umod_snapshot {
class Reader;
class Writer;
}  // namespace umod_snapshot

class kx_specificity_visibility;
struct kx_visibility_user;

class kx_umod_configfile : public kx_errors {
 public:
  static constexpr const char* kNamespace = "http://www.korvex.org/xmlns/schema/unimod_2";
  static constexpr const char* kDefaultSchemaFile = "../html/xmlns/schema/unimod_2/unimod_2.xsd";
  static constexpr const char* kNoFile = "default_does_not_exist";

  kx_umod_configfile() = default;
  kx_umod_configfile(const kx_umod_configfile& other) : kx_errors() { copyFrom(&other); }
  kx_umod_configfile& operator=(const kx_umod_configfile& other) {
    copyFrom(&other);
    return *this;
  }
  virtual ~kx_umod_configfile() = default;

  // Empties every list and resets the versions, encoding and validate flag;
  // the file name, schema location and error list stay.
  virtual void defaultValues();
  void copyFrom(const kx_umod_configfile* other);
  // copyFrom without the modifications and bricks: those lists end empty (a
  // copy to be filled with a few chosen modifications costs no copy of the
  // rest).
  void copyWithoutModificationsFrom(const kx_umod_configfile& other);

  const std::string& getFileName() const { return m_fileName; }
  // A null or empty name names no file.
  void setFileName(const char* fileName);
  const std::string& getSchemaLocation() const { return m_schemaLocation; }
  // A null or empty text restores the default; a file path is made a
  // namespace / location pair when used.
  void setSchemaFileName(const char* schemaFileName);
  void setConnectionSettings(const kx_connection_settings& settings) { m_settings = settings; }
  bool getValidate() const { return m_validate; }
  void setValidate(bool validate) { m_validate = validate; }
  const std::string& getMajorVersion() const { return m_majorVersion; }
  const std::string& getMinorVersion() const { return m_minorVersion; }
  const std::string& getEncoding() const { return m_encoding; }

  // Replaces the lists by the document's; does not clear the error list.
  void read();
  // As read, but through the snapshot file at snapshotPath
  // (kx_umod_snapshot.h): its lists when it is a snapshot of the document
  // and schema as they are now, else the document is read and, when that
  // brings no message at all and neither file changed meanwhile, a fresh
  // snapshot replaces the file (a snapshot that cannot be written is no
  // error). A remote document is always read.
  void readThroughSnapshot(const std::string& snapshotPath);
  // The snapshot half of readThroughSnapshot: true when the lists came from
  // the snapshot; false, the lists empty and no message added, when the
  // document would have to be read.
  bool loadThroughSnapshotOnly(const std::string& snapshotPath);
  // Takes other's lists, title index and versions whole, leaving other's
  // lists empty; the file name, schema location and error list stay each
  // one's own.
  void takeListsFrom(kx_umod_configfile& other);
  // The lists and versions in snapshot form (kx_umod_snapshot_io.h). A load
  // that fails, or leaves bytes unread, leaves every list empty. A reader
  // with a keeper leaves the modifications to be built on first access.
  void saveSnapshot(umod_snapshot::Writer& writer) const;
  bool loadSnapshot(umod_snapshot::Reader& reader);
  // The document as text; "" after a failure (message 5377).
  std::string saveToString(bool validate);
  // The text saveToString(false) gives, written without the XML library
  // (kx_XmlTextTree): for a configuration read from a validated document,
  // at a fraction of the cost. "" while the error list holds an error, as
  // saveToString gives then.
  std::string saveToText() const;

  int getNumberOfModifications() const { return m_modifications.size(); }
  // The caller keeps 0 <= index < getNumberOfModifications().
  kx_umod_modification* getModification(int index) const { return m_modifications.at(index); }
  // Whether a modification is built (the rest wait in a snapshot's bytes),
  // and its title without building it.
  bool isModificationBuilt(int index) const { return m_modifications.isBuilt(index); }
  std::string_view getModificationTitle(int index) const { return m_modifications.titleAt(index); }
  int getNumberOfBuiltModifications() const { return m_modifications.builtCount(); }
  // Exact title; the first of equal titles. Null when none.
  kx_umod_modification* getModificationByName(const char* title) const;
  int getModificationIndexByName(const char* title) const;
  // Position of the modification that has exactly this modification-file
  // name; -1 when none.
  int findModificationByModFileName(const char* name) const;
  void appendModification(const kx_umod_modification& modification);
  bool updateModification(int index, const kx_umod_modification& modification);
  void clearModifications();

  int getNumberOfAminoAcids() const { return static_cast<int>(m_aminoAcids.size()); }
  // The caller keeps 0 <= index < getNumberOfAminoAcids().
  kx_umod_aminoacid* getAminoAcid(int index) const {
    return m_aminoAcids[static_cast<std::size_t>(index)].get();
  }
  // Title compared ignoring case; null when none.
  kx_umod_aminoacid* getAminoAcidByName(const char* title) const;
  void appendAminoAcid(const kx_umod_aminoacid& aminoAcid);

  int getNumberOfElements() const { return static_cast<int>(m_elements.size()); }
  // The caller keeps 0 <= index < getNumberOfElements().
  kx_umod_element* getElement(int index) const {
    return m_elements[static_cast<std::size_t>(index)].get();
  }
  void appendElement(const kx_umod_element& element);
  // Title compared ignoring case; null when none.
  kx_umod_element* getElementByName(const char* title) const;
  bool updateElementByName(const char* title, const kx_umod_element* element);

  int getNumberOfModBricks() const { return static_cast<int>(m_modBricks.size()); }
  // The caller keeps 0 <= index < getNumberOfModBricks().
  kx_umod_modbrick* getModBrick(int index) const {
    return m_modBricks[static_cast<std::size_t>(index)].get();
  }
  void clearModBricks() { m_modBricks.clear(); }

  // Recomputes every formula's masses from the element masses; a symbol
  // without an element counts 0. Set flags stay.
  void recalculateMasses();

  // Applies the specificity-visibility files beside the Unimod file (base
  // name getSpecificityVisibilityBase()) for these groups, or for the user of
  // a session; a process without a session passes the description of a
  // fresh session. When the settings were loaded and the user is not
  // privileged, the modifications private by default and for the user are
  // dropped from the configuration. Only the modifications the files name
  // are built for it; the others get their own record's values as they are
  // built.
  void applySpecificityVisibility(const std::vector<int>& groupIds);
  void applyUserSpecificityVisibility(const kx_visibility_user& user);
  // The directory of the file name followed by "/unimod/specificity_visibility".
  std::string getSpecificityVisibilityBase() const;

  // The namespace / location pair that validation uses for schemaLocation.
  static std::string normaliseSchemaLocation(const std::string& schemaLocation);
  static std::string defaultSchemaLocation();
  // The schemaLocation of a saved document.
  static std::string savedSchemaLocation();

 private:
  // A snapshot stands in for the document: not for a remote one, nor
  // without a snapshot path.
  bool snapshotApplies(const std::string& snapshotPath) const;
  void clearLists();
  // Drops the modifications private by default and for the user, keeping
  // the order, and rebuilds the title index.
  void _sortModifications();
  void indexTitle(const std::string& title, int position);
  // Without a visibility settings file, applying the visibility only
  // writes back each modification's own values: done as each is built.
  // False when the file is there.
  bool finishWithoutVisibilitySettings();
  // After a visibility object: those it left unbuilt get their record's
  // values as they are built, and the private ones are dropped when it says.
  void finishVisibility(const kx_specificity_visibility& visibility);
  bool loadDocument(kxparser_internal::kx_XMLHelper& helper, const std::string& schemaLocation);
  bool loadItems(kxparser_internal::kx_XMLHelper& helper);
  bool saveItems(kxparser_internal::kx_XmlWriter& helper,
                 const kxparser_internal::kx_XMLElement& root) const;
  // The schema file that validation reads.
  std::string schemaFilePath() const;
  template <typename Self, typename Archive>
  static void snapshotFields(Self& self, Archive& archive);

  std::string m_fileName = kNoFile;
  std::string m_schemaLocation = defaultSchemaLocation();
  kx_connection_settings m_settings;
  std::vector<std::unique_ptr<kx_umod_element>> m_elements;
  kx_umod_modification_list m_modifications;
  std::unordered_map<std::string, int> m_titleIndex;
  std::vector<std::unique_ptr<kx_umod_aminoacid>> m_aminoAcids;
  std::vector<std::unique_ptr<kx_umod_modbrick>> m_modBricks;
  std::string m_majorVersion = "2";
  std::string m_minorVersion = "0";
  std::string m_encoding = "UTF-8";
  bool m_validate = true;
};

// The process's Unimod configurations, made empty on first use and kept to
// the process's end: the main one and the crosslinking one. Whoever loads them names their files
// ("../config/unimod.xml", "../config/unimod_xl.xml").
kx_umod_configfile* getUnimodFile();
kx_umod_configfile* getUnimodFileXL();

}  // namespace tessolin

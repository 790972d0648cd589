// Specificity visibility: per Unimod modification and per specificity (site
// and position), whether it shows in the short and long lists of the search
// form, whether the error-tolerant search may use it, and whether the whole
// modification is private.
//
// The settings are read-only XML files beside the Unimod file, for a base
// name B: B + ".conf" for everybody and B + "." + group id + ".conf" per user
// group. The base file is read first (repeated entries combine: isPrivate by
// AND, the list flags by OR); the group files of the user, taken together,
// then replace the base values of whatever they mention (again AND for
// isPrivate, OR for the list flags). privateByDefault keeps the base value.
//
// An object does all its work in its constructor: it starts from the Unimod
// configuration's own values, reads the files that apply and writes the
// merged values back into the configuration's modifications and
// specificities. Of a configuration read from a snapshot it builds only the
// modifications the files name; the configuration writes the others' own
// values as it builds them (kx_umod_configfile::applySpecificityVisibility).
// Reading problems go to its own message list and nowhere else; a missing
// file is passed over. A file the XML reader refuses (not well-formed, or
// not valid against the schema beside the files) leaves the object not
// loaded and every value as the Unimod configuration gave it.
//
// Group 2 is the administrators' group: its members see private
// modifications. User ids 2 and 3 are privileged too.
#pragma once

#include <string>
#include <utility>
#include <vector>

#include "kxparser/common/kx_errs.h"

namespace tessolin {

class kx_umod_configfile;
class kx_umod_modification;

// The user the settings are for, as the security layer describes a session.
struct kx_visibility_user {
  bool securityEnabled = false;
  int userId = -1;  // -1 when the session has none
  // Every group of the security configuration, in its order, with whether
  // the user is a member.
  std::vector<std::pair<int, bool>> groups;
};

struct kx_visibility_specificity {
  void setSite(const std::string& site) { this->site = site; }
  void setPosition(const std::string& position) { this->position = position; }

  std::string site;
  std::string position;
  bool showInShortList = false;
  bool showInLongList = true;
  bool useInErrorTolerant = true;
  bool seen = false;  // a value was read in the current phase
};

struct kx_visibility_modification {
  void setTitle(const std::string& title) { this->title = title; }
  // The first specificity with this site and position; positions are
  // compared only when both are non-empty. When none, add appends a copy of
  // newSpecificity with this site and position. The pointer stays valid
  // until the next specificity is appended.
  kx_visibility_specificity* findSpecificity(const std::string& site, const std::string& position,
                                             bool add);

  std::vector<kx_visibility_specificity> specificities;
  std::string title;
  kx_visibility_specificity newSpecificity;
  bool privateByDefault = false;
  bool privateForUser = false;
  bool privateSeen = false;  // a value was read in the current phase
  // The modification is not built: the record's values are read when a
  // file names it, and otherwise left to the configuration to write as it
  // is built (applyUnimodValues).
  bool pending = false;
};

class kx_specificity_visibility {
 public:
  static constexpr const char* kNamespace =
      "http://www.korvex.org/xmlns/schema/specificity_visibility_1_0";
  static constexpr const char* kSchemaFile = "./specificity_visibility_1_0.xsd";
  static constexpr int kAdministratorsGroup = 2;

  // For an explicit list of group ids (an empty list counts as none).
  kx_specificity_visibility(kx_umod_configfile& unimod, const std::string& baseName,
                            const std::vector<int>& groupIds);
  // For the user of a session; null: no session.
  kx_specificity_visibility(kx_umod_configfile& unimod, const std::string& baseName,
                            const kx_visibility_user* user);

  // The base file for baseName. Without it no object changes more than
  // applyUnimodValues does.
  static std::string settingsFileName(const std::string& baseName) { return baseName + ".conf"; }
  // What an object does to one modification when no settings file applies:
  // writes back the values the modification's own record gives.
  static void applyUnimodValues(kx_umod_modification& modification);

  // True when the base file was read and the user is not privileged.
  bool hidesPrivateModifications() const { return m_loaded && !m_privileged; }

  // Entries for the modifications built, from their records; the others
  // pending. unimod must outlive the object.
  void initFromUnimod(const kx_umod_configfile& unimod);
  // Fills the file names, base file first; returns whether the user is
  // privileged. groupIds, when given and not empty, decides alone.
  bool collectFileNames(const kx_visibility_user* user, const std::string& baseName,
                        bool includeAll, const std::vector<int>* groupIds);
  // Merges one file; false when reading stopped before its end. A file that
  // does not exist gives true. The schema is kSchemaFile beside the file.
  bool readFile(const std::string& name);
  void load(const kx_visibility_user* user, const std::string& baseName,
            const std::vector<int>* groupIds);
  // Writes every entry into its modification, but for the pending ones of
  // modifications still unbuilt.
  void applyToUnimod(kx_umod_configfile& unimod);
  // The last modification with exactly this title, its record's values
  // read (building it) when pending. When none, add appends a copy of
  // newModification with this title. The pointer stays valid until the
  // next modification is appended.
  kx_visibility_modification* findModification(const std::string& title, bool add);

  const std::vector<kx_visibility_modification>& getModifications() const {
    return m_modifications;
  }
  const std::vector<std::string>& getFileNames() const { return m_fileNames; }
  bool isPrivileged() const { return m_privileged; }
  bool isLoaded() const { return m_loaded; }
  const kx_errs& errs() const { return m_messages; }

  static std::string schemaLocation() { return std::string(kNamespace) + " " + kSchemaFile; }

 private:
  kx_errs m_messages;
  const kx_umod_configfile* m_unimod = nullptr;
  std::vector<kx_visibility_modification> m_modifications;
  kx_visibility_modification m_newModification;
  std::vector<std::string> m_fileNames;
  bool m_privileged = false;
  bool m_loaded = false;
  // A file of the current load failed to parse or validate.
  bool m_fileRefused = false;
};

}  // namespace tessolin

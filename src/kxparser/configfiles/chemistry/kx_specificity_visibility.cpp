/*
 * Works out which modification specificities are shown to a user or a set of groups and writes the
 * result onto the Unimod configuration. Both constructors run the same steps: initFromUnimod takes
 * the records' own values, load overlays the base settings file and then the group files, and
 * applyToUnimod copies the outcome back. Entries begin in the configuration's order, so a position
 * is an index on both sides, and titles known only to a file are appended behind. A modification
 * not yet built is a pending entry holding its title until a file names it.
 */
#include "kxparser/configfiles/chemistry/kx_specificity_visibility.h"

#include <algorithm>

#include "kxparser/common/kx_filesystem.h"
#include "kxparser/configfiles/chemistry/kx_umod_configfile.h"
#include "xml_utils/kx_XMLHelper.h"

namespace tessolin {

namespace {

constexpr const char* kSubstitution = "AA substitution";
// Users who see private modifications whatever their groups.
constexpr int kPrivilegedUsers[] = {2, 3};

std::string groupFileName(const std::string& baseName, int groupId) {
  // A base name of "mods" and group 5 give "mods.5.conf".
  return baseName + "." + std::to_string(groupId) + ".conf";
}

// A flag of a specificity read in the current phase stays true once any
// entry made it true; otherwise the latest value counts.
void mergeFlag(bool& flag, bool seen, bool value) {
  // Values true then false within one phase stay true, and false then true become true. With seen
  // still false, a false replaces an earlier true.
  if (!(flag && seen)) flag = value;
}

// The values a modification's own Unimod record gives, on a copy of shape.
kx_visibility_modification entryFromUnimod(const kx_umod_modification& source,
                                           const kx_visibility_modification& shape) {
  // Starting from shape carries over its private flags and its newSpecificity defaults, including
  // useInErrorTolerant, which the loop below does not set.
  kx_visibility_modification entry = shape;
  entry.setTitle(source.getTitle());
  for (int s = 0; s < source.getNumberOfSpecificities(); ++s) {
    const kx_umod_specificity* specificity = source.getSpecificity(s);
    kx_visibility_specificity item = entry.newSpecificity;
    item.setSite(specificity->getSite());
    item.setPosition(specificity->getPosition());
    // Substitutions start hidden in both lists. Others start in the long list, and in the short
    // list unless the record hides them.
    if (specificity->getClassification() == kSubstitution) {
      item.showInShortList = false;
      item.showInLongList = false;
    } else {
      item.showInLongList = true;
      item.showInShortList = !specificity->isHidden();
    }
    entry.specificities.push_back(item);
  }
  return entry;
}

// Writes entry's values into the modification and its specificities; a
// specificity entry lacks is added to it with the defaults.
void applyEntry(kx_visibility_modification& entry, kx_umod_modification& modification) {
  for (int s = 0; s < modification.getNumberOfSpecificities(); ++s) {
    kx_umod_specificity* specificity = modification.getSpecificity(s);
    const kx_visibility_specificity* item =
        entry.findSpecificity(specificity->getSite(), specificity->getPosition(), true);
    const bool showInShortList = item->showInShortList;
    const bool showInLongList = item->showInLongList;
    const bool useInErrorTolerant = item->useInErrorTolerant;
    specificity->setShowInShortList(showInShortList);
    specificity->setShowInLongList(showInLongList);
    specificity->setUseInErrorTolerant(useInErrorTolerant);
    // The hidden flag is kept as the exact opposite of the short-list flag.
    specificity->setHidden(!showInShortList);
  }
  modification.setPrivateForUser(entry.privateForUser);
  modification.setPrivateByDefault(entry.privateByDefault);
}

}  // namespace

// Returns the first specificity with this site whose position agrees, where an empty position on
// either side agrees with anything. Site "S" without a position thus finds the first "S" entry
// wherever it applies. The pointer refers into the vector, so a later call that adds an entry may
// invalidate it.
kx_visibility_specificity* kx_visibility_modification::findSpecificity(const std::string& site,
                                                                       const std::string& position,
                                                                       bool add) {
  for (auto& specificity : specificities) {
    if (specificity.site != site) continue;
    if (!position.empty() && !specificity.position.empty() && specificity.position != position) {
      continue;
    }
    return &specificity;
  }
  if (!add) return nullptr;
  kx_visibility_specificity added = newSpecificity;
  added.setSite(site);
  added.setPosition(position);
  specificities.push_back(added);
  return &specificities.back();
}

kx_specificity_visibility::kx_specificity_visibility(kx_umod_configfile& unimod,
                                                     const std::string& baseName,
                                                     const std::vector<int>& groupIds) {
  // The order is fixed: load merges into the entries made here, and applyToUnimod writes back
  // whatever load left, be it file settings or the record's values.
  initFromUnimod(unimod);
  load(nullptr, baseName, &groupIds);
  applyToUnimod(unimod);
}

kx_specificity_visibility::kx_specificity_visibility(kx_umod_configfile& unimod,
                                                     const std::string& baseName,
                                                     const kx_visibility_user* user) {
  initFromUnimod(unimod);
  load(user, baseName, nullptr);
  applyToUnimod(unimod);
}

void kx_specificity_visibility::initFromUnimod(const kx_umod_configfile& unimod) {
  // The pointer is kept because findModification reads the record of a pending entry later, so the
  // configuration must still exist at that time.
  m_unimod = &unimod;
  m_modifications.clear();
  m_modifications.reserve(static_cast<std::size_t>(unimod.getNumberOfModifications()));
  for (int m = 0; m < unimod.getNumberOfModifications(); ++m) {
    // Only the title is read from an unbuilt modification, so starting up does not ask for every
    // record.
    if (unimod.isModificationBuilt(m)) {
      m_modifications.push_back(entryFromUnimod(*unimod.getModification(m), m_newModification));
      continue;
    }
    kx_visibility_modification& entry = m_modifications.emplace_back(m_newModification);
    entry.setTitle(std::string(unimod.getModificationTitle(m)));
    entry.pending = true;
  }
}

// Fills m_fileNames, always with the base file first, and returns whether private modifications
// are visible. A non-empty group list decides alone and the user is not looked at. The
// administrators group adds no file of its own; it only makes the result true.
bool kx_specificity_visibility::collectFileNames(const kx_visibility_user* user,
                                                 const std::string& baseName, bool includeAll,
                                                 const std::vector<int>* groupIds) {
  m_fileNames.clear();
  m_fileNames.push_back(settingsFileName(baseName));
  bool privileged = false;

  if (groupIds != nullptr && !groupIds->empty()) {
    for (const int id : *groupIds) {
      if (id == kAdministratorsGroup) {
        privileged = true;
      } else {
        m_fileNames.push_back(groupFileName(baseName, id));
      }
    }
    return privileged;
  }

  // Without a user or with security off, only the base file applies, and the same holds for the
  // privileged users below, since both return before any group file is added.
  if (user == nullptr || !user->securityEnabled) return true;
  for (const int id : kPrivilegedUsers) {
    if (user->userId == id) return true;
  }

  for (const auto& [id, member] : user->groups) {
    // A group the user does not belong to is passed over unless includeAll asks for it.
    if (!member && !includeAll) continue;
    if (id == kAdministratorsGroup) {
      privileged = true;
    } else {
      m_fileNames.push_back(groupFileName(baseName, id));
    }
  }
  return privileged;
}

void kx_specificity_visibility::load(const kx_visibility_user* user, const std::string& baseName,
                                     const std::vector<int>* groupIds) {
  m_loaded = false;
  m_privileged = collectFileNames(user, baseName, false, groupIds);
  // Without a base file the group files are not read either. The entries keep the record's values
  // and the object stays not loaded.
  if (!kx_filesystem::exists(m_fileNames.front())) return;

  // Taken before any file is read, so that a refused file can be undone as a whole. Pending
  // entries are pending in this copy too.
  const std::vector<kx_visibility_modification> fromUnimod = m_modifications;
  m_fileRefused = false;
  readFile(m_fileNames.front());
  for (auto& modification : m_modifications) {
    // The default is what the base file says, so it has to be saved before the group files can
    // change privateForUser.
    modification.privateByDefault = modification.privateForUser;
  }

  if (m_fileNames.size() > 1) {
    // The group files together replace what the base file said.
    for (auto& modification : m_modifications) {
      // Clearing the seen marks lets the first group file that names an item overwrite the base
      // value, while later group files merge with it. If the base shows an item, group 4 hides it
      // and group 5 shows it, it is shown; if both groups hide it, it is hidden. Items no group
      // file names keep the base value.
      modification.privateSeen = false;
      for (auto& specificity : modification.specificities) specificity.seen = false;
    }
    for (std::size_t f = 1; f < m_fileNames.size(); ++f) readFile(m_fileNames[f]);
  }
  if (m_fileRefused) {
    // Half the settings could show what the other half hides: none applies,
    // and the object says it is not loaded. The messages stay in errs().
    m_modifications = fromUnimod;
    return;
  }
  m_loaded = true;
}

bool kx_specificity_visibility::readFile(const std::string& name) {
  // A group need not have a settings file, so a missing one counts as read.
  if (!kx_filesystem::exists(name)) return true;

  // Each file gets a list of its own so that one bad file does not stop the
  // reading of the next; its messages are kept afterwards.
  kx_errs fileErrs;
  bool complete = false;
  {
    // The helper writes to fileErrs and lives only in this block, so it is gone before the
    // messages are appended to m_messages.
    kxparser_internal::kx_XMLHelper helper(&fileErrs, true);
    const std::string location = schemaLocation();
    // The lambda lets a failed step leave early while the messages are still collected below.
    auto read = [&]() {
      if (!helper.loadFile(name.c_str(), location.c_str())) {
        // Only a file that fails to load sets this mark, which makes load drop the settings of all
        // files. A missing element merely ends the reading of this file with false.
        m_fileRefused = true;
        return false;
      }
      const auto root = helper.getRootElement();
      if (root.isNull()) return false;
      const auto list = helper.getChildElement(root, "kxv:modifications");
      if (list.isNull()) return false;

      auto modifications = helper.getChildList(list, "kxv:modification");
      bool ok = true;
      for (int p = helper.listFirst(modifications); ok && !helper.listAtEnd(modifications, p);
           helper.listNext(modifications, p)) {
        const auto element = helper.listItem(modifications, p);
        const auto titleElement = helper.getChildElement(element, "kxv:title");
        // A null title is passed on instead of looking for a child, and the test below catches
        // either one missing.
        const auto privateElement =
            titleElement.isNull() ? titleElement : helper.getChildElement(element, "kxv:isPrivate");
        if (titleElement.isNull() || privateElement.isNull()) {
          ok = false;
          break;
        }
        // Adds an entry for a title the configuration lacks. It lies behind the configuration's
        // own entries, so applyToUnimod does not reach it.
        kx_visibility_modification* entry = findModification(helper.getText(titleElement), true);
        const bool isPrivate = helper.getTextBool(privateElement);
        // Within one phase a modification stays private only if each file naming it says so: true
        // then false gives false. This matches mergeFlag in letting the more open setting win.
        entry->privateForUser = entry->privateSeen ? entry->privateForUser && isPrivate : isPrivate;
        entry->privateSeen = true;

        const auto specificitiesElement = helper.getChildElement(element, "kxv:specificities");
        if (specificitiesElement.isNull()) {
          ok = false;
          break;
        }
        auto specificities = helper.getChildList(specificitiesElement, "kxv:specificity");
        for (int s = helper.listFirst(specificities); !helper.listAtEnd(specificities, s);
             helper.listNext(specificities, s)) {
          const auto specificityElement = helper.listItem(specificities, s);
          const auto siteElement = helper.getChildElement(specificityElement, "kxv:site");
          if (siteElement.isNull()) {
            ok = false;
            // Leaves the loop instead of returning, so that both child lists are still released
            // below.
            break;
          }
          // The position is optional, and an empty one makes findSpecificity match by site alone.
          const std::string position =
              helper.hasChildElement(specificityElement, "kxv:position")
                  ? helper.getText(helper.getChildElement(specificityElement, "kxv:position"))
                  : std::string();
          const auto shortElement =
              helper.getChildElement(specificityElement, "kxv:showInShortList");
          const auto longElement =
              shortElement.isNull()
                  ? shortElement
                  : helper.getChildElement(specificityElement, "kxv:showInLongList");
          const auto errorTolerantElement =
              longElement.isNull()
                  ? longElement
                  : helper.getChildElement(specificityElement, "kxv:useInErrorTolerant");
          // Each lookup above hands on a null from the one before, so this one test covers all
          // three flags, and nothing is stored from an incomplete specificity.
          if (errorTolerantElement.isNull()) {
            ok = false;
            break;
          }
          kx_visibility_specificity* item =
              entry->findSpecificity(helper.getText(siteElement), position, true);
          // The three merges need the old seen value, so it is set only after them.
          mergeFlag(item->showInShortList, item->seen, helper.getTextBool(shortElement));
          mergeFlag(item->showInLongList, item->seen, helper.getTextBool(longElement));
          mergeFlag(item->useInErrorTolerant, item->seen, helper.getTextBool(errorTolerantElement));
          item->seen = true;
        }
        helper.releaseChildList(specificities);
        ok = ok && helper.isOk();
      }
      helper.releaseChildList(modifications);
      return ok && helper.isOk();
    };
    complete = read();
  }
  m_messages.appendFrom(fileErrs);
  return complete;
}

void kx_specificity_visibility::applyToUnimod(kx_umod_configfile& unimod) {
  // Entries beyond the configuration's count came from files alone and have no modification to
  // write to.
  const int count =
      std::min(unimod.getNumberOfModifications(), static_cast<int>(m_modifications.size()));
  for (int m = 0; m < count; ++m) {
    kx_visibility_modification& entry = m_modifications[static_cast<std::size_t>(m)];
    if (entry.pending) {
      // Still unbuilt, it is the configuration's to finish; built for a
      // file that was then refused, it takes its record's values now.
      if (!unimod.isModificationBuilt(m)) continue;
      entry = entryFromUnimod(*unimod.getModification(m), m_newModification);
    }
    applyEntry(entry, *unimod.getModification(m));
  }
}

// Gives one modification its record's values without any settings file. The default shape is used,
// so nothing from an object's loaded entries flows in.
void kx_specificity_visibility::applyUnimodValues(kx_umod_modification& modification) {
  kx_visibility_modification entry = entryFromUnimod(modification, kx_visibility_modification());
  applyEntry(entry, modification);
}

kx_visibility_modification* kx_specificity_visibility::findModification(const std::string& title,
                                                                        bool add) {
  // Searches from the back, so of several entries with the same title the last one is found.
  for (auto it = m_modifications.rbegin(); it != m_modifications.rend(); ++it) {
    if (it->title != title) continue;
    // Only entries made by initFromUnimod can be pending, so the position is a valid index into
    // the configuration. For the last of 5 entries the distance to rend() is 5, which gives index
    // 4.
    if (it->pending) {
      // Nothing has changed a pending entry yet: it takes the record's
      // values as initFromUnimod would have given them.
      const auto position = static_cast<int>(m_modifications.rend() - it) - 1;
      *it = entryFromUnimod(*m_unimod->getModification(position), m_newModification);
    }
    return &*it;
  }
  // Adding may move the vector's storage, so entry pointers from earlier calls must not be used
  // after it.
  if (!add) return nullptr;
  kx_visibility_modification added = m_newModification;
  added.setTitle(title);
  m_modifications.push_back(std::move(added));
  return &m_modifications.back();
}

}  // namespace tessolin

/*
 * Builds the security configuration in its constructor and then serves lookups from two maps keyed
 * by id. The options come first because they name the log, then the task catalogue, then users,
 * then groups, since groups refer to both users and tasks. Messages gathered by the options and
 * the catalogue are appended to this object's own. getGroupFromID and getUserFromID return copies
 * and post a message whether or not the id is known.
 */
#include "kxparser/security/kx_security.h"

#include "kxparser/common/kx_filesystem.h"
#include "kxparser/security/kx_security_files.h"
#include "kxparser/security/kx_security_xml.h"
#include "xml_utils/kx_XMLHelper.h"

namespace tessolin {
namespace {

using kxparser_internal::kx_XMLElement;
using kxparser_internal::kx_XMLHelper;

constexpr int kAllGroupIDs = 0x1300;
constexpr int kUserFound = 0x1305;
constexpr int kUserNotFound = 0x1306;
constexpr int kGroupFound = 0x1308;
constexpr int kGroupNotFound = 0x1309;

}  // namespace

kx_security::kx_security(const kx_security_files& files) : m_files(files), m_options(files) {
  // The initializer list has already read the options, so the log's name and level are settled
  // here.
  setLogFile(m_files.resolve(m_options.getLogFileName()), m_options.getLogLevel());
  appendFrom(m_options);
  // 1001 is the next id as long as the files are absent; loading them replaces or raises it.
  m_nextGroupID = kFirstFreeID;
  m_nextUserID = kFirstFreeID;
  m_tasks = kx_security_tasks(m_files.tasksFile(), m_files);
  appendFrom(m_tasks);
  loadUsersAndGroups();
}

std::vector<int> kx_security::getAllGroupIDs() {
  std::vector<int> ids;
  // std::map iterates in key order, which makes the ids ascend.
  for (const auto& [id, group] : m_groups) ids.push_back(id);
  addMessage(kAllGroupIDs, static_cast<int>(ids.size()));
  return ids;
}

kx_security_group kx_security::getGroupFromID(int groupId) {
  const auto found = m_groups.find(groupId);
  if (found == m_groups.end()) {
    addMessage(kGroupNotFound, groupId);
    return kx_security_group();
  }
  addMessage(kGroupFound, groupId, found->second.getName().c_str());
  // The copy goes through the group's own copy constructor, which adds the members again one by
  // one.
  return found->second;
}

kx_security_user kx_security::getUserFromID(int userId) {
  const auto found = m_users.find(userId);
  if (found == m_users.end()) {
    addMessage(kUserNotFound, userId);
    return kx_security_user();
  }
  addMessage(kUserFound, userId, found->second.getName().c_str());
  return found->second;
}

bool kx_security::loadUsersAndGroups() {
  // A reread must start from empty maps, because the emplace calls below keep an entry that
  // already exists.
  m_users.clear();
  m_groups.clear();
  // Groups come after all users, so that members can be checked.
  if (!loadUsers() || !loadGroups()) {
    // The || stops at the first failure, so when the users fail the groups are not read and stay
    // empty. Entries read before the failure remain in the maps.
    addMessage(kx_security_files::kFailedToLoadSecurity);
    return false;
  }
  return true;
}

bool kx_security::loadUsers() {
  const std::string path = m_files.usersFile();
  // An installation without this file is valid: it has no users, and m_nextUserID keeps its value.
  if (!kx_filesystem::exists(path)) return true;
  kx_XMLHelper helper(this, true);
  const std::string location = m_files.schemaLocation();
  if (!helper.loadFile(path.c_str(), location.c_str())) return false;
  const kx_XMLElement root = helper.getRootElement();
  const kx_XMLElement last = helper.getChildElement(root, "kxs:last_userID");
  if (!helper.isOk()) return false;
  // The stored last id gives the next free one, and the walk below raises it if an element carries
  // a higher id: a last id of 1007 gives 1008, and a user 1010 then makes it 1011.
  m_nextUserID = helper.getTextInt(last) + 1;
  const kx_XMLElement all = helper.getChildElement(root, "kxs:all_users");
  if (!helper.isOk()) return false;
  return kx_security_xml::forEachChild(helper, all, "kxs:user_data",
                                       [&](const kx_XMLElement& element) {
                                         kx_security_user user;
                                         if (!user.loadFromXml(helper, element)) return false;
                                         if (user.getID() >= m_nextUserID) {
                                           m_nextUserID = user.getID() + 1;
                                         }
                                         // With a duplicate id the first element wins, since
                                         // emplace does not overwrite.
                                         m_users.emplace(user.getID(), user);
                                         return true;
                                       }) &&
         helper.isOk();
}

bool kx_security::loadGroups() {
  const std::string path = m_files.groupsFile();
  // As with the users, a missing file counts as success and leaves the groups empty.
  if (!kx_filesystem::exists(path)) return true;
  kx_XMLHelper helper(this, true);
  const std::string location = m_files.schemaLocation();
  if (!helper.loadFile(path.c_str(), location.c_str())) return false;
  const kx_XMLElement root = helper.getRootElement();
  const kx_XMLElement last = helper.getChildElement(root, "kxs:last_groupID");
  if (!helper.isOk()) return false;
  m_nextGroupID = helper.getTextInt(last) + 1;
  const kx_XMLElement all = helper.getChildElement(root, "kxs:all_groups");
  if (!helper.isOk()) return false;
  return kx_security_xml::forEachChild(helper, all, "kxs:group_data",
                                       [&](const kx_XMLElement& element) {
                                         kx_security_group group;
                                         if (!loadGroupFromXml(helper, element, group)) {
                                           return false;
                                         }
                                         // Covers a last_groupID that lags behind the elements, so
                                         // that the next id lies above the groups read.
                                         if (group.getID() >= m_nextGroupID) {
                                           m_nextGroupID = group.getID() + 1;
                                         }
                                         m_groups.emplace(group.getID(), group);
                                         return true;
                                       }) &&
         helper.isOk();
}

// Each element looked up is checked with isOk before its text is used. A false return can leave
// the group partly filled, and loadGroups then does not store it.
bool kx_security::loadGroupFromXml(kx_XMLHelper& helper, const kx_XMLElement& element,
                                   kx_security_group& group) {
  const kx_XMLElement id = helper.getChildElement(element, "kxs:group_id");
  if (!helper.isOk()) return false;
  group.setID(helper.getTextInt(id));
  const kx_XMLElement name = helper.getChildElement(element, "kxs:group_name");
  if (!helper.isOk()) return false;
  group.setName(helper.getText(name));

  const kx_XMLElement users = helper.getChildElement(element, "kxs:users");
  if (!helper.isOk()) return false;
  kx_security_xml::forEachChild(helper, users, "kxs:user_id", [&](const kx_XMLElement& user) {
    const int userId = helper.getTextInt(user);
    // Ids without a loaded user are skipped and the walk goes on: with users 1001 and 1002, a list
    // of 1001 and 1999 yields only 1001.
    if (userExists(userId)) group.addUser(userId);
    return true;
  });

  const kx_XMLElement tasksElement = helper.getChildElement(element, "kxs:permitted_tasks");
  if (!helper.isOk()) return false;
  kx_security_tasks tasks;
  if (!tasks.loadFromXml(this, helper, tasksElement)) return false;
  // This call also refills the group's member tasks, so the members added above get into them.
  group.setPermittedTasks(tasks);

  // Custom parameters are optional, so their presence is tested first instead of failing the
  // group.
  if (helper.hasChildElement(element, "kxs:custom_parameters")) {
    kx_security_xml::readCustomParameters(
        helper, helper.getChildElement(element, "kxs:custom_parameters"),
        [&group](const std::string& key, const std::string& value) {
          group.setCustomParameter(key, value);
        });
  }
  return helper.isOk();
}

}  // namespace tessolin

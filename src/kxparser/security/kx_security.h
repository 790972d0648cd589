// The security configuration of an installation, loaded as a whole: the
// options, the task catalogue (config/security_tasks.xml), the users
// (config/user.xml) and the groups (config/group.xml), answering lookups by
// id. Callers find a user's groups by fetching every group and asking each
// whether the user is a member.
//
// The object's error list collects every message of the load; a load
// failure is the warning 4108, so callers decide from the list whether to go
// on with what was read.
#pragma once

#include <map>
#include <string>
#include <vector>

#include "kxparser/common/kx_errs.h"
#include "kxparser/security/kx_security_files.h"
#include "kxparser/security/kx_security_group.h"
#include "kxparser/security/kx_security_options.h"
#include "kxparser/security/kx_security_tasks.h"
#include "kxparser/security/kx_security_user.h"

namespace tessolin {

class kx_security : public kx_errs {
 public:
  static constexpr int kFirstFreeID = 1001;

  explicit kx_security(const kx_security_files& files = kx_security_files());
  ~kx_security() override = default;
  kx_security(const kx_security&) = delete;
  kx_security& operator=(const kx_security&) = delete;

  // Ascending group ids.
  std::vector<int> getAllGroupIDs();
  // Copies; the empty group or user (id -1) when the id is unknown.
  kx_security_group getGroupFromID(int groupId);
  kx_security_user getUserFromID(int userId);
  bool userExists(int userId) const { return m_users.contains(userId); }
  bool isTaskDefined(int taskId) const { return m_tasks.hasTask(taskId); }

  const kx_security_options& getOptions() const { return m_options; }
  const kx_security_tasks& getTaskCatalogue() const { return m_tasks; }
  int getNextUserID() const { return m_nextUserID; }
  int getNextGroupID() const { return m_nextGroupID; }

  // Frees and rereads users, then groups; false after message 4108.
  bool loadUsersAndGroups();
  // Reads one kxs:group_data element; members must be known users and
  // tasks must be in the catalogue, others are dropped.
  bool loadGroupFromXml(kxparser_internal::kx_XMLHelper& helper,
                        const kxparser_internal::kx_XMLElement& element, kx_security_group& group);

 private:
  bool loadUsers();
  bool loadGroups();

  kx_security_files m_files;
  std::map<int, kx_security_user> m_users;
  std::map<int, kx_security_group> m_groups;
  kx_security_tasks m_tasks;
  kx_security_options m_options;
  int m_nextGroupID = kFirstFreeID;
  int m_nextUserID = kFirstFreeID;
};

}  // namespace tessolin

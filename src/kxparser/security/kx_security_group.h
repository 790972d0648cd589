// One group of the security configuration (a kxs:group_data element of
// config/group.xml): its id and name, its member user ids, the tasks it
// grants its members and custom parameters. A task of value type 11 always
// holds exactly the group's member ids.
#pragma once

#include <map>
#include <set>
#include <string>
#include <utility>

#include "kxparser/security/kx_security_tasks.h"

namespace tessolin {

class kx_security_group {
 public:
  kx_security_group() = default;
  kx_security_group(const kx_security_group& other);
  kx_security_group& operator=(const kx_security_group& other);
  ~kx_security_group() = default;

  int getID() const { return m_groupID; }
  void setID(int groupId) { m_groupID = groupId; }
  const std::string& getName() const { return m_groupName; }
  void setName(std::string name) { m_groupName = std::move(name); }
  const kx_security_tasks& getPermittedTasks() const { return m_permittedTasks; }
  // Takes the list and refreshes its member tasks.
  void setPermittedTasks(const kx_security_tasks& tasks);
  const std::set<int>& getUserIDs() const { return m_userIDs; }
  const std::map<std::string, std::string>& getCustomParameters() const {
    return m_customParameters;
  }

  bool isUserInGroup(int userId) const { return m_userIDs.contains(userId); }
  // False for a negative id or a member already present.
  bool addUser(int userId);
  // Refills every task of value type 11 with the member ids.
  void refreshMemberTasks();
  bool setCustomParameter(const std::string& name, const std::string& value);

 private:
  int m_groupID = -1;
  kx_security_tasks m_permittedTasks;
  std::string m_groupName;
  std::set<int> m_userIDs;
  std::map<std::string, std::string> m_customParameters;
};

}  // namespace tessolin

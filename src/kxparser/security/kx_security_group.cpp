/*
 * Keeps a group's member ids and its group-member tasks in step. Both addUser and
 * setPermittedTasks end in refreshMemberTasks, so members and tasks may arrive in either order.
 */
#include "kxparser/security/kx_security_group.h"

#include <vector>

namespace tessolin {

kx_security_group::kx_security_group(const kx_security_group& other) { *this = other; }

kx_security_group& kx_security_group::operator=(const kx_security_group& other) {
  // Without this test the clear() below would empty the source as well.
  if (&other == this) return *this;
  m_groupID = other.m_groupID;
  m_groupName = other.m_groupName;
  m_permittedTasks = other.m_permittedTasks;
  m_customParameters = other.m_customParameters;
  m_userIDs.clear();
  for (const int userId : other.m_userIDs) addUser(userId);
  return *this;
}

void kx_security_group::setPermittedTasks(const kx_security_tasks& tasks) {
  m_permittedTasks = tasks;
  refreshMemberTasks();
}

bool kx_security_group::addUser(int userId) {
  if (userId < 0 || m_userIDs.contains(userId)) return false;
  m_userIDs.insert(userId);
  refreshMemberTasks();
  return true;
}

// Members 1001 and 1003 leave each group-member task holding just these two ids. The changed
// copies are collected first and put back afterwards, so the list is not altered while it is
// walked by position.
void kx_security_group::refreshMemberTasks() {
  std::vector<kx_security_task> memberTasks;
  for (int position = 0; position < m_permittedTasks.count(); ++position) {
    kx_security_task task = m_permittedTasks.getTaskAt(position);
    if (task.getType() != kx_security_task::kGroupMembers) continue;
    task.clearValues();
    for (const int userId : m_userIDs) task.addIntValue(userId);
    memberTasks.push_back(task);
  }
  for (const kx_security_task& task : memberTasks) m_permittedTasks.replaceTask(task);
}

bool kx_security_group::setCustomParameter(const std::string& name, const std::string& value) {
  m_customParameters[name] = value;
  return true;
}

}  // namespace tessolin

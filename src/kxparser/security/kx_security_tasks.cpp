/*
 * Keeps tasks in a map by id and answers the rights questions from it. The catalogue constructor,
 * copy assignment and loadFromXml all fill the map through addTask, so the refusal of negative ids
 * and the merging of duplicates hold on each path. Only replaceTask overwrites a stored task. The
 * catalogue constructor reports a failure as a message, while loadFromXml returns it.
 */
#include "kxparser/security/kx_security_tasks.h"

#include <iterator>

#include "kxparser/common/kx_filesystem.h"
#include "kxparser/security/kx_security.h"
#include "kxparser/security/kx_security_files.h"
#include "kxparser/security/kx_security_xml.h"
#include "xml_utils/kx_XMLHelper.h"

namespace tessolin {
namespace {

using kxparser_internal::kx_XMLElement;
using kxparser_internal::kx_XMLHelper;

}  // namespace

kx_security_tasks::kx_security_tasks(const kx_security_tasks& other) : kx_errs() { *this = other; }

kx_security_tasks::kx_security_tasks(const std::string& path, const kx_security_files& files) {
  kx_XMLHelper helper(this, true);
  const std::string location = files.schemaLocation();
  bool loaded = false;
  // A missing catalogue is only the warning below, not an XML error.
  if (kx_filesystem::exists(path) && helper.loadFile(path.c_str(), location.c_str())) {
    const kx_XMLElement root = helper.getRootElement();
    const kx_XMLElement tasks = helper.getChildElement(root, "kxs:tasks");
    if (helper.isOk()) {
      // Counted before the walk, so that a walk that stops early shows as a difference: with 20
      // elements and an unreadable third, read ends at 2 and the load fails. Tasks added before
      // the stop stay in the list.
      const int expected = helper.countChildElements(tasks, "kxs:task");
      int read = 0;
      kx_security_xml::forEachChild(helper, tasks, "kxs:task", [&](const kx_XMLElement& element) {
        kx_security_task task;
        if (!task.loadFromXml(helper, element)) return false;
        addTask(task);
        ++read;
        return true;
      });
      loaded = read == expected && helper.isOk() && count() > 0;
    }
  }
  if (!loaded) addMessage(kx_security_files::kFailedToLoadSecurity);
}

kx_security_tasks& kx_security_tasks::operator=(const kx_security_tasks& other) {
  // Without this test a self-assignment would clear the very map it is about to copy from.
  if (&other == this) return *this;
  kx_errs::operator=(other);
  m_tasks.clear();
  for (const auto& [id, task] : other.m_tasks) addTask(task);
  return *this;
}

bool kx_security_tasks::addTask(const kx_security_task& task) {
  if (task.getID() < 0) return false;
  const auto found = m_tasks.find(task.getID());
  if (found == m_tasks.end()) {
    m_tasks.emplace(task.getID(), task);
  } else {
    found->second.mergeFrom(task);
  }
  return true;
}

kx_security_task kx_security_tasks::getTaskAt(int position) const {
  // The position counts entries in id order and is not an id. Stepping std::next beyond the end
  // would be undefined, hence the range test first.
  if (position < 0 || position >= count()) return kx_security_task();
  return std::next(m_tasks.begin(), position)->second;
}

kx_security_task kx_security_tasks::getTaskFromID(int taskId) const {
  const auto found = m_tasks.find(taskId);
  return found != m_tasks.end() ? found->second : kx_security_task();
}

bool kx_security_tasks::replaceTask(const kx_security_task& task) {
  const auto found = m_tasks.find(task.getID());
  if (found == m_tasks.end()) return false;
  found->second = task;
  return true;
}

bool kx_security_tasks::isTaskPermitted(int taskId) const {
  const auto found = m_tasks.find(taskId);
  return found != m_tasks.end() && found->second.getType() == kx_security_task::kPlain;
}

bool kx_security_tasks::isTextValuePermitted(int taskId, const std::string& value) const {
  const auto found = m_tasks.find(taskId);
  return found != m_tasks.end() && found->second.isTextValuePermitted(value);
}

bool kx_security_tasks::isDatabasePermitted(const std::string& databaseName) const {
  const bool listed = isTextValuePermitted(kDatabaseListTask, databaseName);
  // If task 10 lists only A, then A alone is permitted without task 9, and everything but A with
  // it. With task 9 and no task 10, nothing is listed and so no database is refused.
  if (isTaskPermitted(kDatabaseDenyListTask)) return !listed;
  return listed;
}

bool kx_security_tasks::loadFromXml(const kx_security* security, kx_XMLHelper& helper,
                                    const kx_XMLElement& parent) {
  m_tasks.clear();
  const bool completed =
      kx_security_xml::forEachChild(helper, parent, "kxs:task", [&](const kx_XMLElement& element) {
        if (!helper.isOk()) return false;
        kx_security_task task;
        if (!task.loadFromXml(helper, element)) return false;
        // True skips the undefined task and goes on; false would end the walk and fail the whole
        // load.
        if (security != nullptr && !security->isTaskDefined(task.getID())) return true;
        addTask(task);
        return true;
      });
  return completed && helper.isOk();
}

bool kx_security_tasks::saveToXml(const kx_security* security, kx_XMLHelper& helper,
                                  const kx_XMLElement& parent) const {
  for (const auto& [id, task] : m_tasks) {
    if (id < 0) continue;
    if (security != nullptr && !security->isTaskDefined(id)) continue;
    if (!task.saveToXml(helper, helper.createChildElement(parent, "kxs:task"))) return false;
  }
  return helper.isOk();
}

}  // namespace tessolin

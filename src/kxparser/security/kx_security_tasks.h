// A list of security tasks keyed by task id, at most one task per id, in
// ascending id order. Adding a task whose id is already present merges the
// two so that the list grants the most permissive value of each, which makes
// the union of a user's groups the user's rights. The list answers the
// engine's questions (is a task granted, is a text value or a database
// permitted) and reads and writes the kxs:task children of a group or a
// session file. Constructed from a path it reads the task catalogue.
//
// Every list is its own error list.
#pragma once

#include <map>
#include <string>

#include "kxparser/common/kx_errs.h"
#include "kxparser/security/kx_security_files.h"
#include "kxparser/security/kx_security_task.h"
#include "kxparser/security/kx_security_task_catalogue.h"

namespace tessolin {

class kx_security;

class kx_security_tasks : public kx_errs {
 public:
  // Tasks that decide database access: with task 9 (plain) present, task 10
  // lists refused databases; without it, task 10 lists the permitted ones.
  static constexpr int kDatabaseDenyListTask = kTaskDatabaseDenyList;
  static constexpr int kDatabaseListTask = kTaskDatabaseList;

  kx_security_tasks() = default;
  kx_security_tasks(const kx_security_tasks& other);
  // Reads a task catalogue (security_tasks.xml); message 4108 when the file
  // is missing or invalid, a task is incomplete, or it defines no task.
  explicit kx_security_tasks(const std::string& path,
                             const kx_security_files& files = kx_security_files());
  ~kx_security_tasks() override = default;

  // Copies the other's error list, then adds each of its tasks.
  kx_security_tasks& operator=(const kx_security_tasks& other);

  // False for a negative id (not added); otherwise inserts or merges.
  bool addTask(const kx_security_task& task);
  void clear() { m_tasks.clear(); }
  int count() const { return static_cast<int>(m_tasks.size()); }
  // The task at a position in id order, or the empty task.
  kx_security_task getTaskAt(int position) const;
  // The task of an id, or the empty task.
  kx_security_task getTaskFromID(int taskId) const;
  bool hasTask(int taskId) const { return m_tasks.contains(taskId); }
  // Replaces the task of the same id; false when there is none.
  bool replaceTask(const kx_security_task& task);

  // True only for a present task that carries no values (type 0).
  bool isTaskPermitted(int taskId) const;
  bool isTextValuePermitted(int taskId, const std::string& value) const;
  bool isDatabasePermitted(const std::string& databaseName) const;

  // Read or write the kxs:task children of parent. With a security object,
  // only tasks its catalogue defines take part. Both return the document's
  // state; reading stops at the first task that cannot be read.
  bool loadFromXml(const kx_security* security, kxparser_internal::kx_XMLHelper& helper,
                   const kxparser_internal::kx_XMLElement& parent);
  bool saveToXml(const kx_security* security, kxparser_internal::kx_XMLHelper& helper,
                 const kxparser_internal::kx_XMLElement& parent) const;

 private:
  std::map<int, kx_security_task> m_tasks;
};

}  // namespace tessolin

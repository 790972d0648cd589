/*
 * Tests the permission tasks of the security system, from a single task up to the shipped
 * catalogue. Single tasks are checked for the values they take and permit, then lists for how they
 * merge, look up and replace tasks by id. Fixtures carry lists through XML and back, and load
 * catalogue files that are good, broken or absent. The last tests hold the shipped catalogue and
 * the documentation to the code's own table, so a change to a task has to be made in all three
 * places.
 */
#include "kxparser/security/kx_security_tasks.h"

#include <gtest/gtest.h>

#include <iterator>
#include <regex>
#include <string>
#include <vector>

#include "kxparser/security/kx_security_task.h"
#include "kxparser/security/kx_security_task_catalogue.h"
#include "kxparser/security/security_installation.h"
#include "support/test_data.h"
#include "xml_utils/kx_XMLHelper.h"

namespace tessolin {
namespace {

using korvex::test::SecurityInstallation;
using kxparser_internal::kx_XMLElement;
using kxparser_internal::kx_XMLHelper;

using korvex::test::kFailedToLoadSecurity;

// Builds a task holding the given integers. The result of addIntValue is ignored, so a type that
// refuses integers simply gives a task without values, which some cases below rely on.
kx_security_task intTask(int id, int type, std::vector<int> values) {
  kx_security_task task(id, type);
  for (const int value : values) task.addIntValue(value);
  return task;
}

// Which kind of value each type accepts, and whether values replace or join.
TEST(SecurityTaskTest, ValueTypesAcceptTheirKindOfValue) {
  // The type number decides everything here: no type takes more than one kind of value, and types
  // 0, 13 and -1 take none.
  struct Case {
    int type;
    bool ints;
    bool doubles;
    bool texts;
    std::size_t afterTwo;  // values held after adding two different ones
  } cases[] = {
      {0, false, false, false, 0}, {1, true, false, false, 1},   {2, true, false, false, 1},
      {3, true, false, false, 1},  {4, true, false, false, 2},   {5, false, true, false, 1},
      {6, false, true, false, 1},  {7, false, true, false, 1},   {8, false, true, false, 2},
      {9, false, false, true, 1},  {10, false, false, true, 2},  {11, true, false, false, 2},
      {12, true, false, false, 2}, {13, false, false, false, 0}, {-1, false, false, false, 0},
  };
  for (const Case& c : cases) {
    kx_security_task task(1, c.type);
    EXPECT_EQ(task.addIntValue(1), c.ints) << c.type;
    EXPECT_EQ(task.addDoubleValue(1.5), c.doubles) << c.type;
    EXPECT_EQ(task.addTextValue("a"), c.texts) << c.type;
    // The second round shows whether a value replaces or joins the first. Type 2 goes from 1 to 2
    // and holds one value, while type 4 ends with both. As only one kind is accepted, the sum of
    // the three sizes is the size of that one list.
    task.addIntValue(2);
    task.addDoubleValue(2.5);
    task.addTextValue("b");
    const std::size_t held =
        task.getIntValues().size() + task.getDoubleValues().size() + task.getTextValues().size();
    EXPECT_EQ(held, c.afterTwo) << c.type;
  }
}

TEST(SecurityTaskTest, ValueTests) {
  // Type 2 is an upper limit, so 10 permits 10 and 3 but not 11, and without a value it does not
  // even permit 0. Type 3 is the lower limit, where 10 refuses 9. Types 4, 11 and 12 need an exact
  // match in their list, and types 0 and 5 refuse integers altogether.
  struct Case {
    int type;
    std::vector<int> values;
    int candidate;
    bool permitted;
  } cases[] = {
      {1, {7}, 7, true},    {1, {7}, 8, false},    {2, {10}, 10, true}, {2, {10}, 3, true},
      {2, {10}, 11, false}, {2, {}, 0, false},     {3, {10}, 10, true}, {3, {10}, 9, false},
      {4, {1, 5}, 5, true}, {4, {1, 5}, 2, false}, {11, {2}, 2, true},  {12, {2}, 3, false},
      {0, {}, 0, false},    {5, {}, 0, false},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(intTask(1, c.type, c.values).isIntValuePermitted(c.candidate), c.permitted)
        << "type " << c.type << " candidate " << c.candidate;
  }
  kx_security_task one(1, kx_security_task::kText);
  one.addTextValue("SwissProt");
  EXPECT_TRUE(one.isTextValuePermitted("SwissProt"));
  // Text is compared with regard to case.
  EXPECT_FALSE(one.isTextValuePermitted("swissprot"));
  kx_security_task list(1, kx_security_task::kTextList);
  list.addTextValue("a");
  list.addTextValue("b");
  EXPECT_TRUE(list.isTextValuePermitted("b"));
  EXPECT_FALSE(list.isTextValuePermitted("c"));
  // An integer list does not match the text form of its own value.
  EXPECT_FALSE(intTask(1, 4, {1}).isTextValuePermitted("1"));
}

// The union of several lists grants the most permissive value of each task.
TEST(SecurityTasksTest, MergeKeepsTheMostPermissiveValue) {
  // Each case adds two tasks with the same id, which addTask merges into one. An upper limit keeps
  // the larger value (25 and 10 give 25), a lower limit the smaller (25 and 10 give 10), lists are
  // joined without duplicates, and a single integer takes the value added last. An upper limit
  // stored without a value takes the added one.
  struct Case {
    int type;
    std::vector<int> stored;
    std::vector<int> added;
    std::vector<int> expected;
  } cases[] = {
      {2, {25}, {10}, {25}}, {2, {25}, {30}, {30}},  {2, {}, {4}, {4}},
      {3, {25}, {10}, {10}}, {3, {10}, {25}, {10}},  {4, {1, 5}, {5, 7}, {1, 5, 7}},
      {1, {3}, {9}, {9}},    {11, {1}, {2}, {1, 2}},
  };
  for (const Case& c : cases) {
    kx_security_tasks tasks;
    ASSERT_TRUE(tasks.addTask(intTask(4, c.type, c.stored)));
    ASSERT_TRUE(tasks.addTask(intTask(4, c.type, c.added)));
    EXPECT_EQ(tasks.count(), 1);
    EXPECT_EQ(tasks.getTaskFromID(4).getIntValues(), c.expected) << "type " << c.type;
  }

  kx_security_tasks numbers;
  kx_security_task upper(6, kx_security_task::kNumberUpperLimit);
  upper.addDoubleValue(2.5);
  numbers.addTask(upper);
  // The same object is emptied and reused after it was added. The expected 2.5 therefore also
  // shows that the list keeps its own values, apart from the caller's task.
  upper.clearValues();
  upper.addDoubleValue(1.0);
  numbers.addTask(upper);
  EXPECT_EQ(numbers.getTaskFromID(6).getDoubleValues(), std::vector<double>{2.5});

  // The stored task's texts and type never change in a merge.
  kx_security_tasks texts;
  kx_security_task stored(8, kx_security_task::kTextList);
  stored.setTaskName("first");
  stored.addTextValue("x");
  texts.addTask(stored);
  // The added task has the single-value type, but the stored list type governs the merge, so y
  // joins x instead of replacing it. The name stays that of the task added first.
  kx_security_task added(8, kx_security_task::kText);
  added.setTaskName("second");
  added.addTextValue("y");
  texts.addTask(added);
  EXPECT_EQ(texts.getTaskFromID(8).getTaskName(), "first");
  EXPECT_EQ(texts.getTaskFromID(8).getType(), kx_security_task::kTextList);
  EXPECT_EQ(texts.getTaskFromID(8).getTextValues(), (std::vector<std::string>{"x", "y"}));
}

TEST(SecurityTasksTest, ListOperations) {
  kx_security_tasks tasks;
  // A task with a negative id is refused, since -1 is the id that marks a task not found.
  EXPECT_FALSE(tasks.addTask(kx_security_task(-1, 0)));
  tasks.addTask(kx_security_task(20, 0));
  tasks.addTask(intTask(5, 4, {1}));
  EXPECT_EQ(tasks.count(), 2);
  // Positions follow ascending id, not the order of adding: 20 went in first but comes second. A
  // position outside the list, or an id it does not hold, gives a task with id -1 and no error to
  // catch.
  EXPECT_EQ(tasks.getTaskAt(0).getID(), 5);
  EXPECT_EQ(tasks.getTaskAt(1).getID(), 20);
  EXPECT_EQ(tasks.getTaskAt(2).getID(), -1);
  EXPECT_EQ(tasks.getTaskAt(-1).getID(), -1);
  EXPECT_EQ(tasks.getTaskFromID(6).getID(), -1);

  EXPECT_TRUE(tasks.isTaskPermitted(20));
  EXPECT_FALSE(tasks.isTaskPermitted(5));  // carries values
  EXPECT_FALSE(tasks.isTaskPermitted(6));

  // Replacing discards the old values, where addTask would have merged 1 and 9. It works only for
  // an id already present and does not add a missing one, as the count of 2 in the copy below
  // confirms.
  EXPECT_TRUE(tasks.replaceTask(intTask(5, 4, {9})));
  EXPECT_EQ(tasks.getTaskFromID(5).getIntValues(), std::vector<int>{9});
  EXPECT_FALSE(tasks.replaceTask(kx_security_task(6, 0)));

  kx_security_tasks copy;
  copy = tasks;
  EXPECT_EQ(copy.count(), 2);
  // Self-assignment must not empty the list before copying from it.
  copy = copy;
  EXPECT_EQ(copy.count(), 2);
}

TEST(SecurityTasksTest, DatabasePermission) {
  kx_security_task list(kx_security_tasks::kDatabaseListTask, kx_security_task::kTextList);
  list.addTextValue("SwissProt");
  // The deny task reverses what the name list means. Alone, the list names the databases that are
  // permitted; with the deny task, it names those that are refused. With neither task nothing is
  // permitted, and with the deny task alone everything tried is. Names must match in case.
  struct Case {
    bool denyTask;
    bool listTask;
    const char* database;
    bool permitted;
  } cases[] = {
      {true, true, "SwissProt", false},   {true, true, "NCBInr", true},
      {false, true, "SwissProt", true},   {false, true, "NCBInr", false},
      {false, false, "SwissProt", false}, {true, false, "SwissProt", true},
      {false, true, "swissprot", false},
  };
  for (const Case& c : cases) {
    kx_security_tasks tasks;
    if (c.denyTask) tasks.addTask(kx_security_task(kx_security_tasks::kDatabaseDenyListTask, 0));
    if (c.listTask) tasks.addTask(list);
    EXPECT_EQ(tasks.isDatabasePermitted(c.database), c.permitted)
        << c.denyTask << c.listTask << c.database;
  }
}

class TaskXmlTest : public ::testing::Test {
 protected:
  // Parses tasks (kxs:task elements) below a kxs:permitted_tasks element.
  bool load(const std::string& tasksXml, kx_security_tasks& tasks) {
    // Kept in a member so that the buffer given to the helper lives as long as the fixture.
    m_text =
        korvex::test::securityDocument("security_tasks", "<kxs:tasks>" + tasksXml + "</kxs:tasks>");
    const std::string location = m_installation.files().schemaLocation();
    // A document that fails to load is reported with the parser's last message, but the test
    // carries on to the task read.
    EXPECT_TRUE(m_helper.loadBuffer("tasks", location.c_str(), m_text.data(),
                                    static_cast<unsigned>(m_text.size())))
        << m_errs.lastText();
    const kx_XMLElement root = m_helper.getRootElement();
    return tasks.loadFromXml(nullptr, m_helper, m_helper.getChildElement(root, "kxs:tasks"));
  }

  // Writes the tasks into a new document with the same root, namespace and kxs:tasks element that
  // load expects, so the text can be parsed again.
  std::string save(const kx_security_tasks& tasks) {
    kx_XMLHelper writer(&m_errs);
    const kx_XMLElement root =
        writer.createDocumentNS("security_tasks", kx_security_files::kNamespaceUri, "kxs",
                                kx_security_files::kSchemaLocation, "1", "0");
    EXPECT_TRUE(tasks.saveToXml(nullptr, writer, writer.createChildElement(root, "kxs:tasks")));
    std::string text;
    writer.toText("tasks", text);
    return text;
  }

  SecurityInstallation m_installation;
  std::string m_text;
  // Must be declared before m_helper, which is constructed with its address and is destroyed
  // first.
  kx_errs m_errs;
  kx_XMLHelper m_helper{&m_errs};
};

TEST_F(TaskXmlTest, RoundTripByType) {
  kx_security_tasks tasks;
  // Covers a flag task, limits, lists, a missing value and a negative id in one document, so that
  // the save below has one of each to write.
  ASSERT_TRUE(load(korvex::test::taskXml(1, 0, {"true"}) + korvex::test::taskXml(2, 2, {"10"}) +
                       korvex::test::taskXml(3, 2) + korvex::test::taskXml(4, 4, {"5", "1", "5"}) +
                       korvex::test::taskXml(5, 7, {"0.5"}) +
                       korvex::test::taskXml(6, 10, {"b", "a"}) + korvex::test::taskXml(7, 9) +
                       korvex::test::taskXml(-3, 0),
                   tasks))
      << m_errs.lastText();
  EXPECT_EQ(tasks.count(), 7);  // the negative id is read but not added
  EXPECT_TRUE(tasks.getTaskFromID(1).getIntValues().empty());
  EXPECT_EQ(tasks.getTaskFromID(2).getIntValues(), std::vector<int>{10});
  // Tasks 3 and 7 are given no value in the document: the integer limit then reads as 0 and the
  // text as one empty string.
  EXPECT_EQ(tasks.getTaskFromID(3).getIntValues(), std::vector<int>{0});
  // The input 5, 1, 5 comes back sorted and without the duplicate.
  EXPECT_EQ(tasks.getTaskFromID(4).getIntValues(), (std::vector<int>{1, 5}));
  EXPECT_EQ(tasks.getTaskFromID(5).getDoubleValues(), std::vector<double>{0.5});
  EXPECT_EQ(tasks.getTaskFromID(6).getTextValues(), (std::vector<std::string>{"a", "b"}));
  EXPECT_EQ(tasks.getTaskFromID(7).getTextValues(), std::vector<std::string>{""});
  EXPECT_EQ(tasks.getTaskFromID(2).getShortDescription(), "short 2");

  const std::string text = save(tasks);
  EXPECT_NE(text.find("<kxs:task_id>1</kxs:task_id>"), std::string::npos);
  // Task 1 keeps no value in memory, yet it is written with the text true, as it was read. Doubles
  // are written with six decimals, so 0.5 becomes 0.500000.
  EXPECT_NE(text.find("<kxs:value>true</kxs:value>"), std::string::npos);
  EXPECT_NE(text.find("<kxs:value>0.500000</kxs:value>"), std::string::npos);

  // The second read has its own error list and helper, so nothing left from the first can affect
  // it.
  kx_errs errs;
  kx_XMLHelper again(&errs);
  const std::string location = m_installation.files().schemaLocation();
  ASSERT_TRUE(
      again.loadBuffer("again", location.c_str(), text.data(), static_cast<unsigned>(text.size())))
      << errs.lastText();
  kx_security_tasks reread;
  ASSERT_TRUE(reread.loadFromXml(nullptr, again,
                                 again.getChildElement(again.getRootElement(), "kxs:tasks")));
  // Stops here on a mismatch, because the loop compares the two lists position by position.
  ASSERT_EQ(reread.count(), tasks.count());
  for (int i = 0; i < tasks.count(); ++i) {
    EXPECT_EQ(reread.getTaskAt(i).getIntValues(), tasks.getTaskAt(i).getIntValues());
    EXPECT_EQ(reread.getTaskAt(i).getDoubleValues(), tasks.getTaskAt(i).getDoubleValues());
    EXPECT_EQ(reread.getTaskAt(i).getTextValues(), tasks.getTaskAt(i).getTextValues());
  }
}

TEST_F(TaskXmlTest, IncompleteTaskStopsTheRead) {
  kx_security_tasks tasks;
  // The second task lacks its remaining elements. The read fails there, keeps task 1, which was
  // already added, and does not go on to task 3.
  EXPECT_FALSE(load(korvex::test::taskXml(1, 0) +
                        "<kxs:task><kxs:task_id>2</kxs:task_id><kxs:short_desc/></kxs:task>" +
                        korvex::test::taskXml(3, 0),
                    tasks));
  EXPECT_EQ(m_errs.lastNumber(), 2055);
  EXPECT_EQ(tasks.count(), 1);
}

class CatalogueTest : public ::testing::Test {
 protected:
  // Writes the body as the catalogue file and then loads it through the constructor. The file has
  // to be in place first, and one test can load several bodies in turn.
  kx_security_tasks read(const std::string& body) {
    m_installation.writeConfig("security_tasks.xml",
                               korvex::test::securityDocument("security_tasks", body));
    return kx_security_tasks(m_installation.files().tasksFile(), m_installation.files());
  }

  SecurityInstallation m_installation;
};

TEST_F(CatalogueTest, ReadsEveryTask) {
  const kx_security_tasks tasks =
      read("<kxs:tasks>" + korvex::test::taskXml(1, 0) + korvex::test::taskXml(9, 0) +
           korvex::test::taskXml(1, 0) + "</kxs:tasks>");
  // Id 1 is listed twice and merges into one task without an error.
  EXPECT_EQ(tasks.count(), 2);
  // The cast selects the error count of the base class; count() on the list itself gives the
  // number of tasks.
  EXPECT_EQ(static_cast<const kx_errs&>(tasks).count(), 0) << tasks.lastText();
}

TEST_F(CatalogueTest, FailuresRecord4108) {
  struct Case {
    const char* what;
    std::string body;
  } cases[] = {
      {"empty tasks", "<kxs:tasks/>"},
      {"incomplete task",
       "<kxs:tasks><kxs:task><kxs:task_id>1</kxs:task_id></kxs:task></kxs:tasks>"},
      {"not schema-valid", "<kxs:tasks><kxs:unknown/></kxs:tasks>"},
  };
  for (const Case& c : cases) {
    const kx_security_tasks tasks = read(c.body);
    EXPECT_EQ(tasks.lastNumber(), kFailedToLoadSecurity) << c.what;
  }
  // A file that does not exist gives the same error number and leaves the list empty.
  const kx_security_tasks missing(m_installation.path("config/none.xml").string(),
                                  m_installation.files());
  EXPECT_EQ(missing.lastNumber(), kFailedToLoadSecurity);
  EXPECT_EQ(missing.count(), 0);
}

// The catalogue the installation ships holds every task the code asks
// about, with the value type a group grants it with, and nothing else.
TEST_F(CatalogueTest, ShippedCatalogueIsTheCodesTable) {
  m_installation.writeConfig(
      "security_tasks.xml",
      korvex::test::readFile(korvex::test::sourceTreePath("config/security_tasks.xml")));
  const kx_security_tasks shipped(m_installation.files().tasksFile(), m_installation.files());
  EXPECT_EQ(static_cast<const kx_errs&>(shipped).count(), 0) << shipped.lastText();
  // Equal counts, together with finding each table id below, rule out extra tasks in the file as
  // long as the table repeats no id.
  ASSERT_EQ(shipped.count(), static_cast<int>(std::size(kSecurityTaskCatalogue)));
  for (const SecurityTaskEntry& entry : kSecurityTaskCatalogue) {
    SCOPED_TRACE(entry.id);
    const kx_security_task task = shipped.getTaskFromID(entry.id);
    EXPECT_EQ(task.getID(), entry.id);
    EXPECT_EQ(task.getType(), entry.type);
    EXPECT_EQ(task.getTaskName(), entry.name);
    EXPECT_EQ(task.getShortDescription(), entry.shortDescription);
  }
}

// The documentation's table of tasks names each task of the code's table,
// in its order, with its id, name and type: a lab takes the numbers from it.
TEST(SecurityTaskDocumentation, ListsTheCodesTasks) {
  const std::string doc =
      korvex::test::readFile(korvex::test::sourceTreePath("docs/formats/security-files.md"));
  std::vector<std::string> rows;
  for (const std::string& line : korvex::test::linesOf(doc)) {
    // The pattern must match the whole line, which leaves out the table's heading and separator. A
    // name with a digit or capital would not match either and would show up as a wrong row count.
    if (std::regex_match(line, std::regex(R"(\| [0-9]+ \| `[a-z_]+` \| [0-9]+ \|.*)"))) {
      rows.push_back(line);
    }
  }
  // Also guards the indexing of the table in the loop below.
  ASSERT_EQ(rows.size(), std::size(kSecurityTaskCatalogue)) << doc;
  for (std::size_t i = 0; i < rows.size(); ++i) {
    const SecurityTaskEntry& entry = kSecurityTaskCatalogue[i];
    // Only id, name and type are compared; the wording after them is free to differ from the code.
    EXPECT_TRUE(rows[i].starts_with("| " + std::to_string(entry.id) + " | `" + entry.name + "` | " +
                                    std::to_string(entry.type) + " | "))
        << rows[i];
  }
}

}  // namespace
}  // namespace tessolin

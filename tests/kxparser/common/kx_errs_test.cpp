/*
 * Checks kx_errs, the list of messages, together with the kx_log registry that supplies their
 * texts and the monitor that passes them to observers. A message number is looked up for its
 * severity and format; the severity then decides whether the entry is kept, written to the log
 * file or shown to an observer. A list can be attached to another, which then receives its
 * entries. Registry and monitor are shared by the whole process, so the fixture registers its own
 * rows and undoes its changes to the monitor's observer and default mask after each test.
 */
#include "kxparser/common/kx_errs.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <cerrno>
#include <cstdlib>
#include <string>
#include <vector>

#include "kxparser/common/kx_loggingmonitor.h"
#include "kxparser/common/kx_message_tables.h"
#include "support/temp_dir.h"
#include "support/test_data.h"

namespace tessolin {
namespace {

// Numbers far from every real table, registered under a key pair of their own.
constexpr int kError = 0x7E000001;
constexpr int kWarning = 0x7E000002;
constexpr int kAudit = 0x7E000003;
constexpr int kThreeTexts = 0x7E000004;
constexpr int kPlain = 0x7E000005;
constexpr int kDebug = 0x7E000006;
// First half of the registry key. The second half tells tables apart: 1 is the common table below,
// and 2 to 4 are used by single tests.
constexpr int kOwnKey = 99;

// A row holds severity, number and format text. Severity 1 is an error, 2 a warning, 3 an audit
// message and 5 a debug message.
constexpr kx_message_row kTestRows[] = {
    {1, kError, "Error %d in %s"},      {2, kWarning, "Warning %s"}, {3, kAudit, "Audit %s"},
    {1, kThreeTexts, "Three %s %s %s"}, {2, kPlain, "Plain"},        {5, kDebug, "Debug %d"},
};

// Keeps what the monitor reports in parallel vectors, so one index describes one message in each
// of them.
class RecordingObserver : public kx_loggingobserver {
 public:
  void logMessage(int mask, int source, int number, const std::string& text, const char*, int,
                  int) override {
    masks.push_back(mask);
    sources.push_back(source);
    numbers.push_back(number);
    texts.push_back(text);
  }
  std::vector<int> masks, sources, numbers;
  std::vector<std::string> texts;
};

class KxErrs : public ::testing::Test {
 protected:
  // Runs before each test although the registry lasts for the process; a second registration under
  // the same key does nothing. REMOTE_ADDR is cleared because some tests set it, and log lines
  // show "localhost" only without it.
  void SetUp() override {
    kx_log::registerMessages(kTestRows, kOwnKey, 1);
    unsetenv("REMOTE_ADDR");
  }
  // The monitor outlives the fixture and holds the address of m_observer, so the observer must be
  // detached before the fixture is destroyed. An id of 0 means that none was attached.
  void TearDown() override {
    kx_loggingmonitor& monitor = kx_loggingmonitor::instance();
    if (m_observerId > 0) monitor.detachObserver(m_observerId);
    monitor.setLevelMask(kx_loggingmonitor::kDefaultMask, kx_loggingmonitor::kDefaultSource);
  }
  // Meant to be called once per test: a second call would overwrite the id, and TearDown could
  // then detach only the later registration.
  void watch(int mask, int source) {
    kx_loggingmonitor& monitor = kx_loggingmonitor::instance();
    m_observerId = monitor.attachObserver(&m_observer);
    monitor.setLevelMask(mask, source);
  }
  // Returns only lines that end in a line feed: "a\nb" gives just "a". A count of log lines
  // therefore also shows that the last one was finished.
  static std::vector<std::string> linesOf(const std::string& text) {
    std::vector<std::string> lines;
    std::size_t start = 0;
    for (std::size_t end; (end = text.find('\n', start)) != std::string::npos; start = end + 1) {
      lines.push_back(text.substr(start, end - start));
    }
    return lines;
  }

  RecordingObserver m_observer;
  int m_observerId = 0;
  korvex::test::TempDir m_dir;
};

constexpr const char* kHeader =
    "Date, IP_address, Error_number, Severity, session_name, user_id, message";

TEST_F(KxErrs, FirstListRegistersTheLibraryTables) {
  // Constructing a list is what brings in the library tables; the object is not used further.
  kx_errs errs;
  EXPECT_TRUE(kx_log::isRegistered(3, 0));
  EXPECT_TRUE(kx_log::isRegistered(3, 1));
  int severity = 0;
  EXPECT_EQ(kx_log::messageText(0x1707, &severity), "Cannot compress zero length data");
  EXPECT_EQ(severity, 1);

  // The engine's trace table shares the registry without clashing numbers.
  kx_log::registerMessages(traceMessageTable(), kx_log::kEngineOwner, kx_log::kTraceTable);
  EXPECT_TRUE(kx_log::isRegistered(2, 0));
}

TEST_F(KxErrs, RepeatsOfOneNumberFoldIntoTheSecondEntry) {
  struct Case {
    bool collapse;
    int entries;
    const char* lastText;
  };
  for (const Case c :
       {Case{true, 2, "Warning x (Error repeated 4 times)"}, Case{false, 5, "Warning x"}}) {
    kx_errs errs(2, c.collapse);
    const auto log = m_dir / (c.collapse ? "folded.csv" : "plain.csv");
    errs.setLogFile(log.string(), 2);
    // Five equal numbers fold into two entries. The first stays as it is, the second counts the
    // rest, hence "repeated 4 times". Folding affects the list only: the file still gets one line
    // per message, six with the header.
    for (int i = 0; i < 5; ++i) errs.addMessage(kWarning, "x");
    EXPECT_EQ(errs.count(), c.entries);
    EXPECT_EQ(errs.textAt(1), "Warning x");
    EXPECT_EQ(errs.lastText(), c.lastText);
    EXPECT_EQ(linesOf(korvex::test::readFile(log)).size(), 6u) << "header and five lines";
  }
}

TEST_F(KxErrs, AnotherNumberBreaksARun) {
  kx_errs errs;
  for (const int number : {kPlain, kPlain, kWarning, kPlain}) {
    errs.record(number, "t", 2, "", -1, -1, "");
  }
  // The second kPlain in a row is an entry of its own and gets no suffix yet; folding would start
  // with a third. The warning ends the run, so the last kPlain counts as new.
  EXPECT_EQ(errs.count(), 4);
  for (int i = 1; i <= 4; ++i) EXPECT_EQ(errs.textAt(i), "t");
}

TEST_F(KxErrs, FoldingComparesNumbersOnly) {
  kx_errs errs;
  errs.addMessage(kWarning, "a");
  errs.addMessage(kWarning, "b");
  errs.addMessage(kWarning, "c");
  EXPECT_EQ(errs.count(), 2);
  // The second entry keeps its own text, and "c" survives only in the count. Differing arguments
  // do not prevent folding, so details of later repeats are lost from the list.
  EXPECT_EQ(errs.textAt(2), "Warning b (Error repeated 2 times)");
}

TEST_F(KxErrs, QueriesOutOfRange) {
  kx_errs errs;
  // Valid indexes start at 1, and -1 is the last entry. Outside that range the queries return
  // number 0, severity 2 and an empty text instead of failing.
  for (const int index : {0, 1, -1, -2}) {
    EXPECT_EQ(errs.numberAt(index), 0);
    EXPECT_EQ(errs.severityAt(index), 2);
    EXPECT_EQ(errs.textAt(index), "");
  }
  errs.addMessage(kError, 3, "f");
  EXPECT_EQ(errs.numberAt(1), kError);
  EXPECT_EQ(errs.numberAt(-1), kError);
  EXPECT_EQ(errs.numberAt(2), 0);
  // With a single entry, -1 is valid and -2 already lies before the start.
  EXPECT_EQ(errs.numberAt(-2), 0);
  EXPECT_EQ(errs.lastNumber(), kError);
  EXPECT_EQ(errs.getLastErrorString(), "Error 3 in f");
}

// A refusal names the list's first error, the cause, however many warnings
// the reader went on to give; a list of warnings alone gives its last.
TEST_F(KxErrs, TheCauseIsTheFirstErrorBeforeAnyWarning) {
  kx_errs errs;
  EXPECT_EQ(errs.causeText(), "");
  errs.addMessage(kWarning, "first");
  EXPECT_EQ(errs.causeText(), "Warning first");
  errs.addMessage(kError, 3, "f");
  errs.addMessage(kWarning, "later");
  errs.addMessage(kError, 4, "g");
  EXPECT_EQ(errs.causeText(), "Error 3 in f");
  EXPECT_EQ(errs.getLastErrorString(), "Error 4 in g");
}

TEST_F(KxErrs, OnlyErrorsMakeAListBad) {
  // The level of 6 is needed for the audit and debug messages to be kept, since a list with the
  // default level drops them.
  kx_errs errs(6);
  errs.addMessage(kWarning, "w");
  errs.addMessage(kAudit, "a");
  errs.addMessage(kDebug, 1);
  EXPECT_EQ(errs.count(), 3);
  EXPECT_TRUE(errs.isOk());
  errs.addMessage(kError, 1, "f");
  EXPECT_FALSE(errs.isOk());
  errs.clear();
  EXPECT_TRUE(errs.isOk());
  EXPECT_EQ(errs.count(), 0);
}

TEST_F(KxErrs, MessageAboveTheLevelIsNeitherKeptNorLoggedButReachesAnObserver) {
  kx_errs errs;
  const auto log = m_dir / "audit.csv";
  errs.setLogFile(log.string(), 2);
  // The level of 2 rules out a severity 3 message, so only an interested observer can make
  // wouldLog return true.
  EXPECT_FALSE(errs.wouldLog(kAudit)) << "nobody listens yet";

  // The bits 0x03 stand for severities 1 and 2, and 0x04 for severity 3. Severity 5 would need
  // 0x10, which is why the debug message further down is not delivered.
  watch(0x04 | 0x03, 3);
  EXPECT_TRUE(errs.wouldLog(kAudit));
  errs.addMessage(kAudit, "seen");
  EXPECT_EQ(errs.count(), 0);
  // The log file comes into being with the first line written, not with setLogFile.
  EXPECT_FALSE(std::filesystem::exists(log));
  ASSERT_EQ(m_observer.texts.size(), 1u);
  EXPECT_EQ(m_observer.texts[0], "Audit seen");
  EXPECT_EQ(m_observer.masks[0], 0x04);
  EXPECT_EQ(m_observer.sources[0], 3);

  errs.addMessage(kDebug, 1);
  EXPECT_EQ(m_observer.texts.size(), 1u) << "severity 5 was not asked for";
}

TEST_F(KxErrs, WouldLogNumberUsesTheNumbersOwnSource) {
  kx_errs errs;
  EXPECT_TRUE(errs.wouldLogNumber(kWarning));
  EXPECT_FALSE(errs.wouldLogNumber(kAudit));
  watch(0x04, 3);
  EXPECT_FALSE(errs.wouldLogNumber(kAudit)) << "test numbers belong to the default source";
  EXPECT_TRUE(errs.wouldLogNumber(0x10200 + 0)) << "debug numbers belong to source 3";
  // The observer is still attached. Only the mask for the default source changes, and that is
  // enough to turn the answer around.
  kx_loggingmonitor::instance().setLevelMask(0x04, kx_loggingmonitor::kDefaultSource);
  EXPECT_TRUE(errs.wouldLogNumber(kAudit));
}

TEST_F(KxErrs, AttachedListForwardsEverythingToTheRoot) {
  kx_errs root;
  kx_errs attached;
  attached.attachTo(&root);
  attached.addMessage(kError, 1, "a");
  attached.addSessionMessage("s", 4, kWarning, "b");
  attached.addSystemErrorMessage(kPlain);
  attached.logFormatted(kWarning, "", 0, "c");
  // Queries on the attached list are answered by the root too, so both show the same four entries
  // whichever call added them.
  for (const kx_errs* list : {&root, &attached}) {
    EXPECT_EQ(list->count(), 4);
    EXPECT_EQ(list->textAt(1), "Error 1 in a");
    EXPECT_FALSE(list->isOk());
  }
  // A null pointer detaches the list. Its own store received nothing while it was attached, so it
  // starts out empty.
  attached.attachTo(nullptr);
  EXPECT_EQ(attached.count(), 0) << "entries stay where they were kept";
  attached.addMessage(kPlain);
  EXPECT_EQ(attached.count(), 1);
  EXPECT_EQ(root.count(), 4);
}

TEST_F(KxErrs, DestroyingTheRootFirstLeavesAttachedListsStandalone) {
  kx_errs attached;
  {
    kx_errs root;
    // The inner block destroys the root first. The root has to reset the link of each attached
    // list, or the next addMessage would go through a dangling pointer.
    attached.attachTo(&root);
    attached.addMessage(kPlain);
    EXPECT_EQ(root.count(), 1);
  }
  EXPECT_EQ(attached.delegate(), nullptr);
  attached.addMessage(kPlain);
  EXPECT_EQ(attached.count(), 1);
}

TEST_F(KxErrs, DestroyingAnAttachedListDetachesIt) {
  kx_errs root;
  {
    kx_errs attached;
    attached.attachTo(&root);
  }
  root.addMessage(kPlain);  // the sanitizer build checks nothing points at the gone list
  EXPECT_EQ(root.count(), 1);
}

TEST_F(KxErrs, AttachmentsThatWouldMakeACycleAreRefused) {
  kx_errs a, b;
  a.attachTo(&a);
  EXPECT_EQ(a.delegate(), nullptr);
  b.attachTo(&a);
  // Since b already forwards to a, this link would pass a message round for ever. The request is
  // ignored without a message, and the link from b to a stays.
  a.attachTo(&b);
  EXPECT_EQ(a.delegate(), nullptr);
  EXPECT_EQ(b.delegate(), &a);
  b.addMessage(kPlain);
  EXPECT_EQ(a.count(), 1);
}

TEST_F(KxErrs, AppendAndAssignCopyEntriesUnchanged) {
  // Level 3, no folding and monitor source 9, each unlike what a plain list has, so that the
  // assignment further down can show that it copies the settings.
  kx_errs source(3, false, 9);
  source.addMessage(kPlain);
  source.addMessage(kPlain);
  source.addMessage(kAudit, "a");

  kx_errs root;
  kx_errs child;
  child.attachTo(&root);
  root.addMessage(kPlain);
  child.appendFrom(source);
  // One entry plus three. With folding, the three kPlain entries would have become two, and a
  // filter by the root's level would have dropped the audit entry.
  EXPECT_EQ(root.count(), 4) << "appended without folding, to the root";
  EXPECT_EQ(root.textAt(-1), "Audit a");
  // Appending a list to itself doubles it from 4 to 8. The number of entries must be fixed before
  // copying, or the loop would chase its own additions.
  root.appendFrom(root);
  EXPECT_EQ(root.count(), 8);

  kx_errs copy;
  copy.assignFrom(&source);
  EXPECT_EQ(copy.count(), 3);
  EXPECT_EQ(copy.loggingLevel(), 3);
  EXPECT_FALSE(copy.collapseRepeats());
  EXPECT_EQ(copy.monitorSource(), 9);
  // Both null and the list itself are accepted and leave the list as it was.
  copy.assignFrom(nullptr);
  copy.assignFrom(&copy);
  EXPECT_EQ(copy.count(), 3);

  const kx_errs constructed(child);
  EXPECT_EQ(constructed.delegate(), nullptr) << "copies never take links";
}

TEST_F(KxErrs, UnknownNumbersGetTheSubstituteText) {
  int severity = 0;
  EXPECT_EQ(kx_log::messageText(12345, &severity),
            "Korvex Parser error: 12345 (no description available)");
  // An unregistered number counts as a warning, so by itself it does not make a list bad.
  EXPECT_EQ(severity, 2);
  EXPECT_EQ(kx_log::messageSeverity(12345), 2);
  kx_errs errs;
  errs.addMessage(12345);
  EXPECT_EQ(errs.lastText(), "Korvex Parser error: 12345 (no description available)");
  EXPECT_EQ(errs.severityAt(1), 2);
}

TEST_F(KxErrs, FormattedTextIsCutTo2047Characters) {
  kx_errs errs;
  errs.addMessage(kWarning, std::string(3000, 'x').c_str());
  // The limit covers the whole formatted text: of the 3008 characters, the 8 of "Warning " and
  // 2039 of the argument remain.
  EXPECT_EQ(errs.lastText().size(), 2047u);
}

TEST_F(KxErrs, SystemErrorTextIsAppended) {
  kx_errs errs;
  // errno is set directly before the call that reads it, because a library call in between could
  // change it.
  errno = ENOENT;
  errs.addSystemErrorMessage(kWarning, "f");
  EXPECT_EQ(errs.lastText(), "Warning f. No such file or directory");
  EXPECT_EQ(kx_errs::systemErrorText(99999), "(Error: 99999)");
}

TEST_F(KxErrs, SeverityMasks) {
  // Severity n maps to bit n - 1, so 4 gives 0x08. Values outside 1 to 6 are treated as a warning,
  // 0x02.
  const std::pair<int, int> cases[] = {{1, 0x01}, {2, 0x02}, {3, 0x04}, {4, 0x08},
                                       {5, 0x10}, {6, 0x20}, {0, 0x02}, {7, 0x02}};
  for (const auto& [severity, mask] : cases) EXPECT_EQ(kx_errs::severityMask(severity), mask);
}

TEST_F(KxErrs, LogFileGetsItsHeaderOnlyWhenCreated) {
  const auto fresh = m_dir / "fresh.csv";
  const auto existing = m_dir / "existing.csv";
  korvex::test::writeFile(existing, "earlier line\n");
  for (const auto& path : {fresh, existing}) {
    kx_errs errs;
    errs.setLogFile(path.string(), 2);
    errs.addMessage(kPlain);
    errs.addMessage(kError, 2, "g");
  }
  // Header plus two messages. The existing file also ends up with three lines, but its first is
  // the old one and no header is put in between.
  const auto freshLines = linesOf(korvex::test::readFile(fresh));
  ASSERT_EQ(freshLines.size(), 3u);
  EXPECT_EQ(freshLines[0], kHeader);
  const auto existingLines = linesOf(korvex::test::readFile(existing));
  ASSERT_EQ(existingLines.size(), 3u);
  EXPECT_EQ(existingLines[0], "earlier line");
  // Without a session, the name is written as an empty string and the user as -1.
  EXPECT_THAT(existingLines[2], ::testing::EndsWith(",\"localhost\"," + std::to_string(kError) +
                                                    ",1,\"\",-1,\"Error 2 in g\""));
}

TEST_F(KxErrs, LogLineCarriesAddressSessionAndUser) {
  const auto path = m_dir / "security.csv";
  setenv("REMOTE_ADDR", "10.1.2.3", 1);
  // The list and the log file have separate levels, and the audit message has severity 3. The
  // file's level of 3 is what lets it through to the log.
  kx_errs errs(3);
  errs.setLogFile(path.string(), 3);
  errs.addSessionMessage("sess1", 17, kAudit, "login");
  const auto lines = linesOf(korvex::test::readFile(path));
  ASSERT_EQ(lines.size(), 2u);
  // "Thu Jan  1 00:00:00 1970" between quotes, then the other fields.
  EXPECT_THAT(lines[1], ::testing::MatchesRegex(
                            "\"[A-Z][a-z]{2} [A-Z][a-z]{2} [ 0-9][0-9] [0-9:]{8} [0-9]{4}\","
                            "\"10\\.1\\.2\\.3\"," +
                            std::to_string(kAudit) + ",3,\"sess1\",17,\"Audit login\""));
}

TEST_F(KxErrs, ClientTextCannotForgeLogFieldsOrLines) {
  const auto path = m_dir / "security.csv";
  setenv("REMOTE_ADDR", "1.2.3.4\"", 1);
  kx_errs errs(3);
  errs.setLogFile(path.string(), 3);
  // The quotes in the text would close the CSV field early and the line break would start a second
  // record. In the file each quote is doubled and the CR and LF become one blank each, so
  // "admin\r\n" is followed by two blanks.
  errs.addSessionMessage("se\"ss", 5, kAudit, "bob\",\"admin\r\n\"forged\",\"line");
  const auto lines = linesOf(korvex::test::readFile(path));
  ASSERT_EQ(lines.size(), 2u) << "no forged line";
  EXPECT_THAT(lines[1],
              ::testing::EndsWith(
                  ",\"1.2.3.4\"\"\"," + std::to_string(kAudit) +
                  ",3,\"se\"\"ss\",5,\"Audit bob\"\",\"\"admin  \"\"forged\"\",\"\"line\""));
  EXPECT_EQ(errs.lastText(), "Audit bob\",\"admin\r\n\"forged\",\"line")
      << "the list keeps the text";
}

TEST_F(KxErrs, UnwritableLogFileIsSkipped) {
  kx_errs errs;
  errs.setLogFile((m_dir / "missing-dir" / "log.csv").string(), 2);
  errs.addMessage(kPlain);
  // The message is still kept, and the failed write adds no entry of its own.
  EXPECT_EQ(errs.count(), 1);
}

TEST_F(KxErrs, LogFormattedFillsDirectivesOrKeepsTheRawText) {
  kx_errs errs;
  errs.logFormatted(kThreeTexts, "file.cpp", 10, "a", std::string("b"), 3);
  // Three directives but two arguments: the unfilled format is recorded rather than a partly
  // filled text. The same holds below for a call with no arguments.
  errs.logFormatted(kThreeTexts, "file.cpp", 11, "a", "b");
  // A null text argument is written as "(null)" and does not end the process.
  errs.logFormatted(kError, "file.cpp", 12, 7, static_cast<const char*>(nullptr));
  errs.logFormatted(kWarning, "file.cpp", 13);
  errs.logFormatted(kAudit, "file.cpp", 14, "not kept");
  ASSERT_EQ(errs.count(), 4);
  EXPECT_EQ(errs.textAt(1), "Three a b 3");
  EXPECT_EQ(errs.textAt(2), "Three %s %s %s");
  EXPECT_EQ(errs.textAt(3), "Error 7 in (null)");
  EXPECT_EQ(errs.textAt(4), "Warning %s");
}

TEST_F(KxErrs, LogFormattedThrowsOnAnIllFormedText) {
  static constexpr kx_message_row kBad[] = {{2, 0x7E000100, "Broken %"}};
  kx_log::registerMessages(kBad, kOwnKey, 2);
  kx_errs errs;
  // A lone percent sign at the end is no valid directive. The exception reaches the caller, so
  // unlike a missing argument a malformed table text is not absorbed.
  EXPECT_THROW(errs.logFormatted(0x7E000100, "", 0, 1), boost::io::format_error);
}

TEST_F(KxErrs, RegisteringATableTwiceUnderOneKeyIsANoOp) {
  static constexpr kx_message_row kOther[] = {{1, kPlain, "Replaced"}};
  // The key is already taken, so the rows are not looked at. Otherwise the second kPlain would be
  // a duplicate number, which ends the process.
  kx_log::registerMessages(kOther, kOwnKey, 1);
  EXPECT_EQ(kx_log::messageText(kPlain), "Plain");
}

TEST_F(KxErrs, RepeatedZeroNumberIsSkipped) {
  static constexpr kx_message_row kZeros[] = {{2, 0, "zero again"}, {2, 0x7E000200, "fine"}};
  // Created first so that the library tables are in place before the row numbered 0 arrives.
  kx_errs errs;
  kx_log::registerMessages(kZeros, kOwnKey, 3);
  EXPECT_EQ(kx_log::messageText(0x7E000200), "fine");
  EXPECT_TRUE(kx_log::isRegistered(kOwnKey, 3));
}

TEST_F(KxErrs, DuplicateNumberEndsTheProcessWithAFailureOnStandardError) {
  static constexpr kx_message_row kDuplicates[] = {{2, 0x7E000300, "one"}, {2, 0x7E000300, "two"}};
  // The statement runs in a child process, so its exit does not stop the test run. The message
  // must give the number in hexadecimal and name the source file that made the registration.
  EXPECT_EXIT(kx_log::registerMessages(kDuplicates, kOwnKey, 4),
              ::testing::ExitedWithCode(kx_log::kDuplicateMessageExitCode),
              "Fatal logging error\\. Two messages with the number: 0x7e000300 @.*kx_errs_test");
}

}  // namespace
}  // namespace tessolin

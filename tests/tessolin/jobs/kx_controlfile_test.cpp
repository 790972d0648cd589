/*
 * Checks how the control file is opened, looked up and counted, and how failures to open it are
 * told apart. A writer builds the databases and job entries in memory, openFile puts them on disk
 * and opens them, and the queries then run on the opened file. Changes made to the writer after
 * that point do not reach the file. Errors arrive as a CControlFileError carrying a message
 * number, and cases that log or end the process run in a sandbox child.
 */
#include "tessolin/jobs/kx_controlfile.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <functional>
#include <string>
#include <vector>

#include "support/control_file_writer.h"
#include "tessolin/engine_sandbox.h"

namespace tessolin {
namespace {

using korvex::test::ControlFileWriter;
using korvex::test::DatabaseRegistration;
using korvex::test::fillRunningEntry;

class ControlFileTest : public ::testing::Test {
 protected:
  // Makes the directory and the options but no control file, so a test that never writes one meets
  // a missing file.
  void SetUp() override {
    std::filesystem::create_directories(data());
    m_options = korvex::test::makeDataOptions(data());
  }
  std::filesystem::path data() const { return m_sandbox.root() / "data"; }
  std::filesystem::path controlPath() const { return data() / "korvex.control"; }
  // Writes what the test has put into m_writer so far, so databases and entries must be added
  // before this call.
  void openFile(kx_controlfile& file, std::size_t trailingBytes = 0) {
    m_writer.write(controlPath(), trailingBytes);
    file.open(&m_options, false, false);
  }

  korvex::test::EngineSandbox m_sandbox;
  kx_korvexoptions m_options;
  ControlFileWriter m_writer;
};

TEST_F(ControlFileTest, StrayBytesAfterTheLastRecordAreIgnored) {
  for (const char* name : {"SwissProt", "NCBIprot", "contaminants"}) {
    m_writer.addDatabase({.name = name});
  }
  kx_controlfile file;
  openFile(file, 100);
  EXPECT_TRUE(file.isOpen());
  EXPECT_EQ(file.getRecordCount(), 3);
  EXPECT_EQ(file.getPath(), controlPath().string());
  // Indexes start at 0: of three records the last is 2, and asking for a copy of record 3 gives
  // null.
  EXPECT_EQ(file.findDatabase("contaminants", false), 2);
  EXPECT_EQ(fieldText(file.getDatabaseCopy(2, 1)->name), "contaminants");
  EXPECT_EQ(file.getDatabaseCopy(3, 0), nullptr);

  // After close the object answers as if it held no records, and lookups fail instead of reading
  // the former mapping.
  file.close();
  EXPECT_FALSE(file.isOpen());
  EXPECT_EQ(file.getRecordCount(), 0);
  EXPECT_EQ(file.findDatabase("SwissProt", false), -1);
}

// With true, the search stops at the first record that is either the name or free, so the free
// record 1 hides NCBIprot in record 2. With false, free records are passed over and an unknown
// name gives -1. Names are compared with their case.
TEST_F(ControlFileTest, FindDatabaseWithOrWithoutFreeRecords) {
  m_writer.addDatabase({.name = "SwissProt"});
  m_writer.addEmptyRecord();
  m_writer.addDatabase({.name = "NCBIprot"});
  kx_controlfile file;
  openFile(file);
  EXPECT_EQ(file.findDatabase("SwissProt", true), 0);
  EXPECT_EQ(file.findDatabase("NCBIprot", true), 1);  // the free record comes first
  EXPECT_EQ(file.findDatabase("NCBIprot", false), 2);
  EXPECT_EQ(file.findDatabase("swissprot", false), -1);
  EXPECT_EQ(file.findDatabase("Unknown", false), -1);
  EXPECT_EQ(file.findDatabase("Unknown", true), 1);
}

TEST_F(ControlFileTest, MonitorStateWordsOfTheFirstRecord) {
  m_writer.addDatabase({.name = "SwissProt"});
  m_writer.setMonitorRunning(3);
  kx_controlfile file;
  openFile(file);
  ASSERT_NE(file.getDatabaseInt(3), nullptr);
  EXPECT_EQ(*file.getDatabaseInt(3), kMonitorRunning);
  EXPECT_EQ(*file.getDatabaseInt(0), 0);
  // Valid indexes run from 0 to kControlSubClusters - 1; the first one beyond gives null.
  EXPECT_EQ(file.getDatabaseInt(kControlSubClusters), nullptr);
}

// Which entries count as running searches. Each case changes entry 0 of
// database 0 (job 7) after it was made a running "MIS" search.
TEST_F(ControlFileTest, RunningEntries) {
  struct Case {
    const char* what;
    std::function<void(CONTROL_FILE_JOB&)> change;
    int expected;
  };
  // To count, an entry needs a start time, no positive end time, a state other than finished or
  // failed, and a type other than GET. An end time of -1 does not end it.
  const Case kCases[] = {
      {"running", [](CONTROL_FILE_JOB&) {}, 1},
      {"ended", [](CONTROL_FILE_JOB& e) { e.endTime = 1700000000; }, 0},
      {"negative end time", [](CONTROL_FILE_JOB& e) { e.endTime = -1; }, 1},
      {"finished state", [](CONTROL_FILE_JOB& e) { e.state = kEntryFinished; }, 0},
      {"queued", [](CONTROL_FILE_JOB& e) { e.state = kEntryQueued; }, 1},
      {"state 10", [](CONTROL_FILE_JOB& e) { e.state = 10; }, 1},
      {"state 11", [](CONTROL_FILE_JOB& e) { e.state = 11; }, 1},
      {"failed", [](CONTROL_FILE_JOB& e) { e.state = kEntryFailed; }, 0},
      {"not started", [](CONTROL_FILE_JOB& e) { e.startTime = 0; }, 0},
      {"GET entry", [](CONTROL_FILE_JOB& e) { setFieldText(e.searchType, "GET"); }, 0},
  };
  for (const Case& c : kCases) {
    SCOPED_TRACE(c.what);
    // A writer of its own for each case, so that one case's change does not carry over to the
    // next.
    ControlFileWriter writer;
    writer.addDatabase({.name = "SwissProt"});
    fillRunningEntry(writer.entry(0, 0, 0), 7, "MIS", 40);
    c.change(writer.entry(0, 0, 0));
    writer.write(controlPath());
    kx_controlfile file;
    file.open(&m_options, true, false);
    EXPECT_EQ(file.countRunningJobs(nullptr, -1), c.expected);
    // The percentage follows the same rule as the count: the 40 set above shows only while the
    // entry counts as running, otherwise the result is 0.
    EXPECT_EQ(file.getMostCompletePercent(nullptr, -1), c.expected == 1 ? 40 : 0);
  }
}

TEST_F(ControlFileTest, AJobInSeveralDatabasesCountsOnce) {
  m_writer.addDatabase({.name = "SwissProt"});
  m_writer.addDatabase({.name = "NCBIprot"});
  // Job 7 stands in copy 0 of one database and copy 1 of the other. Distinct job numbers are
  // counted, so three entries make two searches.
  fillRunningEntry(m_writer.entry(0, 0, 4), 7);
  fillRunningEntry(m_writer.entry(1, 1, 9), 7);
  fillRunningEntry(m_writer.entry(1, 0, 0), 8);
  kx_controlfile file;
  openFile(file);
  EXPECT_EQ(file.countRunningJobs(nullptr, -1), 2);
}

TEST_F(ControlFileTest, ClientAndSubClusterFilters) {
  const std::string address = "2001:0db8:85a3:0000:0000";  // 25 characters
  m_writer.addDatabase({.name = "SwissProt"});
  // Three searches with 30, 70 and 90 percent: the first two share a client, the second alone is
  // in sub-cluster 4, and the third has another client.
  fillRunningEntry(m_writer.entry(0, 0, 0), 1, "MIS", 30);
  setFieldText(m_writer.entry(0, 0, 0).clientAddress, address.substr(0, 19));
  fillRunningEntry(m_writer.entry(0, 0, 1), 2, "PMF", 70);
  setFieldText(m_writer.entry(0, 0, 1).clientAddress, address.substr(0, 19));
  m_writer.entry(0, 0, 1).subCluster = 4;
  fillRunningEntry(m_writer.entry(0, 0, 2), 3, "SQ", 90);
  setFieldText(m_writer.entry(0, 0, 2).clientAddress, "10.0.0.9");
  kx_controlfile file;
  openFile(file);

  // Entries hold the first 19 characters of an address, so a longer one is cut the same way before
  // it is compared.
  EXPECT_EQ(keyPrefix(address.c_str()), address.substr(0, 19));
  EXPECT_EQ(keyPrefix(nullptr), "");
  EXPECT_EQ(file.countRunningJobs(address.c_str(), -1), 2);
  // The 90 percent belongs to the other client, so 70 is the highest here. With sub-cluster 0 the
  // second search drops out as well and 30 remains.
  EXPECT_EQ(file.getMostCompletePercent(address.c_str(), -1), 70);
  EXPECT_EQ(file.countRunningJobs(address.c_str(), 0), 1);
  EXPECT_EQ(file.getMostCompletePercent(address.c_str(), 0), 30);
  EXPECT_EQ(file.countRunningJobs(nullptr, 4), 1);
  EXPECT_EQ(file.countRunningJobs("10.0.0.9", -1), 1);
  EXPECT_EQ(file.countRunningJobs("10.0.0.99", -1), 0);
  EXPECT_EQ(file.getMostCompletePercent("10.0.0.99", -1), 0);
}

TEST_F(ControlFileTest, WritesReachEveryMappingOfTheFile) {
  m_writer.addDatabase({.name = "SwissProt"});
  kx_controlfile writer;
  openFile(writer);
  kx_controlfile reader;
  reader.open(&m_options, true, false);
  // The reader was opened before this write and is not opened again, so it can see the entry only
  // through memory shared with the writer.
  fillRunningEntry(writer.getDatabaseCopy(0, 1)->jobs[5], 12);
  EXPECT_EQ(reader.countRunningJobs(nullptr, -1), 1);
  EXPECT_EQ(reader.getDatabaseCopy(0, 1)->jobs[5].jobNumber, 12);
}

TEST_F(ControlFileTest, NoMonitorServiceMeansNoControlFile) {
  const auto outcome = m_sandbox.run([this] {
    kx_controlfile file;
    try {
      file.open(&m_options, false, true);
      // Reached only when open does not throw, which would otherwise let the test pass without any
      // check of the error.
      ADD_FAILURE() << "a missing control file was opened";
    } catch (const CControlFileError& error) {
      EXPECT_EQ(error.messageNumber, 327);
      EXPECT_EQ(error.detail, controlPath().string());
      EXPECT_FALSE(error.flag);
    }
    // An open that threw leaves the object closed, with nothing to undo for the caller.
    EXPECT_FALSE(file.isOpen());
  });
  EXPECT_EQ(outcome.exitCode, 0) << outcome.output;
  EXPECT_EQ(m_sandbox.timesLogged(47), 1);
}

TEST_F(ControlFileTest, AnEmptyControlFileCannotBeUsed) {
  // Creates a file of zero bytes. It gets the same message number 327 as a missing one, not the 12
  // of a file that cannot be opened.
  std::ofstream(controlPath()).close();
  kx_controlfile file;
  try {
    file.open(&m_options, true, false);
    ADD_FAILURE() << "an empty control file was opened";
  } catch (const CControlFileError& error) {
    EXPECT_EQ(error.messageNumber, 327);
  }
  EXPECT_FALSE(file.isOpen());
}

// A control file there but not to be opened is no sign of a stopped
// monitor: message 12 with the file and the system's reason, and its page
// text says both.
TEST_F(ControlFileTest, AFileThatCannotBeOpenedIsNotAStoppedMonitor) {
  std::filesystem::create_directories(controlPath());  // EISDIR, also for root
  const auto outcome = m_sandbox.run([this] {
    kx_controlfile file;
    try {
      file.open(&m_options, false, false);
      ADD_FAILURE() << "a directory was opened as the control file";
    } catch (const CControlFileError& error) {
      EXPECT_EQ(error.messageNumber, 12);
      EXPECT_EQ(error.access, "reading and writing");
      reportControlFileError(error, 7, 0);  // fatal: ends the child
    }
  });
  // The child would end with 0 if reportControlFileError returned, so 13 also shows that the
  // report ended the process.
  EXPECT_EQ(outcome.exitCode, 13) << outcome.output;
  EXPECT_NE(outcome.output.find("Can't open " + controlPath().string() +
                                " for \"reading and writing\". Error it is a directory [M00012]"),
            std::string::npos)
      << outcome.output;
}

}  // namespace
}  // namespace tessolin

// The Cluster section of korvex.dat, its "@include" files and its object.

#include "kxparser/configfiles/korvexdat/kx_clusterreader.h"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <filesystem>
#include <functional>
#include <string>
#include <vector>

#include "datfile_fixture.h"
#include "expanded_messages.h"
#include "support/working_directory.h"

namespace tessolin {
namespace {

using korvex::test::WorkingDirectory;

// Each test writes a Cluster section into a korvex.dat, reads it with the complete reader, and
// then checks the typed values, the stored lines and the message numbers. The fixture appends the
// required sections, among them a second, empty Cluster section, so the messages left come from
// the test's own lines and the values must survive that empty section. Bad values are replaced or
// ignored with a message, and reading goes on after them. Further tests cover "@include" files,
// copying, and the choice of control file by the machine's role.
constexpr int kIncludeOpenFailed = 0x100;
constexpr int kFileMissing = 0x104;
constexpr int kInvalidClusterEntry = 0x607;

class Cluster : public test::DatFileTest {
 protected:
  // The result refers to data reached through the current m_datFile. Another read() replaces that
  // object, so finish with the reference first.
  const kx_clusterparams& readSection(const std::string& lines) {
    read("Cluster\n" + lines + "end\n");
    return *m_datFile->getClusterParams();
  }
};

// An object that has read nothing already has one sub-cluster, with ID 0 and 0 threads. The
// correction tests below expect these same defaults, so changing one here means changing their
// expected values too.
TEST(ClusterParams, Defaults) {
  const kx_clusterparams params;
  EXPECT_FALSE(params.isSectionAvailable());
  EXPECT_FALSE(params.isEnabled());
  EXPECT_EQ(params.getMasterComputer().getAddress(), "127.0.0.1");
  EXPECT_EQ(params.getMasterComputer().getHostName(), "localhost");
  EXPECT_EQ(params.getMasterComputer().getPort(), 0);
  EXPECT_EQ(params.getMasterComputer().getValue(), "");
  EXPECT_EQ(params.getDefaultNodeOS(), kx_clusterparams::kLinux);
  EXPECT_EQ(params.getDefaultNodeHomeDir(), "/KorvexNode");
  EXPECT_EQ(params.getDefaultPort(), 5001);
  EXPECT_EQ(params.getDefaultNodeHomeDirFromMaster(), "");
  EXPECT_EQ(params.getKorvexNodeScript(), "");
  EXPECT_EQ(params.getKorvexNodeRebootScript(), "");
  ASSERT_EQ(params.getNumberOfSubClusters(), 1);
  EXPECT_EQ(params.getSubClusterID(0), 0);
  EXPECT_EQ(params.getSubClusterThreads(0), 0);
  EXPECT_EQ(params.getLocalNodeIndex(), 0);
  EXPECT_EQ(params.getIPCTimeout(), 10);
  EXPECT_EQ(params.getIPCLogging(), 0);
  EXPECT_EQ(params.getIPCLogfile(), "../logs/IPC.log");
  EXPECT_EQ(params.getCheckNodesAliveFreq(), 30);
  EXPECT_EQ(params.getSecsToWaitForNodeAtStartup(), 60);
  EXPECT_EQ(params.getNodeSequenceDatabaseDir(), "../sequence");
  EXPECT_EQ(params.defaultDelimiter(), " ");
}

// The values are chosen to differ from the defaults, so a key that never reaches its getter shows
// up; SecsToWaitForNodeAtStartup 0 and checkNodesAliveFreq 300 are also the ends of their accepted
// ranges. "windows_nt, more" and "/home/korvex extra" show that such keys take just their first
// word.
TEST_F(Cluster, EveryKeyReachesItsGetterAndLinesAreStoredTrimmed) {
  const kx_clusterparams& params = readSection(
      "# the cluster\n"
      "Enabled 1   \n"
      "MasterComputerName  master1 1234:5002\n"
      "DefaultNodeOS windows_nt, more\n"
      "DefaultNodeHomeDir /home/korvex extra\n"
      "DefaultPort 6001\n"
      "DefaultNodeHomeDirFromMaster //master/node\n"
      "KorvexNodeScript ../bin/node.sh\n"
      "KorvexNodeRebootScript ../bin/reboot.sh\n"
      "SubClusterSet 3 ###THREADS###\n"
      "SubClusterSet\t4\t2\n"
      "IPCTimeout 20\n"
      "IPCLogging 2\n"
      "IPCLogfile ../logs/ipc2.log\n"
      "checkNodesAliveFreq 300\n"
      "SecsToWaitForNodeAtStartup 0\n"
      "NodeSequenceDatabaseDir /data/sequence\n"
      "SomethingElse 1\n");
  EXPECT_TRUE(params.isSectionAvailable());
  EXPECT_TRUE(params.isEnabled());
  const kx_mastercomputer& master = params.getMasterComputer();
  EXPECT_EQ(master.getHostName(), "master1");
  EXPECT_EQ(master.getAddress(), "1234");
  EXPECT_EQ(master.getPort(), 5002);
  // The whole value is kept beside its parts, without the extra blank that followed the key.
  EXPECT_EQ(master.getValue(), "master1 1234:5002");
  EXPECT_EQ(params.getDefaultNodeOS(), kx_clusterparams::kWindowsNT);
  EXPECT_EQ(params.getDefaultNodeHomeDir(), "/home/korvex");
  EXPECT_EQ(params.getDefaultPort(), 6001);
  EXPECT_EQ(params.getDefaultNodeHomeDirFromMaster(), "//master/node");
  EXPECT_EQ(params.getKorvexNodeScript(), "../bin/node.sh");
  EXPECT_EQ(params.getKorvexNodeRebootScript(), "../bin/reboot.sh");
  ASSERT_EQ(params.getNumberOfSubClusters(), 2);
  EXPECT_EQ(params.getSubClusterID(0), 3);
  // The text ###THREADS### is accepted in place of a number and is represented by a constant of
  // its own.
  EXPECT_EQ(params.getSubClusterThreads(0), kx_clusterparams::kThreadsPlaceholder);
  EXPECT_EQ(params.getSubClusterID(1), 4);
  EXPECT_EQ(params.getSubClusterThreads(1), 2);
  EXPECT_EQ(params.getIPCTimeout(), 20);
  EXPECT_EQ(params.getIPCLogging(), 2);
  EXPECT_EQ(params.getIPCLogfile(), "../logs/ipc2.log");
  EXPECT_EQ(params.getCheckNodesAliveFreq(), 300);
  EXPECT_EQ(params.getSecsToWaitForNodeAtStartup(), 0);
  EXPECT_EQ(params.getNodeSequenceDatabaseDir(), "/data/sequence");
  EXPECT_TRUE(numbers().empty()) << m_datFile->lastText();

  // Comments, both SubClusterSet lines and the unknown key are stored too, which makes 18. The
  // comment takes index 0, so Enabled is at 1, with its trailing blanks gone.
  EXPECT_EQ(params.propertyCount(), 18);
  EXPECT_EQ(params.lineAt(1), "Enabled 1");
  // An unknown key draws no message and can still be looked up, in any case.
  EXPECT_EQ(params.valueOf("somethingelse"), "1");
}

// A single line, the getter that shows its effect, and whether exactly one message is expected.
// Passing the getter as a function lets one test body serve different keys.
struct CorrectionCase {
  std::string line;
  std::function<int(const kx_clusterparams&)> value;
  int expected;
  bool reported;
};

class ClusterCorrections : public Cluster, public testing::WithParamInterface<CorrectionCase> {};

TEST_P(ClusterCorrections, ReplaceValuesOutOfRange) {
  const CorrectionCase& c = GetParam();
  const kx_clusterparams& params = readSection(c.line + "\n");
  EXPECT_EQ(c.value(params), c.expected) << c.line;
  if (!c.reported) {
    EXPECT_TRUE(numbers().empty()) << c.line;
    return;
  }
  // The assertion stops the test when no message exists, because the text of entry 1 is read next.
  ASSERT_EQ(numbers(), std::vector<int>{kInvalidClusterEntry}) << c.line;
  EXPECT_EQ(m_datFile->textAt(1),
            "Invalid entry in Cluster section of the configuration file " + m_path + ": " + c.line);
}

const auto kTimeout = [](const kx_clusterparams& p) { return p.getIPCTimeout(); };
const auto kLogging = [](const kx_clusterparams& p) { return p.getIPCLogging(); };
const auto kAliveFreq = [](const kx_clusterparams& p) { return p.getCheckNodesAliveFreq(); };
const auto kWait = [](const kx_clusterparams& p) { return p.getSecsToWaitForNodeAtStartup(); };
const auto kPort = [](const kx_clusterparams& p) { return p.getDefaultPort(); };
// The flag is turned into 1 or 0 so that it fits the int result that CorrectionCase expects.
const auto kEnabled = [](const kx_clusterparams& p) { return p.isEnabled() ? 1 : 0; };

// The rows sit at the limits: IPCTimeout starts at 1 and checkNodesAliveFreq runs from 2 to 300,
// with 1 and 301 both going back to 30. A key without a value keeps its default silently.
// DefaultPort has no range check, so -7 is kept, and Enabled 2 does not count as enabled. The row
// in capitals shows that the case of a key does not matter.
INSTANTIATE_TEST_SUITE_P(
    Cluster, ClusterCorrections,
    testing::Values(CorrectionCase{"IPCTimeout 0", kTimeout, 10, true},
                    CorrectionCase{"IPCTimeout 1", kTimeout, 1, false},
                    CorrectionCase{"IPCTimeout", kTimeout, 10, false},
                    CorrectionCase{"IPCLogging 5", kLogging, 0, true},
                    CorrectionCase{"IPCLogging -1", kLogging, 0, true},
                    CorrectionCase{"checkNodesAliveFreq 1", kAliveFreq, 30, true},
                    CorrectionCase{"checkNodesAliveFreq 301", kAliveFreq, 30, true},
                    CorrectionCase{"CHECKNODESALIVEFREQ 2", kAliveFreq, 2, false},
                    CorrectionCase{"SecsToWaitForNodeAtStartup -1", kWait, 60, true},
                    CorrectionCase{"DefaultPort -7", kPort, -7, false},
                    CorrectionCase{"Enabled 2", kEnabled, 0, false},
                    CorrectionCase{"Enabled", kEnabled, 0, false}));

// The first value is 25 and not the default 10, so a correction that reset the whole object would
// be noticed.
TEST_F(Cluster, ACorrectionLeavesOtherValuesAlone) {
  const kx_clusterparams& params = readSection("IPCTimeout 25\nIPCLogging 5\n");
  EXPECT_EQ(params.getIPCTimeout(), 25);
  EXPECT_EQ(params.getIPCLogging(), 0);
}

struct MasterCase {
  std::string value;
  std::string hostName;
  std::string address;
  int port;
  bool reported;
};

class MasterComputerNames : public Cluster, public testing::WithParamInterface<MasterCase> {};

TEST_P(MasterComputerNames, GiveHostAddressAndPort) {
  const MasterCase& c = GetParam();
  const kx_mastercomputer& master =
      readSection("MasterComputerName " + c.value + "\n").getMasterComputer();
  // The text is kept as written even when its address is refused.
  EXPECT_EQ(master.getValue(), c.value);
  EXPECT_EQ(master.getHostName(), c.hostName) << c.value;
  EXPECT_EQ(master.getAddress(), c.address) << c.value;
  EXPECT_EQ(master.getPort(), c.port) << c.value;
  EXPECT_EQ(numbers(), c.reported ? std::vector<int>{kInvalidClusterEntry} : std::vector<int>{})
      << c.value;
}

// A blank, or a comma followed by a tab, separates host and address, and "#" ends the value's
// useful part. A missing address gives an empty string without a message, unlike a bad one: dotted
// notation, twenty digits, or port 70000, which is beyond 65535. A host name of 120 characters is
// cut to 99 without a message.
INSTANTIATE_TEST_SUITE_P(
    Cluster, MasterComputerNames,
    testing::Values(MasterCase{"master1 1234:5001", "master1", "1234", 5001, false},
                    MasterCase{"master1,\t1234", "master1", "1234", 0, false},
                    MasterCase{"master1 # the master", "master1", "", 0, false},
                    MasterCase{"master1", "master1", "", 0, false},
                    MasterCase{"master1 10.0.0.1:5001", "master1", "127.0.0.1", 0, true},
                    MasterCase{"master1 " + std::string(20, '1'), "master1", "127.0.0.1", 0, true},
                    MasterCase{"master1 1:70000", "master1", "127.0.0.1", 0, true},
                    MasterCase{std::string(120, 'h'), std::string(99, 'h'), "", 0, false}));

struct NodeOSCase {
  std::string value;
  int os;
};

class DefaultNodeOS : public Cluster, public testing::WithParamInterface<NodeOSCase> {};

// An unrecognised or empty name leaves the Linux default in place and is not reported. In
// "UNKNOWN_OS,x" the comma ends the name.
TEST_P(DefaultNodeOS, NamesAnyCaseAndIgnoresOthers) {
  EXPECT_EQ(readSection("DefaultNodeOS " + GetParam().value + "\n").getDefaultNodeOS(),
            GetParam().os);
  EXPECT_TRUE(numbers().empty());
}

INSTANTIATE_TEST_SUITE_P(Cluster, DefaultNodeOS,
                         testing::Values(NodeOSCase{"windows_nt", kx_clusterparams::kWindowsNT},
                                         NodeOSCase{"UNKNOWN_OS,x", kx_clusterparams::kUnknownOS},
                                         NodeOSCase{"Linux", kx_clusterparams::kLinux},
                                         NodeOSCase{"Solaris", kx_clusterparams::kLinux},
                                         NodeOSCase{"", kx_clusterparams::kLinux}));

// A key without a value sets an empty string, but a word of 256 characters is refused with one
// message and the default log file stays.
TEST_F(Cluster, FirstWordsMayBeEmptyButNotTooLong) {
  const kx_clusterparams& params =
      readSection("KorvexNodeScript\nIPCLogfile " + std::string(256, 'f') +
                  "\nDefaultNodeHomeDirFromMaster /x\n");
  EXPECT_EQ(params.getKorvexNodeScript(), "");
  EXPECT_EQ(params.getIPCLogfile(), "../logs/IPC.log");
  EXPECT_EQ(params.getDefaultNodeHomeDirFromMaster(), "/x");
  // DefaultNodeHomeDir is the beginning of the longer key DefaultNodeHomeDirFromMaster, so this
  // makes sure that keys are compared whole.
  EXPECT_EQ(params.getDefaultNodeHomeDir(), "/KorvexNode");
  EXPECT_EQ(numbers(), std::vector<int>{kInvalidClusterEntry});
}

// The lines fail for an ID of 50, a thread count of 0, an ID of -1 and an ID that is no number. As
// none of them adds anything, the default sub-cluster with ID 0 remains.
TEST_F(Cluster, BadSubClusterSetLinesAreReportedAndAddNothing) {
  const kx_clusterparams& params =
      readSection("SubClusterSet 50 4\nSubClusterSet 2 0\nSubClusterSet -1 2\nSubClusterSet x 2\n");
  ASSERT_EQ(params.getNumberOfSubClusters(), 1);
  EXPECT_EQ(params.getSubClusterID(0), 0);
  // Repeated messages with one number are folded into an entry with a count, so a plain list of
  // numbers would be shorter than four.
  EXPECT_EQ(test::expandedNumbers(*m_datFile), std::vector<int>(4, kInvalidClusterEntry));
}

// The first SubClusterSet of a later section discards those of the earlier one, while the stored
// lines of both sections add up: 2 + 1 = 3. The empty section appended by the fixture has no such
// line and therefore discards nothing.
TEST_F(Cluster, ASecondSectionsSubClustersReplaceTheFirstOnes) {
  read(
      "Cluster\nSubClusterSet 1 4\nSubClusterSet 2 -1\nend\n"
      "Cluster\nSubClusterSet 7 8\nend\n");
  const kx_clusterparams& params = *m_datFile->getClusterParams();
  ASSERT_EQ(params.getNumberOfSubClusters(), 1);
  EXPECT_EQ(params.getSubClusterID(0), 7);
  EXPECT_EQ(params.getSubClusterThreads(0), 8);
  EXPECT_EQ(params.propertyCount(), 3);
}

// The "end" inside the include closes only that file: IPCLogging 2 behind it is not read, but
// DefaultPort in the outer section is.
TEST_F(Cluster, AnIncludedFileIsReadInPlaceUpToItsEndLine) {
  korvex::test::writeFile(m_dir / "nodes.inc",
                          "  IPCTimeout 44  \r\n# from the include\nend\nIPCLogging 2\n");
  const std::string include = (m_dir / "nodes.inc").string();
  const kx_clusterparams& params =
      readSection("Enabled 1\n@include \t" + include + "\nDefaultPort 7000\n");
  EXPECT_TRUE(numbers().empty()) << m_datFile->lastText();
  EXPECT_TRUE(params.isEnabled());
  EXPECT_EQ(params.getIPCTimeout(), 44);
  EXPECT_EQ(params.getIPCLogging(), 0);
  EXPECT_EQ(params.getDefaultPort(), 7000);
  // The "@include" line itself is not stored; the lines of the file take its place. Four remain:
  // Enabled, IPCTimeout without its blanks and carriage return, the comment, and DefaultPort.
  ASSERT_EQ(params.propertyCount(), 4);
  EXPECT_EQ(params.lineAt(1), "IPCTimeout 44");
  EXPECT_EQ(params.lineAt(2), "# from the include");
  EXPECT_EQ(params.lineAt(3), "DefaultPort 7000");
}

// The file also lacks a final line break, so its last line must count without one.
TEST_F(Cluster, AnIncludedFileWithoutEndLineEndsAtItsEnd) {
  korvex::test::writeFile(m_dir / "nodes.inc", "IPCTimeout 44");
  const kx_clusterparams& params =
      readSection("@include " + (m_dir / "nodes.inc").string() + "\nDefaultPort 7000\n");
  EXPECT_EQ(params.getIPCTimeout(), 44);
  EXPECT_EQ(params.getDefaultPort(), 7000);
  EXPECT_TRUE(numbers().empty());
}

// An "@include" inside an included file is reported as an invalid entry and not followed, so
// IPCTimeout keeps its default 10. The remaining lines of the outer file and of the section are
// still read.
TEST_F(Cluster, IncludesGoOneLevelDeep) {
  korvex::test::writeFile(m_dir / "inner.inc", "IPCTimeout 55\n");
  korvex::test::writeFile(m_dir / "outer.inc",
                          "@include " + (m_dir / "inner.inc").string() + "\nIPCLogging 1\n");
  const kx_clusterparams& params =
      readSection("@include " + (m_dir / "outer.inc").string() + "\nDefaultPort 7000\n");
  EXPECT_EQ(params.getIPCTimeout(), 10);
  EXPECT_EQ(params.getIPCLogging(), 1);
  EXPECT_EQ(params.getDefaultPort(), 7000);
  ASSERT_EQ(numbers(), std::vector<int>{kInvalidClusterEntry});
  EXPECT_NE(m_datFile->textAt(1).find(": @include "), std::string::npos);
}

// An absent path and a directory fail with different numbers. Both are errors that make isOk()
// false, yet the section continues and stores only its DefaultPort line.
TEST_F(Cluster, AMissingIncludedFileIsAnError) {
  std::filesystem::create_directory(m_dir / "a_directory");
  const kx_clusterparams& params =
      readSection("@include " + (m_dir / "absent.inc").string() + "\n@include " +
                  (m_dir / "a_directory").string() + "\nDefaultPort 7000\n");
  ASSERT_EQ(numbers(), (std::vector<int>{kFileMissing, kIncludeOpenFailed}));
  EXPECT_EQ(m_datFile->textAt(1), "Cannot find file '" + (m_dir / "absent.inc").string() + "'");
  EXPECT_EQ(m_datFile->textAt(2), "Failed to open file " + (m_dir / "a_directory").string() +
                                      " for r. it is a directory");
  EXPECT_FALSE(m_datFile->isOk());
  EXPECT_EQ(params.getDefaultPort(), 7000);
  EXPECT_EQ(params.propertyCount(), 1);
}

// A fetched korvex.dat chooses the path: what is no regular file is refused
// at once, saying so, and the section goes on.
TEST_F(Cluster, AnIncludeOfADeviceOrFifoIsRefusedAndReadingGoesOn) {
  const std::string fifo = (m_dir / "nodes.fifo").string();
  // The FIFO has no writer, so simply opening it for reading would block the test forever, just as
  // /dev/zero would never reach an end.
  ASSERT_EQ(::mkfifo(fifo.c_str(), 0600), 0);
  const kx_clusterparams& params = readSection("@include /dev/zero\n@include " + fifo +
                                               "\n@include /dev/null\nDefaultPort 7000\n");
  ASSERT_EQ(test::expandedNumbers(*m_datFile), std::vector<int>(3, kIncludeOpenFailed));
  EXPECT_EQ(m_datFile->textAt(1),
            "Failed to open file /dev/zero for r. it is not a regular file (a device)");
  // The last two fold into one entry that counts them.
  EXPECT_EQ(m_datFile->textAt(2).rfind(
                "Failed to open file " + fifo + " for r. it is not a regular file (a FIFO)", 0),
            0u);
  EXPECT_EQ(params.getDefaultPort(), 7000);
}

// Blanks before the path are skipped, but those after it belong to the name, so the existing file
// is not found.
TEST_F(Cluster, AnIncludedPathIsTakenWithItsTrailingBlanks) {
  korvex::test::writeFile(m_dir / "nodes.inc", "IPCTimeout 44\n");
  readSection("@include " + (m_dir / "nodes.inc").string() + "  \n");
  EXPECT_EQ(numbers(), std::vector<int>{kFileMissing});
}

// Lines and typed values are held separately, so both have to be compared after the copy.
TEST_F(Cluster, ACopyTakesTheStoredLinesAndEveryValue) {
  const kx_clusterparams& params =
      readSection("Enabled 1\nMasterComputerName m 12:34\nSubClusterSet 5 6\n");
  kx_clusterparams copy;
  copy.copyFrom(params);
  // Copying an object onto itself must change nothing; a copy that emptied its target first would
  // lose the lines here.
  copy.copyFrom(copy);
  EXPECT_TRUE(copy.isEnabled());
  EXPECT_EQ(copy.getMasterComputer().getPort(), 34);
  EXPECT_EQ(copy.getSubClusterID(0), 5);
  ASSERT_EQ(copy.propertyCount(), params.propertyCount());
  for (int i = 0; i < copy.propertyCount(); ++i) EXPECT_EQ(copy.lineAt(i), params.lineAt(i));

  // Going back to the defaults also removes the stored lines, not just the typed values.
  copy.defaultValues();
  EXPECT_FALSE(copy.isEnabled());
  EXPECT_EQ(copy.getMasterComputer().getHostName(), "localhost");
  EXPECT_EQ(copy.getNumberOfSubClusters(), 1);
  EXPECT_EQ(copy.propertyCount(), 0);
}

// The content of the role file, whether the cluster is enabled, and whether the node's control
// file is expected instead of the master's.
struct RoleCase {
  const char* roleFile;  // null: no "../config/iam.dat"
  bool enabled;
  bool nodeControlFile;
};

class ClusterRole : public Cluster, public testing::WithParamInterface<RoleCase> {};

TEST_P(ClusterRole, ANodeUsesTheNodeControlFile) {
  const RoleCase& c = GetParam();
  std::filesystem::create_directories(m_dir / "bin");
  std::filesystem::create_directories(m_dir / "config");
  if (c.roleFile != nullptr) korvex::test::writeFile(m_dir / "config" / "iam.dat", c.roleFile);
  // The role file is looked up as "../config/iam.dat", relative to the working directory, so the
  // change to bin has to come before read().
  const WorkingDirectory inBin(m_dir / "bin");
  read(std::string("Cluster\nEnabled ") + (c.enabled ? "1" : "0") +
       "\nend\nOptions\nKorvexControlFile ../data/master.control\n"
       "KorvexNodeControlFile ../data/node.control\nend\n");
  EXPECT_EQ(m_datFile->getKorvexOptions()->getKorvexControlFile(),
            c.nodeControlFile ? "../data/node.control" : "../data/master.control");
  EXPECT_TRUE(numbers().empty()) << m_datFile->lastText();
}

// The node's file is used only when the cluster is enabled and the role file holds the number 0,
// with or without a blank in front. "master" and an empty file must not be taken for 0, which a
// lenient number conversion would return for both; like 1, -1 and an absent file, they select the
// master's control file.
INSTANTIATE_TEST_SUITE_P(Cluster, ClusterRole,
                         testing::Values(RoleCase{"0\n", true, true}, RoleCase{" 0", true, true},
                                         RoleCase{"0\n", false, false},
                                         RoleCase{"-1\n", true, false}, RoleCase{"1", true, false},
                                         RoleCase{"master", true, false}, RoleCase{"", true, false},
                                         RoleCase{nullptr, true, false}));

}  // namespace
}  // namespace tessolin

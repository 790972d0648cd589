// The sequence-database bodies called in this process: the reasons of every
// status (0x8 included, which no korvex.dat gives) and the refusals of a
// target path that end the location action.
#include <gtest/gtest.h>

#include "installer/korvex_msi_ca/seqdb_directories.h"
#include "installer/korvex_msi_ca/seqdb_install_check.h"
#include "installer/msi_support/msi_error.h"
#include "installer/msi_support/session_test_fixture.h"
#include "kxparser/configfiles/korvexdat/kx_databaseentry.h"
#include "support/temp_dir.h"
#include "support/test_data.h"

namespace msiu::test {
namespace {

namespace win32 = korvex::platform::win32;
using korvex::test::writeFile;

// Each low status bit adds one line, and the lines follow a fixed order that differs from the bit
// order: 0x2 inactive, 0x4 incomplete, 0x1 customised, 0x10 more recent, and 0x8 unknown at the
// end. So 0x3 gives the inactive line before the customised one, and 0x1F gives all five. The high
// bits 0x10000, 0x20000 and 0x1000000 add no line, which is why 0x20002 reads the same as 0x2
// alone would. Lines are joined by a newline with none after the last.
TEST(SeqDBInstallReasons, OneLinePerKnownBitInTheDialogsOrder) {
  const struct {
    unsigned status;
    std::string reasons;
  } cases[] = {
      {0x10000, ""},
      {0x1000000, ""},
      {0x3,
       "SwissProt is currently set to be inactive.\n"
       "SwissProt configuration appears to have been customised."},
      {0x6,
       "SwissProt is currently set to be inactive.\n"
       "SwissProt configuration appears to be incomplete or invalid."},
      {0x20002, "SwissProt is currently set to be inactive."},
      {0x8, "One or more reason(s) that are unknown."},
      {0x10, "A more recent version of SwissProt appears to be present."},
      {0x1F,
       "SwissProt is currently set to be inactive.\n"
       "SwissProt configuration appears to be incomplete or invalid.\n"
       "SwissProt configuration appears to have been customised.\n"
       "A more recent version of SwissProt appears to be present.\n"
       "One or more reason(s) that are unknown."},
  };
  for (const auto& c : cases)
    EXPECT_EQ(Utf8(korvexca::SeqDBInstallReasons(u"SwissProt", c.status)), c.reasons)
        << std::hex << c.status;
}

TEST(SeqDBInstallReasons, StatusZeroIsAnInvalidName) {
  // A caught object is needed here because both the text and the HRESULT are checked. ADD_FAILURE
  // covers the case where nothing is thrown, which would otherwise pass silently.
  try {
    korvexca::SeqDBInstallReasons(u"Other", 0);
    ADD_FAILURE() << "status 0 accepted";
  } catch (const MSIError& error) {
    EXPECT_EQ(Utf8(error.GetText()), "Invalid database name");
    EXPECT_EQ(error.GetHResult(), win32::E_INVALIDARG);
  }
}

// Run as a sequence action, the body's every line reaches the log.
class CheckSeqDBInstallLog : public SessionTest {
 protected:
  // Holds the korvex.dat that the test writes, and is removed with the fixture.
  korvex::test::TempDir m_config;
};

TEST_F(CheckSeqDBInstallLog, TheCallAndItsResultAreLogged) {
  // The SwissProt row is written with a leading '#', and the expected result 0x3 is the inactive
  // bit 0x2 plus the customised bit 0x1.
  writeFile(m_config / "korvex.dat",
            "Databases\n#SwissProt\t/db/SwissProt_*.fasta\tAA\t1234\t1\t1\t1\t1\t0\t0\t1\t2\t7\t12\n"
            "end\nPARSE\nRULE_1\t\">\\([^ ]*\\)\"\nRULE_2\t\">[^ ]* \\(.*\\)\"\n"
            "RULE_7\t\"^ID   \\([^ ]*\\)\"\nend\n"
            "WWW\nend\nCluster\nEnabled 0\nend\nUniGene\nend\nOptions\nend\nCron\nend\n");
  Open("[Properties]\nKorvexConfigDir=" + m_config.path().string() + "/\n");
  // The status goes to the log and not into the action's return value, so a status of 0x3 still
  // ends the action with 0. The integer 1000000 is logged with six decimals because it is passed
  // on as a floating-point number.
  EXPECT_EQ(Run(u"CheckSeqDB", [] { korvexca::CheckSeqDBInstallImpl(u"SwissProt", 1000000); }), 0u);
  const std::vector<std::string> expected = {
      "CheckSeqDB:  Using configuration file: " + m_config.path().string() + "/korvex.dat",
      "CheckSeqDB:  Calling checkSeqDBInstallRequest(\"SwissProt\", 1000000.000000)",
      "CheckSeqDB:  Result = 0x3"};
  // The whole log is compared, so an extra, missing or reordered line fails the test.
  EXPECT_EQ(m_log, expected);
}

tessolin::kx_databaseentry Entry(const std::string& name, const std::string& path, bool active = true) {
  tessolin::kx_databaseentry entry;
  entry.setName(name);
  entry.setPath(path);
  entry.setActive(active);
  return entry;
}

// The reader keeps one entry per name, so a second directory for a key only
// comes from a caller: neither directory is then used.
TEST_F(CheckSeqDBInstallLog, ConfiguredDirectoriesAndTheEntriesThatGiveNone) {
  // The map and the flags live outside the actions, so the second run below adds to what the first
  // one collected.
  korvexca::SeqDirectoryMap directories;
  korvexca::LocateFlags flags;
  // An inactive entry adds no key, which is why "Off" is absent from the map. For the others the
  // file pattern is cut off and the directory kept with its slash: "/db/a/A_*.fasta" becomes
  // "/db/a/". The two B entries differ in file name only and so agree on "/db/b/".
  ASSERT_EQ(Run(u"LocateSeqDBDirs", [&] {
              korvexca::AddConfiguredDirectory(Entry("Off", "/x/o.fasta", false), directories, flags);
              korvexca::AddConfiguredDirectory(Entry("A", "/db/a/A_*.fasta"), directories, flags);
              korvexca::AddConfiguredDirectory(Entry("B", "/db/b/B.fasta"), directories, flags);
              korvexca::AddConfiguredDirectory(Entry("B", "/db/b/B_2.fasta"), directories, flags);
            }),
            0u);
  EXPECT_FALSE(flags.configuredPathInvalid) << "the same directory twice is no conflict";
  EXPECT_EQ(directories, (korvexca::SeqDirectoryMap{{u"A", u"/db/a/"}, {u"B", u"/db/b/"}}));

  // A now arrives with "/elsewhere/" while the map holds "/db/a/". The conflict raises the flag
  // and blanks the value, so neither the first nor the last directory wins.
  ASSERT_EQ(Run(u"LocateSeqDBDirs", [&] {
              korvexca::AddConfiguredDirectory(Entry("A", "/elsewhere/A_*.fasta"), directories, flags);
            }),
            0u);
  EXPECT_TRUE(flags.configuredPathInvalid);
  EXPECT_EQ(directories[u"A"], u"");
  EXPECT_EQ(m_log.back(), "LocateSeqDBDirs:  Duplicate directory id for database \"A\": A");
}

class LocateSeqDBDirsRefusals : public SessionTest {
 protected:
  // The configuration directory does not exist, so no korvex.dat supplies a path and SwissProt is
  // known from the Directory table alone. DefaultDir holds the short and the long name around the
  // bar.
  void SetUp() override {
    Open("[Properties]\n"
         "KorvexConfigDir=/nonexistent/korvex/config/\n"
         "KORVEX_SEQUENCE_DIR=/opt/korvex/sequence/\n"
         "TessolinInstallUISequence=1\n"
         "[Table:Directory]\n"
         "Directory*\tDirectory_Parent\tDefaultDir\n"
         "SeqDBDir__SwissProt\tTARGETDIR\tSWISSP~1|SwissProt\n"
         "SeqDBCurrentDir__SwissProt\tSeqDBDir__SwissProt\tcurrent\n");
  }
  // The second argument is the callback that is given a target path. This one ignores its
  // arguments and throws the given Win32 code as an HRESULT, so that each test picks the kind of
  // refusal.
  unsigned RunRefusing(std::uint32_t win32Code) {
    return Run(u"LocateSeqDBDirs", [win32Code] {
      korvexca::LocateSeqDBDirsImpl(false, [win32Code](std::u16string_view, std::u16string_view) {
        ThrowMSIError(HResultFromWin32(win32Code), u"refused");
      });
    });
  }
  // Compares whole lines, so the text must be given exactly as logged. The warning looked for
  // below carries no action name in front.
  bool Logged(const std::string& line) const {
    return std::find(m_log.begin(), m_log.end(), line) != m_log.end();
  }
};

TEST_F(LocateSeqDBDirsRefusals, ABadHandleOrParameterFailsTheAction) {
  // These two codes end the action with 1603, and the warning must be absent, which shows that the
  // error left the action before the point where a bad default path is reported.
  for (const std::uint32_t code : {win32::ERROR_INVALID_HANDLE, win32::ERROR_INVALID_PARAMETER}) {
    EXPECT_EQ(RunRefusing(code), 1603u) << code;
    EXPECT_FALSE(Logged("One or more default database paths appear to be invalid.")) << code;
  }
}

TEST_F(LocateSeqDBDirsRefusals, AnyOtherRefusalOfTheDefaultOnlyWarns) {
  EXPECT_EQ(RunRefusing(win32::ERROR_ACCESS_DENIED), 0u);
  EXPECT_TRUE(Logged("One or more default database paths appear to be invalid.")) << m_log.back();
}

}  // namespace
}  // namespace msiu::test

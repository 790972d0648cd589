// The Perl actions' time limits, shortened through their bodies' arguments:
// an interpreter that answers too late is ended and reported.
#include <gtest/gtest.h>
#include <stdlib.h>

#include <algorithm>

#include "installer/msi_support/session_test_fixture.h"
#include "installer/shared_msi_ca/fake_perl_tree.h"
#include "installer/shared_msi_ca/perl_interpreter.h"
#include "installer/shared_msi_ca/perl_relocation.h"
#include "support/temp_dir.h"
#include "support/test_data.h"

namespace shared_msi_ca {
namespace {

namespace fs = std::filesystem;
namespace session = korvex::installer_session;
using korvex::test::FakePerl;
using msiu::test::Utf16;
using msiu::test::Utf8;

// Gives each test a temporary folder of its own through TMPDIR, so that an empty m_temp at the end
// shows that the action left no file behind, even when it had to end the interpreter.
class PerlTimeLimits : public msiu::test::SessionTest {
 protected:
  void SetUp() override {
    SessionTest::SetUp();
    // The folder must exist before TMPDIR names it, and the emptiness checks at the end need it
    // too.
    fs::create_directories(m_temp);
    ASSERT_EQ(::setenv("TMPDIR", m_temp.c_str(), 1), 0);
  }
  void TearDown() override {
    ::unsetenv("TMPDIR");
    SessionTest::TearDown();
  }
  bool Logged(const std::string& line) const {
    // Exactly one match is asked for, so a line logged twice fails the test just as a missing one
    // does.
    return std::count(m_log.begin(), m_log.end(), line) == 1;
  }

  korvex::test::TempDir m_dir;
  fs::path m_temp = m_dir / "tmp";
};

TEST_F(PerlTimeLimits, AnInterpreterAnsweringTooLateSetsNoProperty) {
  // The fake is told 3000 and the action below is given 300, a tenth of it, so the limit runs out
  // first.
  const FakePerl perl(m_dir / "slow", "$]\t3000\t5.016003\n");
  korvex::test::writeFile(m_dir / "registry.reg",
                          korvex::test::PerlAssociations(perl.program().string(), ""));
  Open(std::string(kFixture) + "[System]\nRegistry=" + (m_dir / "registry.reg").string() + "\n");
  // The action still returns 0: a Perl that answers too late is logged and leaves PerlVersion
  // empty, but does not fail the installation.
  EXPECT_EQ(Run(u"GetPerlVersion", [] { GetPerlVersionImpl(300); }), 0u);
  EXPECT_TRUE(Logged("GetPerlVersion:  Unable to execute Perl. (0x800705b4)"));
  std::u16string version;
  session::getProperty(m_session, u"PerlVersion", version);
  EXPECT_EQ(version, u"");
  EXPECT_TRUE(fs::is_empty(m_temp));
}

TEST_F(PerlTimeLimits, ARelocationPastItsTimeGivesItsErrorAfterItsOutput) {
  // The limit leaves a loaded machine (or a sanitizer build's start) time to
  // print the output before the interpreter is ended; it never answers.
  const FakePerl perl(m_dir / "tree", "relocate\t30000\tfirst line\\n\\n\\r\\nsecond line\\n\n");
  const std::string root = (m_dir / "tree").string() + "/";
  // The data has three fields parted by "|": the interpreter, the lib folder of the tree and the
  // expression built for its root. The root ends in a slash, so "lib" is added to it directly.
  const std::string data =
      perl.program().string() + "|" + root + "lib|" + Utf8(RelocationExpression(Utf16(root)));
  const unsigned result = RunEntry(1025, Utf16(data), [] {
    // The body returns its error code instead of throwing it. Throwing it here makes the entry
    // fail and puts the code on the last log line, where the test can read it.
    if (const unsigned code = RelocatePerlDeferredImpl(2000); code != 0)
      msiu::ThrowMSIError(static_cast<msiu::HRESULT>(code), u"relocation result");
  });
  EXPECT_EQ(result, msiu::kActionFailed);
  EXPECT_TRUE(Logged("EntryDeferred:  Unable to relocate Perl. (0x800705b4)"));
  EXPECT_TRUE(Logged("EntryDeferred:  Output from relocate Perl command: first line"));
  EXPECT_TRUE(Logged("EntryDeferred:  Output from relocate Perl command: second line"));
  EXPECT_EQ(LastActionLine(), "EntryDeferred:  relocation result  (0x800705b4)");
  // The fake's output also holds an empty line and one with only a carriage return. A count of two
  // shows that neither is logged as output.
  EXPECT_EQ(std::count_if(
                m_log.begin(), m_log.end(),
                [](const std::string& line) { return line.starts_with("EntryDeferred:  Output"); }),
            2);
  EXPECT_TRUE(fs::is_empty(m_temp));
}

}  // namespace
}  // namespace shared_msi_ca

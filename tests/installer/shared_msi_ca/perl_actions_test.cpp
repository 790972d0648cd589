// GetPerlVersion and RelocatePerl through msi-host, on fake interpreters
// registered in the registry file and on the system's perl.
#include <gtest/gtest.h>
#include <stdlib.h>

#include "installer/shared_msi_ca/fake_perl_tree.h"
#include "installer/shared_msi_ca/shared_actions.h"
#include "support/test_data.h"

namespace korvex::test {
namespace {

namespace fs = std::filesystem;

// The -1 stands for an interpreter with no ActivePerl build and leaves ActivePerlBuild unset. The
// other two answers are published times 1000 without a fraction: 3.14 as 3140 and 5.016003 as
// 5016.
const std::string kPerl5_16 = "ActivePerl\t0\t-1\nNet::FTP\t0\t3.14\n$]\t0\t5.016003\n";

// Gives each test a temporary folder of its own through TMPDIR, so any file an action leaves
// behind can be noticed. Detect runs the detection alone; tests that need further actions write
// the registry file themselves.
class PerlActions : public SharedActions {
 protected:
  void SetUp() override {
    // The folder must exist before an action tries to create files in it, and is_empty would throw
    // without it.
    fs::create_directories(m_temp);
    ASSERT_EQ(::setenv("TMPDIR", m_temp.c_str(), 1), 0);
  }
  void TearDown() override { ::unsetenv("TMPDIR"); }

  // GetPerlVersion with the registry file's associations.
  ProgramRun Detect(const std::string& registry) {
    // The file is overwritten on each call, so one test can try several registrations in turn.
    writeFile(m_dir / "registry.reg", registry);
    return Run({"GetPerlVersion"},
               "[System]\nRegistry=" + (m_dir / "registry.reg").string() + "\n");
  }
  bool TemporaryFilesLeft() const { return !fs::is_empty(m_temp); }

  // Initialized from the base class's m_dir, which must therefore be set when the base is
  // constructed and not in a later SetUp.
  fs::path m_temp = m_dir / "tmp";
};

TEST_F(PerlActions, GetPerlVersionPublishesTheInterpretersAnswers) {
  // A version of 5.008008 gives 5008 and a Net::FTP of 2.77 gives 2770. The "trimmed" row has
  // tabs, spaces and carriage returns around its numbers and must give the same results as "p516".
  // An empty quoted field means that PerlExeQuoted is the bare path, and a 32-bit program leaves
  // PerlExeIs64Bit unset instead of setting it to 0.
  struct Case {
    std::string folder;
    std::string answers;
    bool is32Bit;
    std::string version, build, libnet, quoted, is64Bit;
  } cases[] = {
      {"p588", "ActivePerl\t0\t822\nNet::FTP\t0\t2.77\n$]\t0\t5.008008\n", false, "5008", "822",
       "2770", "", "1"},
      {"p516", kPerl5_16, false, "5016", "<unset>", "3140", "", "1"},
      {"trimmed", "ActivePerl\t0\t-1\nNet::FTP\t0\t\t3.14 \r\n$]\t0\t 5.016003  \r\n", false,
       "5016", "<unset>", "3140", "", "1"},
      {"my perl", kPerl5_16, false, "5016", "<unset>", "3140", "quoted", "1"},
      {"p32", kPerl5_16, true, "5016", "<unset>", "3140", "", "<unset>"},
  };
  for (const Case& c : cases) {
    // Every row has its own folder because the constructor cannot copy over an existing program.
    const FakePerl perl(m_dir / c.folder, c.answers);
    if (c.is32Bit) perl.MarkAs32Bit();
    const ProgramRun run = Detect(PerlAssociations(perl.program().string(), ""));
    const std::string path = perl.program().string();
    EXPECT_EQ(run.exitCode, 0) << run.output;
    EXPECT_EQ(PropertyOf(run, "PerlVersion"), c.version) << run.output;
    EXPECT_EQ(PropertyOf(run, "ActivePerlBuild"), c.build) << run.output;
    EXPECT_EQ(PropertyOf(run, "LibnetVersion"), c.libnet) << run.output;
    EXPECT_EQ(PropertyOf(run, "PerlExe"), path) << run.output;
    // Quotes are added only where the path needs them, here for the space in "my perl".
    EXPECT_EQ(PropertyOf(run, "PerlExeQuoted"), c.quoted.empty() ? path : "\"" + path + "\"")
        << run.output;
    EXPECT_EQ(PropertyOf(run, "PerlExeIs64Bit"), c.is64Bit) << run.output;
    // Checked on success too, since the detection must clear its temporary files on either
    // outcome.
    EXPECT_FALSE(TemporaryFilesLeft()) << c.folder;
    // Each expression reached the interpreter as one argument.
    EXPECT_NE(
        perl.Calls().find("-e\n($] * 1000 >= 5009) ? print ($ActivePerl::VERSION || -1) : (print "
                          "Win32::BuildNumber or print -1)\n"),
        std::string::npos)
        << perl.Calls();
  }
}

TEST_F(PerlActions, AFailedDetectionSetsNoPropertyAndLeavesNoFile) {
  // Only the Net::FTP answer is unusable. The version is still a good number, yet it must not be
  // published on its own.
  const FakePerl noNetFtp(
      m_dir / "nonet",
      "ActivePerl\t0\t-1\nNet::FTP\t0\tCan't locate Net/FTP.pm in @INC\n$]\t0\t5.016003\n");
  const ProgramRun run = Detect(PerlAssociations(noNetFtp.program().string(), ""));
  EXPECT_TRUE(Logged(
      run,
      "GetPerlVersion:  Couldn't convert Perl string to number: Can't locate Net/FTP.pm in @INC"))
      << run.output;

  fs::create_directories(m_dir / "script" / "bin");
  // The script would print a believable version, but it is turned down by its binary type and not
  // by its answers.
  writeFile(m_dir / "script" / "bin" / "perl", "#!/bin/sh\necho 5.016003\n");
  fs::permissions(m_dir / "script" / "bin" / "perl", fs::perms::owner_all);
  const ProgramRun script =
      Detect(PerlAssociations((m_dir / "script" / "bin" / "perl").string(), ""));
  EXPECT_TRUE(Logged(script, "GetPerlVersion:  Unexpected binary type of Perl program: 0x200"))
      << script.output;

  // Nothing exists at this path, so the type check reports 0x80070002, file not found.
  const ProgramRun missing = Detect(PerlAssociations((m_dir / "gone" / "perl").string(), ""));
  EXPECT_TRUE(Logged(
      missing, "GetPerlVersion:  Failed to determine binary type of Perl program. (0x80070002)"))
      << missing.output;

  // All three failures are only logged: the action still returns success, and the unset properties
  // are what tells a package that no usable Perl was found.
  for (const ProgramRun* failed : {&run, &script, static_cast<const ProgramRun*>(&missing)}) {
    EXPECT_EQ(failed->exitCode, 0) << failed->output;
    for (const char* property :
         {"PerlVersion", "ActivePerlBuild", "LibnetVersion", "PerlExe", "PerlExeQuoted"})
      EXPECT_EQ(PropertyOf(*failed, property), "<unset>") << failed->output;
  }
  EXPECT_FALSE(TemporaryFilesLeft());
}

TEST_F(PerlActions, AnEditorRegisteredForScriptsIsRefusedAndThePerlClassTried) {
  const FakePerl perl(m_dir / "p516", kPerl5_16);
  // The handler for ".pl" is an editor, so the search has to move on to the "Perl" class, where
  // the fake interpreter is registered.
  const ProgramRun run = Detect(PerlAssociations("/usr/bin/editor", perl.program().string()));
  EXPECT_TRUE(Logged(run, "GetPerlVersion:  Registered handler for \".pl\" is: /usr/bin/editor"))
      << run.output;
  EXPECT_TRUE(
      Logged(run, "GetPerlVersion:  Registered handler does not appear to be a Perl interpreter."))
      << run.output;
  EXPECT_TRUE(Logged(
      run, "GetPerlVersion:  Registered handler for \"Perl\" is: " + perl.program().string()))
      << run.output;
  EXPECT_EQ(PropertyOf(run, "PerlVersion"), "5016") << run.output;
}

// A stand-in relocation module: records its arguments beside itself.
const char kRelocateTree[] = R"(package ActiveState::RelocateTree;
use Exporter 'import';
our @EXPORT_OK = qw(relocate);
sub relocate {
  my %args = @_;
  open(my $record, '>', __FILE__ . '.calls') or die "record: $!";
  print $record "$_=$args{$_}\n" for sort keys %args;
  close $record;
  print "Relocated to $args{to}\n\n";
}
1;
)";

// Whether the script entry logged anything between its start and its end.
bool EntryLogged(const ProgramRun& run, const std::string& entry) {
  // Looks at the line that follows the entry's start line. If that is already "Action ended:",
  // which is 13 characters long, the entry logged nothing. An entry that never started gives false
  // as well.
  const std::size_t start = run.output.find("Action start: " + entry + ".\n");
  if (start == std::string::npos) return false;
  const std::size_t body = run.output.find('\n', start) + 1;
  return run.output.compare(body, 13, "Action ended:") != 0;
}

TEST_F(PerlActions, RelocatePerlHandsTheTreesRootToTheRealPerl) {
  if (!fs::exists("/usr/bin/perl")) GTEST_SKIP() << "no /usr/bin/perl";
  // The apostrophe would end the single-quoted Perl string in the relocation expression and the
  // spaces could split an argument, so this name checks that the path arrives whole.
  const fs::path root = m_dir / "it's a tree";
  fs::create_directories(root / "bin");
  fs::create_directories(root / "lib" / "ActiveState");
  // The real perl is reached through a link inside the tree, so the root has to come from the
  // registered path; following the link would lead to /usr.
  fs::create_symlink("/usr/bin/perl", root / "bin" / "perl");
  writeFile(root / "lib" / "ActiveState" / "RelocateTree.pm", kRelocateTree);
  writeFile(m_dir / "registry.reg", PerlAssociations((root / "bin" / "perl").string(), ""));

  const ProgramRun run = Run({"GetPerlVersion", "RelocatePerl"},
                             "[System]\nRegistry=" + (m_dir / "registry.reg").string() + "\n");
  EXPECT_EQ(run.exitCode, 0) << run.output;
  EXPECT_EQ(PropertyOf(run, "PerlExeQuoted"), "\"" + (root / "bin" / "perl").string() + "\"")
      << run.output;
  const std::string recorded = readFile(root / "lib" / "ActiveState" / "RelocateTree.pm.calls");
  // The module sorts its keys, so the order is fixed. The root keeps its trailing slash, and true
  // arrives as a word because Perl without strict takes a bareword as a string.
  EXPECT_EQ(recorded, "inplace=true\nquiet=0\nto=" + root.string() + "/\nverbose=1\n");
  EXPECT_TRUE(
      Logged(run, "RelocatePerlDeferred:  Output from relocate Perl command: Relocated to " +
                      root.string() + "/"))
      << run.output;
  // When the relocation succeeds, neither the rollback nor the commit entry has anything to say.
  EXPECT_FALSE(EntryLogged(run, "RelocatePerlRollback")) << run.output;
  EXPECT_FALSE(EntryLogged(run, "RelocatePerlCommit")) << run.output;
  EXPECT_FALSE(TemporaryFilesLeft());
}

TEST_F(PerlActions, RelocatePerlSchedulesTheTreesLibraryAndRoot) {
  const FakePerl perl(m_dir / "perl", "relocate\t0\tdone\n");
  // The root is the program's path without "bin/perl", so it ends in a slash and the library
  // folder is simply the root with "lib" added.
  const std::string root = (m_dir / "perl").string() + "/";
  const std::string expression = "use ActiveState::RelocateTree qw(relocate); relocate(to => '" +
                                 root + "', quiet => 0, inplace => true, verbose => 1);";
  // PerlExeQuoted is set directly, so no detection runs and the fake sees only the relocation
  // call.
  const ProgramRun run = Run({"PerlExeQuoted=" + perl.program().string(), "RelocatePerl"});
  EXPECT_EQ(run.exitCode, 0) << run.output;
  EXPECT_TRUE(Logged(run, "RelocatePerl:  Preparing to relocate Perl: lib=" + root +
                              "lib, expression=" + expression))
      << run.output;
  // Comparing the whole record proves there was a single call with exactly three arguments, the
  // expression being one of them despite its spaces.
  EXPECT_EQ(perl.Calls(), "-I" + root + "lib\n-e\n" + expression + "\n");
  EXPECT_TRUE(Logged(run, "RelocatePerlDeferred:  Output from relocate Perl command: done"))
      << run.output;
}

TEST_F(PerlActions, RelocatePerlWithoutATreeFailsOnlyItsExecuteEntry) {
  // Rows that run RelocatePerl show that it only logs a refusal and still schedules its entry,
  // which then fails for want of data. Rows that run RelocatePerlExec give that entry its
  // "perl|lib|expression" data by hand, so there is no immediate line to expect. The path in
  // capitals shows that bin/perl is matched by case, and the doubled slash that a path under /usr/
  // is refused however it is written.
  struct Case {
    std::vector<std::string> arguments;
    std::string immediateLine, failure;
  } cases[] = {
      {{"PerlExeQuoted=/opt/PERL/BIN/PERL", "RelocatePerl"},
       "RelocatePerl:  Couldn't find bin/perl in (/opt/PERL/BIN/PERL) to call relocate Perl",
       "RelocatePerlDeferred:  Empty expression for relocating perl  (0x80070057)"},
      {{"PerlExeQuoted=/usr/bin/perl", "RelocatePerl"},
       "RelocatePerl:  Refusing to relocate the system's Perl under /usr/",
       "RelocatePerlDeferred:  Empty expression for relocating perl  (0x80070057)"},
      {{"PerlExeQuoted=/usr/local//bin/perl", "RelocatePerl"},
       "RelocatePerl:  Refusing to relocate the system's Perl under /usr/local//",
       "RelocatePerlDeferred:  Empty expression for relocating perl  (0x80070057)"},
      {{"RelocatePerlExec=/bin/perl|/lib|relocate", "RelocatePerlExec"},
       "",
       "RelocatePerlDeferred:  Refusing to relocate the system's Perl  (0x80070057)"},
      {{"RelocatePerl"},
       "RelocatePerl:  Couldn't find path to Perl to call relocate Perl",
       "RelocatePerlDeferred:  Empty path to perl  (0x80070057)"},
      {{"RelocatePerlExec=/opt/perl/bin/perl|/opt/perl/lib", "RelocatePerlExec"},
       "",
       "RelocatePerlDeferred:  Missing or incomplete CA data  (0x80070057)"},
  };
  for (const Case& c : cases) {
    const ProgramRun run = Run(c.arguments);
    EXPECT_EQ(run.exitCode, 1603 & 0xFF) << run.output;
    if (!c.immediateLine.empty()) {
      EXPECT_TRUE(Logged(run, c.immediateLine)) << run.output;
    }
    EXPECT_TRUE(Logged(run, c.failure)) << run.output;
    // The failure makes the script roll back, but the rollback entry must stay silent.
    EXPECT_FALSE(EntryLogged(run, "RelocatePerlRollback")) << run.output;
  }
  // A commit checks only the number of items.
  EXPECT_FALSE(
      EntryLogged(Run({"RelocatePerlCommit=||", "RelocatePerlCommit"}), "RelocatePerlCommit"));
  // "||" splits into three empty items and passes, while "a|b" has only two and is reported as
  // incomplete.
  EXPECT_TRUE(Logged(Run({"RelocatePerlCommit=a|b", "RelocatePerlCommit"}),
                     "RelocatePerlDeferred:  Missing or incomplete CA data  (0x80070057)"));
}

}  // namespace
}  // namespace korvex::test

// The built iis_probe run as a child process, as the installer starts it,
// on store files written here; what it writes is read back by the INI
// reading side.
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <filesystem>
#include <functional>
#include <sstream>
#include <string>
#include <vector>

#include "pal/pal_code_cvt_utf8.h"
#include "pal/pal_ini_file.h"
#include "support/program_run.h"
#include "support/temp_dir.h"
#include "support/test_data.h"

namespace korvex::test {
namespace {

// Runs the tool as a child process for each test: a store text goes into a temporary folder, the
// fixture's Run() starts the tool through /bin/sh, and the test compares the exit status, the two
// output streams and the files left behind. The two parameterised suites derive from that fixture
// and feed Run() the rows of a table, one for command lines and one for failures that must reach
// the log. Texts are mostly compared whole, so a change in the tool's wording, key order or line
// ends shows up here.
constexpr const char* kOneSite = "[site Default Web Site]\nbinding=http *:80:\n";

// What kOneSite must become: "http *:80:" splits into protocol http, address *, port 80 and an
// empty host, which still gets its key. It is compared byte for byte, so the order of the keys and
// the blank line between the sections count too.
const std::string kTenLineFile =
    "[MACHINE/WEBROOT/APPHOST]\n"
    "Sites=Default Web Site\n"
    "\n"
    "[MACHINE/WEBROOT/APPHOST/Default Web Site]\n"
    "SiteBinding[0]@Address=*\n"
    "SiteBinding[0]@Host=\n"
    "SiteBinding[0]@Port=80\n"
    "SiteBinding[0]@Protocol=http\n"
    "SiteBindingCount=1\n"
    "SiteName=Default Web Site\n";

// The default status of -1 is neither the 0 nor the 1 the tests expect, so an unfilled record
// can't pass for a run.
struct ProbeRun {
  int status = -1;
  std::string output;  // standard output
  std::string errors;  // standard error
};

class IisProbeProgram : public testing::Test {
 protected:
  // Runs the tool with "{dir}" in the arguments standing for the test's
  // folder, on the store text given (none: no store variable).
  ProbeRun Run(std::vector<std::string> arguments) { return Run(std::move(arguments), &m_store); }
  // A null store leaves storePath empty, which the script below turns into an unset
  // KORVEX_IIS_STORE. An empty store text is a different case: it is written to a file and the
  // variable names that file.
  ProbeRun Run(std::vector<std::string> arguments, const std::string* store) {
    std::string storePath;
    if (store != nullptr) {
      storePath = (m_dir / "store.txt").string();
      writeFile(storePath, *store);
    }
    // The search starts again at the front after each replacement, so an argument may hold several
    // "{dir}"; the folder's own path must not contain that text, or the loop would not end. The 5
    // is the length of "{dir}".
    for (std::string& argument : arguments)
      for (std::size_t at; (at = argument.find("{dir}")) != std::string::npos;)
        argument.replace(at, 5, m_dir.path().string());
    const std::string errors = (m_dir / "stderr.txt").string();
    // After "-c" and the script, sh takes the next argument as $0, here the tool, then the store
    // path as $1 and the error file as $2. "shift 2" leaves just the tool's own arguments in "$@",
    // whose quotes keep blanks, ";" and empty arguments intact. The unset comes first so that a
    // value inherited from the environment can't reach a test that wants no store. exec makes
    // timeout's exit code the shell's: the tool's own, or 124 after 60 seconds.
    std::vector<std::string> shell = {
        "-c",
        "store=$1; errors=$2; shift 2; unset KORVEX_IIS_STORE; "
        "if [ -n \"$store\" ]; then export KORVEX_IIS_STORE=\"$store\"; fi; "
        "exec timeout 60 \"$0\" \"$@\" 2>\"$errors\"",
        builtProgram("KORVEX_IIS_PROBE"), storePath, errors};
    shell.insert(shell.end(), arguments.begin(), arguments.end());
    const ProgramRun run = runProgram("/bin/sh", shell);
    // The error file can be read at this point because the shell has ended; its redirection
    // creates the file even when the tool writes nothing.
    return {run.exitCode, run.output, readFile(errors)};
  }

  std::string File(const std::string& name) const { return readFile(m_dir / name); }

  TempDir m_dir;
  // The one-argument Run() reads this at the time of the call, so a test that needs another store
  // assigns it first.
  std::string m_store = kOneSite;
};

TEST_F(IisProbeProgram, WritesTheSiteAndItsBindingAndLogsEachStep) {
  // With an old log in place, the whole-file comparison below fails if the tool appends to a log
  // instead of replacing it.
  writeFile(m_dir / "log.txt", "an earlier run's log, longer than this run's\n");
  const ProbeRun run = Run({"/q", "/log:{dir}/log.txt", "/out:{dir}/out.ini", "site_bindings"});
  EXPECT_EQ(run.status, 0) << run.errors;
  // The closing line goes to standard output even under /q.
  EXPECT_EQ(run.output, "Exiting with code: 0x0\n");
  EXPECT_EQ(File("out.ini"), kTenLineFile);
  EXPECT_EQ(File("log.txt"),
            "Logging started\n"
            "Opened output file: " +
                (m_dir / "out.ini").string() +
                "\n"
                "Got query: site_bindings\n"
                "Found site: Default Web Site\n"
                "Got binding: http *:80:\n"
                "Exiting with code: 0x0\n");
}

TEST_F(IisProbeProgram, TheReadingSideGetsBackTheTableThatWasWritten) {
  // The first name is UTF-8 for "Café" and two CJK characters, so it tests the encoding on the way
  // out and back. The second binding has two parts where the first has three: "808:*" is port 808
  // and host *, with an empty address.
  m_store =
      "[site Caf\xC3\xA9 \xE6\x97\xA5\xE6\x9C\xAC]\nbinding=https 10.0.0.1:443:www\n"
      "[site Second]\nbinding=net.tcp 808:*\n";
  const ProbeRun run = Run({"/q", "/log:{dir}/log.txt", "/out:{dir}/out.ini", "site_bindings"});
  ASSERT_EQ(run.status, 0) << run.errors;

  const std::locale utf8 = WIDE_CHAR_PAL::withUtf8Conversion(std::locale::classic());
  WIDE_CHAR_PAL::IniFile expected(utf8);
  const std::u16string cafe = u"Caf\u00E9 \u65E5\u672C";
  const std::u16string root = u"MACHINE/WEBROOT/APPHOST";
  // Site names are joined by a tab, in the order of the store.
  expected.SetValue(root, u"Sites", cafe + u"\tSecond");
  const struct {
    std::u16string site, protocol, address, port, host;
  } sites[] = {{cafe, u"https", u"10.0.0.1", u"443", u"www"},
               {u"Second", u"net.tcp", u"", u"808", u"*"}};
  for (const auto& site : sites) {
    const std::u16string section = root + u"/" + site.site;
    expected.SetValue(section, u"SiteName", site.site);
    expected.SetValue(section, u"SiteBindingCount", u"1");
    expected.SetValue(section, u"SiteBinding[0]@Protocol", site.protocol);
    expected.SetValue(section, u"SiteBinding[0]@Address", site.address);
    expected.SetValue(section, u"SiteBinding[0]@Port", site.port);
    expected.SetValue(section, u"SiteBinding[0]@Host", site.host);
  }
  std::istringstream input(File("out.ini"));
  input.imbue(utf8);
  const WIDE_CHAR_PAL::IniFile readBack(input);
  // Comparing the written form of both tables also catches a section or key too many, which
  // looking up the expected values would miss.
  const auto bytes = [&](const WIDE_CHAR_PAL::IniFile& table) {
    std::ostringstream output;
    output.imbue(utf8);
    table.Write(output);
    return output.str();
  };
  EXPECT_EQ(bytes(readBack), bytes(expected));
  // Section and key are spelled here in another case than in the file, so this passes only if the
  // lookup ignores case.
  EXPECT_EQ(readBack.GetValue(u"machine/webroot/apphost/second", u"siteBinding[0]@port", u""),
            u"808");
  // The log is single-byte: é is its own byte, the CJK characters are "?".
  EXPECT_NE(File("log.txt").find("Found site: Caf\xE9 ??\n"), std::string::npos);
}

struct CommandLineCase {
  const char* name;
  std::vector<std::string> arguments;
  std::string closing;  // the HRESULT of "Exiting with code: "
  std::string shown;    // what standard error shows; empty on success
};

class IisProbeCommandLine : public IisProbeProgram,
                            public testing::WithParamInterface<CommandLineCase> {};

// The process status is just 0 or 1; the HRESULT itself appears in the closing line. No row names
// a usable log, so each reason is expected on standard error, as a single prefixed line.
TEST_P(IisProbeCommandLine, EndsAsExpected) {
  const CommandLineCase& c = GetParam();
  const ProbeRun run = Run(c.arguments);
  EXPECT_EQ(run.status, c.closing == "0x0" ? 0 : 1);
  EXPECT_EQ(run.output, "Exiting with code: " + c.closing + "\n");
  EXPECT_EQ(run.errors, c.shown.empty() ? "" : "IIS Probe: " + c.shown + "\n");
}

// Must stay above the two tables that append it: objects in one file are initialised in the order
// of their definitions, and a table built first would read an unconstructed string.
const std::string kBadArgument = " (0x80070057: A parameter is not valid.)";

// The first argument that is no option ends the options, so in QueryEndsOptions "/out:" stands
// where a ";" is expected. Options and query names are case-sensitive, and LoneSlash shows that a
// bad option is reported ahead of the missing /out. A repeated query and a trailing ";" are
// accepted.
const CommandLineCase kCommandLineCases[] = {
    {"NoArguments", {}, "0x80070057", "Missing /out option" + kBadArgument},
    {"OutputOnly", {"/out:{dir}/x.ini"}, "0x0", ""},
    {"RepeatedQuery", {"/out:{dir}/x.ini", "site_bindings", ";", "site_bindings"}, "0x0", ""},
    {"SeparatorAtTheEnd", {"/out:{dir}/x.ini", "site_bindings", ";"}, "0x0", ""},
    {"DashOptions", {"-q", "-out:{dir}/x.ini"}, "0x0", ""},
    {"MissingSeparator",
     {"/out:{dir}/x.ini", "site_bindings", "extra"},
     "0x80070057",
     "Expected query separator" + kBadArgument},
    {"QueryEndsOptions",
     {"site_bindings", "/out:{dir}/x.ini"},
     "0x80070057",
     "Expected query separator" + kBadArgument},
    {"QueryCase",
     {"/out:{dir}/x.ini", "Site_Bindings"},
     "0x80070057",
     "Invalid query: Site_Bindings" + kBadArgument},
    {"EmptyQuery", {"/out:{dir}/x.ini", ""}, "0x80070057", "Empty query" + kBadArgument},
    {"OptionWithoutValue",
     {"/log:", "/out:{dir}/x.ini"},
     "0x80070057",
     "Unknown or invalid option: /log:" + kBadArgument},
    {"OptionCase",
     {"/Q", "/out:{dir}/x.ini"},
     "0x80070057",
     "Unknown or invalid option: /Q" + kBadArgument},
    {"UnknownOption",
     {"/out:{dir}/x.ini", "/x"},
     "0x80070057",
     "Unknown or invalid option: /x" + kBadArgument},
    {"LoneSlash", {"/"}, "0x80070057", "Unknown or invalid option: /" + kBadArgument},
    // Without a log the reason would be lost: quiet or not, it is shown.
    {"QuietFailureWithoutALog",
     {"/q", "/out:{dir}/x.ini", "bad"},
     "0x80070057",
     "Invalid query: bad" + kBadArgument},
    {"QuietBadOptionWithoutALog",
     {"/q", "/bad"},
     "0x80070057",
     "Unknown or invalid option: /bad" + kBadArgument},
};

// The name field becomes part of the test's name, so it must be unique in its table and hold only
// letters, digits and underscores.
INSTANTIATE_TEST_SUITE_P(All, IisProbeCommandLine, testing::ValuesIn(kCommandLineCases),
                         [](const auto& info) { return std::string(info.param.name); });

// Quiet, as the installer runs it: a bad command line's reason is in the
// log it named, and nothing is shown.
TEST_F(IisProbeProgram, AQuietRunLogsABadCommandLine) {
  const ProbeRun run = Run({"/q", "/log:{dir}/log.txt", "/out:{dir}/x.ini", "bad"});
  EXPECT_EQ(run.status, 1);
  EXPECT_EQ(run.errors, "");
  // This is the whole log: a refused command line leaves no "Logging started" line ahead of the
  // reason.
  EXPECT_EQ(File("log.txt"),
            "ERR: Invalid query: bad" + kBadArgument + "\nExiting with code: 0x80070057\n");
}

TEST_F(IisProbeProgram, WithoutAQueryOnlyTheNamesAreWrittenToTheLastOutputNamed) {
  // The later /out wins and the earlier file is not even created. With no site_bindings query, the
  // SiteBinding keys and SiteBindingCount are absent.
  const ProbeRun run = Run({"/out:{dir}/first.ini", "/out:{dir}/x.ini"});
  ASSERT_EQ(run.status, 0) << run.errors;
  EXPECT_EQ(File("x.ini"),
            "[MACHINE/WEBROOT/APPHOST]\nSites=Default Web Site\n\n"
            "[MACHINE/WEBROOT/APPHOST/Default Web Site]\n"
            "SiteName=Default Web Site\n");
  EXPECT_FALSE(std::filesystem::exists(m_dir / "first.ini"));
}

TEST_F(IisProbeProgram, TheSiteFilterKeepsOneSite) {
  // The filter is given in lower case and still matches "Default Web Site". The skipped site is
  // logged but must not appear in the Sites line, so the file equals that of a store with one
  // site.
  m_store = std::string("[site Other]\n") + kOneSite;
  const ProbeRun run =
      Run({"/log:{dir}/log.txt", "/out:{dir}/x.ini", "/site:default web site", "site_bindings"});
  ASSERT_EQ(run.status, 0) << run.errors;
  EXPECT_EQ(File("x.ini"), kTenLineFile);
  EXPECT_NE(File("log.txt").find("Found site: Other\nSite doesn't match filter\n"
                                 "Found site: Default Web Site\n"),
            std::string::npos);
}

TEST_F(IisProbeProgram, AStoreFailureEndsTheRunWithItsHresultAndAnEmptyOutputFile) {
  // The [fail] section makes the store's get_Item fail with the given code. Old content in out.ini
  // shows that the file is emptied although the run fails.
  m_store = std::string(kOneSite) + "[fail]\nget_Item=0x80070005\n";
  writeFile(m_dir / "out.ini", "an earlier run's output\n");
  const ProbeRun run = Run({"/q", "/log:{dir}/log.txt", "/out:{dir}/out.ini", "site_bindings"});
  EXPECT_EQ(run.status, 1);
  EXPECT_EQ(run.output, "Exiting with code: 0x80070005\n");
  EXPECT_EQ(File("out.ini"), "");
  const std::string log = File("log.txt");
  EXPECT_NE(log.find("\nERR: Access is denied. (0x80070005)\nExiting with code: 0x80070005\n"),
            std::string::npos)
      << log;
}

struct FailureCase {
  const char* name;
  std::string store;  // "-": no store variable
  std::vector<std::string> arguments;
  std::string closing;
  std::string errLine;  // the log's "ERR: " line, "{dir}" for the folder
};

class IisProbeFailure : public IisProbeProgram, public testing::WithParamInterface<FailureCase> {};

// The line feed before "ERR: " requires an earlier log line, so these failures come after logging
// has started.
TEST_P(IisProbeFailure, IsLoggedOnceAndEndsTheRun) {
  const FailureCase& c = GetParam();
  std::vector<std::string> arguments = {"/q", "/log:{dir}/log.txt"};
  arguments.insert(arguments.end(), c.arguments.begin(), c.arguments.end());
  const ProbeRun run = c.store == "-" ? Run(arguments, nullptr) : Run(arguments, &c.store);
  EXPECT_EQ(run.status, 1);
  EXPECT_EQ(run.output, "Exiting with code: " + c.closing + "\n");
  std::string errLine = c.errLine;
  if (const auto at = errLine.find("{dir}"); at != std::string::npos)
    errLine.replace(at, 5, m_dir.path().string());
  const std::string log = File("log.txt");
  EXPECT_NE(log.find("\nERR: " + errLine + "\nExiting with code: " + c.closing + "\n"),
            std::string::npos)
      << log;
  // First and last match at the same place mean one "ERR: " line; the check above has already
  // shown that there is one.
  EXPECT_EQ(log.find("ERR: "), log.rfind("ERR: "));
}

// No row has a query, so a site's name is checked even when its bindings are not asked for.
const FailureCase kFailureCases[] = {
    {"NameEndsInABlank",
     "[site Trailing ]\n",
     {"/out:{dir}/x.ini"},
     "0x80004005",
     "Bad parameter value"},
    {"NameHoldsASlash",
     "[site a/b]\n",
     {"/out:{dir}/x.ini"},
     "0x80070057",
     "Invalid IIS site name: a/b" + kBadArgument},
    {"NoIisInstalled",
     "-",
     {"/out:{dir}/x.ini"},
     "0x80040154",
     "No component of that class is installed here. (0x80040154)"},
    {"UnwritableOutput",
     kOneSite,
     {"/out:{dir}/missing/x.ini"},
     "0x80070002",
     "Failed to open file for writing: {dir}/missing/x.ini (0x80070002: The file does not "
     "exist.)"},
};

INSTANTIATE_TEST_SUITE_P(All, IisProbeFailure, testing::ValuesIn(kFailureCases),
                         [](const auto& info) { return std::string(info.param.name); });

// The log could not be opened, so the reason goes to standard error. The absent x.ini shows that
// the log is opened before the output file is created.
TEST_F(IisProbeProgram, AnUnwritableLogFailsTheRunBeforeAnythingIsLogged) {
  const ProbeRun run = Run({"/log:{dir}/missing/log.txt", "/out:{dir}/x.ini"});
  EXPECT_EQ(run.status, 1);
  EXPECT_EQ(run.output, "Exiting with code: 0x80070002\n");
  EXPECT_EQ(run.errors,
            "IIS Probe: Failed to open file for writing: " + (m_dir / "missing/log.txt").string() +
                " (0x80070002: The file does not exist.)\n");
  EXPECT_FALSE(std::filesystem::exists(m_dir / "x.ini"));
}

// A log path that is no file (a FIFO without a reader, whose plain open
// waits for ever, a link to an endless device, a directory) fails the run at
// once, naming the path, and is left as it was; timeout(1) would stop a
// run that blocked (exit 124).
TEST_F(IisProbeProgram, ALogThatIsNoFileFailsTheRunAtOnce) {
  const struct {
    const char* kind;
    std::function<void(const std::filesystem::path&)> make;
  } kinds[] = {
      {"a FIFO", [](const auto& path) { ASSERT_EQ(::mkfifo(path.c_str(), 0600), 0); }},
      {"a link to /dev/zero",
       [](const auto& path) { std::filesystem::create_symlink("/dev/zero", path); }},
      {"a directory", [](const auto& path) { std::filesystem::create_directory(path); }},
  };
  for (const auto& kind : kinds) {
    SCOPED_TRACE(kind.kind);
    const std::filesystem::path log = m_dir / "log.txt";
    // Clears the previous kind; for the link this removes the link itself, not its target.
    std::filesystem::remove_all(log);
    kind.make(log);
    // symlink_status doesn't follow links, so a link replaced by a plain file would be noticed
    // below.
    const auto before = std::filesystem::symlink_status(log).type();
    const ProbeRun run = Run({"/log:{dir}/log.txt", "/out:{dir}/x.ini"});
    EXPECT_EQ(run.status, 1) << run.errors;
    EXPECT_NE(run.errors.find("Failed to open file for writing: " + log.string()),
              std::string::npos)
        << run.errors;
    EXPECT_EQ(std::filesystem::symlink_status(log).type(), before);
    EXPECT_FALSE(std::filesystem::exists(m_dir / "x.ini"));
  }
}

}  // namespace
}  // namespace korvex::test

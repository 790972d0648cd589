/*
 * Checks how mails to the administrator are built and handed over, with a shell script in place of
 * the mail program. Each test starts a child process in a sandbox, where run loads option lines
 * into the shared configuration and then calls the test's body. The script writes down what it was
 * given, and the parent compares these records, the leftover files and the error log with what is
 * expected. Checks made inside the body reach the parent through the child's outcome alone, so
 * each test asserts a zero exit code before it trusts the records.
 */
#include "tessolin/process/administrator_mail.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "kxparser/common/kx_errs.h"
#include "kxparser/common/kx_parserutils.h"
#include "kxparser/configfiles/korvexdat/kx_clusterparams.h"
#include "kxparser/configfiles/korvexdat/kx_korvexoptions.h"
#include "kxparser/configfiles/korvexdat/kx_optionsreader.h"
#include "support/test_data.h"
#include "tessolin/engine_sandbox.h"
#include "tessolin/messages/error_reporter.h"
#include "tessolin/config/shared_configuration.h"

namespace tessolin {
namespace {

constexpr const char* kPassword = "s3cret-Password";

// The child works in the sandbox's cgi/ and reports to its logs/; message
// files go to <root>/mailtmp and the stand-in mail program records its
// arguments (one a line), its standard input and, when its first argument is
// a file, a copy of that file as <root>/record.*.
class AdministratorMailTest : public ::testing::Test {
 protected:
  void SetUp() override {
    // The directory for message files has to exist, as a MailTempFile in an absent directory makes
    // the mail fail.
    for (const char* name : {"mailtmp", "data"}) {
      std::filesystem::create_directories(m_dir / name);
    }
    writeMailProgram(0);
  }

  // Can be called again within a test to change the exit code, since opening the stream replaces
  // the script. The records are written before the script exits, so a program that fails leaves
  // them too.
  void writeMailProgram(int exitCode) {
    const std::string record = (m_dir / "record").string();
    std::ofstream(m_dir / "fakemail")
        << "#!/bin/sh\n"
        << "printf '%s\\n' \"$@\" > '" << record << ".args'\n"
        << "cat > '" << record << ".stdin'\n"
        << "if [ -f \"$1\" ]; then cat \"$1\" > '" << record << ".file'; fi\n"
        << "exit " << exitCode << "\n";
    // The temporary stream above is closed at the end of its statement. That matters because Linux
    // refuses to execute a file that is still open for writing.
    std::filesystem::permissions(m_dir / "fakemail", std::filesystem::perms::owner_all);
  }

  // Options lines as korvex.dat would hold them, on top of a working mail
  // set-up through the stand-in program.
  std::vector<std::string> options(const std::vector<std::string>& changes) const {
    std::vector<std::string> lines = {
        "EmailErrorsEnabled 1",
        "ErrMessageEmailTo admin@example.org",
        "MailTransport 2",
        "sendmailPath " + (m_dir / "fakemail").string(),
        "EmailFromUser server@example.org",
        "EmailFromTextName \"Korvex <Server>\"",
        "EmailPassword " + std::string(kPassword),
        "MailTempFile " + (m_dir / "mailtmp" / "MXXXXXX").string(),
        "InterFileBasePath " + (m_dir / "data").string(),
    };
    // Changes go last because a later line of the same name wins: "MailTransport 3" replaces the 2
    // above, and "EmailFromTextName" without a value empties the name.
    lines.insert(lines.end(), changes.begin(), changes.end());
    return lines;
  }

  // Configures the child's shared Options from lines, then runs body there.
  korvex::test::ChildOutcome run(const std::vector<std::string>& lines,
                                 const std::function<void()>& body) {
    // The configuration is reloaded in the child, so the parent's shared options stay as they are
    // and one run does not affect the next.
    return m_sandbox.run([&] {
      kx_korvexoptions section;
      kx_errs errors;
      kx_optionsreader reader(section, errors, "korvex.dat");
      for (const std::string& line : lines) reader.readLine(line);
      // A failed ASSERT returns from this lambda, so the body does not run with options that were
      // not read properly.
      ASSERT_TRUE(errors.isOk());
      reloadConfiguration(section, kx_clusterparams());
      body();
    });
  }

  std::string record(const char* kind) const {
    return korvex::test::readFile(m_dir / ("record." + std::string(kind)));
  }
  // Records stay until the script overwrites them, so a single check after a loop covers all its
  // runs.
  bool recorded() const { return std::filesystem::exists(m_dir / "record.args"); }
  bool messageFilesLeft() const { return !std::filesystem::is_empty(m_dir / "mailtmp"); }

  std::string subject() const {
    return "Serious problem on Korvex server " + kx_parserutils::computerName() + " - urgent";
  }
  // The from argument is the whole From line, because its form depends on whether a sender name is
  // set. The message closes with a single dot on a line, which sendmail takes as the end of its
  // input.
  std::string expectedMessage(const std::string& from, const std::string& body) const {
    return "To: Korvex administrator <admin@example.org>\nSubject: " + subject() + "\n" + from +
           "\n" + body + "\n.\n";
  }

  // Must stay above m_dir, which is initialised from it; members are initialised in the order of
  // their declaration.
  korvex::test::EngineSandbox m_sandbox;
  const std::filesystem::path m_dir = m_sandbox.root();
};

TEST_F(AdministratorMailTest, ProgramReadingTheMessageOnItsStandardInput) {
  const auto outcome = run(options({}), [] { EXPECT_EQ(sendAdministratorMail("disk full"), 1); });
  ASSERT_EQ(outcome.exitCode, 0) << outcome.output;
  // Transport 2 passes the address as the only argument and the message on standard input.
  EXPECT_EQ(record("args"), "admin@example.org\n");
  // The configured name is "Korvex <Server>", but its angle brackets do not reach the From line,
  // where they would be mixed up with those around the address.
  EXPECT_EQ(record("stdin"),
            expectedMessage("From: Korvex Server <server@example.org>", "disk full"));
  EXPECT_FALSE(messageFilesLeft());
  EXPECT_EQ(m_sandbox.errorLog(), "");
}

TEST_F(AdministratorMailTest, ProgramTakingTheFileAndAddressesAsArguments) {
  const auto outcome = run(options({"MailTransport 3", "EmailFromTextName"}),
                           [] { EXPECT_EQ(sendAdministratorMail("disk full"), 1); });
  ASSERT_EQ(outcome.exitCode, 0) << outcome.output;
  std::istringstream args(record("args"));
  std::vector<std::string> words;
  for (std::string word; std::getline(args, word);) words.push_back(word);
  ASSERT_EQ(words.size(), 7u) << record("args");
  // The end of the file name is made up at run time from the XXXXXX in the template, so only its
  // beginning can be compared.
  EXPECT_EQ(words[0].rfind((m_dir / "mailtmp" / "M").string(), 0), 0u) << words[0];
  EXPECT_EQ(std::vector<std::string>(words.begin() + 1, words.end()),
            (std::vector<std::string>{"-to", "admin@example.org", "-subject", subject(), "-from",
                                      "server@example.org"}));
  // With an empty sender name the From line holds the bare address. The script copied the file
  // while it ran, as the file itself is removed afterwards.
  EXPECT_EQ(record("file"), expectedMessage("From: server@example.org", "disk full"));
  EXPECT_EQ(record("stdin"), "");
  EXPECT_FALSE(messageFilesLeft());
}

TEST_F(AdministratorMailTest, NoAddressNoShell) {
  // Address and subjects hold shell syntax that would create marker files if a shell ever read
  // them.
  const std::string hostile = "admin@example.org; touch pwned $(touch pwned2)";
  const auto outcome = run(options({}), [&] {
    EXPECT_EQ(sendMailByPipe("Name", hostile.c_str(), "body", "a\"; touch pwned3; \"", nullptr), 1);
    EXPECT_EQ(sendMailByProgram("Name", hostile.c_str(), "body", "`touch pwned4`", nullptr), 1);
  });
  ASSERT_EQ(outcome.exitCode, 0) << outcome.output;
  // The second call overwrote the records of the first, so these are the arguments of
  // sendMailByProgram. Each string arrives whole, as one argument.
  EXPECT_NE(record("args").find("-to\n" + hostile + "\n-subject\n`touch pwned4`\n"),
            std::string::npos)
      << record("args");
  // The child's working directory is cgi/, so that is where a marker would appear.
  for (const char* marker : {"pwned", "pwned2", "pwned3", "pwned4"}) {
    EXPECT_FALSE(std::filesystem::exists(m_dir / "cgi" / marker)) << marker;
  }
}

TEST_F(AdministratorMailTest, AMailProgramThatFailsIsAFailedMail) {
  // Any exit code other than 0 should do; 75 is looked for again in the log of the transport 1
  // test.
  writeMailProgram(75);
  for (const char* transport : {"MailTransport 2", "MailTransport 3"}) {
    SCOPED_TRACE(transport);
    const auto outcome =
        run(options({transport}), [] { EXPECT_EQ(sendAdministratorMail("disk full"), 0); });
    ASSERT_EQ(outcome.exitCode, 0) << outcome.output;
    EXPECT_TRUE(recorded());
    EXPECT_FALSE(messageFilesLeft());
  }
  // A program that cannot be started counts as a failed mail as well, and the message file is
  // still removed.
  const auto outcome = run(options({"sendmailPath " + (m_dir / "nowhere").string()}),
                           [] { EXPECT_EQ(sendAdministratorMail("disk full"), 0); });
  ASSERT_EQ(outcome.exitCode, 0) << outcome.output;
  EXPECT_FALSE(messageFilesLeft());
}

TEST_F(AdministratorMailTest, NothingIsSentWithoutAnAddressOrWhenSwitchedOff) {
  // Transport 0 logs a complaint when it is asked to send, as the next test shows. The empty error
  // log therefore proves that sending stopped before a transport was chosen.
  for (const char* change : {"EmailErrorsEnabled 0", "ErrMessageEmailTo"}) {
    SCOPED_TRACE(change);
    const auto outcome =
        run(options({change, "MailTransport 0"}), [] { EXPECT_EQ(sendAdministratorMail("x"), 0); });
    ASSERT_EQ(outcome.exitCode, 0) << outcome.output;
  }
  EXPECT_FALSE(recorded());
  EXPECT_EQ(m_sandbox.errorLog(), "");
}

TEST_F(AdministratorMailTest, TransportsThatCannotSendReportWhy) {
  struct Case {
    std::vector<std::string> changes;
    const char* logged;
  };
  // The third case gives the same message as the second although sendmailPath is set, because
  // transport 1 does not use that option.
  const Case kCases[] = {
      {{"MailTransport 0"}, "CMC is not supported any more to send mails."},
      {{"MailTransport 1"}, "Failed to open the MAPI DLL"},
      {{"MailTransport 1", "sendmailPath /bin/false"}, "Failed to open the MAPI DLL"},
      {{"MailTempFile " + (m_dir / "absent" / "MXXXXXX").string()},
       "Failed to write temporary file ("},
  };
  // The system's mail program, for transport 1, is nowhere.
  setenv("KORVEX_SENDMAIL", (m_dir / "nowhere").c_str(), 1);
  for (const Case& c : kCases) {
    SCOPED_TRACE(c.logged);
    // Without this a message logged by an earlier case could satisfy the search below. Removing a
    // file that does not exist is no error, so the first round needs no exception.
    std::filesystem::remove(m_sandbox.logs() / "errorlog.txt");
    const auto outcome =
        run(options(c.changes), [] { EXPECT_EQ(sendAdministratorMail("disk full"), 0); });
    ASSERT_EQ(outcome.exitCode, 0) << outcome.output;
    EXPECT_NE(m_sandbox.errorLog().find(c.logged), std::string::npos) << m_sandbox.errorLog();
    EXPECT_EQ(outcome.output, "");
  }
  unsetenv("KORVEX_SENDMAIL");
  EXPECT_FALSE(recorded());
}

// Transport 1 hands the message to the system's mail program, as the
// Windows mail interface hands it to the default mail client: the program
// reads the recipients from the message.
TEST_F(AdministratorMailTest, SystemMailSendsThroughTheMailSubmissionProgram) {
  // Set in the parent before run, so the child inherits it. With sendmailPath at /bin/false, a
  // mail that succeeds must have gone through this variable.
  setenv("KORVEX_SENDMAIL", (m_dir / "fakemail").c_str(), 1);
  const auto outcome = run(options({"MailTransport 1", "sendmailPath /bin/false"}),
                           [] { EXPECT_EQ(sendAdministratorMail("disk full\nsecond line"), 1); });
  ASSERT_EQ(outcome.exitCode, 0) << outcome.output;
  // In sendmail, -t takes the recipients from the message headers and -i keeps a line with a
  // single dot from ending the message.
  EXPECT_EQ(record("args"), "-t\n-i\n");
  const std::string message = record("stdin");
  EXPECT_EQ(message.rfind("To: \"Korvex administrator\" <admin@example.org>\nFrom: \"Korvex "
                          "Server\" <server@example.org>\nSubject: " +
                              subject() + "\n",
                          0),
            0u)
      << message;
  // The blank line ends the headers; without it the body would be read as part of them.
  EXPECT_NE(message.find("\n\ndisk full\nsecond line\n"), std::string::npos) << message;
  EXPECT_EQ(m_sandbox.errorLog(), "");

  writeMailProgram(75);
  const auto failed =
      run(options({"MailTransport 1"}), [] { EXPECT_EQ(sendAdministratorMail("disk full"), 0); });
  ASSERT_EQ(failed.exitCode, 0) << failed.output;
  // The exit code of the mail program is passed on as the error code in the log.
  EXPECT_NE(m_sandbox.errorLog().find("Failed to send MAPI message - error code (75)"),
            std::string::npos)
      << m_sandbox.errorLog();
  unsetenv("KORVEX_SENDMAIL");
}

TEST_F(AdministratorMailTest, ACallerNamedFileLivesInTheDataDirectoryUntilSent) {
  const auto outcome = run(options({}), [] {
    // The last argument names the message file, here job42.mail under InterFileBasePath; with
    // nullptr the MailTempFile template is used. The recipient comes from the caller, but the
    // sender still comes from the options.
    EXPECT_EQ(sendMailByPipe("User", "user@example.org", "results", "Your search", "job42"), 1);
  });
  ASSERT_EQ(outcome.exitCode, 0) << outcome.output;
  EXPECT_EQ(record("args"), "user@example.org\n");
  EXPECT_EQ(record("stdin"),
            "To: User <user@example.org>\nSubject: Your search\nFrom: Korvex Server "
            "<server@example.org>\nresults\n.\n");
  EXPECT_FALSE(std::filesystem::exists(m_dir / "data" / "job42.mail"));
}

// A mailed message reaches the administrator once the mail service is
// installed in the reporter; the password goes nowhere.
TEST_F(AdministratorMailTest, MailedMessagesOfTheReporter) {
  const auto outcome = run(options({}), [] {
    // Has to come before the report and in the same process, since it is the reporter of this
    // child that gets the mail service.
    installAdministratorMail();
    errorReporter().report(333, 7, 12, "src/x/job.cpp", "no threads left");
  });
  ASSERT_EQ(outcome.exitCode, 0) << outcome.output;
  const std::string message = record("stdin");
  // The values of the report call appear here in turn: message 333, job 7, then the folder x as X,
  // and 12 with the file's base name job.
  EXPECT_NE(message.find("Error [M0 333 - Job 7 - X  12:job] - "), std::string::npos) << message;
  EXPECT_NE(message.find("Could not create thread. Error: no threads left"), std::string::npos);
  for (const std::string& text : {record("args"), message, m_sandbox.errorLog()}) {
    EXPECT_EQ(text.find(kPassword), std::string::npos);
  }
}

}  // namespace
}  // namespace tessolin

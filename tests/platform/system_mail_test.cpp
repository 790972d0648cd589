/*
 * Checks the text built from a MailMessage, then hands messages to a submission program that is
 * really a shell script recording what it gets. submitMail takes the program from KORVEX_SENDMAIL,
 * which the fixture sets before each test and unsets after it. The tests then compare the
 * outcome's kind, status and reason, and the recorded arguments and input, with what the script
 * was made to do.
 */
#include "platform/system_mail.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>

#include "platform/process_spawn.h"
#include "support/temp_dir.h"

namespace korvex::platform {
namespace {

MailMessage labMessage() {
  MailMessage message;
  message.fromName = "Korvex Server";
  message.fromAddress = "server@lab.example";
  message.toName = "Korvex administrator";
  message.toAddress = "admin@lab.example";
  message.subject = "Serious problem on Korvex server ms1 - urgent";
  // The lone dot checks that such a line passes through as text. The missing final line break is
  // added by mailMessageText.
  message.body = "line one\n.\nline three";
  return message;
}

// The program reads its recipients from the headers, so a line break let through in a value could
// add one. Each CR or LF becomes a space: "down\r\nBcc:" turns into "down  Bcc:" and stays part of
// the subject.
TEST(SystemMailTest, HeadersStayOneLineEachWhateverTheValues) {
  const struct {
    const char* name;
    void (*change)(MailMessage&);
    const char* expectedHeaders;
  } cases[] = {
      {"plain", [](MailMessage&) {},
       "To: \"Korvex administrator\" <admin@lab.example>\n"
       "From: \"Korvex Server\" <server@lab.example>\n"
       "Subject: Serious problem on Korvex server ms1 - urgent\n"},
      {"line breaks in the subject",
       [](MailMessage& m) { m.subject = "down\r\nBcc: victim@else.example\n\nforged body"; },
       "To: \"Korvex administrator\" <admin@lab.example>\n"
       "From: \"Korvex Server\" <server@lab.example>\n"
       "Subject: down  Bcc: victim@else.example  forged body\n"},
      {"line breaks and quotes in names and addresses",
       [](MailMessage& m) {
         // Inside the quoted name, a quote and a backslash each get a backslash before them.
         m.toName = "Admin\"\\\nCc: x@else.example";
         // Angle brackets are dropped from the address, so the pair written around it stays the
         // only one.
         m.toAddress = "admin@lab.example>\r\nBcc: <y@else.example";
         m.fromName = "";
       },
       "To: \"Admin\\\"\\\\ Cc: x@else.example\" <admin@lab.example  Bcc: y@else.example>\n"
       "From: server@lab.example\n"
       "Subject: Serious problem on Korvex server ms1 - urgent\n"},
      {"no sender",
       [](MailMessage& m) {
         // Without an address there is no From line at all, even though fromName is still set.
         m.fromAddress = "";
         m.toName = "";
       },
       "To: admin@lab.example\n"
       "Subject: Serious problem on Korvex server ms1 - urgent\n"},
  };
  for (const auto& c : cases) {
    MailMessage message = labMessage();
    c.change(message);
    EXPECT_EQ(mailMessageText(message),
              std::string(c.expectedHeaders) +
                  "MIME-Version: 1.0\nContent-Type: text/plain; charset=UTF-8\n"
                  "Content-Transfer-Encoding: 8bit\n\nline one\n.\nline three\n")
        << c.name;
  }
}

class SubmitMailTest : public testing::Test {
 protected:
  void SetUp() override { setProgram(0); }
  void TearDown() override { unsetenv("KORVEX_SENDMAIL"); }

  // A stand-in submission program that records its arguments and input.
  void setProgram(int exitCode) {
    // Writes one argument a line to "args", copies the input to "stdin" and ends with the given
    // status. The temporary stream closes at the end of the statement, so the script is complete
    // before it is run.
    std::ofstream(m_dir / "sendmail")
        << "#!/bin/sh\nprintf '%s\\n' \"$@\" > '" << (m_dir / "args").string() << "'\ncat > '"
        << (m_dir / "stdin").string() << "'\nexit " << exitCode << "\n";
    std::filesystem::permissions(m_dir / "sendmail", std::filesystem::perms::owner_all);
    setenv("KORVEX_SENDMAIL", (m_dir / "sendmail").c_str(), 1);
  }
  std::string recorded(const char* name) const {
    std::ifstream in(m_dir / name);
    std::ostringstream text;
    text << in.rdbuf();
    return text.str();
  }

  korvex::test::TempDir m_dir;
};

TEST_F(SubmitMailTest, TheProgramGetsTheMessageOnItsInputAndFindsTheRecipientsInIt) {
  const MailOutcome outcome = submitMail(labMessage(), processEnvironment());
  EXPECT_EQ(outcome.kind, MailOutcome::Kind::kSent) << outcome.reason;
  // With sendmail's options, -t takes the recipients from the headers and -i keeps a line with a
  // lone dot from ending the message.
  EXPECT_EQ(recorded("args"), "-t\n-i\n");
  EXPECT_EQ(recorded("stdin"), mailMessageText(labMessage()));
}

TEST_F(SubmitMailTest, AProgramThatFailsIsNotSentWithItsStatus) {
  setProgram(75);
  const MailOutcome outcome = submitMail(labMessage(), processEnvironment());
  EXPECT_EQ(outcome.kind, MailOutcome::Kind::kNotSent);
  EXPECT_EQ(outcome.status, 75);
  EXPECT_NE(outcome.reason.find("status 75"), std::string::npos) << outcome.reason;
}

TEST_F(SubmitMailTest, AProgramThatHangsIsEndedAndNotSent) {
  // Rewriting the file keeps the execute permission SetUp gave it. The script reads all its input
  // before it sleeps, so the 200 ms run out while waiting for its end, not while writing to it.
  std::ofstream(m_dir / "sendmail") << "#!/bin/sh\ncat > /dev/null\nsleep 30\n";
  const MailOutcome outcome =
      submitMail(labMessage(), processEnvironment(), std::chrono::milliseconds(200));
  EXPECT_EQ(outcome.kind, MailOutcome::Kind::kNotSent);
  EXPECT_NE(outcome.reason.find("did not finish within 200 ms"), std::string::npos)
      << outcome.reason;
}

TEST_F(SubmitMailTest, NoProgramIsNoMailProgram) {
  // A missing path and a directory both count as no program, and the reason names the path that
  // was chosen.
  for (const std::filesystem::path& chosen : {m_dir / "absent", m_dir.path()}) {
    setenv("KORVEX_SENDMAIL", chosen.c_str(), 1);
    EXPECT_EQ(mailSubmissionProgram(), "");
    const MailOutcome outcome = submitMail(labMessage(), processEnvironment());
    EXPECT_EQ(outcome.kind, MailOutcome::Kind::kNoMailProgram) << chosen;
    EXPECT_NE(outcome.reason.find(chosen.string()), std::string::npos) << outcome.reason;
  }
}

}  // namespace
}  // namespace korvex::platform

// The system's mail, as the Windows mail interface hands a message to the
// default mail client: the message goes to the mail submission program
// (sendmail, which every mail transfer agent of the system provides) with
// "-t -i", headers and body on its standard input, and the program delivers
// it to the recipients of its To line.
//
// The program is KORVEX_SENDMAIL when that is set (a missing program there
// is no mail program: nothing else is tried), else the first executable of
// /usr/sbin/sendmail, /usr/lib/sendmail and sendmail on PATH. It is started
// without a shell, with the null device as its other streams.
//
// Header values never carry a line break or another control character
// (each becomes a blank), so no value can add a header or a recipient; a
// display name is quoted. The body's line breaks are the message's own.
// Thread-safe.
#pragma once

#include <chrono>
#include <string>
#include <vector>

namespace korvex::platform {

struct MailMessage {
  std::string fromName;     // may be empty
  std::string fromAddress;  // may be empty: the program names the sender
  std::string toName;       // may be empty
  std::string toAddress;
  std::string subject;
  std::string body;
};

struct MailOutcome {
  enum class Kind { kSent, kNoMailProgram, kNotSent };
  Kind kind = Kind::kNotSent;
  // kNotSent: the program's exit status (128 + signal), or -1 when it could
  // not be started or fed.
  int status = -1;
  // What went wrong, for the administrator.
  std::string reason;
};

// The mail submission program's path; empty when the system has none.
std::string mailSubmissionProgram();

// The message as the program reads it: To, From, Subject and MIME headers,
// a blank line and the body.
std::string mailMessageText(const MailMessage& message);

// Hands the message to the mail submission program, started with exactly
// environment (name=value entries), and waits for it up to limit: a program
// that takes longer (a mail relay that never answers) is ended, with
// everything it started, and the message is not sent.
MailOutcome submitMail(const MailMessage& message, const std::vector<std::string>& environment,
                       std::chrono::milliseconds limit = std::chrono::seconds(60));

}  // namespace korvex::platform

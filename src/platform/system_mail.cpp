/*
 * Builds a mail message as text and feeds it to a sendmail-style program. submitMail finds the
 * program, writes the text into an in-memory file, starts the program with that file as its input
 * and waits for it to exit. The outcome becomes kSent only after exit status 0; the other returns
 * leave a reason.
 */
#include "platform/system_mail.h"

#include <sys/mman.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <vector>

#include "platform/process_spawn.h"
#include "platform/program_search.h"

namespace korvex::platform {
namespace {

// A header value on one line: every control character becomes a blank.
std::string headerValue(const std::string& value) {
  std::string line = value;
  for (char& c : line) {
    // Where char is signed, UTF-8 bytes from 0x80 up are negative and would count as below 0x20;
    // the cast keeps them. CR and LF each become a blank, so "a\r\nb" turns into "a", two blanks
    // and "b".
    const auto byte = static_cast<unsigned char>(c);
    if (byte < 0x20 || byte == 0x7f) c = ' ';
  }
  return line;
}

// A mailbox: an address alone, or a quoted display name and the address in
// angle brackets. Angle brackets in an address are dropped, so that it
// stays one address.
std::string mailbox(const std::string& name, const std::string& address) {
  std::string bare = headerValue(address);
  std::erase_if(bare, [](char c) { return c == '<' || c == '>'; });
  const std::string display = headerValue(name);
  // A name that is empty or only blanks, also after control characters were replaced, gives the
  // address alone.
  if (display.find_first_not_of(' ') == std::string::npos) return bare;
  std::string quoted = "\"";
  for (const char c : display) {
    // The name Ops "A" is written as "Ops \"A\"", so a quote within it cannot end the quoted
    // string early.
    if (c == '"' || c == '\\') quoted += '\\';
    quoted += c;
  }
  return quoted + "\" <" + bare + ">";
}

bool writeAll(int fd, const std::string& data) {
  std::size_t written = 0;
  while (written < data.size()) {
    const ssize_t count = ::write(fd, data.data() + written, data.size() - written);
    if (count < 0) {
      if (errno == EINTR) continue;
      return false;
    }
    // write may take only part of the data; the next round goes on from there.
    written += static_cast<std::size_t>(count);
  }
  return true;
}

std::string errorText(int error) {
  return systemMessageText(error).value_or("error " + std::to_string(error));
}

}  // namespace

std::string mailSubmissionProgram() {
  // A variable that is set decides the result, so the fixed paths and PATH are searched only when
  // it is absent.
  if (const char* chosen = std::getenv("KORVEX_SENDMAIL"); chosen != nullptr) {
    return isExecutableFile(chosen) ? std::string(chosen) : std::string();
  }
  for (const char* path : {"/usr/sbin/sendmail", "/usr/lib/sendmail"}) {
    if (isExecutableFile(path)) return path;
  }
  return findProgramOnPath("sendmail");
}

std::string mailMessageText(const MailMessage& message) {
  std::string text = "To: " + mailbox(message.toName, message.toAddress) + "\n";
  // Without an address the whole From line is left out, and fromName with it.
  if (!message.fromAddress.empty()) {
    text += "From: " + mailbox(message.fromName, message.fromAddress) + "\n";
  }
  text += "Subject: " + headerValue(message.subject) + "\n";
  text += "MIME-Version: 1.0\n";
  text += "Content-Type: text/plain; charset=UTF-8\n";
  text += "Content-Transfer-Encoding: 8bit\n";
  text += "\n" + message.body;
  // text holds the headers by now, so back() is valid. A body "Hi" gains a line break; an empty
  // body does not, as the blank line already ends the text.
  if (text.back() != '\n') text += '\n';
  return text;
}

MailOutcome submitMail(const MailMessage& message, const std::vector<std::string>& environment,
                       std::chrono::milliseconds limit) {
  MailOutcome outcome;
  const std::string program = mailSubmissionProgram();
  if (program.empty()) {
    outcome.kind = MailOutcome::Kind::kNoMailProgram;
    const char* chosen = std::getenv("KORVEX_SENDMAIL");
    outcome.reason = chosen != nullptr
                         ? std::string(chosen) + " is not an executable file"
                         : "no mail submission program (/usr/sbin/sendmail, /usr/lib/sendmail or "
                           "sendmail on PATH)";
    return outcome;
  }
  // The message goes to the program from memory, so that nothing of it is
  // left on disk whatever happens to this process.
  const int fd = ::memfd_create("korvex-mail", MFD_CLOEXEC);
  if (fd < 0) {
    outcome.reason = "no room for the message: " + errorText(errno);
    return outcome;
  }
  // The program reads from the descriptor's current offset, which stands at the end after writing;
  // without the rewind it would find an empty message.
  if (!writeAll(fd, mailMessageText(message)) || ::lseek(fd, 0, SEEK_SET) != 0) {
    outcome.reason = "no room for the message: " + errorText(errno);
    ::close(fd);
    return outcome;
  }
  ChildSetup setup;
  setup.input = StreamSource::kDescriptor;
  setup.inputDescriptor = fd;
  setup.output = StreamSource::kNullDevice;
  setup.error = StreamSource::kNullDevice;
  // Lets stopProcessGroup below reach, through pid, the program and the children that stay in its
  // group.
  setup.newProcessGroup = true;
  int pid = 0;
  const int started = spawnProcess({program, "-t", "-i"}, environment, setup, pid);
  ::close(fd);
  if (started != 0) {
    outcome.reason = program + " could not be started: " + errorText(started);
    return outcome;
  }
  int exitCode = -1;
  const int waited = waitForExitWithin(pid, static_cast<unsigned>(limit.count()), exitCode);
  if (waited == ETIMEDOUT) {
    constexpr unsigned kGraceMilliseconds = 1000;
    stopProcessGroup(pid, kGraceMilliseconds);
    outcome.reason = program + " did not finish within " + std::to_string(limit.count()) + " ms";
    return outcome;
  }
  if (waited != 0) {
    outcome.reason = program + ": " + errorText(waited);
    return outcome;
  }
  // Set only once the program has ended; the earlier returns keep the initial -1.
  outcome.status = exitCode;
  if (exitCode != 0) {
    outcome.reason = program + " exited with status " + std::to_string(exitCode);
    return outcome;
  }
  outcome.kind = MailOutcome::Kind::kSent;
  return outcome;
}

}  // namespace korvex::platform

/*
 * Sends mail about a serious server problem through one of several transports.
 * sendAdministratorMail checks the options, builds the subject and picks the transport. The two
 * transports that run a mail program themselves share one path: compose the text, write it to a
 * file, run the program and wait for it, then delete the file. A failure comes back as 0, and the
 * mail isn't tried again.
 */
#include "tessolin/process/administrator_mail.h"

#include <algorithm>
#include <cerrno>
#include <optional>
#include <string>
#include <vector>

#include "kxparser/common/kx_parserutils.h"
#include "kxparser/configfiles/korvexdat/kx_korvexoptions.h"
#include "platform/descriptor_io.h"
#include "platform/file_access.h"
#include "platform/process_spawn.h"
#include "platform/system_mail.h"
#include "platform/unique_file.h"
#include "tessolin/config/shared_configuration.h"
#include "tessolin/messages/error_reporter.h"
#include "tessolin/process/external_command.h"

namespace tessolin {
namespace {

constexpr const char* kRecipientName = "Korvex administrator";
constexpr std::size_t kMaxDisplayName = 254;

// The values are compared with the MailTransport option, so renumbering them would change what
// existing configurations select.
enum MailTransport { kUnsupported = 0, kMapi = 1, kPipe = 2, kProgram = 3 };

// Keeps a null pointer away from the std::string constructor, which doesn't accept one.
std::string text(const char* value) { return value != nullptr ? value : ""; }

// The sender's display name for the From line: angle brackets would end the
// name early in the address form "name <address>".
std::string displayName(std::string name) {
  std::erase_if(name, [](char c) { return c == '<' || c == '>'; });
  if (name.size() > kMaxDisplayName) name.resize(kMaxDisplayName);
  return name;
}

std::string messageText(const std::string& name, const std::string& address,
                        const std::string& body, const std::string& subject) {
  const kx_korvexoptions& options = sharedOptionsSection();
  const std::string fromName = options.getEmailFromTextName();
  std::string message = "To: " + name + " <" + address + ">\n";
  message += "Subject: " + subject + "\n";
  if (!fromName.empty()) {
    message += "From: " + displayName(fromName) + " <" + options.getEmailFromUser() + ">\n";
  } else {
    message += "From: " + options.getEmailFromUser() + "\n";
  }
  // A line with a lone dot follows the body; sendmail-style programs take it as the end of the
  // message by default.
  message += body + "\n.\n";
  return message;
}

bool writeAll(int fd, const std::string& data) {
  std::size_t written = 0;
  while (written < data.size()) {
    const std::int64_t count =
        korvex::platform::writeSome(fd, data.data() + written, data.size() - written);
    // A write may take part of the data, so the loop goes on from the bytes already written. A
    // call interrupted by a signal is repeated, and another error gives up.
    if (count < 0) {
      if (errno == EINTR) continue;
      return false;
    }
    written += static_cast<std::size_t>(count);
  }
  return true;
}

// Writes the message into a new file and returns its path; none, with
// message 322, when the file can't be made or written.
std::optional<std::string> writeMessageFile(const char* fileName, const std::string& message) {
  const kx_korvexoptions& options = sharedOptionsSection();
  std::string path;
  int fd = -1;
  if (fileName != nullptr && *fileName != '\0') {
    path = options.getInterFileBasePath() + "/" + fileName + ".mail";
    fd = korvex::platform::openForRewriting(path.c_str());
  } else {
    // path goes in as the template, and the file is later read and deleted by what path holds
    // after the call.
    path = options.getMailTempFile();
    fd = korvex::platform::createUniqueFile(path);
  }
  if (fd < 0) {
    errorReporter().report(322, -1, __LINE__, __FILE__, path);
    return std::nullopt;
  }
  const bool written = writeAll(fd, message);
  // Closed after a failed write too, so the descriptor doesn't leak. The result counts because a
  // delayed write error can surface at close. Either failure removes the file here, since the
  // caller gets no path to delete.
  const bool closed = korvex::platform::closeDescriptor(fd) == 0;
  if (!written || !closed) {
    korvex::platform::removeFile(path.c_str());
    errorReporter().report(322, -1, __LINE__, __FILE__, path);
    return std::nullopt;
  }
  return path;
}

// Runs the mail program and waits for it; true when it exited with 0.
bool runMailProgram(const std::vector<std::string>& argv, const std::string& inputFile) {
  korvex::platform::ChildSetup setup;
  // Without an input file the program reads the null device, so it can't wait on the server's own
  // input.
  if (inputFile.empty()) {
    setup.input = korvex::platform::StreamSource::kNullDevice;
  } else {
    setup.input = korvex::platform::StreamSource::kFile;
    setup.inputFile = inputFile;
  }
  setup.output = korvex::platform::StreamSource::kNullDevice;
  setup.error = korvex::platform::StreamSource::kNullDevice;
  const std::vector<std::string> environment =
      childEnvironment(korvex::platform::processEnvironment(), false);
  int pid = 0;
  if (korvex::platform::spawnProcess(argv, environment, setup, pid) != 0) return false;
  int exitCode = -1;
  // The wait matters beyond the exit code: the callers delete the message file as soon as this
  // function returns.
  return korvex::platform::waitForExit(pid, exitCode) == 0 && exitCode == 0;
}

}  // namespace

int sendMailUnsupported(const char* /*name*/, const char* /*address*/) {
  errorReporter().report(604, -1, __LINE__, __FILE__);
  return 0;
}

int sendMailByMapi(const char* name, const char* address, const char* body, const char* subject) {
  const kx_korvexoptions& options = sharedOptionsSection();
  korvex::platform::MailMessage message;
  message.fromName = displayName(options.getEmailFromTextName());
  message.fromAddress = options.getEmailFromUser();
  // A null or empty name falls back to the address, so the recipient still has a display name.
  message.toName = text(name).empty() ? text(address) : text(name);
  message.toAddress = text(address);
  message.subject = text(subject);
  message.body = text(body);
  const korvex::platform::MailOutcome outcome = korvex::platform::submitMail(
      message, childEnvironment(korvex::platform::processEnvironment(), false));
  switch (outcome.kind) {
    case korvex::platform::MailOutcome::Kind::kSent:
      return 1;
    case korvex::platform::MailOutcome::Kind::kNoMailProgram:
      errorReporter().report(65, -1, __LINE__, __FILE__);
      return 0;
    case korvex::platform::MailOutcome::Kind::kNotSent:
      errorReporter().report(67, -1, __LINE__, __FILE__, outcome.status);
      return 0;
  }
  return 0;
}

int sendMailByPipe(const char* name, const char* address, const char* body, const char* subject,
                   const char* fileName) {
  const std::optional<std::string> path =
      writeMessageFile(fileName, messageText(text(name), text(address), text(body), text(subject)));
  if (!path) return 0;
  const bool sent =
      runMailProgram({sharedOptionsSection().getSendmailPath(), text(address)}, *path);
  // Removed whether or not the program succeeded; by now it has been waited for and no longer
  // needs its input.
  korvex::platform::removeFile(path->c_str());
  return sent ? 1 : 0;
}

int sendMailByProgram(const char* name, const char* address, const char* body, const char* subject,
                      const char* fileName) {
  const std::optional<std::string> path =
      writeMessageFile(fileName, messageText(text(name), text(address), text(body), text(subject)));
  if (!path) return 0;
  const kx_korvexoptions& options = sharedOptionsSection();
  // The program gets the file's path as an argument, and the empty last parameter gives it the
  // null device as input. Each value is an argument of its own, so spaces in the subject need no
  // quoting.
  const bool sent = runMailProgram({options.getSendmailPath(), *path, "-to", text(address),
                                    "-subject", text(subject), "-from", options.getEmailFromUser()},
                                   {});
  korvex::platform::removeFile(path->c_str());
  return sent ? 1 : 0;
}

int sendAdministratorMail(const char* body) {
  const kx_korvexoptions& options = sharedOptionsSection();
  const std::string address = options.getErrMessageEmailTo();
  // Mail that is switched off or has no recipient returns 0 without a message, so the result alone
  // doesn't tell it from a failed mail.
  if (address.empty() || !options.isEmailErrorsEnabled()) return 0;
  const std::string subject =
      "Serious problem on Korvex server " + kx_parserutils::computerName() + " - urgent";
  switch (options.getMailTransport()) {
    case kUnsupported:
      return sendMailUnsupported(kRecipientName, address.c_str());
    case kMapi:
      return sendMailByMapi(kRecipientName, address.c_str(), body, subject.c_str());
    case kPipe:
      // The null file name makes writeMessageFile use the temporary template, so concurrent mails
      // don't share a file.
      return sendMailByPipe(kRecipientName, address.c_str(), body, subject.c_str(), nullptr);
    case kProgram:
      return sendMailByProgram(kRecipientName, address.c_str(), body, subject.c_str(), nullptr);
    // An unknown transport number sends nothing and reports nothing.
    default:
      return 0;
  }
}

void installAdministratorMail() { errorReporter().setMailSender(&sendAdministratorMail); }

}  // namespace tessolin

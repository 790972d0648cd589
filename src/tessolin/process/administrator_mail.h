// Mail to the server's administrator. The error reporter hands the text of
// every message of a mailed class to sendAdministratorMail (once
// installAdministratorMail has run), which sends it by the transport that the
// Options section's MailTransport selects, when ErrMessageEmailTo is set and
// EmailErrorsEnabled is on:
//   0  no longer offered: message 604;
//   1  the system's mail (platform/system_mail.h), as Simple MAPI hands a
//      message to the default mail client: the mail submission program
//      reads it on its standard input and delivers it; message 65, as for a
//      MAPI library that can't be loaded, where the system has no such
//      program, and 67 with its exit status where it fails;
//   2  the mail program sendmailPath with the recipient as its argument and
//      the message file as its standard input;
//   3  the mail program with the message file, "-to", the recipient,
//      "-subject", the subject, "-from" and the sender as its arguments.
// The message file holds "To:", "Subject:" and "From:" lines, the body and a
// line ".". It is created afresh (owner-only, a name nobody else can know)
// and deleted after use. The program is started without a shell, so no
// address, subject or name can run anything, and with the null device as its
// other standard streams; a program that can't start or exits nonzero is a
// failed mail. The mail password is never written anywhere.
//
// The transports report only messages of a class that is neither mailed nor
// fatal, so a failing mail never causes another mail. Thread-safety: the
// Options are read from the process's shared copy; calls may run at once.
#pragma once

namespace tessolin {

// Sends text to the administrator; 1 when the transport succeeded, else 0.
int sendAdministratorMail(const char* text);

// Makes the error reporter mail through sendAdministratorMail.
void installAdministratorMail();

// The transports. name and address are the recipient's. fileName, when given,
// names the message file InterFileBasePath/fileName.mail; without it the file
// is made from the MailTempFile template. Each returns 1 on success, else 0.
int sendMailUnsupported(const char* name, const char* address);
int sendMailByMapi(const char* name, const char* address, const char* body, const char* subject);
int sendMailByPipe(const char* name, const char* address, const char* body, const char* subject,
                   const char* fileName);
int sendMailByProgram(const char* name, const char* address, const char* body, const char* subject,
                      const char* fileName);

}  // namespace tessolin

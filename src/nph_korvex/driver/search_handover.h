// The driver's services around a search: handing the search over to a
// relaunched copy of the program, removing a search's temporary files,
// running the installation's e-mail verification script, showing the
// advertisement line. CExeDriver reaches them through its neighbours; each
// takes what it needs as arguments so that tests can run it on a tree of
// their own.
//
// Outside programs start without a shell, from an argument vector: no text
// of the form or the command line can become more than the one argument it
// is meant to be.
//
// Thread-safety: main thread only (the clean-up may also run from
// destructors at process end).
#pragma once

#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "tessolin/io/search_files.h"

namespace korvex {

class CExeDriver;
class CProgressReporterBase;
class SearchProcess;

// ---- hand-over ----

// The message when the relaunched copy cannot start.
inline constexpr int kCannotSpawnChild = 508;

// The relaunched copy: the file to start, its argument vector (argv[0]
// "nph-korvex1", from which the child takes its program suffix) and the
// file that becomes its standard input.
struct RelaunchCommand {
  std::string program;
  std::vector<std::string> arguments;
  std::string inputFile;
};

// Mode word 5 (0x1005 for a cluster master, 0x5005 for cluster mode 2), the
// job number and the parent's options; the input is "<resultsFileName>.inp".
RelaunchCommand makeRelaunchCommand(const CExeDriver& driver, const SearchProcess& process,
                                    const std::string& resultsFileName);

// Starts the copy, passes every character it writes to reporter.putChar as
// it comes, and returns its exit status. A copy that cannot start or writes
// nothing is message 508 and the exit code of that message.
int runRelaunchedSearch(const RelaunchCommand& command, CProgressReporterBase& reporter);

// ---- clean-up ----

// In the engine library, which the monitor shares.
using tessolin::removeAbandonedSearchFiles;
using tessolin::removeTemporaryFiles;
using tessolin::temporarySectionSuffixes;

// ---- request checks ----

inline constexpr const char* kVerifyScript = "../x-cgi/verify.pl";
inline constexpr const char* kAdvertsFile = "../config/adverts";

// Whether the address may be used: always without the script; otherwise
// the trimmed address must be free of the characters a mail address never
// holds (message 378) and the script, run with the address as its one
// argument, must not refuse it (exit status 1 to 8: messages 372 to 379).
// An empty address is message 380.
bool checkEmailAddress(const std::string& address, const std::string& script = kVerifyScript);

// One line of the adverts file, picked at random (seed for the draw), as
// message 381; an empty line shows nothing; an unreadable file is 382.
void showAdvertLine(unsigned seed, const std::string& path = kAdvertsFile);

}  // namespace korvex

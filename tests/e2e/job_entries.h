// Searches run in the background and what they leave behind: the job
// entries of an installation's control file and the files of its data/.
#pragma once

#include <sys/types.h>

#include <chrono>
#include <cstdint>
#include <filesystem>
#include <string>
#include <utility>
#include <vector>

#include "e2e/engine_tree.h"

namespace korvex::test {

// A FASTA text of count proteins of length residues, the same every time.
std::string generatedProteins(int count, int length);

// A search that takes long enough to be caught running: a no-enzyme search
// of the planted spectra, many times over, against a large generated
// database "large" that this compiles into the tree. Writes the request;
// false when the database did not compile.
bool prepareLongSearch(EngineTree& tree, const std::filesystem::path& request);
// A lab's short search (a fixed and two variable modifications, decoys, a
// 1 % FDR target) of the planted spectra, eight times over, against the
// database "tiny" that this compiles into the tree. Writes the request;
// false when the database did not compile.
bool prepareShortLabSearch(EngineTree& tree, const std::filesystem::path& request);

// Starts nph-korvex on the request (a body of command_line_search.h's
// boundary) with its results going to results, and returns at once. Its
// output goes to the tree's root, beside the request, named after results;
// with closedOutput, into a pipe nobody reads (a browser that has gone).
// With page, the search answers with its progress page (a browser's
// request) instead of the command line's plain text. modeWord: the
// program's first argument.
pid_t startSearch(const EngineTree& tree, const std::filesystem::path& request,
                  const std::filesystem::path& results, bool closedOutput = false,
                  bool page = false, int modeWord = 1);
// The same with the request's length given: request may be a named pipe
// that the caller writes while the search reads.
pid_t startSearchOf(const EngineTree& tree, const std::filesystem::path& request,
                    std::uintmax_t contentLength, const std::filesystem::path& results,
                    bool closedOutput = false, bool page = false, int modeWord = 1);

// Starts nph-korvex in cgi/ with arguments (argv[1] on) and exactly the
// environment given, request as its standard input and its standard output
// into output or, with closedOutput, into a pipe nobody reads; returns at
// once.
pid_t startProgram(const EngineTree& tree, const std::vector<std::string>& arguments,
                   std::vector<std::string> variables, const std::filesystem::path& request,
                   const std::filesystem::path& output, bool closedOutput);

// What a search is started under beyond its request: limits of setrlimit(2)
// (resource, value for the soft and the hard limit), with SIGXFSZ ignored so
// that a file-size limit fails a write as a full disk does; a named pipe it
// first reads one byte from, a barrier that lets many start at the same
// moment; variables added to its environment; its progress page in place of
// the command line's text.
struct StartConditions {
  std::vector<std::pair<int, std::uint64_t>> limits;
  std::filesystem::path barrier;
  std::vector<std::string> environment;
  bool page = false;
};
pid_t startSearchUnder(const EngineTree& tree, const std::filesystem::path& request,
                       const std::filesystem::path& results, const StartConditions& conditions);

// A search whose request arrives through a named pipe beside it in the
// tree's root, of which the caller holds the writing end (-1 when the pipe
// could not be made or opened) and writes as much of the body as it likes.
struct PipedSearch {
  pid_t engine = -1;
  int writer = -1;
};
PipedSearch startPipedSearch(const EngineTree& tree, std::uintmax_t contentLength,
                             const std::filesystem::path& results);

// Waits for the child; its exit code, or 128 + the signal that ended it.
int exitCodeOf(pid_t pid);
// The same when the child ends within bound; -1, the child left running,
// when it does not.
int exitCodeWithin(pid_t pid, std::chrono::seconds bound);

struct EntryFacts {
  std::int32_t jobNumber = 0;
  std::int32_t processId = 0;
  std::int32_t state = 0;
  std::int32_t endTime = 0;
  bool running = false;
  std::string resultsFile;
  std::int32_t endMessage = 0;
};
// The used entries of every database record and copy.
std::vector<EntryFacts> jobEntries(const EngineTree& tree);
int runningEntryCount(const EngineTree& tree);
// Waits (boundedly) until process has a running entry; false when it never
// had one or ended first.
bool waitForRunningEntry(const EngineTree& tree, pid_t process);
// Writes command into the control words of process's entries.
void setControlCommand(const EngineTree& tree, pid_t process, std::int32_t command);
// The row of job jobNumber in the list korvex-jobs writes for the tree
// (security off: every job), from "<tr>" to "</tr>"; "" when not listed.
std::string jobListRow(const EngineTree& tree, int jobNumber);

// The files under data/ other than the control and job-number files, the
// Unimod snapshots and non-empty results files "results*.dat" of data/
// itself with their ".flg" markers; each named with its size.
std::vector<std::string> strayFiles(const EngineTree& tree);
// The files under data/ that users other than the owner and group may read.
std::vector<std::string> filesOpenToOthers(const EngineTree& tree);

}  // namespace korvex::test

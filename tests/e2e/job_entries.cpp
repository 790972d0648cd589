/*
 * Launches nph-korvex as a child process under controlled conditions, then inspects the traces it
 * leaves in the control file, the job list and data/. The start functions all end in
 * startProgramUnder(), which forks and returns the child's pid at once; the caller must later
 * collect that pid, for instance with exitCodeOf(). While the search runs, the entry functions
 * open the control file afresh on each call and find its entries by process id. A long search
 * needs prepareLongSearch() first, which builds both the database and the request file.
 */
#include "e2e/job_entries.h"

#include <fcntl.h>
#include <signal.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <regex>
#include <sstream>

#include "e2e/command_line_search.h"
#include "pages/cgi_request.h"
#include "pages/jobs_program.h"
#include "support/awaiting.h"
#include "support/control_file_writer.h"
#include "support/test_data.h"

namespace korvex::test {
namespace {

constexpr std::string_view kResidues = "ACDEFGHIKLMNPQRSTVWY";

// Calls visit for every entry whose job number is not 0, in both copies of each record, so one job
// may be visited more than once. The entry is passed by reference into the opened control file,
// which setControlCommand() relies on to write.
template <typename Visit>
void forEachUsedEntry(const EngineTree& tree, Visit visit) {
  const tessolin::kx_korvexoptions options = makeDataOptions(tree.data());
  tessolin::kx_controlfile controlFile;
  controlFile.open(&options, false, false);
  for (int record = 0; record < controlFile.getRecordCount(); ++record) {
    for (int copy = 0; copy < 2; ++copy) {
      for (tessolin::CONTROL_FILE_JOB& entry : controlFile.getDatabaseCopy(record, copy)->jobs) {
        if (tessolin::loadShared(entry.jobNumber) != 0) visit(entry);
      }
    }
  }
}

}  // namespace

// A linear congruential generator with a fixed seed, wrapping at 32 bits, so no library's random
// numbers can change the text. The residue comes from the higher bits, as the low ones of such a
// generator repeat quickly. The first step gives state 87628868; shifted by 16 that is 1337, and
// 1337 % 20 = 17 selects 'V'. The state runs on from protein to protein, so they differ.
std::string generatedProteins(int count, int length) {
  std::uint32_t state = 12345;
  std::string fasta;
  for (int protein = 0; protein < count; ++protein) {
    fasta += ">GEN" + std::to_string(protein) + " generated protein\n";
    for (int i = 0; i < length; ++i) {
      state = state * 1664525U + 1013904223U;
      fasta += kResidues[(state >> 16) % kResidues.size()];
    }
    fasta += "\n";
  }
  return fasta;
}

bool prepareLongSearch(EngineTree& tree, const std::filesystem::path& request) {
  const std::filesystem::path fasta = tree.root() / "large.fasta";
  // 4000 proteins of 400 residues make 1.6 million residues; together with twenty copies of the
  // spectra and no enzyme, this is what makes the search slow.
  writeFile(fasta, generatedProteins(4000, 400));
  if (!tree.addDatabase("large", fasta)) return false;
  std::string peaks;
  const std::string planted = readFile(testDataPath("e2e/planted.mgf"));
  for (int i = 0; i < 20; ++i) peaks += planted;
  const Fields form = with(with(searchForm(), "DB", "large"), "CLE", "NONE");
  writeFile(request, multipart(form, peaks));
  return true;
}

bool prepareShortLabSearch(EngineTree& tree, const std::filesystem::path& request) {
  if (!tree.addDatabase("tiny", testDataPath("nph_korvex/scoring/ten_proteins.fasta"))) {
    return false;
  }
  std::string peaks;
  const std::string planted = readFile(testDataPath("e2e/planted.mgf"));
  for (int i = 0; i < 8; ++i) peaks += planted;
  Fields form = with(with(searchForm(), "DECOY", "1"), "TARGET_FDR_PERCENT", "1");
  form = with(with(form, "MODS", "Carbamidomethyl (C)"), "IT_MODS", "Oxidation (M)");
  // Appended rather than set through with(), so that the form keeps the oxidation and sends a
  // further IT_MODS field beside it.
  form.push_back({"IT_MODS", "Phospho (ST)"});
  writeFile(request, multipart(form, peaks));
  return true;
}

pid_t startSearch(const EngineTree& tree, const std::filesystem::path& request,
                  const std::filesystem::path& results, bool closedOutput, bool page,
                  int modeWord) {
  // The length is taken from the file's size, which works for a regular file only; a named pipe
  // has to go through startSearchOf() with its length stated.
  return startSearchOf(tree, request, std::filesystem::file_size(request), results, closedOutput,
                       page, modeWord);
}

pid_t startSearchOf(const EngineTree& tree, const std::filesystem::path& request,
                    std::uintmax_t contentLength, const std::filesystem::path& results,
                    bool closedOutput, bool page, int modeWord) {
  std::vector<std::string> words = {std::to_string(modeWord), "-f", results.string()};
  // Goes between the mode word and "-f", giving for example "1 -commandline -f <results>".
  if (!page) words.insert(words.begin() + 1, "-commandline");
  return startProgram(tree, words, requestEnvironment(contentLength), request,
                      tree.root() / (results.filename().string() + ".output.txt"), closedOutput);
}

namespace {

// In the child, before the program runs: its limits, then the barrier.
bool takeConditions(const StartConditions& conditions) {
  // An ignored signal stays ignored across execve, so the program inherits this. Otherwise the
  // first write past a file-size limit would kill it instead of failing with an error.
  if (!conditions.limits.empty()) signal(SIGXFSZ, SIG_IGN);
  for (const auto& [resource, value] : conditions.limits) {
    const rlimit limit{value, value};
    if (setrlimit(resource, &limit) != 0) return false;
  }
  if (conditions.barrier.empty()) return true;
  // The open blocks until someone opens the pipe for writing, and the read until a byte arrives.
  // Each child consumes one byte, so releasing several takes one byte for each. A pipe closed
  // without a byte makes the read return 0, and the child gives up.
  const int gate = open(conditions.barrier.c_str(), O_RDONLY);
  char byte = 0;
  return gate >= 0 && read(gate, &byte, 1) == 1 && close(gate) == 0;
}

// The child exits with 126 when its setup fails and with 127 when the program cannot be executed,
// so a test can tell these from the program's own codes. Pass absolute paths: the parent opens
// output from the test's directory, while the child opens request and output after changing to
// cgi/.
pid_t startProgramUnder(const EngineTree& tree, const std::vector<std::string>& arguments,
                        std::vector<std::string> variables, const std::filesystem::path& request,
                        const std::filesystem::path& output, bool closedOutput,
                        const StartConditions& conditions) {
  const std::string program = programPath();
  // Made here, not only by the child: a search ended before the child
  // reaches its redirection still leaves its (empty) output to read.
  if (std::FILE* made = std::fopen(output.c_str(), "w")) std::fclose(made);
  const pid_t child = fork();
  // The parent leaves here, and so does a failed fork, whose -1 reaches the caller as the pid.
  if (child != 0) return child;
  if (chdir(tree.cgi().c_str()) != 0 || std::freopen(request.c_str(), "rb", stdin) == nullptr ||
      std::freopen(output.c_str(), "w", stdout) == nullptr) {
    std::_Exit(126);
  }
  int ends[2];
  // The pipe is made in the child, so once its reading end is closed here no process holds one,
  // and writes to standard output raise SIGPIPE or fail with EPIPE.
  if (closedOutput && (pipe(ends) != 0 || dup2(ends[1], STDOUT_FILENO) < 0 || close(ends[0]) != 0)) {
    std::_Exit(126);
  }
  std::vector<std::string> words = {"nph-korvex"};
  words.insert(words.end(), arguments.begin(), arguments.end());
  std::vector<char*> argv;
  // These pointers go into the strings themselves, so words must be complete before the loop; a
  // later insertion could move them. The same holds for variables and envp below.
  for (std::string& word : words) argv.push_back(word.data());
  argv.push_back(nullptr);
  variables.insert(variables.end(), conditions.environment.begin(), conditions.environment.end());
  std::vector<char*> envp;
  for (std::string& variable : variables) envp.push_back(variable.data());
  envp.push_back(nullptr);
  // Last before execve, so that children waiting at the barrier have nothing but the program's
  // start left to do once released, and the limits do not hamper the redirections above.
  if (!takeConditions(conditions)) std::_Exit(126);
  execve(program.c_str(), argv.data(), envp.data());
  std::_Exit(127);
}

}  // namespace

pid_t startProgram(const EngineTree& tree, const std::vector<std::string>& arguments,
                   std::vector<std::string> variables, const std::filesystem::path& request,
                   const std::filesystem::path& output, bool closedOutput) {
  return startProgramUnder(tree, arguments, std::move(variables), request, output, closedOutput,
                           {});
}

pid_t startSearchUnder(const EngineTree& tree, const std::filesystem::path& request,
                       const std::filesystem::path& results, const StartConditions& conditions) {
  std::vector<std::string> words = {"1", "-f", results.string()};
  if (!conditions.page) words.insert(words.begin() + 1, "-commandline");
  return startProgramUnder(tree, words, requestEnvironment(std::filesystem::file_size(request)),
                           request, tree.root() / (results.filename().string() + ".output.txt"),
                           false, conditions);
}

PipedSearch startPipedSearch(const EngineTree& tree, std::uintmax_t contentLength,
                             const std::filesystem::path& results) {
  PipedSearch search;
  const std::filesystem::path request = tree.root() / "request.fifo";
  if (mkfifo(request.c_str(), 0600) != 0) return search;
  // The engine has to start first: opening a named pipe for writing blocks until a reader has it
  // open, and that reader is the child redirecting its standard input. A second call on the same
  // tree finds the pipe already there, so mkfifo fails and both members stay -1.
  search.engine = startSearchOf(tree, request, contentLength, results);
  search.writer = open(request.c_str(), O_WRONLY);
  return search;
}

int exitCodeOf(pid_t pid) {
  int status = 0;
  if (waitpid(pid, &status, 0) != pid) return -1;
  // A child killed by SIGKILL, signal 9, gives 137. The wait also reaps the child, so a second
  // call for the same pid returns -1.
  return WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
}

int exitCodeWithin(pid_t pid, std::chrono::seconds bound) {
  return waitUntilEnded({pid}, bound) ? exitCodeOf(pid) : -1;
}

std::vector<EntryFacts> jobEntries(const EngineTree& tree) {
  std::vector<EntryFacts> entries;
  // The fields are loaded one after another while the engine may be changing them, so an entry's
  // facts need not all stem from the same moment.
  forEachUsedEntry(tree, [&](const tessolin::CONTROL_FILE_JOB& entry) {
    entries.push_back({tessolin::loadShared(entry.jobNumber), tessolin::loadShared(entry.processId),
                       tessolin::loadShared(entry.state), tessolin::loadShared(entry.endTime),
                       tessolin::isRunningEntry(entry), tessolin::fieldText(entry.resultsFile),
                       tessolin::loadShared(entry.endMessage)});
  });
  return entries;
}

int runningEntryCount(const EngineTree& tree) {
  int running = 0;
  for (const EntryFacts& entry : jobEntries(tree)) running += entry.running ? 1 : 0;
  return running;
}

bool waitForRunningEntry(const EngineTree& tree, pid_t process) {
  bool running = false;
  lookUntil([&] {
    for (const EntryFacts& entry : jobEntries(tree)) {
      // The assignment is intended: it records the success and ends the wait in one step.
      if (entry.processId == process && entry.running) return running = true;
    }
    // Signal 0 delivers nothing and only tests whether the process exists; once it is gone the
    // wait ends with running still false.
    return kill(process, 0) != 0;
  });
  return running;
}

// Touches every used entry carrying this process id, in either copy; with no such entry it
// silently writes nothing.
void setControlCommand(const EngineTree& tree, pid_t process, std::int32_t command) {
  forEachUsedEntry(tree, [&](tessolin::CONTROL_FILE_JOB& entry) {
    if (tessolin::loadShared(entry.processId) == process) {
      tessolin::storeShared(entry.controlCommand, command);
    }
  });
}

std::string jobListRow(const EngineTree& tree, int jobNumber) {
  std::ostringstream page;
  pages::runJobs(pages::CgiRequest(""), tree.cgi(), page);
  const std::string html = page.str();
  // The closing "</td>" belongs to the search text so that job 1 does not match the row of job 12.
  // The 5 added further down is the length of "</tr>", which keeps the end tag in the result.
  const std::size_t cell =
      html.find("<tr><td class=\"num\">" + std::to_string(jobNumber) + "</td>");
  if (cell == std::string::npos) return {};
  const std::size_t end = html.find("</tr>", cell);
  return html.substr(cell, end == std::string::npos ? std::string::npos : end + 5 - cell);
}

// The pattern must match the whole name: "results7.dat" and "results7.dat.flg" directly in data/
// are expected, while "results7.dat.tmp" is stray. An empty "results7.dat" is reported as
// "results7.dat (0 bytes)", but a ".flg" marker may be empty. The fixed names are skipped in
// subdirectories too.
std::vector<std::string> strayFiles(const EngineTree& tree) {
  static const std::regex kResults("results[0-9]*\\.dat(\\.flg)?");
  std::vector<std::string> stray;
  for (const auto& file : std::filesystem::recursive_directory_iterator(tree.data())) {
    if (!file.is_regular_file()) continue;
    const std::string name = file.path().filename().string();
    if (name == "korvex.control" || name == "korvex.job" || name == "request.txt") continue;
    if (name == "unimod.xml.snapshot" || name == "unimod_xl.xml.snapshot") continue;
    // Only in data/ itself: a results file written aside is no finished one.
    if (file.path().parent_path() == tree.data() && std::regex_match(name, kResults) &&
        (name.ends_with(".flg") || file.file_size() > 0)) {
      continue;
    }
    // Its size tells which step left it: an empty stub, a part, a whole file.
    stray.push_back(std::filesystem::relative(file.path(), tree.data()).string() + " (" +
                    std::to_string(file.file_size()) + " bytes)");
  }
  return stray;
}

std::vector<std::string> filesOpenToOthers(const EngineTree& tree) {
  using std::filesystem::perms;
  std::vector<std::string> open;
  for (const auto& file : std::filesystem::recursive_directory_iterator(tree.data())) {
    const perms others = perms::others_read | perms::others_write;
    const std::string name = file.path().filename().string();
    // The installation's own files, written by the test's tree.
    if (name == "korvex.control" || name == "korvex.job" || name == "request.txt") continue;
    // Either bit is enough: mode 0604 is reported and 0640 is not. Directories are examined like
    // files, and execute permission alone does not count.
    if ((file.status().permissions() & others) != perms::none) {
      open.push_back(std::filesystem::relative(file.path(), tree.data()).string());
    }
  }
  return open;
}

}  // namespace korvex::test

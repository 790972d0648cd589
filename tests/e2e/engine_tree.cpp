/*
 * Lays out a throwaway installation on disk and runs programs against it in child processes. The
 * constructor makes the directories, configuration, control file, pid file and a default request;
 * later calls rewrite korvex.dat whole, drawing on the options and addDatabase() lines that
 * members hold. Databases are compiled by calling the compiler's code inside a child, after
 * korvex.dat has been written to name them. run() instead replaces its child with the program
 * under test by execve, and search() goes through run() with a request file and CGI variables.
 */
#include "e2e/engine_tree.h"

#include <grp.h>
#include <gtest/gtest.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <sstream>

#include "makedb/makedb.h"
#include "platform/process_control.h"
#include "support/control_file_writer.h"
#include "support/test_data.h"

namespace korvex::test {

// An unset variable becomes "", because a std::string must not be built from a null pointer; run()
// turns the empty path into a test failure.
std::string programPath() {
  const char* path = std::getenv("KORVEX_PROGRAM");
  return path == nullptr ? std::string() : std::string(path);
}

// Both copies overwrite, so a program can be installed again, and two programs in one directory
// share one korvex-xml.so. canonical() throws when the module is not beside the program, and by
// then the program itself is already copied.
void installProgram(const std::filesystem::path& program, const std::filesystem::path& directory,
                    const std::string& name) {
  constexpr auto replace = std::filesystem::copy_options::overwrite_existing;
  std::filesystem::copy_file(program, directory / name, replace);
  // The build's module beside the program is a link to the module itself.
  const std::filesystem::path module =
      std::filesystem::canonical(program.parent_path() / "korvex-xml.so");
  std::filesystem::copy_file(module, directory / "korvex-xml.so", replace);
}

EngineTree::EngineTree(const std::vector<std::string>& extraOptions) {
  // These directories come first because the writes and copies below go straight into them.
  for (const char* name : {"cgi", "config", "data", "logs", "bin"}) {
    std::filesystem::create_directories(m_dir / name);
  }
  const std::filesystem::path shipped = testDataDir() / ".." / ".." / "config";
  for (const char* name : {"enzymes", "fragmentation_rules", "quantitation.xml"}) {
    std::filesystem::copy_file(shipped / name, config() / name);
  }
  writeKorvexDat(extraOptions);
  writeControlFile({});
  // The test's own process id names a process that lives as long as the test does.
  writeMonitorPid(std::to_string(korvex::platform::currentProcessId()) + "\n");
  installSearchFiles();
  // The request of a run that brings none: a complete search form naming the
  // database "tiny", with an empty peak list. Its boundary is its first line.
  std::string request;
  for (const char* field : {"FORMVER=1.01", "SEARCH=MIS", "DB=tiny", "CLE=Trypsin", "TOL=10",
                            "TOLU=ppm", "ITOL=0.5", "ITOLU=Da", "FORMAT=Korvex generic"}) {
    const std::string text(field);
    // Splits at the first '=': "TOL=10" becomes a part named TOL holding 10.
    const std::size_t equals = text.find('=');
    request += "--e2e\r\nContent-Disposition: form-data; name=\"" + text.substr(0, equals) +
               "\"\r\n\r\n" + text.substr(equals + 1) + "\r\n";
  }
  request +=
      "--e2e\r\nContent-Disposition: form-data; name=\"FILE\"; filename=\"empty.mgf\"\r\n\r\n"
      "\r\n--e2e--\r\n";
  writeFile(root() / "request-without-peaks.txt", request);
}

void EngineTree::writeKorvexDat(const std::vector<std::string>& extraOptions,
                                const std::vector<std::string>& databaseLines,
                                const std::vector<std::string>& clusterLines,
                                const std::string& sections) {
  // Kept so that addDatabase() and addDatabases(), which rewrite the file, can pass the options
  // on. They hand in m_extraOptions itself, and this is then a self-assignment that changes
  // nothing.
  m_extraOptions = extraOptions;
  // The files the engine makes are shared with the tester's own group, which
  // exists wherever the test runs.
  const group* own = getgrgid(getgid());
  std::vector<std::string> options = {"MonitorPidFile ../bin/monitor.pid",
                                      "ErrorLogFile ../logs/errorlog.txt"};
  // A group id without an entry in the group database gives null, and the option is then left out.
  if (own != nullptr) options.push_back(std::string("NTIUserGroup ") + own->gr_name);
  options.insert(options.end(), extraOptions.begin(), extraOptions.end());
  std::string databases = "Databases\n";
  for (const std::string& line : databaseLines) databases += line + "\n";
  databases += "end\nPARSE\n";
  // For a header ">P1 Some protein", RULE_1 captures "P1", up to the first space, and RULE_2
  // captures "Some protein", the rest after it. Without databases the PARSE section stays empty.
  if (!databaseLines.empty())
    databases += "RULE_1\t\">\\([^ ]*\\)\"\nRULE_2\t\">[^ ]* \\(.*\\)\"\n";
  std::string cluster = "Cluster\nEnabled 0\n";
  for (const std::string& line : clusterLines) cluster += line + "\n";
  writeFile(config() / "korvex.dat", databases + "end\n" + sections + "WWW\nend\n" + cluster +
                                         "end\nUniGene\nend\nPROCESSORS\nend\nCron\nend\n" +
                                         dataOptionsSection(data(), options));
}

// Replaces the earlier extra options instead of adding to them. Cluster lines and further sections
// from an earlier writeKorvexDat() are not remembered, so this rewrite leaves them out.
void EngineTree::setOptions(const std::vector<std::string>& extraOptions) {
  writeKorvexDat(extraOptions, m_databaseLines);
}

// The constructor has already called this. The copies do not overwrite, so another call on the
// same tree throws on the first file that exists.
void EngineTree::installSearchFiles() {
  const std::filesystem::path data = testDataDir();
  const std::filesystem::path schema = root() / "html/xmlns/schema/unimod_2";
  // This also creates html/xmlns/schema, the parent the recursive copies below need, since they
  // create only the last directory of their target.
  std::filesystem::create_directories(schema);
  std::filesystem::copy_file(data / "kxparser/configfiles/unimod_2_minimal.xsd",
                             schema / "unimod_2.xsd");
  // The peak-list and quantitation readers' schemas, as installed.
  for (const char* format : {"mzML", "mzdata", "quantitation_1", "quantitation_2"}) {
    std::filesystem::copy(data / "../../html/xmlns/schema" / format,
                          root() / "html/xmlns/schema" / format,
                          std::filesystem::copy_options::recursive);
  }
  std::filesystem::copy_file(data / "nph_korvex/quantitation/unimod_method.xml",
                             config() / "unimod.xml");
  std::filesystem::copy_file(data / "nph_korvex/quantitation/unimod_xl_method.xml",
                             config() / "unimod_xl.xml");
}

void EngineTree::installShippedUnimod() {
  // Overwriting is needed because the constructor has put the small files under these same names.
  const auto replace = std::filesystem::copy_options::overwrite_existing;
  std::filesystem::copy_file(sourceTreePath("html/xmlns/schema/unimod_2/unimod_2.xsd"),
                             root() / "html/xmlns/schema/unimod_2/unimod_2.xsd", replace);
  std::filesystem::copy_file(sourceTreePath("config/unimod.xml"), config() / "unimod.xml", replace);
}

void EngineTree::installShippedCrosslinking() {
  installShippedUnimod();
  const auto replace = std::filesystem::copy_options::overwrite_existing;
  std::filesystem::create_directories(root() / "html/xmlns/schema/crosslinking_1");
  // Each path is the same in the source tree and in the installation, so one string serves as
  // source and target. The constructor's unimod_xl.xml is among the files replaced.
  for (const char* file : {"config/unimod_xl.xml", "config/crosslinking.xml",
                           "html/xmlns/schema/crosslinking_1/crosslinking_1.xsd"}) {
    std::filesystem::copy_file(sourceTreePath(file), root() / file, replace);
  }
}

bool EngineTree::addDatabase(const std::string& name, const std::filesystem::path& fasta,
                             const std::string& type, const std::filesystem::path& taxonomyIds) {
  const std::filesystem::path current = root() / "sequence" / name / "current";
  std::filesystem::create_directories(current);
  std::filesystem::copy_file(fasta, current / (name + "_1.fasta"));
  // The path is relative to cgi/, where the compiler and the engine run. For "tiny" the pattern
  // ../sequence/tiny/current/tiny_*.fasta matches the copy tiny_1.fasta made above.
  const std::string line = name + "\t../sequence/" + name + "/current/" + name + "_*.fasta\t" +
                           type + "\t1234\t1\t1\t0\t1\t0\t0\t1\t2\t0";
  // The tab makes the comparison cover the whole first column: adding "tiny" leaves the line of
  // "tiny2" in place.
  std::erase_if(m_databaseLines,
                [&](const std::string& kept) { return kept.starts_with(name + "\t"); });
  m_databaseLines.push_back(line);
  writeKorvexDat(m_extraOptions, m_databaseLines);
  // The compiler works from cgi/ like the engine: a child of its own.
  const ChildOutcome compiled = runInChild(cgi(), [&] {
    makedb::MakeDbArguments arguments;
    arguments.database = name;
    arguments.fastaPath = (current / (name + "_1.fasta")).string();
    arguments.taxonomyPath = taxonomyIds.string();
    std::ostringstream out;
    std::ostringstream err;
    const int code = makedb::runMakeDb(arguments, out, err);
    // _Exit skips the exit handlers and static destructors inherited from the test process, and
    // the flushing of stdio too, so that is done by hand first.
    std::fflush(nullptr);
    std::_Exit(code);
  });
  return compiled.exitCode == makedb::kExitOk;
}

bool EngineTree::addDatabases(const std::vector<Database>& databases, const std::string& sections) {
  std::vector<std::string> lines;
  for (const Database& database : databases) {
    lines.push_back(database.name + "\t../sequence/" + database.name + "/current/" + database.name +
                    "_*\t" + database.type + "\t1234\t1\t1\t0\t1\t0\t0\t1\t2\t0");
  }
  // Written once with all the names before the first compilation; the loop below then stops at the
  // first database that fails.
  writeKorvexDat(m_extraOptions, lines, {}, sections);
  for (const Database& database : databases) {
    if (!compile(database.name, database.file)) return false;
  }
  return true;
}

bool EngineTree::compile(const std::string& name, const std::filesystem::path& file) {
  const std::filesystem::path current = root() / "sequence" / name / "current";
  std::filesystem::create_directories(current);
  const ChildOutcome compiled = runInChild(cgi(), [&] {
    makedb::MakeDbArguments arguments;
    arguments.database = name;
    arguments.fastaPath = file.string();
    std::ostringstream out;
    std::ostringstream err;
    const int code = makedb::runMakeDb(arguments, out, err);
    // The messages exist only in the child's memory. Printing them to standard output carries them
    // to the parent as compiled.output, which the expectation below shows.
    std::fputs(err.str().c_str(), stdout);
    std::fflush(nullptr);
    std::_Exit(code);
  });
  EXPECT_EQ(compiled.exitCode, makedb::kExitOk) << compiled.output;
  return compiled.exitCode == makedb::kExitOk;
}

bool EngineTree::installLibrarySearchProgram() {
  const char* program = std::getenv("KORVEX_LIBSEARCH_PROGRAM");
  if (program == nullptr) return false;
  installProgram(program, bin(), "korvex-libsearch");
  return true;
}

void EngineTree::writeControlFile(const std::vector<RunningJob>& jobs) {
  ControlFileWriter writer;
  writer.addEmptyRecord();
  // The monitor whose pid file the tree writes keeps this state up.
  writer.setMonitorRunning(0);
  // Jobs take consecutive slots from 0 in the order given. The entries are filled in the writer's
  // memory, and the file appears only with write() at the end.
  int slot = 0;
  for (const RunningJob& job : jobs) {
    tessolin::CONTROL_FILE_JOB& entry = writer.entry(0, 0, slot++);
    fillRunningEntry(entry, job.jobNumber, "MIS", job.percent);
    tessolin::setFieldText(entry.clientAddress, job.clientAddress);
  }
  writer.write(data() / "korvex.control");
}

void EngineTree::writeMonitorPid(const std::string& text) {
  writeFile(bin() / "monitor.pid", text);
}

ChildOutcome EngineTree::run(const std::vector<std::string>& arguments,
                             const std::vector<std::string>& environment,
                             const std::string& programName,
                             const std::filesystem::path& input) const {
  // An unset program is only an expectation failure, so the child still starts; execve then fails
  // on the empty path and the exit code is 127.
  const std::string program = programPath();
  EXPECT_FALSE(program.empty()) << "KORVEX_PROGRAM is not set";
  return runInChild(cgi(), [&] {
    const std::string inputPath =
        input.empty() ? (root() / "request-without-peaks.txt").string() : input.string();
    // Standard input has to be redirected before execve, which hands the open descriptor on to the
    // program. Exit code 126 means this preparation failed, 127 that the program could not be
    // started.
    if (std::freopen(inputPath.c_str(), "rb", stdin) == nullptr) std::_Exit(126);
    std::vector<std::string> words = {programName};
    words.insert(words.end(), arguments.begin(), arguments.end());
    std::vector<char*> argv;
    // The pointers refer to the strings in words, so words must not change from here on; a
    // reallocation would leave them dangling.
    for (std::string& word : words) argv.push_back(word.data());
    argv.push_back(nullptr);
    // A copy, because execve wants writable char pointers and environment is const. Nothing of the
    // test's own environment is passed on.
    std::vector<std::string> variables = environment;
    std::vector<char*> envp;
    for (std::string& variable : variables) envp.push_back(variable.data());
    envp.push_back(nullptr);
    // execve discards the stdio buffers, so text still waiting in stdout must be written out
    // first.
    std::fflush(stdout);
    if (m_errorsInOutput && dup2(STDOUT_FILENO, STDERR_FILENO) < 0) std::_Exit(126);
    // A pending alarm outlives execve.
    if (m_timeLimit > 0) alarm(m_timeLimit);
    execve(program.c_str(), argv.data(), envp.data());
    std::_Exit(127);
  });
}

std::string resultsSection(const std::string& file, const std::string& name) {
  // The section's head, not a title that quotes its name.
  const std::size_t head = file.find("Content-Type: application/x-Korvex; name=\"" + name + "\"");
  if (head == std::string::npos) return {};
  const std::size_t begin = file.find("name=", head);
  if (begin == std::string::npos) return {};
  // The result starts at name=, after the Content-Type words. With no further boundary find()
  // gives npos, and the oversized count makes substr return everything up to the end of the file.
  return file.substr(begin, file.find("--gc0p4Jq0M2Yt08jU534c0p", begin) - begin);
}

ChildOutcome EngineTree::search(const std::filesystem::path& results, const std::string& body,
                                const std::string& boundary) const {
  const std::filesystem::path request = data() / "request.txt";
  writeFile(request, body);
  // boundary goes without the leading dashes that the body's delimiter lines carry: "e2e" for
  // lines "--e2e". CONTENT_LENGTH counts the bytes of body, and data/request.txt is overwritten by
  // each search.
  return run({"1", "-commandline", "-f", results.string()},
             {"CONTENT_TYPE=multipart/form-data; boundary=" + boundary,
              "CONTENT_LENGTH=" + std::to_string(body.size()), "REQUEST_METHOD=POST"},
             "nph-korvex", request);
}

}  // namespace korvex::test

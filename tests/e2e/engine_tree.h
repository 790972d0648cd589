// An installation of nph-korvex in a temporary directory: cgi/ beside
// config/, data/, logs/ and bin/, with a small korvex.dat whose data files
// lie in data/, the shipped enzymes and fragmentation rules, a job control
// file and a monitor process-id file naming a live process. run() starts the
// built program (KORVEX_PROGRAM) in cgi/ with exactly the environment given
// and returns its exit code and standard output.
#pragma once

#include <filesystem>
#include <string>
#include <vector>

#include "support/temp_dir.h"
#include "tessolin/forked_child.h"

namespace korvex::test {

struct RunningJob {
  int jobNumber;
  std::string clientAddress;
  int percent = 0;
};

class EngineTree {
 public:
  // extraOptions: "Key value" lines added to the Options section.
  explicit EngineTree(const std::vector<std::string>& extraOptions = {});

  std::filesystem::path root() const { return m_dir.path(); }
  std::filesystem::path cgi() const { return m_dir / "cgi"; }
  std::filesystem::path config() const { return m_dir / "config"; }
  std::filesystem::path data() const { return m_dir / "data"; }
  std::filesystem::path bin() const { return m_dir / "bin"; }
  std::filesystem::path help() const { return m_dir / "help"; }

  // databaseLines: lines of the Databases section (the PARSE rules 1 and 2
  // come with them); clusterLines: lines of the Cluster section; sections:
  // whole sections ("Taxonomy_1\n...\nend\n") after the PARSE section.
  void writeKorvexDat(const std::vector<std::string>& extraOptions,
                      const std::vector<std::string>& databaseLines = {},
                      const std::vector<std::string>& clusterLines = {},
                      const std::string& sections = {});
  // Rewrites korvex.dat with extraOptions in its Options section, keeping
  // the databases added so far.
  void setOptions(const std::vector<std::string>& extraOptions);
  void writeControlFile(const std::vector<RunningJob>& jobs);
  void writeMonitorPid(const std::string& text);

  // What a search reads beyond the start-up: a small Unimod file with its
  // crosslinking twin and the Unimod schema (the constructor's).
  void installSearchFiles();
  // The shipped Unimod file and its schema in place of the small ones: what
  // an error-tolerant search offers as unsuspected modifications.
  void installShippedUnimod();
  // The shipped Unimod with the crosslinkers made from it, the crosslinking
  // methods and their schema: what a crosslinking search reads.
  void installShippedCrosslinking();
  // Adds the database name of type ("AA" amino acid, "NA" nucleic acid) to
  // korvex.dat and compiles fasta into it with the database compiler, as the
  // monitor would, with the taxonomy ids of the accession/taxonomy-id table
  // taxonomyIds when one is given; true when it compiled. The database's
  // line switches its taxonomy off; the lines of databases added before stay.
  bool addDatabase(const std::string& name, const std::filesystem::path& fasta,
                   const std::string& type = "AA", const std::filesystem::path& taxonomyIds = {});

  // Several databases at once, korvex.dat naming them all (sections as
  // writeKorvexDat's): each FASTA compiled, each library of type "SL"
  // installed with its index and block files; true when all were.
  struct Database {
    std::string name;
    std::filesystem::path file;
    std::string type = "AA";
  };
  bool addDatabases(const std::vector<Database>& databases, const std::string& sections = {});
  // The built library-search program (KORVEX_LIBSEARCH_PROGRAM) as the
  // installation's bin/korvex-libsearch; false when it is not given.
  bool installLibrarySearchProgram();

  // argv[0] is programName; the program itself comes from KORVEX_PROGRAM.
  // Standard input is the file input, or a form without a peak list.
  // A command-line search: the multipart body (with its boundary) as the
  // request, the results written to results.
  ChildOutcome search(const std::filesystem::path& results, const std::string& body,
                      const std::string& boundary) const;

  // From now on run() ends the program by SIGALRM (exit code -1) once it
  // has run for seconds: a test of what must never hang does not hang the
  // suite when it does. 0: no limit.
  void setTimeLimit(unsigned seconds) { m_timeLimit = seconds; }
  // From now on run()'s output holds the program's standard error too.
  void setErrorsInOutput(bool errors) { m_errorsInOutput = errors; }

  ChildOutcome run(const std::vector<std::string>& arguments,
                   const std::vector<std::string>& environment = {},
                   const std::string& programName = "nph-korvex",
                   const std::filesystem::path& input = {}) const;

 private:
  // Runs the database compiler from cgi/ on an installed file.
  bool compile(const std::string& name, const std::filesystem::path& file);

  TempDir m_dir;
  unsigned m_timeLimit = 0;
  bool m_errorsInOutput = false;
  std::vector<std::string> m_extraOptions;
  std::vector<std::string> m_databaseLines;
};

// The text of one section of a results file, from its heading to the next
// boundary; "" when the file has no such section.
std::string resultsSection(const std::string& file, const std::string& name);

// The program under test, from KORVEX_PROGRAM.
std::string programPath();

// Copies the program at program into directory as name, with the XML module
// the build keeps beside it (a program opens the module from its own
// directory only).
void installProgram(const std::filesystem::path& program, const std::filesystem::path& directory,
                    const std::string& name);

}  // namespace korvex::test

// korvex-makedb: installs a sequence database. It reads the database's line
// of korvex.dat (type, search threads, accession rule), compiles the FASTA
// file (plain or gzip) into a fresh directory beside the database's path,
// and registers the new files in the job control file, where searches find
// them at once; a database registered before is switched over to the new
// files without disturbing searches that run on the old ones.
//
//   korvex-makedb [--config FILE] [--taxonomy FILE] [--sequence-dir DIR]
//                 [--mmap] [--sub-cluster N] [--blocks N] DATABASE FASTA
//
// A database of type SL is a spectral library: FASTA is then the library
// file, installed with its index and --blocks block files (default 1).
//
//   korvex-makedb [--config FILE] --node-shares
//
// On a cluster master: gives each node of the node list its share of every
// sequence database (makedb/node_shares.h).
//
// Run it from the installation's cgi/ directory, like the engine: the
// default configuration file and the paths in it are relative to there.
#pragma once

#include <atomic>
#include <ostream>
#include <string>
#include <vector>

#include "tessolin/seqdb/database_registrar.h"

namespace korvex::makedb {

struct MakeDbArguments {
  std::string configPath = "../config/korvex.dat";
  std::string database;
  std::string fastaPath;
  // accession/taxonomy-id table; empty for a database without taxonomy
  std::string taxonomyPath;
  // where the database's directories are made; empty: the directory of the
  // database's path in korvex.dat
  std::string sequenceDirectory;
  bool mapped = false;
  int subCluster = 0;
  // Spectral libraries: the number of block files.
  int blocks = 1;
  // Shares the databases among the cluster's nodes instead of compiling.
  bool nodeShares = false;
  // Polled while compiling: true (a signal, a stopping monitor) abandons
  // the compile and removes its files.
  const std::atomic<bool>* cancelled = nullptr;
};

// Exit codes.
inline constexpr int kExitOk = 0;
inline constexpr int kExitUsage = 1;
inline constexpr int kExitFailed = 2;

bool parseArguments(const std::vector<std::string>& args, MakeDbArguments& parsed,
                    std::string& error);
std::string usageText();

// Compiles and registers; messages for the user go to out and err. hook is
// called at named steps ("files compiled", "copy in place" once the copy
// has its final name, then the registrar's).
int runMakeDb(const MakeDbArguments& arguments, std::ostream& out, std::ostream& err,
              const tessolin::RegistrationStepHook& hook = nullptr);

}  // namespace korvex::makedb

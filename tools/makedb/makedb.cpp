/*
 * Runs one compile from command line to registration. parseArguments fills the arguments;
 * runMakeDb reads the configuration, clears old leftovers and gathers the settings, and
 * compileAndRegister does the work on disk. The files are built in a hidden work directory, moved
 * to a final name in one rename and then registered in the control file. The work directory and
 * the marker carry this process's id, by which a later run recognises leftovers, so the order of
 * marker, rename and registration must be kept.
 */
#include "makedb/makedb.h"

#include <chrono>
#include <ctime>
#include <filesystem>
#include <fstream>
#include <random>
#include <system_error>

#include "kxparser/configfiles/korvexdat/kx_datfile.h"
#include "makedb/abandoned_compiles.h"
#include "makedb/database_recipe.h"
#include "makedb/interruption.h"
#include "makedb/library_install.h"
#include "makedb/node_shares.h"
#include "platform/directory_access.h"
#include "platform/process_control.h"
#include "platform/regular_file.h"
#include "tessolin/seqdb/accession_rule.h"
#include "tessolin/seqdb/database_compiler.h"

namespace korvex::makedb {

namespace fs = std::filesystem;

namespace {

// The unpacked FASTA's name: the input's without ".gz".
std::string releaseNameOf(const std::string& fastaPath) {
  // "human.fasta.gz" becomes "human.fasta". The size test keeps a file called just ".gz" from
  // ending up with an empty name.
  std::string name = fs::path(fastaPath).filename().string();
  if (name.size() > 3 && name.compare(name.size() - 3, 3, ".gz") == 0) name.resize(name.size() - 3);
  return name;
}

// UTC with a resolution of one second, such as "20300102-030405". Two compiles of one stem can get
// the same stamp within a second, which claimCopyDirectory settles with a number.
std::string timeStamp() {
  const std::time_t now = std::time(nullptr);
  std::tm parts{};
  gmtime_r(&now, &parts);
  char text[32];
  std::strftime(text, sizeof text, "%Y%m%d-%H%M%S", &parts);
  return text;
}

// A new directory under parent named prefix + a random suffix; empty on
// failure, with error set.
fs::path makeFreshDirectory(const fs::path& parent, const std::string& prefix,
                            std::error_code& error) {
  std::random_device device;
  for (int attempt = 0; attempt < 100; ++attempt) {
    const std::string name = prefix + std::to_string(device());
    // create_directory returns false without an error when the directory exists already; only that
    // case leads to another attempt with a new number.
    if (fs::create_directory(parent / name, error)) return parent / name;
    if (error) return {};
  }
  error = std::make_error_code(std::errc::file_exists);
  return {};
}

// The copy's final name, claimed as an empty directory named prefix (or
// prefix "-2", "-3" ... when taken), with its marker of a copy not yet
// registered written beside it first, so that no moment leaves the copy
// without it; empty on failure, with error set. marker receives its path.
fs::path claimCopyDirectory(const fs::path& parent, const std::string& prefix, fs::path& marker,
                            std::error_code& error) {
  const int pid = platform::currentProcessId();
  for (int attempt = 1; attempt <= 100; ++attempt) {
    const std::string name = attempt == 1 ? prefix : prefix + "-" + std::to_string(attempt);
    // The marker's name contains the copy's name, so each attempt needs a marker of its own.
    marker = parent / unregisteredMarkerName(name, pid);
    // The temporary stream creates the empty file and closes it again within this statement.
    if (!korvex::platform::RegularFileOutput(marker)) {
      error = std::make_error_code(std::errc::io_error);
      return {};
    }
    if (fs::create_directory(parent / name, error)) return parent / name;
    // The name was taken or could not be made, so its marker goes before the next attempt. Passing
    // error here would overwrite the outcome of create_directory, which the next line still has to
    // test.
    fs::remove(marker);
    if (error) return {};
  }
  error = std::make_error_code(std::errc::file_exists);
  return {};
}

// Removes a directory tree when it goes out of scope, unless kept: the
// partial output of a compile that fails, is interrupted or throws.
class RemovedUnlessKept {
 public:
  // The path may also be a single file, as for the marker, since remove_all handles both. Copying
  // is disabled so that no second object removes a path that the first was told to keep.
  explicit RemovedUnlessKept(fs::path path) : m_path(std::move(path)) {}
  ~RemovedUnlessKept() {
    // The overload with an error code reports a failed removal there instead of throwing out of
    // the destructor.
    std::error_code error;
    if (!m_kept) fs::remove_all(m_path, error);
  }
  RemovedUnlessKept(const RemovedUnlessKept&) = delete;
  RemovedUnlessKept& operator=(const RemovedUnlessKept&) = delete;
  void keep() { m_kept = true; }

 private:
  fs::path m_path;
  bool m_kept = false;
};

// Why a directory cannot be made in parent, with what the administrator
// needs to mend it.
std::string cannotMakeDirectory(const fs::path& parent, const std::error_code& error) {
  std::string text = "cannot make a directory in " + parent.string() + ": " + error.message();
  // Only for refused access are the directory's access details added; for other causes, such as a
  // full disk, the system's message stands alone.
  if (error == std::errc::permission_denied || error == std::errc::operation_not_permitted) {
    text += " (" + platform::describeDirectoryAccess(parent.string()) + ")";
  }
  return text;
}

// The library's registration: the unpacked library as the database's file,
// its entries as the entry range.
tessolin::DatabaseRegistration libraryRegistrationOf(
    const std::string& name, const tessolin::DatabaseCompileSettings& settings,
    const LibraryInstallResult& installed) {
  // settings.outputDirectory must already be the final directory here, because both registered
  // paths are built from it.
  tessolin::DatabaseRegistration registration;
  registration.name = name;
  registration.releaseName = settings.releaseName;
  registration.compiledDirectory = settings.outputDirectory;
  registration.fastaPath = settings.outputDirectory + "/" + settings.releaseName;
  registration.databaseType = tessolin::kx_databaseentry::kSpectralLibrary;
  registration.sequenceCount = installed.entries;
  registration.longestSequence = installed.longestPeptide;
  registration.firstEntry = 0;
  // Entries count from 0, so a library of 500 entries covers 0 to 499. installSpectralLibrary
  // refuses an empty library, so the range holds at least one entry.
  registration.lastEntry = installed.entries - 1;
  registration.libraryBlocks = installed.blocks;
  return registration;
}

int compileAndRegister(const MakeDbArguments& arguments, const tessolin::kx_databaseentry& entry,
                       const tessolin::kx_korvexoptions& options, int localNode,
                       const tessolin::TAX_RULE& accessionRule, const TaxonomyRecipe& taxonomy,
                       tessolin::DatabaseCompileSettings& settings, std::ostream& out,
                       std::ostream& err, const tessolin::RegistrationStepHook& hook) {
  // Each early return goes through here, so a failure gives one line on err and the same exit
  // code.
  const auto failed = [&](const std::string& text) {
    err << "korvex-makedb: " << text << "\n";
    return kExitFailed;
  };
  std::error_code error;
  // --sequence-dir takes precedence over the folder of the database's configured path. The result
  // is absolute, so the paths registered later do not depend on the working directory.
  const fs::path parent =
      fs::absolute(arguments.sequenceDirectory.empty() ? fs::path(entry.getPath()).parent_path()
                                                       : fs::path(arguments.sequenceDirectory),
                   error)
          .lexically_normal();
  // The outcome is not tested here: if the folder is still missing, making the work directory
  // below fails and reports why.
  fs::create_directories(parent, error);
  // The stem ties the names together: "human.fasta" gives "human", hence ".human.new-4242-77" for
  // the work and "human-20300102-030405" for the copy.
  const std::string stem = fs::path(settings.releaseName).stem().string();
  // A folder no database of korvex.dat names (--sequence-dir) too.
  removeAbandonedCompiles(parent, registeredDirectories(options));
  // The process id has to follow the prefix directly, since removeAbandonedCompiles reads it from
  // there to tell whether this compile still runs.
  const fs::path work = makeFreshDirectory(
      parent, workDirectoryPrefix(stem) + std::to_string(platform::currentProcessId()) + "-",
      error);
  if (work.empty()) return failed(cannotMakeDirectory(parent, error));
  // From here until keep is called, a return or an exception caught further up removes the work
  // directory with all that was written to it.
  RemovedUnlessKept workFiles(work);
  settings.outputDirectory = work.string();
  const bool library = entry.getType() == tessolin::kx_databaseentry::kSpectralLibrary;
  tessolin::DatabaseCompileResult result;
  LibraryInstallResult installed;
  // A cancelled compile fails with some error text of its own; when the flag is set, the signal is
  // named as the cause instead.
  const auto interrupted = [&](const std::string& why) {
    if (arguments.cancelled == nullptr || !arguments.cancelled->load()) return why;
    return "interrupted (signal " + std::to_string(interruptingSignal()) +
           "); nothing was installed";
  };
  if (library) {
    LibraryInstallSettings librarySettings{arguments.fastaPath,  work.string(),
                                           settings.releaseName, accessionRule.pattern,
                                           arguments.blocks,     settings.versionText};
    // The library installer and the database compiler poll the same flag, so both kinds of compile
    // stop on a signal.
    librarySettings.cancelled = arguments.cancelled;
    if (!installSpectralLibrary(librarySettings, installed)) {
      return failed(interrupted(installed.error));
    }
  } else if (!tessolin::compileDatabase(settings, result)) {
    return failed(interrupted(result.error));
  }
  if (hook) hook("files compiled");
  // Claim the final name with an empty directory, then replace it whole.
  fs::path marker;
  const fs::path target = claimCopyDirectory(parent, stem + "-" + timeStamp(), marker, error);
  // The comma makes the rename's error the value tested, and an empty target skips the rename. An
  // existing empty directory may be replaced by a rename, while one with content may not, which is
  // why the claimed directory must stay empty.
  if (target.empty() || (fs::rename(work, target, error), error)) {
    // Takes back the claim. The work directory is still under its old name and is removed by its
    // guard on return.
    if (!target.empty()) fs::remove(target, error);
    if (!marker.empty()) fs::remove(marker, error);
    return failed("cannot move the compiled files into " + parent.string());
  }
  // After the rename nothing is left under the work name, so the guard has no more to do.
  workFiles.keep();
  // From here the copy is complete: only its registration is missing, and
  // its marker says so until it is registered or removed.
  RemovedUnlessKept markerFile(marker);
  if (hook) hook("copy in place");

  // Both registration builders take the directory from settings, which still names the work
  // directory that no longer exists.
  settings.outputDirectory = target.string();
  tessolin::DatabaseRegistration registration =
      library ? libraryRegistrationOf(arguments.database, settings, installed)
              : tessolin::registrationOf(arguments.database, settings, result);
  registration.subCluster = arguments.subCluster;
  registration.threads = entry.getThreads();
  registration.mapped = arguments.mapped;
  registration.node = localNode;
  tessolin::RegistrationOutcome outcome;
  // A copy that could not be registered is deleted at once, and the command fails with the
  // registration's reason.
  if (!tessolin::registerCompiledDatabase(registration, options, outcome, hook)) {
    fs::remove_all(target, error);
    return failed(outcome.error);
  }
  // The files the overwritten copy named are no longer registered: remove
  // them when this tool made them (a directory of its own beside the new one).
  const fs::path replaced = fs::path(outcome.replacedDirectory).lexically_normal();
  // All conditions must hold: something was replaced, it is not the new copy, it lies directly in
  // this folder, and its name starts with the stem and a dash. A directory elsewhere or with
  // another stem stays on disk.
  if (!outcome.replacedDirectory.empty() && replaced != target &&
      replaced.parent_path() == parent && replaced.filename().string().rfind(stem + "-", 0) == 0) {
    fs::remove_all(replaced, error);
  }
  // Comes after registration, so a failed compile leaves the earlier recipe as it was. By now the
  // database is registered, so failing to write the recipe is a warning and does not change the
  // exit code.
  if (!writeCompiledRecipe(recipeFilePath(parent.string(), arguments.database),
                           compiledRecipeOf(arguments.fastaPath, taxonomy))) {
    err << "korvex-makedb: warning: cannot record the recipe in " << parent.string()
        << "; the monitor will compile " << arguments.database << " again\n";
  }
  if (library) {
    out << "Spectral library " << arguments.database << ": " << installed.entries
        << " entries, longest peptide " << installed.longestPeptide << ", " << installed.blocks
        << " blocks\n";
  } else {
    out << "Database " << arguments.database << ": " << result.entries << " entries, "
        << result.residues << " residues, longest " << result.longestEntry << ", longest accession "
        << result.longestAccession << ", " << result.tooLong << " too long\n";
    if (result.tooLong > 0) {
      err << "korvex-makedb: warning: " << result.tooLong
          << " sequences ignored because length greater than maximum configured ("
          << settings.maxSequenceLength << " residues, MaxSequenceLen)\n";
    }
  }
  // Printed for both kinds of database, and only once registration has succeeded.
  out << "Files in " << target.string() << "\n"
      << "Registered in " << options.getKorvexControlFile() << ", record " << outcome.record
      << ", copy " << outcome.copy << "\n";
  return kExitOk;
}

}  // namespace

std::string usageText() {
  return "usage: korvex-makedb [--config FILE] [--taxonomy FILE] [--sequence-dir DIR]\n"
         "                     [--mmap] [--sub-cluster N] [--blocks N] DATABASE FASTA\n"
         "       korvex-makedb [--config FILE] --node-shares\n";
}

bool parseArguments(const std::vector<std::string>& args, MakeDbArguments& parsed,
                    std::string& error) {
  std::vector<std::string> positional;
  for (std::size_t i = 0; i < args.size(); ++i) {
    const std::string& a = args[i];
    // Takes the next argument whatever it looks like and moves the loop past it, so "--sub-cluster
    // -1" yields -1 and not an unknown option.
    const auto value = [&](std::string& into) {
      if (i + 1 >= args.size()) {
        error = a + " needs a value";
        return false;
      }
      into = args[++i];
      return true;
    };
    if (a == "--config") {
      if (!value(parsed.configPath)) return false;
    } else if (a == "--taxonomy") {
      if (!value(parsed.taxonomyPath)) return false;
    } else if (a == "--sequence-dir") {
      if (!value(parsed.sequenceDirectory)) return false;
    } else if (a == "--mmap") {
      parsed.mapped = true;
    } else if (a == "--node-shares") {
      parsed.nodeShares = true;
    } else if (a == "--sub-cluster" || a == "--blocks") {
      std::string text;
      if (!value(text)) return false;
      // Both number options share one parser; the reference chooses the field that receives the
      // result.
      int& into = a == "--blocks" ? parsed.blocks : parsed.subCluster;
      try {
        std::size_t used = 0;
        into = std::stoi(text, &used);
        // stoi stops at the first character that is no digit, so "12x" gives 12 with used at 2 and
        // is refused here because the text has 3 characters. "--blocks 0" is refused too, while
        // --sub-cluster may be zero or negative.
        if (used != text.size() || (a == "--blocks" && into < 1)) {
          throw std::invalid_argument(text);
        }
      } catch (const std::exception&) {
        error = a + " needs a number";
        return false;
      }
    } else if (a.size() > 1 && a[0] == '-') {
      // A lone "-" has size 1 and so counts as a positional argument.
      error = "unknown option " + a;
      return false;
    } else {
      positional.push_back(a);
    }
  }
  // Tested after the loop, so --node-shares may stand anywhere among the arguments.
  if (parsed.nodeShares) {
    if (positional.empty()) return true;
    error = "--node-shares takes no database or FASTA file";
    return false;
  }
  if (positional.size() != 2) {
    error = "a database name and a FASTA file are needed";
    return false;
  }
  parsed.database = positional[0];
  parsed.fastaPath = positional[1];
  return true;
}

int runMakeDb(const MakeDbArguments& arguments, std::ostream& out, std::ostream& err,
              const tessolin::RegistrationStepHook& hook) {
  // The report on node shares needs no database, so it branches off before the configuration is
  // read here or any leftover is removed.
  if (arguments.nodeShares) return runNodeShares(arguments.configPath, out, err);
  const auto failed = [&](const std::string& text) {
    err << "korvex-makedb: " << text << "\n";
    return kExitFailed;
  };
  tessolin::kx_datfile datfile;
  datfile.setFileName(arguments.configPath.c_str());
  datfile.readFile();
  if (!datfile.isOk()) {
    return failed("cannot read " + arguments.configPath + ": " + datfile.causeText());
  }
  // What earlier compiles of any database left when they were killed.
  removeAbandonedCompiles(datfile);
  tessolin::kx_databases& databases = *datfile.getDatabases();
  const int index = databases.findDatabase(arguments.database.c_str(), false);
  // Checked before the index is used; a name that is not found ends the run before any compile
  // directory is made.
  if (index < 0) {
    return failed(arguments.database + " is no active database of " + arguments.configPath);
  }
  const tessolin::kx_databaseentry& entry = *databases.getDatabase(index);
  const int ruleNumber = entry.getAccessionRule();
  // The rule number comes from the configuration and must lie within 0 to kMaxRules - 1 before it
  // is used to look up a rule.
  if (ruleNumber < 0 || ruleNumber >= tessolin::kx_parseoptions::kMaxRules) {
    return failed("the accession rule of " + arguments.database + " is not a PARSE rule");
  }
  tessolin::TAX_RULE accessionRule;
  accessionRule.setFromConfig(*datfile.getParseOptions()->getParseRule(ruleNumber));
  if (!accessionRule.compiled) {
    return failed("PARSE rule RULE_" + std::to_string(ruleNumber) + " of " + arguments.database +
                  " is missing or does not compile");
  }
  const tessolin::kx_korvexoptions& options = *datfile.getKorvexOptions();

  tessolin::DatabaseCompileSettings settings;
  settings.fastaPath = arguments.fastaPath;
  settings.releaseName = releaseNameOf(arguments.fastaPath);
  settings.type = entry.getType();
  // Stored as a pointer, so accessionRule has to live until the compile is over; both are locals
  // of this function.
  settings.accessionRule = &accessionRule;
  settings.maxSequenceLength = options.getMaxSequenceLen();
  settings.versionText = "korvex " KORVEX_VERSION;
  TaxonomyRecipe taxonomy;
  // A table given on the command line replaces the configured taxonomy altogether. Without one, a
  // spectral library gets no taxonomy, whatever its database line says.
  if (!arguments.taxonomyPath.empty()) {
    taxonomy.idTable = arguments.taxonomyPath;
  } else if (entry.getType() != tessolin::kx_databaseentry::kSpectralLibrary) {
    taxonomy = taxonomyRecipeOf(datfile, entry);
  }
  if (!taxonomy.idTable.empty()) {
    std::string error;
    // The table is loaded before compileAndRegister makes any directory, so an unreadable one
    // fails early.
    if (!tessolin::readTaxonomyIdTable(taxonomy.idTable, settings.taxonomyIds, error)) {
      return failed(error);
    }
  }
  settings.withTaxonomy = !taxonomy.empty();
  // A recipe with one id for the whole database has no table, so no entry is listed and the id
  // reaches the compiler as the one for unlisted entries.
  if (taxonomy.taxonomyId != 0) settings.unlistedTaxonomyId = taxonomy.taxonomyId;

  settings.cancelled = arguments.cancelled;
  // By the time the handler runs, the locals of compileAndRegister have been destroyed, and with
  // them a work directory that was not kept.
  try {
    return compileAndRegister(arguments, entry, options,
                              datfile.getClusterParams()->getLocalNodeIndex(), accessionRule,
                              taxonomy, settings, out, err, hook);
  } catch (const std::bad_alloc&) {
    return failed("out of memory compiling " + arguments.fastaPath + "; nothing was installed");
  }
}

}  // namespace korvex::makedb

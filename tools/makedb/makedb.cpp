#include "makedb/makedb.h"

#include <chrono>
#include <ctime>
#include <filesystem>
#include <random>
#include <system_error>

#include "kxparser/configfiles/korvexdat/kx_datfile.h"
#include "tessolin/seqdb/accession_rule.h"
#include "makedb/library_install.h"
#include "tessolin/seqdb/database_compiler.h"

namespace korvex::makedb {

namespace fs = std::filesystem;

namespace {

// The unpacked FASTA's name: the input's without ".gz".
std::string releaseNameOf(const std::string& fastaPath) {
  std::string name = fs::path(fastaPath).filename().string();
  if (name.size() > 3 && name.compare(name.size() - 3, 3, ".gz") == 0) name.resize(name.size() - 3);
  return name;
}

std::string timeStamp() {
  const std::time_t now = std::time(nullptr);
  std::tm parts{};
  gmtime_r(&now, &parts);
  char text[32];
  std::strftime(text, sizeof text, "%Y%m%d-%H%M%S", &parts);
  return text;
}

// A new directory under parent named prefix + a suffix; empty on failure.
fs::path makeFreshDirectory(const fs::path& parent, const std::string& prefix, bool random) {
  std::random_device device;
  for (int attempt = 0; attempt < 100; ++attempt) {
    std::string name = prefix;
    if (random) {
      name += std::to_string(device());
    } else if (attempt > 0) {
      name += "-" + std::to_string(attempt + 1);
    }
    std::error_code error;
    if (fs::create_directory(parent / name, error)) return parent / name;
    if (error) return {};
  }
  return {};
}

// The library's registration: the unpacked library as the database's file,
// its entries as the entry range.
tessolin::DatabaseRegistration libraryRegistrationOf(const std::string& name,
                                                     const tessolin::DatabaseCompileSettings& settings,
                                                     const LibraryInstallResult& installed) {
  tessolin::DatabaseRegistration registration;
  registration.name = name;
  registration.releaseName = settings.releaseName;
  registration.compiledDirectory = settings.outputDirectory;
  registration.fastaPath = settings.outputDirectory + "/" + settings.releaseName;
  registration.databaseType = tessolin::kx_databaseentry::kSpectralLibrary;
  registration.sequenceCount = installed.entries;
  registration.longestSequence = installed.longestPeptide;
  registration.firstEntry = 0;
  registration.lastEntry = installed.entries - 1;
  registration.libraryBlocks = installed.blocks;
  return registration;
}

}  // namespace

std::string usageText() {
  return "usage: korvex-makedb [--config FILE] [--taxonomy FILE] [--sequence-dir DIR]\n"
         "                     [--mmap] [--sub-cluster N] [--blocks N] DATABASE FASTA\n";
}

bool parseArguments(const std::vector<std::string>& args, MakeDbArguments& parsed,
                    std::string& error) {
  std::vector<std::string> positional;
  for (std::size_t i = 0; i < args.size(); ++i) {
    const std::string& a = args[i];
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
    } else if (a == "--sub-cluster" || a == "--blocks") {
      std::string text;
      if (!value(text)) return false;
      int& into = a == "--blocks" ? parsed.blocks : parsed.subCluster;
      try {
        std::size_t used = 0;
        into = std::stoi(text, &used);
        if (used != text.size() || (a == "--blocks" && into < 1)) {
          throw std::invalid_argument(text);
        }
      } catch (const std::exception&) {
        error = a + " needs a number";
        return false;
      }
    } else if (a.size() > 1 && a[0] == '-') {
      error = "unknown option " + a;
      return false;
    } else {
      positional.push_back(a);
    }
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
  const auto failed = [&](const std::string& text) {
    err << "korvex-makedb: " << text << "\n";
    return kExitFailed;
  };
  tessolin::kx_datfile datfile;
  datfile.setFileName(arguments.configPath.c_str());
  datfile.readFile();
  if (!datfile.isOk()) {
    return failed("cannot read " + arguments.configPath + ": " + datfile.getLastErrorString());
  }
  tessolin::kx_databases& databases = *datfile.getDatabases();
  const int index = databases.findDatabase(arguments.database.c_str(), false);
  if (index < 0) {
    return failed(arguments.database + " is no active database of " + arguments.configPath);
  }
  const tessolin::kx_databaseentry& entry = *databases.getDatabase(index);
  const int ruleNumber = entry.getAccessionRule();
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
  settings.accessionRule = &accessionRule;
  settings.maxSequenceLength = options.getMaxSequenceLen();
  settings.versionText = "korvex " KORVEX_VERSION;
  if (!arguments.taxonomyPath.empty()) {
    std::string error;
    if (!tessolin::readTaxonomyIdTable(arguments.taxonomyPath, settings.taxonomyIds, error)) {
      return failed(error);
    }
    settings.withTaxonomy = true;
  }

  std::error_code error;
  const fs::path parent = fs::absolute(arguments.sequenceDirectory.empty()
                                           ? fs::path(entry.getPath()).parent_path()
                                           : fs::path(arguments.sequenceDirectory),
                                       error)
                           .lexically_normal();
  fs::create_directories(parent, error);
  const std::string stem = fs::path(settings.releaseName).stem().string();
  const fs::path work = makeFreshDirectory(parent, "." + stem + ".new-", true);
  if (work.empty()) return failed("cannot make a directory in " + parent.string());
  settings.outputDirectory = work.string();
  const bool library = entry.getType() == tessolin::kx_databaseentry::kSpectralLibrary;
  tessolin::DatabaseCompileResult result;
  LibraryInstallResult installed;
  if (library) {
    const LibraryInstallSettings librarySettings{arguments.fastaPath, work.string(),
                                                 settings.releaseName, accessionRule.pattern,
                                                 arguments.blocks, settings.versionText};
    if (!installSpectralLibrary(librarySettings, installed)) {
      fs::remove_all(work, error);
      return failed(installed.error);
    }
  } else if (!tessolin::compileDatabase(settings, result)) {
    fs::remove_all(work, error);
    return failed(result.error);
  }
  if (hook) hook("files compiled");
  // Claim the final name with an empty directory, then replace it whole.
  const fs::path target = makeFreshDirectory(parent, stem + "-" + timeStamp(), false);
  if (target.empty() || (fs::rename(work, target, error), error)) {
    fs::remove_all(work, error);
    return failed("cannot move the compiled files into " + parent.string());
  }

  settings.outputDirectory = target.string();
  tessolin::DatabaseRegistration registration =
      library ? libraryRegistrationOf(arguments.database, settings, installed)
              : tessolin::registrationOf(arguments.database, settings, result);
  registration.subCluster = arguments.subCluster;
  registration.threads = entry.getThreads();
  registration.mapped = arguments.mapped;
  registration.node = datfile.getClusterParams()->getLocalNodeIndex();
  tessolin::RegistrationOutcome outcome;
  if (!tessolin::registerCompiledDatabase(registration, options, outcome, hook)) {
    fs::remove_all(target, error);
    return failed(outcome.error);
  }
  // The files the overwritten copy named are no longer registered: remove
  // them when this tool made them (a directory of its own beside the new one).
  const fs::path replaced = fs::path(outcome.replacedDirectory).lexically_normal();
  if (!outcome.replacedDirectory.empty() && replaced != target && replaced.parent_path() == parent &&
      replaced.filename().string().rfind(stem + "-", 0) == 0) {
    fs::remove_all(replaced, error);
  }
  if (library) {
    out << "Spectral library " << arguments.database << ": " << installed.entries
        << " entries, longest peptide " << installed.longestPeptide << ", " << installed.blocks
        << " blocks\n";
  } else {
    out << "Database " << arguments.database << ": " << result.entries << " entries, "
      << result.residues << " residues, longest " << result.longestEntry << ", longest accession "
        << result.longestAccession << ", " << result.tooLong << " too long\n";
  }
  out << "Files in " << target.string() << "\n"
      << "Registered in " << options.getKorvexControlFile() << ", record " << outcome.record
      << ", copy " << outcome.copy << "\n";
  return kExitOk;
}

}  // namespace korvex::makedb

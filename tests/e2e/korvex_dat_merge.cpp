// The installer's korvex.dat merge as a small program, for checks on a real
// installation tree:
//   korvex-dat-merge merge TEMPLATE EXISTING|- WEB_ROOT URL SEQUENCE_DIR FLAGS CLUSTER GROUP OUT
//     merges (EXISTING "-": a first installation; FLAGS in C notation; CLUSTER
//     0 or 1; GROUP both group accounts) and saves the result to OUT;
//   korvex-dat-merge check FILE
//     reads FILE with the engine's reader and prints the after-search jobs;
//   korvex-dat-merge databases FILE
//     prints "NAME DIRECTORY/" of each active database, its FASTA path's
//     directory as the engine's reader gives it.
// Every message goes to standard output as "number severity text". The exit
// code is 0 only when no message of severity 1 (merge) or none at all
// (check) was recorded.

#include <iostream>
#include <string>
#include <vector>

#include "kxparser/configfiles/korvexdat/kx_datfile.h"

namespace {

using tessolin::kx_datfile;
using tessolin::kx_errs;

constexpr int kExitUsage = 2;

void print(const kx_errs& errors) {
  for (int i = 1; i <= errors.count(); ++i) {
    std::cout << errors.numberAt(i) << ' ' << errors.severityAt(i) << ' ' << errors.textAt(i)
              << '\n';
  }
}

int merge(const std::vector<std::string>& args) {
  kx_datfile::InstallerInputs inputs;
  inputs.templateFile = args[0];
  inputs.existingFile = args[1] == "-" ? "" : args[1];
  inputs.webRoot = args[2];
  inputs.webUrl = args[3];
  inputs.sequenceDir = args[4];
  inputs.flags = static_cast<unsigned>(std::stoul(args[5], nullptr, 0));
  inputs.clusterMode = args[6] == "1";
  inputs.usersGroup = args[7];
  inputs.adminsGroup = args[7];
  kx_errs errors(3, false);
  kx_datfile merged;
  const bool ran = merged.updateForInstaller(errors, inputs);
  print(errors);
  if (!ran || !errors.isOk()) return 1;
  merged.setFileName(args[8].c_str());
  merged.save();
  print(merged);
  return merged.isOk() ? 0 : 1;
}

int check(const std::string& path) {
  kx_datfile datFile(path.c_str(), 0);
  print(datFile);
  const tessolin::kx_korvexoptions& options = *datFile.getKorvexOptions();
  const auto& jobs = options.getAfterSearchCommands();
  for (std::size_t slot = 0; slot < jobs.commands().size(); ++slot) {
    if (jobs.commands()[slot].empty()) continue;
    std::cout << "job " << slot + 1 << " waitfor " << jobs.waitfor()[slot] << ": "
              << jobs.commands()[slot] << '\n';
  }
  return datFile.count() == 0 ? 0 : 1;
}

int databases(const std::string& path) {
  kx_datfile datFile(path.c_str(), 0);
  print(datFile);
  const tessolin::kx_databases& entries = *datFile.getDatabases();
  for (int i = 0; i < entries.getNumberOfDatabases(); ++i) {
    const tessolin::kx_databaseentry& entry = *entries.getDatabase(i);
    if (!entry.isActiveFlag()) continue;
    const std::string fasta = entry.getPath();
    std::cout << entry.getName() << ' ' << fasta.substr(0, fasta.rfind('/') + 1) << '\n';
  }
  return datFile.isOk() ? 0 : 1;
}

}  // namespace

int main(int argc, char** argv) {
  const std::vector<std::string> args(argv + 1, argv + argc);
  if (args.size() == 10 && args[0] == "merge") {
    return merge(std::vector<std::string>(args.begin() + 1, args.end()));
  }
  if (args.size() == 2 && args[0] == "check") return check(args[1]);
  if (args.size() == 2 && args[0] == "databases") return databases(args[1]);
  std::cerr << "usage: korvex-dat-merge merge TEMPLATE EXISTING|- WEB_ROOT URL SEQUENCE_DIR FLAGS "
               "CLUSTER GROUP OUT\n"
               "       korvex-dat-merge check FILE\n"
               "       korvex-dat-merge databases FILE\n";
  return kExitUsage;
}

// What a compile killed outright (SIGKILL, out of memory) leaves in a
// database's folder, and its removal by whichever program comes next: the
// next korvex-makedb run of any database, or the monitor's next round.
//
// A compile works in a hidden directory ".<stem>.new-<pid>-<n>" and moves
// it to its final name "<stem>-<time stamp>" only when it is complete;
// from just before that name is taken until the copy is registered in the
// job control file, a marker ".<final name>.unregistered-<pid>" beside it
// says that the copy is not registered yet. Either, once its process is
// gone, is a compile's leftover: the work directory always, the copy when
// no record of the control file names it (a registered copy only loses its
// marker).
//
// Thread-safety: none; removal failures are ignored (the next caller tries
// again).
#pragma once

#include <filesystem>
#include <optional>
#include <set>
#include <string>
#include <vector>

namespace tessolin {
class kx_datfile;
class kx_korvexoptions;
}  // namespace tessolin

namespace korvex::makedb {

// The name prefix of a compile's work directories for a release stem.
std::string workDirectoryPrefix(const std::string& stem);

// The marker of a copy named copyName (not yet registered) made by process
// pid, beside it.
std::string unregisteredMarkerName(const std::string& copyName, int pid);

// The compiled directories the control file's records name (absolute and
// normalised); an empty set when there is no control file, none when it
// cannot be read (then no copy can be judged unregistered).
std::optional<std::set<std::string>> registeredDirectories(
    const tessolin::kx_korvexoptions& options);

// Removes, in folder, the work directories and unregistered copies whose
// compiling process is gone (copies only when registered is given), and
// returns what it removed.
std::vector<std::filesystem::path> removeAbandonedCompiles(
    const std::filesystem::path& folder, const std::optional<std::set<std::string>>& registered);

// The folders of korvex.dat's databases (each database path's folder,
// absolute and normalised), once each.
std::vector<std::filesystem::path> databaseFolders(tessolin::kx_datfile& datfile);

// removeAbandonedCompiles over every database folder of datfile.
std::vector<std::filesystem::path> removeAbandonedCompiles(tessolin::kx_datfile& datfile);

}  // namespace korvex::makedb

#include "e2e/loopback_cluster.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>
#include <iostream>

#include "makedb/makedb.h"

#include "support/control_file_writer.h"
#include "tessolin/jobs/kx_controlfile.h"

namespace korvex::test {

namespace {

// The mapped control file of tree, open for writing.
struct TreeControlFile {
  explicit TreeControlFile(const EngineTree& tree) : options(makeDataOptions(tree.data())) {
    file.open(&options, false, true);
  }
  tessolin::CONTROL_FILE_DB* record(const std::string& name, int copy) const {
    const int database = file.findDatabase(name, false);
    return database < 0 ? nullptr : file.getDatabaseCopy(database, copy);
  }
  tessolin::kx_korvexoptions options;
  tessolin::kx_controlfile file;
};

}  // namespace

ChildOutcome shareDatabasesAmongNodes(const EngineTree& master) {
  return runInChild(master.cgi(), [] {
    makedb::MakeDbArguments arguments;
    std::string error;
    int code = makedb::kExitUsage;
    if (makedb::parseArguments({"--node-shares"}, arguments, error)) {
      code = makedb::runMakeDb(arguments, std::cout, std::cout);
    }
    std::fflush(nullptr);
    std::cout.flush();
    std::_Exit(code);
  });
}

std::string databaseLine(const std::string& name, const std::string& type, const std::string& files,
                         int threads) {
  return name + "\t../sequence/" + name + "/current/" + name + files + "\t" + type +
         "\t1234\t1\t1\t0\t" + std::to_string(threads) + "\t0\t0\t1\t2\t0";
}

void setDatabaseShare(const EngineTree& node, const std::string& name,
                      const std::function<EntryRange(std::int32_t)>& share) {
  TreeControlFile control(node);
  for (int copy = 0; copy < 2; ++copy) {
    tessolin::CONTROL_FILE_DB* record = control.record(name, copy);
    ASSERT_NE(record, nullptr) << name;
    const auto [first, last] = share(tessolin::loadShared(record->sequenceCount));
    tessolin::storeShared(record->firstNodeEntry, first);
    tessolin::storeShared(record->lastNodeEntry, last);
  }
}

void writeNodeKorvexDat(EngineTree& node, const std::vector<std::string>& lines,
                        const std::string& sections,
                        const std::vector<std::string>& extraClusterLines,
                        const std::vector<std::string>& extraOptions) {
  std::vector<std::string> cluster = {"Enabled 1", kClusterMasterLine};
  cluster.insert(cluster.end(), extraClusterLines.begin(), extraClusterLines.end());
  std::vector<std::string> options = {"KorvexNodeControlFile " +
                                      (node.data() / "korvex.control").string()};
  options.insert(options.end(), extraOptions.begin(), extraOptions.end());
  node.writeKorvexDat(options, lines, cluster, sections);
}

std::set<std::string> sessionDirectoryFiles(const EngineTree& tree) {
  std::set<std::string> files;
  for (const std::filesystem::path& directory : {tree.data(), tree.root() / "tmp"}) {
    std::error_code error;
    for (auto it = std::filesystem::recursive_directory_iterator(directory, error);
         !error && it != std::filesystem::recursive_directory_iterator(); it.increment(error)) {
      // The configuration snapshots an installation keeps from its first
      // search on are no session's.
      if (!it->is_directory(error) && it->path().extension() != ".snapshot") {
        files.insert(std::filesystem::relative(it->path(), tree.root()).string());
      }
    }
  }
  return files;
}

std::set<std::string> filesAdded(const std::set<std::string>& before,
                                 const std::set<std::string>& after) {
  std::set<std::string> added;
  for (const std::string& file : after) {
    if (!before.contains(file)) added.insert(file);
  }
  return added;
}

std::string nodeListLine(int number, std::uint16_t port, const std::filesystem::path& root) {
  return "Node 127.0.0.1:" + std::to_string(port) + ", node" + std::to_string(number + 1) +
         ", 1, Linux, " + root.string() + ", , 0, -1, 4, 1\n";
}

}  // namespace korvex::test

// The taxonomy tree: parent link and genetic code of every taxonomy id, read
// from the NCBI nodes.dmp style node files that a database's taxonomy rules
// name. kx_taxonomytree reads them into a table, or keeps a constant-database
// index beside each node file ("<node file>.cdb": key the id as 4
// little-endian bytes, value parent and genetic code as two little-endian
// int32) and answers from those. A newer copy of a node file waiting in the
// preparing directory is read in its place and then replaces it (the current
// file moves to the old directory). Problems go to the tree's error list.
//
// TaxonomyTreeHandle is the engine's view: openTaxonomyTree reports the
// tree's errors as message 539 and keeps the table it needs.
//
// Threads: built by the main thread; a handle is read-only afterwards.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "kxparser/common/kx_errs.h"
#include "kxparser/configfiles/korvexdat/kx_taxonomyrules.h"

namespace tessolin {

struct TaxonomyNode {
  std::int32_t parent = 0;  // 0: none
  std::int32_t geneticCode = 1;
};

class kx_taxonomytree : public kx_errs {
 public:
  static constexpr const char* kIndexVersion = "1.0";
  static constexpr int kMaxLine = 299;

  // rules may be null (no node files). Empty preparing or old directories
  // switch those steps off.
  kx_taxonomytree(const kx_taxonomyrules* rules, const std::string& directory, bool useIndex,
                  bool keepTable, const std::string& preparingDirectory,
                  const std::string& oldDirectory);
  ~kx_taxonomytree() override;
  kx_taxonomytree(const kx_taxonomytree&) = delete;
  kx_taxonomytree& operator=(const kx_taxonomytree&) = delete;

  // parent 0 and genetic code 1 unless found.
  void getParentAndGencode(int id, int& parent, int& geneticCode);
  const std::vector<TaxonomyNode>& nodes() const { return m_nodes; }
  std::vector<TaxonomyNode> takeNodes() { return std::move(m_nodes); }
  std::string statistics() const;
  bool isIndexMode() const { return m_indexMode; }

 private:
  bool readNodeFile(const std::string& path, const std::string& shownName,
                    std::vector<TaxonomyNode>& nodes, std::vector<std::string>& filesRead,
                    kx_errs& errors);
  bool buildIndex(const std::string& nodePath, const std::string& indexPath);

  bool m_mitochondrial = false;
  bool m_indexMode = false;
  std::vector<TaxonomyNode> m_nodes;
  std::vector<std::string> m_nodeFiles;   // as read (a prepared copy's path when used)
  std::vector<std::string> m_indexFiles;  // of the current files
  std::vector<std::string> m_filesRead;   // names for the conflict message
  kx_errs m_buildMessages;                // of the reads that built indexes
};

class TaxonomyTreeHandle {
 public:
  bool loaded = false;
  bool indexMode = false;
  int job = -1;
  std::vector<TaxonomyNode> nodes;
  const kx_taxonomyrules* rules = nullptr;
  std::string directory = "../taxonomy";
};

// directory + "/" + name, without a second separator when directory ends
// with one; name alone for an empty directory.
std::string joinTaxonomyPath(const std::string& directory, const std::string& name);

// Why a taxonomy file at path cannot be read, completing "cannot read PATH: "
// ("it is a FIFO", "it is missing", ...), from the errno of its failed open.
std::string taxonomyFileRefusal(const std::string& path, int error);

// Why the node files the rules name under directory (or waiting in its
// "preparing" folder) cannot make a tree: "cannot read taxonomy node file
// PATH: REASON" for the first that is missing, unreadable, not a regular
// file or empty, else the tree's first error (a line it cannot read, named
// with its file, number and fault); "" when the tree can be made. Builds the
// node indexes the tree needs, as openTaxonomyTree would.
std::string unreadableTaxonomyNodeFile(const kx_taxonomyrules* rules, const std::string& directory);

// One line per node file the rules name (the copy a tree would read): name,
// device, inode, size and modification time in nanoseconds. Whatever was
// built from the files keeps it to tell when they changed.
std::string taxonomyNodeFilesIdentity(const kx_taxonomyrules* rules, const std::string& directory);

// Builds a tree over directory (with directory/preparing and directory/old)
// in index mode; each error of the tree is reported as message 539 with job
// and appended, with a newline, to errorText.
TaxonomyTreeHandle openTaxonomyTree(int job, const kx_taxonomyrules* rules, std::string& errorText,
                                    bool keepTable, const std::string& directory = "../taxonomy");

}  // namespace tessolin

#include "tessolin/seqdb/taxonomy_tree.h"

#include <cctype>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <memory>

#include "kxparser/common/kx_cdb_file.h"
#include "kxparser/common/kx_filesystem.h"
#include "platform/file_access.h"
#include "platform/regular_file.h"
#include "tessolin/messages/error_reporter.h"

namespace tessolin {

namespace {

constexpr int kMsgWriteFailed = 0x108;
constexpr int kMsgParentConflict = 0xB05;
constexpr int kMsgInvalidNodeLine = 0xB06;
constexpr int kMsgNodeFileMissing = 0xB07;
constexpr int kMsgNodeIdTooLarge = 0xB08;
constexpr int kMsgNoNodeLine = 0xB09;
constexpr const char* kDumpFieldSeparator = "\t|\t";
// The node index's record of the node file it was made from (fileIdentityText).
constexpr const char* kSourceIdentityKey = "source_identity";
// Ids are array positions, so the largest id sizes the tree: a bound
// several times beyond the ids of real taxonomies (NCBI's stay below four
// million) keeps one damaged or foreign line from costing gigabytes and
// minutes. Such a line is left out with a warning naming it and its file;
// the file's other lines still make the tree.
constexpr int kMaxTaxonomyId = (1 << 24) - 1;

std::string joined(const std::vector<std::string>& parts, const char* separator) {
  std::string text;
  for (const std::string& part : parts) {
    if (!text.empty()) text += separator;
    text += part;
  }
  return text;
}

const char* skipSpace(const char* text) {
  while (*text != '\0' && std::isspace(static_cast<unsigned char>(*text))) ++text;
  return text;
}

// Reads the id and the parent of a node line that starts with a digit, the
// separator between them as loose as "%d\t|\t%d" takes it; "" when both
// are there, else what is wrong with the line.
std::string readNodeIds(const char* line, long long& id, long long& parent) {
  char* end = nullptr;
  errno = 0;
  id = std::strtoll(line, &end, 10);
  if (errno == ERANGE) return "its taxonomy id is not a number a tree can hold";
  const char* at = skipSpace(end);
  if (*at != '|') return "no \"|\" separates the taxonomy id from its parent";
  at = skipSpace(at + 1);
  errno = 0;
  parent = std::strtoll(at, &end, 10);
  if (end == at) return "the parent of the taxonomy id is not a number";
  if (errno == ERANGE) return "its parent id is not a number a tree can hold";
  if (parent < 0) return "its parent id is negative";
  return "";
}

// The node file that a tree over directory reads for name: a newer copy
// waiting in its "preparing" folder, else the current one.
std::string nodeFileToRead(const std::string& directory, const std::string& name) {
  const std::string waiting = joinTaxonomyPath(joinTaxonomyPath(directory, "preparing"), name);
  if (kx_filesystem::exists(waiting) && !kx_filesystem::isDirectory(waiting)) return waiting;
  return joinTaxonomyPath(directory, name);
}

void encodeLittleEndian(std::int32_t value, char* out) {
  const auto bits = static_cast<std::uint32_t>(value);
  for (int i = 0; i < 4; ++i) out[i] = static_cast<char>((bits >> (8 * i)) & 0xFF);
}

}  // namespace

std::string joinTaxonomyPath(const std::string& directory, const std::string& name) {
  if (directory.empty()) return name;
  const char last = directory.back();
  return last == '/' || last == '\\' ? directory + name : directory + "/" + name;
}

std::string taxonomyFileRefusal(const std::string& path, int error) {
  if (error == ENOENT) return "it is missing";
  // A FIFO, a device or a socket is named for what it is.
  const std::string kind = korvex::platform::outputPathRefusal(path);
  if (error == ENODEV && kind.starts_with("it is a ") && kind != "it is a symbolic link") {
    return kind;
  }
  return korvex::platform::openFailureReason(error);
}

namespace {

// What tells one version of a node file from another without reading it.
std::string fileIdentityText(const std::string& path) {
  const korvex::platform::FileIdentity identity = korvex::platform::fileIdentity(path.c_str());
  if (!identity.exists) return "missing";
  // Not the status-change time: moving a prepared copy into place changes
  // it, and the index moved with the copy still belongs to it.
  return std::to_string(identity.device) + " " + std::to_string(identity.inode) + " " +
         std::to_string(identity.size) + " " + std::to_string(identity.modifiedNanoseconds);
}

}  // namespace

std::string taxonomyNodeFilesIdentity(const kx_taxonomyrules* rules, const std::string& directory) {
  const int count = rules != nullptr ? rules->getNumberOfNodesFiles() : 0;
  std::string text;
  for (int i = 0; i < count; ++i) {
    const std::string name = rules->getNodesFile(i)->getFile();
    text += name + " " + fileIdentityText(nodeFileToRead(directory, name)) + "\n";
  }
  return text;
}

std::string unreadableTaxonomyNodeFile(const kx_taxonomyrules* rules,
                                       const std::string& directory) {
  const int count = rules != nullptr ? rules->getNumberOfNodesFiles() : 0;
  for (int i = 0; i < count; ++i) {
    const std::string path = nodeFileToRead(directory, rules->getNodesFile(i)->getFile());
    korvex::platform::RegularFileInput in(path);
    std::string reason;
    if (!in.is_open()) {
      reason = taxonomyFileRefusal(path, in.error());
    } else if (in.peek() == std::char_traits<char>::eof()) {
      reason = "it is empty";
    }
    if (!reason.empty()) return "cannot read taxonomy node file " + path + ": " + reason;
  }
  if (count == 0) return "";
  // The tree the search will use, built (and indexed) now: a line it cannot
  // read, or a prepared copy it cannot move into place, stops the search
  // here instead of leaving it a tree of nothing. A current index stands
  // for a file already read whole, so most searches read no node line.
  kx_taxonomytree tree(rules, directory, true, false, joinTaxonomyPath(directory, "preparing"),
                       joinTaxonomyPath(directory, "old"));
  for (int i = 1; i <= tree.count(); ++i) {
    if (tree.severityAt(i) == 1) return tree.textAt(i);
  }
  return "";
}

kx_taxonomytree::kx_taxonomytree(const kx_taxonomyrules* rules, const std::string& directory,
                                 bool useIndex, bool keepTable,
                                 const std::string& preparingDirectory,
                                 const std::string& oldDirectory) {
  m_mitochondrial = rules != nullptr && rules->isMitochondrialTranslation();
  m_indexMode = useIndex;
  const int fileCount = rules != nullptr ? rules->getNumberOfNodesFiles() : 0;
  std::vector<std::string> currentPaths;
  std::vector<bool> prepared;
  for (int i = 0; i < fileCount; ++i) {
    const std::string name = rules->getNodesFile(i)->getFile();
    const std::string current = joinTaxonomyPath(directory, name);
    const std::string waiting =
        preparingDirectory.empty() ? std::string() : joinTaxonomyPath(preparingDirectory, name);
    const bool usePrepared =
        !waiting.empty() && kx_filesystem::exists(waiting) && !kx_filesystem::isDirectory(waiting);
    currentPaths.push_back(current);
    prepared.push_back(usePrepared);
    m_nodeFiles.push_back(usePrepared ? waiting : current);
  }

  if (m_indexMode) {
    for (const std::string& path : m_nodeFiles) {
      if (!buildIndex(path, path + ".cdb")) {
        m_indexMode = false;
        break;
      }
    }
  }
  if (!m_indexMode || keepTable) {
    for (const std::string& path : m_nodeFiles)
      readNodeFile(path, path, m_nodes, m_filesRead, *this);
  } else {
    // Only the index builds read the files: their findings are the tree's.
    appendFrom(m_buildMessages);
  }

  // A prepared copy that cannot be read stays where it is, and the file in
  // place with it.
  const bool readWhole = isOk();
  for (int i = 0; i < fileCount; ++i) {
    if (!prepared[static_cast<std::size_t>(i)] || !readWhole) continue;
    const std::string& current = currentPaths[static_cast<std::size_t>(i)];
    const std::string& waiting = m_nodeFiles[static_cast<std::size_t>(i)];
    std::string why;
    if (m_indexMode && !kx_filesystem::moveFile(waiting + ".cdb", current + ".cdb", why)) {
      addMessage(kMsgWriteFailed, (waiting + ".cdb -> " + current + ".cdb" + why).c_str());
    }
    why.clear();
    if (!oldDirectory.empty() && kx_filesystem::exists(current)) {
      const std::string name = rules->getNodesFile(i)->getFile();
      if (!kx_filesystem::moveIntoDirectory(oldDirectory, current,
                                            joinTaxonomyPath(oldDirectory, name), why)) {
        addMessage(kMsgWriteFailed, (current + " -> " + oldDirectory + why).c_str());
      }
    }
    why.clear();
    if (kx_filesystem::moveFile(waiting, current, why)) {
      m_nodeFiles[static_cast<std::size_t>(i)] = current;
    } else {
      addMessage(kMsgWriteFailed, (waiting + " -> " + current + why).c_str());
    }
  }
  if (m_indexMode) {
    for (const std::string& path : m_nodeFiles) m_indexFiles.push_back(path + ".cdb");
  }
}

kx_taxonomytree::~kx_taxonomytree() = default;

bool kx_taxonomytree::buildIndex(const std::string& nodePath, const std::string& indexPath) {
  // A missing node file is reported once, by the table it falls back to.
  if (!kx_filesystem::exists(nodePath)) return false;
  // Taken before the read: a file written meanwhile is not the one indexed.
  const std::string identity = fileIdentityText(nodePath);
  kx_cdb_file index(indexPath.c_str(), kIndexVersion, nodePath.c_str());
  // The library's own check compares size and whole seconds: a file
  // rewritten within a second, or replaced by one of its size, must not
  // keep the index of the old one.
  if (index.openOrCreate(true) && index.getString(kSourceIdentityKey, 0) == identity) return true;
  if (!index.isValid() || index.lastNumber() == kx_cdb_file::kMsgLockedByOther) return false;
  // The file's own ids only: each index answers for its node file.
  std::vector<TaxonomyNode> own;
  std::vector<std::string> noFilesBefore;
  if (!readNodeFile(nodePath, nodePath, own, noFilesBefore, m_buildMessages)) return false;
  if (!index.removeAndRecreate() || index.lastNumber() == kx_cdb_file::kMsgLockedByOther)
    return false;
  for (std::size_t id = 1; id < own.size(); ++id) {
    if (own[id].parent <= 0) continue;
    char key[4];
    char value[8];
    encodeLittleEndian(static_cast<std::int32_t>(id), key);
    encodeLittleEndian(own[id].parent, value);
    encodeLittleEndian(own[id].geneticCode, value + 4);
    if (!index.put(key, value, sizeof key, sizeof value)) return false;
  }
  if (!index.put(kSourceIdentityKey, identity.c_str())) return false;
  return index.finishCreate();
}

bool kx_taxonomytree::readNodeFile(const std::string& path, const std::string& shownName,
                                   std::vector<TaxonomyNode>& nodes,
                                   std::vector<std::string>& filesRead, kx_errs& errors) {
  std::FILE* file = korvex::platform::openRegularFileStream(path.c_str());
  char line[kMaxLine + 1];
  bool anyLine = false;
  bool anyNode = false;
  bool readable = true;
  if (file != nullptr) {
    bool continuation = false;
    int lineNumber = 0;
    while (readable && std::fgets(line, sizeof line, file) != nullptr) {
      anyLine = true;
      if (!continuation) ++lineNumber;
      const std::size_t length = std::strlen(line);
      const bool complete = length > 0 && line[length - 1] == '\n';
      // The rest of an over-long line is no line of its own.
      const bool skip = continuation;
      continuation = !complete;
      if (skip || !std::isdigit(static_cast<unsigned char>(line[0]))) continue;
      line[std::strcspn(line, "\r\n")] = '\0';
      long long wideId = 0;
      long long wideParent = 0;
      const std::string wrong = readNodeIds(line, wideId, wideParent);
      // A damaged file would place its taxa wrongly or not at all: it is
      // refused at its first bad line rather than read in part.
      if (!wrong.empty()) {
        errors.addMessage(kMsgInvalidNodeLine, line, shownName.c_str(), lineNumber, wrong.c_str());
        readable = false;
        continue;
      }
      if (wideId > kMaxTaxonomyId || wideParent > kMaxTaxonomyId) {
        errors.addMessage(kMsgNodeIdTooLarge, line, shownName.c_str(), kMaxTaxonomyId);
        continue;
      }
      anyNode = true;
      const int id = static_cast<int>(wideId);
      const int parent = static_cast<int>(wideParent);
      int nuclear = 1;
      int nuclearFlag = 1;
      int mitochondrial = 1;
      int mitochondrialFlag = 1;
      const char* field = line;
      for (int separator = 0; separator < 6 && field != nullptr; ++separator) {
        field = std::strstr(field, kDumpFieldSeparator);
        if (field != nullptr) field += std::strlen(kDumpFieldSeparator);
      }
      if (field != nullptr) {
        std::sscanf(field, "%d\t|\t%d\t|\t%d\t|\t%d", &nuclear, &nuclearFlag, &mitochondrial,
                    &mitochondrialFlag);
      }
      if (static_cast<std::size_t>(id) >= nodes.size()) {
        nodes.resize(static_cast<std::size_t>(id) + 1);
      }
      TaxonomyNode& node = nodes[static_cast<std::size_t>(id)];
      if (node.parent != 0 && node.parent != parent) {
        errors.addMessage(kMsgParentConflict, id, shownName.c_str(),
                          joined(filesRead, ", ").c_str());
      }
      node.parent = parent;
      const int code = m_mitochondrial ? mitochondrial : nuclear;
      node.geneticCode = code < 1 ? 1 : code;
    }
    std::fclose(file);
  }
  if (!anyLine) {
    errors.addMessage(kMsgNodeFileMissing, shownName.c_str());
    return false;
  }
  if (!readable) return false;
  // A file of comments, or of ids all left out, places no taxon: a tree of
  // it would select nothing and call that a search.
  if (!anyNode) {
    errors.addMessage(kMsgNoNodeLine, shownName.c_str());
    return false;
  }
  filesRead.push_back(shownName);
  return true;
}

void kx_taxonomytree::getParentAndGencode(int id, int& parent, int& geneticCode) {
  parent = 0;
  geneticCode = 1;
  if (!m_indexMode) {
    if (id > 0 && static_cast<std::size_t>(id) < m_nodes.size()) {
      parent = m_nodes[static_cast<std::size_t>(id)].parent;
      geneticCode = m_nodes[static_cast<std::size_t>(id)].geneticCode;
    }
    return;
  }
  char key[4];
  encodeLittleEndian(id, key);
  for (std::size_t i = 0; i < m_indexFiles.size(); ++i) {
    kx_cdb_file index(m_indexFiles[i].c_str(), kIndexVersion, nullptr);
    if (!index.openOrCreate(false)) continue;
    // Every stored parent is above 0, so a value of 0 is no record.
    const std::uint64_t value = index.getOffset(key, sizeof key);
    if (value == 0) continue;
    parent = static_cast<std::int32_t>(value & 0xFFFFFFFFu);
    geneticCode = static_cast<std::int32_t>(value >> 32);
  }
}

std::string kx_taxonomytree::statistics() const {
  const std::string files = m_nodeFiles.empty() ? std::string("No taxonomy files are used.")
                                                : "Taxonomy files: " + joined(m_nodeFiles, ", ");
  const std::string indexes = m_indexFiles.empty() ? std::string("No index files are used.")
                                                   : "Index files: " + joined(m_indexFiles, ", ");
  return files + ". " + indexes;
}

TaxonomyTreeHandle openTaxonomyTree(int job, const kx_taxonomyrules* rules, std::string& errorText,
                                    bool keepTable, const std::string& directory) {
  TaxonomyTreeHandle handle;
  handle.job = job;
  handle.rules = rules;
  handle.directory = directory;
  kx_taxonomytree tree(rules, directory, true, keepTable, joinTaxonomyPath(directory, "preparing"),
                       joinTaxonomyPath(directory, "old"));
  for (int i = 1; i <= tree.count(); ++i) {
    const std::string text = tree.textAt(i);
    const std::string formatted = errorReporter().formatMessage(539, job, __LINE__, __FILE__, text);
    errorReporter().report(539, job, __LINE__, __FILE__, text);
    errorText += formatted + "\n";
  }
  handle.indexMode = tree.isIndexMode();
  if (!tree.isOk()) {
    handle.loaded = false;
  } else if (keepTable || !tree.isIndexMode()) {
    handle.nodes = tree.takeNodes();
    handle.loaded = !handle.nodes.empty();
    if (!handle.loaded && errorText.empty()) {
      errorText = "Empty taxonomy tree nodes. " + tree.statistics();
    }
  } else {
    handle.loaded = true;
  }
  return handle;
}

}  // namespace tessolin

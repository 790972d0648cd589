// MasterNodeSession: the cluster master's side of the conversation with one
// node process over one connection: the job and its settings, the node's
// share of the work, the progress polls, the node's results files, its
// error messages and the end line. The order of the commands and the texts
// are docs/formats/cluster-exchange.md and cluster_commands.def; the node's
// side is cluster_node_process.*.
//
// Every number a node sends is checked before it sizes anything, and every
// text a node sends is cleaned of control characters before it reaches a
// log line. Failures are reported here with the engine's messages; each
// step answers false and the caller decides whether the session goes on.
//
// One session belongs to one node thread; it owns nothing but its socket's
// use.
#pragma once

#include <cstdint>
#include <functional>
#include <optional>
#include <set>
#include <string>
#include <utility>
#include <vector>

#include "nph_korvex/process/cluster_node_process.h"
#include "tessolin/cluster/kx_socket.h"

namespace tessolin {
struct CLUSTER_NODE;
}

namespace korvex {

// What the master hands a node before it searches.
struct NodeSessionJob {
  // The line the node-side starter reads first (CExeDriver::getNodeCommand).
  std::string identityLine;
  int job = 0;
  // Where the node's queries begin in the upload (by query).
  std::uint64_t inputOffset = 0;
  // The CGI variables set in the master's environment, name and value.
  std::vector<std::pair<std::string, std::string>> environment;
  // The values of "UPLOADSTART"; AutoSelectCharge travels among them.
  NodeUploadSettings uploadStart;
  bool autoSelectCharge = false;
  std::vector<std::string> instrumentTexts;
  // The groups of the session's user; empty: no group line.
  std::vector<int> groupIds;
  // Before an error-tolerant pass: every database's proteins to search
  // again, and the selection value; null in the other passes.
  const std::vector<std::set<int>>* errorTolerantProteins = nullptr;
  double errorTolerantSelection = 0.0;
  std::string form;
};

// A node's figures for one database at the end of its search.
struct NodeDatabaseCounts {
  std::uint32_t sequences = 0;
  std::uint64_t residues = 0;
  std::uint32_t sequencesAfterTaxonomy = 0;
  int flag = 0;
  // False for a line that did not read as the four values.
  bool valid = false;
};

// One of a by-query node's per-query record lists (a false-discovery-rate
// list's text form) with the slot count the node announced.
struct NodeQueryRecords {
  std::int32_t slots = 0;
  std::string text;
};

// One error message a node handed over.
struct NodeErrorReport {
  int number = 0;
  int job = 0;
  int line = 0;
  std::string sourceFile;
  std::string text;
};

class MasterNodeSession {
 public:
  // The longest line a node reads (its buffer less the NUL and one spare).
  static constexpr std::size_t kLongestLine = tessolin::kx_socket::kReplyBufferSize - 2;
  static constexpr int kProgressPollMs = 50;
  // A node's error text beyond this is refused.
  static constexpr std::int32_t kMaxErrorBytes = 65536;
  // A node's per-query record list beyond this is refused.
  static constexpr std::int64_t kMaxQueryRecordBytes = std::int64_t{1} << 30;
  // A node's protein list holds no more than a node takes from its master.
  static constexpr std::int64_t kMaxProteinCount = CClusterNodeProcess::kMaxProteinCount;
  static constexpr const char* kCgiVariables[] = {"CONTENT_LENGTH", "REQUEST_METHOD",
                                                  "CONTENT_TYPE", "SERVER_PROTOCOL",
                                                  "SERVER_SOFTWARE"};

  // node: the node's number, used in messages.
  MasterNodeSession(tessolin::kx_socket& socket, int node, int job)
      : m_socket(socket), m_node(node), m_job(job) {}

  // Sets the socket up and connects it; false when the node is not reached.
  bool connect(const tessolin::CLUSTER_NODE& node, int ipcLogging, std::uint16_t masterPort);

  // The identity line, job number, environment, upload settings,
  // instrument texts, group lines, error-tolerant proteins (when given) and
  // form. A node that refuses "UPLOADSTART" still gets the rest but no
  // instrument texts.
  bool sendJob(const NodeSessionJob& job);
  // "ENV NAME VALUE", cut to the line the node can read (message 260).
  bool sendEnvironmentVariable(const std::string& name, const std::string& value);
  // The group ids, on as many "GROUP_ID" lines as they need.
  bool sendGroupIds(const std::vector<int>& groupIds);
  // By query: the node's input file under remoteName, then "UPLOADEND".
  bool sendQueryFile(const std::string& localFile, const std::string& remoteName,
                     const tessolin::CLUSTER_NODE& node);

  // By sequence: the chunk file as chunk chunkIndex + 1 of chunkCount
  // (a block of its bytes and a NUL), then "UPLOADEND".
  bool sendChunk(const std::string& chunkFile, int chunkIndex, int chunkCount);

  // What the progress loop asks its caller between polls.
  struct ProgressHooks {
    // Called before each poll; false stops the loop as aborted.
    std::function<bool()> beforePoll;
    // The node's latest progress figure.
    std::function<void(std::uint64_t)> onProgress;
    std::function<void(int milliseconds)> sleepMs;
  };
  enum class ProgressEnd { kFinished, kFailed, kAborted };
  // Polls "GETPROGRESS" until the node answers with its count lines, one
  // per database, into counts.
  ProgressEnd pollProgress(int databaseCount, const ProgressHooks& hooks,
                           std::vector<NodeDatabaseCounts>& counts);
  // One count line (after "OK_FINISH ").
  static NodeDatabaseCounts parseCountLine(const char* line);

  // By query: the node's per-query record list number list (0 target,
  // 1 decoy) into records; false when it did not arrive whole or its sizes
  // are out of bounds (reported).
  bool receiveQueryRecords(int list, NodeQueryRecords& records);
  // By query, after the standard pass of an error-tolerant search: the
  // proteins the node chose in database number database into proteins;
  // false when they did not arrive whole or their count is out of bounds
  // (reported).
  bool receiveProteinList(int database, std::set<int>& proteins);
  // Before an error-tolerant pass: every database's proteins to search
  // again, one "ETPROTEINLISTSIZE" line each with the selection value, and
  // their numbers. A database that fails does not keep the others' lines
  // from the node; false when any failed.
  bool sendErrorTolerantProteins(const std::vector<std::set<int>>& proteins, double selection);

  // By query: one node file into localName; the local file is removed when
  // it did not arrive whole.
  bool fetchFile(const std::string& remoteName, const std::string& localName);

  // The node's error messages, each cleaned of control characters. An
  // empty or inconsistent error ends the collection.
  std::vector<NodeErrorReport> collectErrors();
  // Message 615 for each error, with the node's number.
  void reportErrors(const std::vector<NodeErrorReport>& errors) const;

  // The end line and the socket closed.
  void end();

  // Sends line; false when it did not go.
  bool send(const std::string& line);
  // Sends line and reads the reply, both within one IPCTimeout; nothing
  // when either failed.
  std::optional<std::string> ask(const std::string& line);
  // Sends line and reads a value reply's values; nothing when the reply was
  // not acknowledged (message 215).
  std::optional<std::string> askValues(const std::string& line);
  std::optional<std::string> readLine();

  // A text from a node with each control character replaced by a blank.
  static std::string withoutControlCharacters(std::string text);

 private:
  bool acknowledged(const std::string& line);
  bool sendBlock(const void* data, std::int32_t length);
  bool sendInstrumentTexts(const std::vector<std::string>& texts);
  // "GETNUMETPROTEINS list": the list's byte size (at most maxBytes) and
  // slot count; nothing when refused or out of bounds (reported).
  std::optional<std::pair<std::int64_t, std::int32_t>> askListSize(int list, std::int64_t maxBytes);
  // "GETETPROTEINS list" and its block of bytes bytes into data, which
  // grows as the block arrives.
  template <class Bytes>
  bool receiveList(int list, Bytes& data, std::int64_t bytes);

  tessolin::kx_socket& m_socket;
  int m_node;
  int m_job;
};

}  // namespace korvex

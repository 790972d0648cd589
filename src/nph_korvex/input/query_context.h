// What queries need of the process and of the subsystems around them.
//
// A QUERY, QUERY_SOURCE and CQueryArray reach the search parameters, the
// search data record, the options and the query holder through one
// QueryContext. The subsystems that compile seq() and comp() texts, prepare
// a query's peaks and length window, order the queries for the search
// threads, apply the modification groups and handle sequence tags are
// reached through QueryNeighbours; its default bodies are the minimal
// behaviour used until those subsystems are plugged in, and tests override
// them.
//
// Thread-safety: the neighbours are called from parsing, chunk-reading and
// preparation threads at once; an implementation must allow that (the
// modification groups serialise addQueryModifications themselves).
#pragma once

#include <string>
#include <vector>

namespace tessolin {
class kx_umod_configfile;
}

namespace korvex {

class CQueryArray;
class CSearchParameters;
class InputContext;
class QUERY;
class QueryModGroupSource;
class SearchData;
struct EngineOptions;
struct QueryArrayHolder;
struct PeakWorkRecord;
class CSeqTag;

class QueryNeighbours {
 public:
  virtual ~QueryNeighbours() = default;

  // Compiles a seq() term (its whole text) into the query's pattern storage:
  // stores the text, counts it and raises the pattern-kind flags. False with
  // the compiler's error text.
  virtual bool parseSeqCommand(QUERY& query, const std::string& term, std::string& error);
  // Compiles a comp() term into the query's compiled composition.
  virtual bool parseCompCommand(QUERY& query, const std::string& term, std::string& error);

  // Prepares one query for the search; scratch holds one work record per
  // possible peak and belongs to the calling thread.
  virtual void prepare(QUERY& query, std::vector<PeakWorkRecord>& scratch);
  virtual void setLengthLimits(QUERY& query);
  // The length priors up to maxLength and the tag probabilities.
  virtual void computeLengthPriors(QUERY& query, int maxLength);
  // The query order and per-group work arrays of the search threads;
  // ordered as the search process passed it to sortAndPrepare.
  virtual void buildQueryOrder(CQueryArray& array, bool ordered);
  virtual void buildWorkArrays(CQueryArray& array);

  // The modification groups of the pass.
  virtual int modGroupCount() const;
  // Their composition text; empty when they carry none.
  virtual std::string modGroupComposition() const;
  // Whether the query's IT_MODS can be applied; fills modGroupIndex and
  // perGroup.
  virtual bool addQueryModifications(int sourceIndex, const std::vector<std::string>& itMods,
                                     int& modGroupIndex, std::vector<int>& perGroup,
                                     bool passThrough);

  // Compiles a tag's pattern and its reverse (orders its two masses);
  // false when a pattern does not compile (reported).
  virtual bool parseSeqTag(CSeqTag& tag, const std::string& pattern, int positions);
  // The search process's report of a problem in its own work.
  virtual void reportSearchProblem(const std::string& text);

  // Prepares a tag for one mass and charge of the query (through the
  // modification groups); true when the tag is valid.
  virtual bool prepareTagQuery(const QUERY& query, int charge, CSeqTag& tag);
};

// The neighbours used until the real subsystems are plugged in.
QueryNeighbours& defaultQueryNeighbours();

struct QueryContext {
  InputContext* input = nullptr;
  CSearchParameters* search = nullptr;
  SearchData* data = nullptr;
  EngineOptions* options = nullptr;
  QueryNeighbours* neighbours = nullptr;
  QueryArrayHolder* holder = nullptr;
  // Where IT_MODS names are looked up in check mode; null: the process's.
  tessolin::kx_umod_configfile* unimod = nullptr;
  // The modification groups' masses and exclusions; null: plain residues.
  const QueryModGroupSource* modGroups = nullptr;
};

// The context's neighbours, or the default ones when it names none.
QueryNeighbours& neighboursOf(const QueryContext* context);

}  // namespace korvex

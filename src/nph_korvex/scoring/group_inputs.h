// What the search threads of one chunk read per modification group, and
// how each search context gets its own scoring object.
//
// GroupInputsProvider is the seam between the chunk's search and whoever
// turns the chunk's prepared queries, the group's mass component and the
// search parameters into GroupSearchInputs. The inputs of a group are
// rebuilt on the main thread before the chunk's threads start and stay
// unchanged (and at the same address) until the next prepareChunk: the
// search contexts keep a reference to them.
#pragma once

namespace korvex {

class SearchContext;
class seqIterateExtra;
struct GroupSearchInputs;

class GroupInputsProvider {
 public:
  virtual ~GroupInputsProvider() = default;
  virtual int groupCount() const = 0;
  // Main thread, before the chunk's threads: the inputs of every group.
  // False when the chunk cannot be searched (the provider reported why).
  virtual bool prepareChunk() = 0;
  virtual const GroupSearchInputs& groupInputs(int group) const = 0;
  // Called once per search context of the chunk, on the main thread: the
  // object the context's scoring services are called with (each thread
  // scores with its own), or null to keep the group's.
  virtual void* bindContext(int thread, int group, seqIterateExtra& owner,
                            SearchContext& context) = 0;
};

}  // namespace korvex

// How an immediate action hands its data to its deferred entries: property
// values joined with "|" into CustomActionData, scheduled as the entries
// NAMERollback, NAMEExec and NAMECommit (or NAMEExec alone), all running the
// export NAMEDeferred, which reads the items back and learns from the run
// mode which entry it is.
#pragma once

#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace msiu {

// A value and the property it came from, for the error that names it.
struct DataItem {
  std::u16string_view property;
  std::u16string value;
};

// The values joined with "|". A value holding "|" would split into two
// items at the deferred entry, after the script has begun: it is refused
// here, in the immediate action, with E_INVALIDARG naming the property.
std::u16string JoinCustomActionData(const std::vector<DataItem>& items);

// Schedules NAMERollback, NAMEExec and NAMECommit (withUndo) or NAMEExec
// alone, each with data.
void ScheduleDeferredEntries(std::u16string_view action, std::u16string_view data, bool withUndo);

// The items of CustomActionData, which must exist and hold exactly count
// items, else "Missing or incomplete CA data" (E_INVALIDARG).
std::vector<std::u16string> GetCustomActionData(std::size_t count);

enum class DeferredEntry { Execute, Commit, Rollback, None };
DeferredEntry GetDeferredEntry();

}  // namespace msiu

// The two routes of the registry's conflict messages. Most conflicts go
// through the search process's report (reportSearchMessage), which a
// cluster node passes on to its master. Messages about the shape of the
// quantitation method itself (516, 518, and 523 for a residue letter) go
// straight to the shared error reporter with the current job number;
// reportMethodMessage is that route. Tests replace it with setMethodMessageRoute.
#pragma once

#include <functional>

namespace korvex {

// number is 516, 518 or 523 (messages without arguments).
void reportMethodMessage(int number, int line, const char* sourceFile);

using MethodMessageRoute = std::function<void(int number, int line, const char* sourceFile)>;
// An empty route restores the error reporter. Returns the previous route.
MethodMessageRoute setMethodMessageRoute(MethodMessageRoute route);

}  // namespace korvex

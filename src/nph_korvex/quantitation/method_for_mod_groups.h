// The modification groups make one registry per pass through a factory, so
// that the driver does not depend on the quantitation code; this is the
// registry they get in the program: a CMethod, seen through the calls the
// groups make.
#pragma once

namespace korvex {

// Makes every later CModGroups::resetMethod build a CMethod. Called once at
// start-up, before the first pass.
void useMethodForModGroups();

}  // namespace korvex

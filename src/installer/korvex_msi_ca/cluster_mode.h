// The body shared by DetectClusterMode and DetectClusterModeUI.
#pragma once

namespace korvexca {

// Sets KorvexClusterDefined when checkNodeList and nodelist.txt exists;
// from a korvex.dat that reads without error, KORVEX_USE_CLUSTER_MODE (1 or
// cleared) and KORVEX_USE_CLUSTER_MODE_SET (1). Throws what the session
// wrappers throw.
void DetectClusterModeImpl(bool checkNodeList);

}  // namespace korvexca

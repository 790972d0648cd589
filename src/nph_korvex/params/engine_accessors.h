// The process-wide chemistry configuration objects of one nph-korvex run,
// each built on first use (thread-safe function-local statics), destroyed at
// process exit, and the same object ever after: the enzymes file, the
// fragmentation rules file and the crosslinking configuration. The others
// live with their types: getDatFile, getUnimodFile, getUnimodFileXL,
// getModAliases, clusterConfig, getProcessorSelection, getOptions,
// getSearchParameters, getSearchData.
#pragma once

namespace tessolin {
class kx_crosslinking_configfile;
class kx_datfile;
class kx_enzymefile;
class kx_fragrulesfile;
}  // namespace tessolin

namespace korvex {

// "../config/enzymes" until the driver names the configured file.
tessolin::kx_enzymefile* getEnzymeFile();
// "../config/fragmentation_rules".
tessolin::kx_fragrulesfile* getFragRulesFile();
tessolin::kx_crosslinking_configfile* getCrosslinkingConfigFile();

// The process's korvex.dat, read once with a wait of 10 seconds: the first
// call reads it, later calls return it as read.
tessolin::kx_datfile* readEngineConfiguration();

}  // namespace korvex

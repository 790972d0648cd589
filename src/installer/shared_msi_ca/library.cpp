// The common action library as the installer loads it: its load hooks. The
// exports are in the actions' own files.
#include "installer/msi_support/ca_library.h"

MSIU_ACTION_LIBRARY()

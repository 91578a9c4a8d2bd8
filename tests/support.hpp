// Shared helpers of the tests, one header per concern (tests/support/); this
// header includes them all.
#pragma once

#include "support/bytes.hpp"           // little-endian byte building
#include "support/case_files.hpp"      // grid-node and condition-line edits of a case
#include "support/files.hpp"           // scratch folders, the working directory, whole files
#include "support/in_process.hpp"      // in-process runs, fatal messages, flow states compared
#include "support/processes.hpp"       // the real binaries run through the shell
#include "support/result_records.hpp"  // result and grid files read back
#include "support/slurm.hpp"           // a throw-away Slurm cluster
#include "support/small_grid.hpp"      // small in-memory rectangular grids

// Names of the files a run reads and writes: every output must be a file of its
// own, or writing it would truncate an input or another output.
#pragma once

#include "common/run_conditions.hpp"

namespace alluvia {

// Report files written into the working directory (at set-up; "budget.d" at the end).
inline constexpr const char* kReportFiles[] = {"metrics.d", "tqh.d", "avhyd.d", "iniuh.d",
                                               "budget.d"};

// Ends the run when two outputs ("ruvo_outfile", "outfile", the reports, the
// checkpoint and its temporary file), or an
// output and an input (the condition file, "gridfile", "qhfile"), are the same
// file: the same name after resolving the working directory, "." and "..",
// symbolic links, or two links to one existing file. Needs every name of `rc`.
void check_file_names(const RunConditions& rc);

}  // namespace alluvia

// SIGINT and SIGTERM as a request to end a run cleanly: the handler only
// notes the signal, and the session that polls it stops the CPU at its next
// event and writes what is whole, marked as interrupted. The same signal a
// second time ends the process at once (the out folder keeps the previous
// run's outputs: out_folder.h).
#pragma once

namespace vboard {

// Installs the handlers (again: no change) and ignores SIGXFSZ, so that a
// file grown past the process's size limit is a failed write, not a kill.
void catch_stop_signals();

// The signal caught since, or 0.
int stop_signal();

}  // namespace vboard

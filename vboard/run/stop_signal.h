// SIGINT and SIGTERM as a request to end a run cleanly: the handler only
// notes the signal, and every wait of the run polls it (the session at its
// next event, the GDB server while halted or blocked on a debugger); the run
// then writes what is whole, marked as interrupted. A signal while the
// outputs are written marks them as interrupted too. Signals after the first
// change nothing: the run is ending already, with whole outputs (SIGKILL
// ends it at once, and the out folder keeps the previous run's).
#pragma once

namespace vboard {

// Installs the handlers (again: no change) and ignores SIGXFSZ, so that a
// file grown past the process's size limit is a failed write, not a kill.
void catch_stop_signals();

// The signal caught since, or 0.
int stop_signal();

}  // namespace vboard

#pragma once

// Makes SIGINT and SIGTERM end the Qt event loop (exit code 128 + the signal) instead of the
// process, so that the emulated bus takes its testbed down and the private temporary
// directory goes with it. Call once, after the application object exists.
void quitOnTerminationSignals();

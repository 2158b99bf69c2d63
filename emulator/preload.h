#pragma once

namespace emu {

// For programs that host the emulated bus (the demo, the benchmarks); call it first in main().
// When the process does not run under the umockdev preload, re-executes it with the same
// arguments, libumockdev-preload.so.0 added to LD_PRELOAD and TMPDIR pointed at a fresh
// private directory (umockdev's testbed lives there), which the re-executed process removes
// when it exits. Returns true in a process that runs under the preload; false, with the
// reason on stderr, when that cannot be arranged.
bool relaunchUnderPreload(char **argv);

} // namespace emu

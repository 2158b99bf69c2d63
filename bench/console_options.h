#pragma once

#include <benchmark/benchmark.h>

// The console table's options for a reporter of our own, chosen as the library chooses them
// for its own reporter: a ConsoleReporter made by hand is coloured whatever --benchmark_color
// says. Reads the command line before benchmark::Initialize takes the flag out of it.
benchmark::ConsoleReporter::OutputOptions consoleOptions(int argc, char **argv);

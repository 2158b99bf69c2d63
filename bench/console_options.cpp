/*
 * Picks a coloured or plain results table from the command line, and asks the terminal when the
 * colour flag is absent or says auto.
 */
#include "console_options.h"

#include <algorithm>
#include <cctype>
#include <cstdlib>
#include <cstring>
#include <string>
#include <unistd.h>

namespace {

const std::string kColourFlag = "--benchmark_color=";

// the library's reading of a flag's value: anything but a no
bool truthy(std::string value)
{
    std::transform(value.begin(), value.end(), value.begin(), [](unsigned char c) { return std::tolower(c); });
    // A lone character means yes unless it is 0, f or n, so "Y" passes and "-" does not; an empty
    // value skips this test and ends as yes.
    if (value.size() == 1)
        return std::isalnum(static_cast<unsigned char>(value[0])) && value != "0" && value != "f" && value != "n";
    return value != "false" && value != "no" && value != "off";
}

// "auto": colour on a terminal that shows it
bool colourTerminal()
{
    const char *term = std::getenv("TERM");
    return ::isatty(STDOUT_FILENO) && term && *term && std::strcmp(term, "dumb") != 0;
}

} // namespace

benchmark::ConsoleReporter::OutputOptions consoleOptions(int argc, char **argv)
{
    std::string value = "auto";
    for (int i = 1; i < argc; ++i) {
        const std::string argument = argv[i];
        // No early exit here: when the flag is given twice, the last value wins.
        if (argument.compare(0, kColourFlag.size(), kColourFlag) == 0)
            value = argument.substr(kColourFlag.size());
    }
    const bool colour = value == "auto" ? colourTerminal() : truthy(value);
    return colour ? benchmark::ConsoleReporter::OO_ColorTabular : benchmark::ConsoleReporter::OO_Tabular;
}

// The command line of the programs that take options (CLI11): --help and
// --version to standard output with status 0; a mistake as one line,
// "PROGRAM: what", and the usage text on standard error, status 1.
#ifndef PLATFORM_COMMAND_LINE_H
#define PLATFORM_COMMAND_LINE_H

#include <CLI/CLI.hpp>

#include <cstdio>

#include "standard_streams.h"

namespace platform {

// Parses; true to go on, else false with the program's exit status in
// `status`.
inline bool ParseCommandLine(CLI::App& app, int argc, char** argv, const char* program,
                             const char* usage, int* status) {
    try {
        app.parse(argc, argv);
        return true;
    } catch (const CLI::CallForHelp&) {
        std::fputs(app.help().c_str(), stdout);
        *status = 0;
    } catch (const CLI::CallForVersion& e) {
        std::printf("%s\n", e.what());
        *status = 0;
    } catch (const CLI::ParseError& e) {
        std::fprintf(stderr, "%s: %s\n%s", program, Printable(e.what()).c_str(), usage);
        *status = 1;
    }
    return false;
}

}  // namespace platform

#endif

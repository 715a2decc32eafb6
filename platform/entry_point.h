// The programs' entry: `main`, or on Windows `wmain`, which takes the
// command line as UTF-16 and hands it on as UTF-8 strings (the program's own
// name in the system's code page), so that paths of any characters are
// found. D88_ENTRY_POINT(Run) defines it to return Run(argc, argv).
#ifndef PLATFORM_ENTRY_POINT_H
#define PLATFORM_ENTRY_POINT_H

#ifdef _WIN32
#include "windows_args.h"

#include "standard_streams.h"

// A console window of the program's own (a drop on it in Explorer, a
// double-click) stays until a key is pressed, so that what it said can be
// read.
#define D88_ENTRY_POINT(run)                                          \
    int wmain(int argc, wchar_t** argv) {                             \
        static platform::WindowsArgs args;                             \
        const bool ownConsole = platform::ConsoleIsOwn();             \
        const int status = run(argc, args.Convert(argc, argv));       \
        if (ownConsole) platform::WaitForAKey();                      \
        return status;                                                \
    }
#else
#define D88_ENTRY_POINT(run) \
    int main(int argc, char** argv) { return run(argc, argv); }
#endif

#endif

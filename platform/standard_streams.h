// Standard output and standard error as the programs use them: made safe at
// start, checked at the end.
#ifndef PLATFORM_STANDARD_STREAMS_H
#define PLATFORM_STANDARD_STREAMS_H

#include <cstdio>
#include <string>

#include "status.h"

// A member function taking printf's format and arguments (after `this`),
// checked by the compiler where its printf is the C library's (MinGW's
// follows Microsoft's, whose checks differ).
#if defined(__GNUC__) && !defined(_WIN32)
#define D88_PRINTF_FORMAT __attribute__((format(printf, 2, 3)))
#else
#define D88_PRINTF_FORMAT
#endif

namespace platform {

// Text from outside (a path, an archive member's name, a name from an
// image) as it may be printed on one line: each control byte (0x00-0x1F,
// 0x7F) as \xNN, so that it can neither move the cursor, colour a
// terminal nor start a line of its own, and each C1 control character in
// UTF-8 (U+0080-U+009F) as \xNN of its code point. Other bytes are kept.
std::string Printable(const std::string& text);


// When descriptor 1 or 2 is closed at start, /dev/null takes its place
// before any file is opened: otherwise the first output file would get
// descriptor 1 and receive the listing. Descriptor 1 gets it read-only, so
// that every write to standard output fails and the run says so, as it
// would have with the descriptor closed.
void GuardStandardDescriptors();

// Records the first failure of a write to a stream, with its reason, since
// the C library forgets the reason once it has dropped the buffer.
class OutputCheck {
public:
    explicit OutputCheck(std::FILE* stream) : stream_(stream) {}
    // `result` is what fprintf, fputs or fflush returned.
    void Note(int result);
    // Flushes, reads the error flag and, when `close`, closes the stream;
    // success when everything written arrived, else the system error of the
    // first failure (EIO when the library kept none).
    Status Finish(bool close);

private:
    std::FILE* stream_;
    int error_ = 0;
};

// True when `stream` goes to a terminal (a console on Windows).
bool IsTerminal(std::FILE* stream);

// How names from an image may reach the reader of standard output: decoded
// to UTF-8 where the locale's codeset is UTF-8; as their code page 932
// bytes on a Windows console, which shows them as the characters; else
// only escaped. (Sets the C library's LC_CTYPE back to "C" after looking.)
enum class TextForm { Utf8, Cp932Bytes, Escaped };
TextForm StandardOutputTextForm();

// True on Windows when the program has a console window of its own, as when
// an image is dropped on it in Explorer or it is double-clicked: it is the
// console's only process, and standard input and output are that console
// (never so under a pipe, a script or a test). Such a window closes when
// the program ends, so the program waits for a key first. Under Wine, a
// program started from a Unix terminal looks the same and is not counted.
bool ConsoleIsOwn();

// Says "Press a key to close this window." on the console and waits for a
// key; for a program whose ConsoleIsOwn() was true.
void WaitForAKey();

}  // namespace platform

#endif

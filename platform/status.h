// Whether a step worked and, when it did not, why: the one way the layers
// above the reader (the platform calls, the walk, the collection core) tell
// a failure to the programs, which alone turn it into a message and an exit
// status. Nothing throws across a layer.
//
// A failure carries its reason in one of three forms:
//   - a system error number, with the step that met it when the caller's
//     words need it ("cannot create the file" and EACCES);
//   - fixed words ("not a file (a FIFO, a device or a folder)");
//   - words of its own, made when it happened (a library's message, a
//     count, a path).
// The first two allocate nothing, so the extractors, which allocate nothing
// on the heap, use the same type and print error() and Text() themselves.
//
// Two failures a caller words in its own way are kinds of their own: a
// write refused because its name reaches a file being read (the image, an
// input), and an input refused because it cannot be read at any position
// (a FIFO, a terminal, a character device).
#ifndef PLATFORM_STATUS_H
#define PLATFORM_STATUS_H

#include <cstdint>
#include <string>

namespace platform {

class [[nodiscard]] Status {
public:
    enum class Kind : std::uint8_t { Ok, Failed, Protected, Unpositionable };

    // Success.
    Status() = default;

    // The system error `error` (an errno value) met at `step`, fixed words
    // said before the system's ("" for none).
    static Status SystemError(int error, const char* step = "");
    // Fixed words: a string that lives as long as the program.
    static Status Fixed(const char* words);
    // Words of its own.
    static Status Because(std::string words);
#ifdef _WIN32
    // The Windows error `code` met at `step`: as the system error it
    // corresponds to, or, for a code without one, told by its number
    // ("Windows error 1117"; error() then gives EIO).
    static Status WindowsError(unsigned long code, const char* step = "");
#endif
    // The name reaches a file being read, which is never replaced.
    static Status Protected();
    // What cannot be read at any position; `words` are fixed words saying
    // so as the caller's message needs them.
    static Status Unpositionable(const char* words);

    bool ok() const { return kind_ == Kind::Ok; }
    Kind kind() const { return kind_; }
    // The system error, or 0 when the reason is words alone.
    int error() const { return error_; }
    // The fixed words: the step of a system error, or the whole reason.
    const char* Text() const { return text_; }

    // The reason as one line says it: the words; "STEP: SYSTEM'S TEXT";
    // the system's text alone. Empty for success.
    std::string Reason() const;

private:
    static Status Worded(Kind kind, const char* words);

    Kind kind_ = Kind::Ok;
    int error_ = 0;
    unsigned long windowsCode_ = 0;  // a Windows error without a system error of its own
    const char* text_ = "";
    std::string words_;
};

}  // namespace platform

#endif

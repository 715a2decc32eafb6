#include "standard_streams.h"

#include <cerrno>
#include <clocale>
#include <cstring>

#ifdef _WIN32
#include <io.h>
#include <windows.h>
#else
#include <fcntl.h>
#include <langinfo.h>
#include <unistd.h>
#endif

namespace platform {

std::string Printable(const std::string& text) {
    std::string shown;
    for (std::size_t i = 0; i < text.size(); i++) {
        const auto byte = static_cast<unsigned char>(text[i]);
        const auto next = i + 1 < text.size() ? static_cast<unsigned char>(text[i + 1]) : 0;
        char escape[5];
        if (byte < 0x20 || byte == 0x7F) {
            std::snprintf(escape, sizeof escape, "\\x%02X", byte);
            shown += escape;
        } else if (byte == 0xC2 && next >= 0x80 && next <= 0x9F) {
            // A C1 control character in UTF-8 (U+0080-U+009F; U+009B starts
            // an escape sequence on some terminals, and a name misread as
            // Latin-1 is full of them): \xNN of its code point.
            std::snprintf(escape, sizeof escape, "\\x%02X", next);
            shown += escape;
            i++;
        } else {
            shown += text[i];
        }
    }
    return shown;
}


void GuardStandardDescriptors() {
#ifndef _WIN32
    // On Windows output files are opened as handles, never as descriptors
    // of the C library, so none can take the place of standard output.
    const int flags[] = {O_RDONLY, O_RDONLY, O_WRONLY};
    for (int fd = 1; fd <= 2; fd++) {
        if (fcntl(fd, F_GETFD) != -1 || errno != EBADF) continue;
        const int null = open("/dev/null", flags[fd] | O_CLOEXEC);
        if (null >= 0 && null != fd) {
            dup2(null, fd);
            close(null);
        }
    }
#endif
}

void OutputCheck::Note(int result) {
    if (result < 0 && error_ == 0) error_ = errno != 0 ? errno : EIO;
}

Status OutputCheck::Finish(bool close) {
    errno = 0;
    Note(std::fflush(stream_));
    if (std::ferror(stream_) && error_ == 0) error_ = EIO;
    if (close) {
        errno = 0;
        Note(std::fclose(stream_));
    }
    return error_ != 0 ? Status::SystemError(error_) : Status();
}

bool IsTerminal(std::FILE* stream) {
#ifdef _WIN32
    return _isatty(_fileno(stream)) != 0;
#else
    return isatty(fileno(stream)) != 0;
#endif
}

TextForm StandardOutputTextForm() {
#ifdef _WIN32
    return _isatty(_fileno(stdout)) ? TextForm::Cp932Bytes : TextForm::Escaped;
#else
    if (std::setlocale(LC_CTYPE, "") == nullptr) return TextForm::Escaped;
    const char* codeset = nl_langinfo(CODESET);
    const bool utf8 = std::strcmp(codeset, "UTF-8") == 0 || std::strcmp(codeset, "utf8") == 0;
    // Everything else keeps the C locale's behaviour.
    std::setlocale(LC_CTYPE, "C");
    return utf8 ? TextForm::Utf8 : TextForm::Escaped;
#endif
}

#ifdef _WIN32
bool ConsoleIsOwn() {
    // Wine's console for a Unix terminal also has this program alone.
    if (GetProcAddress(GetModuleHandleW(L"ntdll.dll"), "wine_get_version") != nullptr) return false;
    DWORD processes[2];
    DWORD mode = 0;
    return GetConsoleWindow() != nullptr && GetConsoleProcessList(processes, 2) == 1 &&
           GetConsoleMode(GetStdHandle(STD_INPUT_HANDLE), &mode) != 0 &&
           GetConsoleMode(GetStdHandle(STD_OUTPUT_HANDLE), &mode) != 0;
}

void WaitForAKey() {
    // The console itself: the program may have closed its standard output.
    const HANDLE output = CreateFileW(L"CONOUT$", GENERIC_READ | GENERIC_WRITE, FILE_SHARE_WRITE,
                                      nullptr, OPEN_EXISTING, 0, nullptr);
    const HANDLE input = CreateFileW(L"CONIN$", GENERIC_READ | GENERIC_WRITE, FILE_SHARE_READ,
                                     nullptr, OPEN_EXISTING, 0, nullptr);
    if (output != INVALID_HANDLE_VALUE && input != INVALID_HANDLE_VALUE) {
        const wchar_t prompt[] = L"\r\nPress a key to close this window.";
        DWORD written = 0;
        WriteConsoleW(output, prompt, static_cast<DWORD>(sizeof prompt / sizeof prompt[0] - 1),
                      &written, nullptr);
        FlushConsoleInputBuffer(input);
        for (;;) {
            INPUT_RECORD record;
            DWORD read = 0;
            if (!ReadConsoleInputW(input, &record, 1, &read) || read == 0) break;
            if (record.EventType == KEY_EVENT && record.Event.KeyEvent.bKeyDown) break;
        }
    }
    if (output != INVALID_HANDLE_VALUE) CloseHandle(output);
    if (input != INVALID_HANDLE_VALUE) CloseHandle(input);
}
#else
bool ConsoleIsOwn() { return false; }
void WaitForAKey() {}
#endif

}  // namespace platform

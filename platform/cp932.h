// One character of code page 932 (Shift_JIS as Japanese Windows writes it)
// decoded by the system's own converter: Windows' code page 932, glibc's
// iconv CP932, the browser's shift_jis decoder in the web page.
#ifndef PLATFORM_CP932_H
#define PLATFORM_CP932_H

#include <cstdint>
#include <string>

namespace platform {

// The character of `length` bytes (1 or 2) as UTF-8 in `out`, zero-ended;
// false when the converter does not know it.
bool DecodeCp932Character(const char* bytes, std::int32_t length, char (&out)[8]);

// Whether the converter can be used at all (iconv's modules may be missing).
bool Cp932ConverterAvailable();

// Whether the whole of `bytes` is text in code page 932 (any ASCII byte
// included), as Windows' own conversion judges it.
bool WholeCp932(const std::string& bytes);

// Wide text (UTF-16 on Windows, UTF-32 elsewhere) as UTF-8; a code unit
// that is no character becomes U+FFFD.
std::string WideAsUtf8(const wchar_t* text);

}  // namespace platform

#endif

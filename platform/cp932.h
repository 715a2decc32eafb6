// One character of code page 932 (Shift_JIS as Japanese Windows writes it)
// decoded by the system's own converter: Windows' code page 932, glibc's
// iconv CP932, the browser's shift_jis decoder in the web page.
#ifndef PLATFORM_CP932_H
#define PLATFORM_CP932_H

#include <cstdint>

namespace platform {

// The character of `length` bytes (1 or 2) as UTF-8 in `out`, zero-ended;
// false when the converter does not know it.
bool DecodeCp932Character(const char* bytes, std::int32_t length, char (&out)[8]);

// Whether the converter can be used at all (iconv's modules may be missing).
bool Cp932ConverterAvailable();

}  // namespace platform

#endif

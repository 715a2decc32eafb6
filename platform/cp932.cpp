/*
 * Decodes single code page 932 characters to UTF-8 through whatever converter the platform offers:
 * the browser's TextDecoder under Emscripten, MultiByteToWideChar followed by WideCharToMultiByte
 * on Windows, and one process-wide iconv handle elsewhere. WholeCp932 checks a whole string. On
 * Windows it asks the system about the whole buffer at once. Elsewhere it walks the string,
 * passing one-byte characters through without the converter and sending each two-byte pair to
 * DecodeCp932Character. WideAsUtf8 encodes wide text to UTF-8, through the system on Windows and
 * by hand elsewhere.
 */
#include "cp932.h"

#include <cstring>

#if defined(_WIN32)
#include <windows.h>
#elif defined(__EMSCRIPTEN__)
#include <emscripten/emscripten.h>
#else
#include <iconv.h>
#endif

namespace platform {

namespace {

#if defined(__EMSCRIPTEN__)
// In the web page, the browser's own decoder: its shift_jis is code page
// 932 for every two-byte character (the Emscripten C library's iconv is
// not). The character's UTF-8 goes to `out`; returns its length, 0 when the
// bytes do not decode.
EM_JS(int, DecodeInBrowser, (const char* bytes, int length, char* out, int room), {
    try {
        // With fatal set, a sequence that does not decode throws, and the catch below turns that
        // into 0, rather than the decoder yielding U+FFFD.
        const text = new TextDecoder("shift_jis", {fatal: true})
                         .decode(HEAPU8.slice(bytes, bytes + length));
        const utf8 = new TextEncoder().encode(text);
        // An empty result, or one longer than `room`, counts as not decoded, so nothing is written
        // past the space the caller allowed.
        if (utf8.length === 0 || utf8.length > room) return 0;
        HEAPU8.set(utf8, out);
        return utf8.length;
    } catch (error) {
        return 0;
    }
});
#elif !defined(_WIN32)
// glibc knows code page 932 as CP932; other C libraries may know it only as
// SHIFT_JIS.
iconv_t OpenConverter() {
    iconv_t convert = iconv_open("UTF-8", "CP932");
    // A C library that knows neither name leaves the handle at (iconv_t)-1, which every caller
    // checks for.
    if (convert == reinterpret_cast<iconv_t>(-1)) convert = iconv_open("UTF-8", "SHIFT_JIS");
    return convert;
}

// Opened on first use, once: the converter's modules are files, which may
// be missing, or beyond the descriptors the process may open.
iconv_t Converter() {
    // A function-local static is initialised once, even across threads, so a failed open stays
    // cached and is not retried.
    static const iconv_t convert = OpenConverter();
    return convert;
}
#endif

}  // namespace

bool DecodeCp932Character(const char* bytes, std::int32_t length, char (&out)[8]) {
#if defined(__EMSCRIPTEN__)
    return DecodeInBrowser(bytes, length, out, static_cast<int>(sizeof out - 1)) > 0;
#elif defined(_WIN32)
    wchar_t wide[4];
    // MB_ERR_INVALID_CHARS makes an undecodable sequence fail with 0 instead of becoming the
    // default character.
    const int units = MultiByteToWideChar(932, MB_ERR_INVALID_CHARS, bytes, length, wide, 4);
    if (units <= 0) return false;
    return WideCharToMultiByte(CP_UTF8, 0, wide, units, out, sizeof out - 1, nullptr, nullptr) > 0;
#else
    const iconv_t convert = Converter();
    if (convert == reinterpret_cast<iconv_t>(-1)) return false;
    // iconv takes a non-const input pointer, so the bytes are copied into a local buffer. The
    // second byte is read only when there is one.
    char in[2] = {bytes[0], length > 1 ? bytes[1] : '\0'};
    char* inAt = in;
    std::size_t inLeft = static_cast<std::size_t>(length);
    char* outAt = out;
    std::size_t outLeft = sizeof out - 1;
    // Resets the conversion state, so nothing left over from an earlier call affects this
    // character.
    iconv(convert, nullptr, nullptr, nullptr, nullptr);
    // Success needs all input consumed and at least one byte out. A lone lead byte such as 0x81
    // with length 1 stays unconsumed and gives false.
    return iconv(convert, &inAt, &inLeft, &outAt, &outLeft) != static_cast<std::size_t>(-1) &&
           inLeft == 0 && outAt != out;
#endif
}

bool Cp932ConverterAvailable() {
#if defined(_WIN32) || defined(__EMSCRIPTEN__)
    return true;
#else
    return Converter() != reinterpret_cast<iconv_t>(-1);
#endif
}

bool WholeCp932(const std::string& bytes) {
#if defined(_WIN32)
    // MultiByteToWideChar fails on a zero-length input, so the empty string is accepted here
    // before the call.
    return bytes.empty() ||
           MultiByteToWideChar(932, MB_ERR_INVALID_CHARS, bytes.data(), static_cast<int>(bytes.size()),
                               nullptr, 0) > 0;
#else
    for (std::size_t at = 0; at < bytes.size();) {
        const auto lead = static_cast<unsigned char>(bytes[at]);
        // ASCII bytes and half-width katakana (0xA1 to 0xDF) are single characters. Every other
        // byte, 0x80 and 0xA0 included, is taken as a lead byte.
        if (lead < 0x80 || (lead >= 0xA1 && lead <= 0xDF)) {
            at++;
            continue;
        }
        char out[8];
        // A lead byte at the very end fails. For "\x82\xA0", the pair decodes and `at` moves from
        // 0 to 2.
        if (at + 1 >= bytes.size() || !DecodeCp932Character(bytes.data() + at, 2, out)) return false;
        at += 2;
    }
    return true;
#endif
}

std::string WideAsUtf8(const wchar_t* text) {
    std::string utf8;
#if defined(_WIN32)
    const int size = WideCharToMultiByte(CP_UTF8, 0, text, -1, nullptr, 0, nullptr, nullptr);
    // With length -1 the size counts the terminator, so a size of 1 means the text is empty.
    if (size <= 1) return utf8;
    utf8.assign(static_cast<std::size_t>(size), '\0');
    WideCharToMultiByte(CP_UTF8, 0, text, -1, &utf8[0], size, nullptr, nullptr);
    utf8.pop_back();
#else
    for (const wchar_t* p = text; *p != L'\0'; p++) {
        auto code = static_cast<std::uint32_t>(*p);
        // A surrogate or a value beyond U+10FFFF becomes U+FFFD. For U+00E9, the two-byte branch
        // gives 0xC0|3 = 0xC3, then 0x80|0x29 = 0xA9.
        if (code > 0x10FFFF || (code >= 0xD800 && code <= 0xDFFF)) code = 0xFFFD;
        if (code < 0x80) {
            utf8 += static_cast<char>(code);
        } else if (code < 0x800) {
            utf8 += static_cast<char>(0xC0 | (code >> 6));
            utf8 += static_cast<char>(0x80 | (code & 0x3F));
        } else if (code < 0x10000) {
            utf8 += static_cast<char>(0xE0 | (code >> 12));
            utf8 += static_cast<char>(0x80 | ((code >> 6) & 0x3F));
            utf8 += static_cast<char>(0x80 | (code & 0x3F));
        } else {
            utf8 += static_cast<char>(0xF0 | (code >> 18));
            utf8 += static_cast<char>(0x80 | ((code >> 12) & 0x3F));
            utf8 += static_cast<char>(0x80 | ((code >> 6) & 0x3F));
            utf8 += static_cast<char>(0x80 | (code & 0x3F));
        }
    }
#endif
    return utf8;
}

}  // namespace platform

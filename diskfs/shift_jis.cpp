#include "shift_jis.h"

#include <algorithm>
#include <map>
#include <cstring>

#include "platform/cp932.h"
#include "platform/output_name.h"

namespace diskfs {

namespace {

bool IsLeadByte(unsigned char b) { return (b >= 0x81 && b <= 0x9F) || (b >= 0xE0 && b <= 0xFC); }
bool IsTrailByte(unsigned char b) { return (b >= 0x40 && b <= 0x7E) || (b >= 0x80 && b <= 0xFC); }
bool IsSingleCharacter(unsigned char b) {
    return (b >= 0x20 && b <= 0x7E) || (b >= 0xA1 && b <= 0xDF);
}

// Decodes one character of `length` bytes to UTF-8 in `out`; false when the
// converter does not know it.
bool DecodeCharacter(const char* bytes, std::int32_t length, char (&out)[8]) {
    std::memset(out, 0, sizeof out);
    // ASCII is the same in code page 932 and needs no converter.
    const auto first = static_cast<unsigned char>(bytes[0]);
    if (length == 1 && first >= 0x20 && first <= 0x7E) {
        out[0] = bytes[0];
        return true;
    }
    return platform::DecodeCp932Character(bytes, length, out);
}

}  // namespace

bool ConverterAvailable() { return platform::Cp932ConverterAvailable(); }

std::int32_t SplitShiftJis(const char* name, NameUnit (&out)[kMaxNameUnits]) {
    std::int32_t count = 0;
    std::int32_t at = 0;
    while (name[at] != '\0' && at < kMaxNameUnits && count < kMaxNameUnits) {
        const auto lead = static_cast<unsigned char>(name[at]);
        NameUnit& unit = out[count++];
        unit.bytes = name + at;
        unit.length = 1;
        unit.columns = 1;
        const auto next = static_cast<unsigned char>(name[at + 1]);
        if (IsLeadByte(lead) && at + 1 < kMaxNameUnits && IsTrailByte(next)) {
            unit.length = 2;
            unit.columns = 2;
            unit.decoded = DecodeCharacter(unit.bytes, 2, unit.utf8);
            // A pair the converter does not know: its first byte alone is
            // undecodable, and the second is looked at on its own.
            if (!unit.decoded) {
                unit.length = 1;
                unit.columns = 1;
            }
        } else {
            unit.decoded = IsSingleCharacter(lead) && DecodeCharacter(unit.bytes, 1, unit.utf8);
        }
        at += unit.length;
    }
    return count;
}

bool DecodesWhole(const char* name) {
    NameUnit units[kMaxNameUnits];
    const std::int32_t count = SplitShiftJis(name, units);
    for (std::int32_t i = 0; i < count; i++) {
        if (!units[i].decoded) return false;
    }
    return count > 0;
}

std::size_t Utf8SequenceLength(const unsigned char* p, std::size_t left) {
    if (left == 0) return 0;
    const unsigned char b = p[0];
    if (b < 0x80) return 1;
    std::size_t length = 0;
    unsigned char low = 0x80;
    unsigned char high = 0xBF;
    if (b >= 0xC2 && b <= 0xDF) {
        length = 2;
    } else if (b >= 0xE0 && b <= 0xEF) {
        length = 3;
        if (b == 0xE0) low = 0xA0;  // else overlong
        if (b == 0xED) high = 0x9F;  // else a surrogate
    } else if (b >= 0xF0 && b <= 0xF4) {
        length = 4;
        if (b == 0xF0) low = 0x90;  // else overlong
        if (b == 0xF4) high = 0x8F;  // else past U+10FFFF
    } else {
        return 0;
    }
    if (length > left) return 0;
    for (std::size_t k = 1; k < length; k++) {
        const unsigned char next = p[k];
        if (k == 1 ? next < low || next > high : next < 0x80 || next > 0xBF) return 0;
    }
    // U+FFFE and U+FFFF: EF BF BE, EF BF BF.
    if (length == 3 && b == 0xEF && p[1] == 0xBF && p[2] >= 0xBE) return 0;
    return length;
}

namespace {

// `name` decoded as code page 932; a byte that does not decode as U+FFFD
// (`whole` set false), or a control byte as itself when `keepControls`.
std::string Decoded(const std::string& name, bool keepControls, bool* whole) {
    // Decoded a piece at a time: the decoder takes at most kMaxNameUnits
    // bytes; a lead byte cut at a piece's end starts the next piece.
    std::string text;
    for (std::size_t at = 0; at < name.size();) {
        char piece[kMaxNameUnits + 1] = {};
        const std::size_t take = std::min<std::size_t>(kMaxNameUnits, name.size() - at);
        name.copy(piece, take, at);
        NameUnit units[kMaxNameUnits];
        const std::int32_t count = SplitShiftJis(piece, units);
        std::size_t used = 0;
        for (std::int32_t i = 0; i < count; i++) {
            const bool last = i == count - 1 && at + take < name.size();
            if (last && !units[i].decoded && units[i].length == 1 && take > 1) break;
            const auto byte = static_cast<unsigned char>(units[i].bytes[0]);
            if (units[i].decoded) {
                text += units[i].utf8;
            } else if (keepControls && units[i].length == 1 && (byte < 0x20 || byte == 0x7F)) {
                text += static_cast<char>(byte);
            } else {
                text += "\xEF\xBF\xBD";
                if (whole != nullptr) *whole = false;
            }
            used += static_cast<std::size_t>(units[i].length);
        }
        // A 0x00 byte ends the decoder's string: it stands for itself.
        if (used == 0) {
            text += "\xEF\xBF\xBD";
            if (whole != nullptr) *whole = false;
            used = 1;
        }
        at += used;
    }
    return text;
}

}  // namespace

std::string NameAsUtf8(const std::string& name) {
    const auto* bytes = reinterpret_cast<const unsigned char*>(name.data());
    bool utf8 = true;
    for (std::size_t at = 0; at < name.size() && utf8;) {
        const std::size_t length = Utf8SequenceLength(bytes + at, name.size() - at);
        utf8 = length > 0;
        at += length;
    }
    if (utf8) return name;
    return Decoded(name, false, nullptr);
}

bool Cp932AsUtf8(const std::string& name, std::string* text) {
    bool whole = true;
    *text = Decoded(name, true, &whole);
    return whole;
}

bool Utf8AsCp932(const std::string& text, std::string* bytes) {
    bytes->clear();
    if (!WellFormedUtf8(text)) return false;
    // Every character code page 932 has, read back once: ASCII, half-width
    // kana, then the two-byte codes in order, so that the first code of a
    // character is the one kept.
    static const std::map<std::string, std::string> codes = [] {
        std::map<std::string, std::string> all;
        auto add = [&all](const std::string& code) {
            std::string character;
            if (Cp932AsUtf8(code, &character) && !character.empty()) {
                all.emplace(character, code);
            }
        };
        for (int byte = 0x20; byte < 0x7F; byte++) add(std::string(1, static_cast<char>(byte)));
        for (int byte = 0xA1; byte <= 0xDF; byte++) add(std::string(1, static_cast<char>(byte)));
        for (int lead = 0x81; lead <= 0xFC; lead++) {
            if (lead > 0x9F && lead < 0xE0) continue;
            for (int trail = 0x40; trail <= 0xFC; trail++) {
                if (trail == 0x7F) continue;
                add(std::string{static_cast<char>(lead), static_cast<char>(trail)});
            }
        }
        return all;
    }();
    const auto* utf8 = reinterpret_cast<const unsigned char*>(text.data());
    for (std::size_t at = 0; at < text.size();) {
        const std::size_t length = Utf8SequenceLength(utf8 + at, text.size() - at);
        const auto found = codes.find(text.substr(at, length));
        if (found == codes.end()) {
            bytes->clear();
            return false;
        }
        *bytes += found->second;
        at += length;
    }
    return true;
}

bool WellFormedUtf8(const std::string& text) {
    const auto* bytes = reinterpret_cast<const unsigned char*>(text.data());
    for (std::size_t at = 0; at < text.size();) {
        const std::size_t length = Utf8SequenceLength(bytes + at, text.size() - at);
        if (length == 0) return false;
        at += length;
    }
    return true;
}

std::string RestoreShiftJisBackslashes(const std::string& name, bool always) {
    if (!always && WellFormedUtf8(name)) return name;
    std::string restored = name;
    bool changed = false;
    for (std::size_t i = 0; i + 1 < restored.size(); i++) {
        const auto lead = static_cast<unsigned char>(restored[i]);
        if ((lead >= 0x81 && lead <= 0x9F) || (lead >= 0xE0 && lead <= 0xFC)) {
            if (restored[i + 1] == '/') {
                restored[i + 1] = '\\';
                changed = true;
            }
            i++;
        }
    }
    if (!changed || always) return restored;
    std::string text;
    return Cp932AsUtf8(restored, &text) ? restored : name;
}

namespace {

// The upper-case form of code point `c` where Windows' name comparison
// folds it; `c` itself elsewhere.
std::uint32_t UpperForNames(std::uint32_t c) {
    if (c >= 'a' && c <= 'z') return c - 0x20;
    if (c >= 0xFF41 && c <= 0xFF5A) return c - 0x20;  // full-width Latin
    if (c >= 0x03B1 && c <= 0x03C9 && c != 0x03C2) return c - 0x20;  // Greek
    if (c >= 0x0430 && c <= 0x044F) return c - 0x20;  // Cyrillic
    if (c == 0x0451) return 0x0401;
    if (c >= 0x2170 && c <= 0x2179) return c - 0x10;  // small Roman numerals
    return c;
}

// Appends the UTF-8 character at `utf8` (well formed, as the converter
// gives it), folded.
void AppendFolded(const char* utf8, char* key, std::size_t size, std::size_t* used) {
    const auto* p = reinterpret_cast<const unsigned char*>(utf8);
    std::uint32_t c = 0;
    if (p[0] < 0x80) {
        c = p[0];
    } else if (p[0] < 0xE0) {
        c = static_cast<std::uint32_t>(p[0] & 0x1F) << 6 | (p[1] & 0x3F);
    } else if (p[0] < 0xF0) {
        c = static_cast<std::uint32_t>(p[0] & 0x0F) << 12 |
            static_cast<std::uint32_t>(p[1] & 0x3F) << 6 | (p[2] & 0x3F);
    } else {
        // Beyond the Basic Multilingual Plane: kept as it is.
        for (std::size_t i = 0; i < 4 && *used + 1 < size; i++) key[(*used)++] = utf8[i];
        return;
    }
    c = UpperForNames(c);
    char out[4];
    std::size_t length = 0;
    if (c < 0x80) {
        out[length++] = static_cast<char>(c);
    } else if (c < 0x800) {
        out[length++] = static_cast<char>(0xC0 | (c >> 6));
        out[length++] = static_cast<char>(0x80 | (c & 0x3F));
    } else {
        out[length++] = static_cast<char>(0xE0 | (c >> 12));
        out[length++] = static_cast<char>(0x80 | ((c >> 6) & 0x3F));
        out[length++] = static_cast<char>(0x80 | (c & 0x3F));
    }
    for (std::size_t i = 0; i < length && *used + 1 < size; i++) key[(*used)++] = out[i];
}

}  // namespace

void FileNameKey(const char* name, bool windowsRules, char (&key)[kFileNameKeySize]) {
#ifdef _WIN32
    // On Windows the key is made from the very name the file is written
    // under: one decoding for both.
    if (windowsRules) {
        platform::NameKey(name, platform::NameOrigin::Entry, key);
        return;
    }
#endif
    std::size_t used = 0;
    if (!windowsRules) {
        while (name[used] != '\0' && used + 1 < sizeof key) {
            key[used] = name[used];
            used++;
        }
        key[used] = '\0';
        return;
    }
    const std::size_t length = std::strlen(name);
    for (std::size_t at = 0; at < length;) {
        char piece[kMaxNameUnits + 1] = {};
        const std::size_t take = std::min<std::size_t>(kMaxNameUnits, length - at);
        std::memcpy(piece, name + at, take);
        NameUnit units[kMaxNameUnits];
        const std::int32_t count = SplitShiftJis(piece, units);
        std::size_t consumed = 0;
        for (std::int32_t i = 0; i < count; i++) {
            // A lead byte cut at the piece's end starts the next piece.
            const bool last = i == count - 1 && at + take < length;
            if (last && !units[i].decoded && units[i].length == 1 && take > 1) break;
            if (units[i].decoded) {
                AppendFolded(units[i].utf8, key, sizeof key, &used);
            } else {
                for (std::int32_t k = 0; k < units[i].length && used + 1 < sizeof key; k++) {
                    const auto byte = static_cast<unsigned char>(units[i].bytes[k]);
                    key[used++] = static_cast<char>(byte >= 'a' && byte <= 'z' ? byte - 0x20 : byte);
                }
            }
            consumed += static_cast<std::size_t>(units[i].length);
        }
        if (consumed == 0) {
            if (used + 1 < sizeof key) key[used++] = name[at];
            consumed = 1;
        }
        at += consumed;
    }
    key[used] = '\0';
}

}  // namespace diskfs

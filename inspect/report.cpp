/*
 * Turns the inspection's findings into output in one of two forms: TextReport writes lines for a
 * person to read, and JsonReport writes one JSON object per image. Disk names are split into
 * Shift_JIS units, then shown escaped, as UTF-8 or as raw bytes, according to NameStyle.
 * JsonReport builds its nesting from the order of calls. BeginImage opens the disks array,
 * BeginDisk opens a disk and its anomalies array, and BeginTracks, Fit and BeginDirectory each
 * close the open array before adding a key. EndDisk and EndImage close what is still open. The
 * flags firstDisk_, firstItem_, inSection_ and inDirectory_ track that state, so commas and
 * closing brackets land in the right places.
 */
#include "report.h"

#include <cstring>

#include "diskfs/stem.h"
#include "platform/standard_streams.h"
#include "diskfs/escape.h"
#include "diskfs/shift_jis.h"

namespace inspect {

namespace {

// Gives the status word that both reports use for an entry. The empty string is reached only by a
// value outside the enum.
const char* PredictionText(Prediction prediction) {
    switch (prediction) {
        case Prediction::Ok: return "ok";
        case Prediction::Short: return "short";
        case Prediction::Missing: return "missing";
        case Prediction::Skipped: return "skipped";
        case Prediction::Salvaged: return "salvaged";
    }
    return "";
}

// Gives one layout's evidence as a phrase, choosing singular or plural by count. For example, 1
// entry, 0 unreadable, 2 found and 1 whole gives "give 1 entry, 2 files found, 1 whole". The
// unreadable part appears only when that count is positive, and `skipped` is left out here
// although the JSON shows it.
void PrintEvidence(std::FILE* out, const LayoutEvidence& e) {
    std::fprintf(out, "give %d %s", e.entries, e.entries == 1 ? "entry" : "entries");
    if (e.unreadableNames > 0) {
        std::fprintf(out, " (%d %s unreadable)", e.unreadableNames,
                     e.unreadableNames == 1 ? "name" : "names");
    }
    std::fprintf(out, ", %d %s found, %d whole", e.filesFound,
                 e.filesFound == 1 ? "file" : "files", e.filesWhole);
}

// Writes all five counts, including `skipped`, which the text form omits.
void JsonEvidence(std::FILE* out, const LayoutEvidence& e) {
    std::fprintf(out,
                 "{\"entries\":%d,\"unreadable_names\":%d,\"skipped\":%d,\"files_found\":%d,"
                 "\"files_whole\":%d}",
                 e.entries, e.unreadableNames, e.skipped, e.filesFound, e.filesWhole);
}

}  // namespace

// Any media byte other than the five D88 densities is shown as "other" rather than refused.
const char* MediaMeaning(std::int32_t media) {
    switch (media) {
        case 0x00: return "2D";
        case 0x10: return "2DD";
        case 0x20: return "2HD";
        case 0x30: return "1D";
        case 0x40: return "1DD";
        default: return "other";
    }
}

// Only 0x00 and 0x10 have a meaning; every other value reads "other".
const char* WriteProtectMeaning(std::int32_t value) {
    switch (value) {
        case 0x00: return "writable";
        case 0x10: return "protected";
        default: return "other";
    }
}

// Escaped is the fallback after the switch, so any text form not listed also gets escaped names.
NameStyle StandardOutputNameStyle() {
    switch (platform::StandardOutputTextForm()) {
        case platform::TextForm::Utf8: return NameStyle::Utf8;
        case platform::TextForm::Cp932Bytes: return NameStyle::Bytes;
        case platform::TextForm::Escaped: break;
    }
    return NameStyle::Escaped;
}

// Returns the name in quotes and, when `columns` is given, the display width it takes. The buffer
// holds two quotes, 8 bytes per name unit and a NUL.
std::string ShownName(const char* name, NameStyle style, std::int32_t* columns) {
    char text[2 + 8 * diskfs::kMaxNameUnits + 1];
    std::int32_t used = 0;
    if (style == NameStyle::Escaped) {
        std::snprintf(text, sizeof text, "%s", diskfs::QuotedName(name).text);
        // In the escaped style the width is taken as one column per byte of the quoted text.
        used = static_cast<std::int32_t>(std::strlen(text));
    } else {
        diskfs::NameUnit units[diskfs::kMaxNameUnits];
        const std::int32_t count = diskfs::SplitShiftJis(name, units);
        std::size_t at = 0;
        text[at++] = '"';
        used = 1;
        for (std::int32_t i = 0; i < count; i++) {
            const diskfs::NameUnit& unit = units[i];
            // A byte that does not decode is shown as \xNN and counts 4 columns. snprintf writes 4
            // characters and a NUL, and the NUL is overwritten by the next character.
            if (!unit.decoded) {
                std::snprintf(text + at, 5, "\\x%02X", static_cast<unsigned char>(unit.bytes[0]));
                at += 4;
                used += 4;
                continue;
            }
            // A lone quote or backslash gets a backslash before it, which adds one column. For
            // example, "A"B" becomes "A\"B" with a width of 6.
            if (unit.length == 1 && (unit.bytes[0] == '"' || unit.bytes[0] == '\\')) {
                text[at++] = '\\';
                used++;
            }
            // Utf8 copies the decoded text and Bytes copies the Shift_JIS bytes unchanged. Either
            // way the width comes from unit.columns, not from the number of bytes copied.
            if (style == NameStyle::Utf8) {
                for (const char* p = unit.utf8; *p != '\0'; p++) text[at++] = *p;
            } else {
                for (std::int32_t k = 0; k < unit.length; k++) text[at++] = unit.bytes[k];
            }
            used += unit.columns;
        }
        text[at++] = '"';
        text[at] = '\0';
        used++;
    }
    if (columns != nullptr) *columns = used;
    return text;
}

// Pads with spaces up to `columns`. A name that is already wider is printed whole, not cut.
void TextReport::Name(const char* name, std::int32_t columns) {
    std::int32_t used = 0;
    std::fputs(ShownName(name, style_, &used).c_str(), out_);
    for (; used < columns; used++) std::fputc(' ', out_);
}

void TextReport::NotD88(const char* reason) {
    std::fprintf(out_, "not a D88 image: %s\n", reason);
}

// Only CRC32 and SHA-1 are printed, even when the set holds the other digests.
void TextReport::BeginImage(const char* path, std::int64_t fileSize, const DigestSet* hashes) {
    std::fprintf(out_, "image %s: %lld bytes\n", platform::Printable(path).c_str(),
                 static_cast<long long>(fileSize));
    if (hashes != nullptr) {
        std::fprintf(out_, "  crc32 %s sha1 %s\n", hashes->crc32.c_str(), hashes->sha1.c_str());
    }
}

// Expects f.dataSha1 to be non-null whenever f.hashes is, because both are dereferenced together.
// A sectorsPerTrack of 0 takes the "no track can be read" wording.
void TextReport::BeginDisk(const DiskFacts& f) {
    std::fprintf(out_, "disk %d ", f.index);
    Name(f.name);
    std::fprintf(out_, " at offset %lld\n", static_cast<long long>(f.offset));
    std::fprintf(out_,
                 "  media 0x%02X (%s), write protect 0x%02X (%s), size field %u, %lld bytes present\n",
                 static_cast<unsigned>(f.media), MediaMeaning(f.media),
                 static_cast<unsigned>(f.writeProtect), WriteProtectMeaning(f.writeProtect),
                 f.sizeField, static_cast<long long>(f.bytesPresent));
    if (f.sectorsPerTrack > 0) {
        std::fprintf(out_, "  %d of 164 track slots hold a track; most hold %d sectors of %d bytes\n",
                     f.tracks, f.sectorsPerTrack, f.sectorSize);
    } else {
        std::fprintf(out_, "  %d of 164 track slots hold a track; no track can be read\n", f.tracks);
    }
    if (f.hashes != nullptr) {
        std::fprintf(out_, "  crc32 %s sha1 %s data_sha1 %s\n", f.hashes->crc32.c_str(),
                     f.hashes->sha1.c_str(), f.dataSha1->c_str());
    }
}

// Prints each anomaly in one of four shapes. Grouped anomalies (count > 1) are checked first, so
// they always show the slot. For example, count 5 with 3 IDs ends "(IDs 0/0/1/1, 0/0/2/1, 0/0/3/1,
// ...)", and the "..." appears only when count exceeds idCount.
void TextReport::Found(const Anomaly& a) {
    if (a.count > 1) {
        std::fprintf(out_, "  anomaly: slot %d (C%d H%d): %d records: %s (IDs", a.slot, a.cylinder,
                     a.head, a.count, a.text);
        for (std::int32_t i = 0; i < a.idCount; i++) {
            const d88::SectorId& id = a.ids[i];
            std::fprintf(out_, "%s %u/%u/%u/%u", i == 0 ? "" : ",", id.c, id.h, id.r, id.n);
        }
        std::fputs(a.count > a.idCount ? ", ...)\n" : ")\n", out_);
    } else if (a.slot < 0) {
        std::fprintf(out_, "  anomaly: disk: %s\n", a.text);
    } else if (a.sector < 0) {
        std::fprintf(out_, "  anomaly: slot %d (C%d H%d): %s\n", a.slot, a.cylinder, a.head, a.text);
    } else {
        std::fprintf(out_, "  anomaly: slot %d (C%d H%d) sector %d: %s\n", a.slot, a.cylinder,
                     a.head, a.sector, a.text);
    }
}

// Cylinder and head come from the slot and not from the IDs, so slot 5 shows C2 H1. A record with
// a wrong ID then shows its own C/H beside them.
void TextReport::Track(std::int32_t slot, const d88::RecordHeader* records, std::int32_t count) {
    std::fprintf(out_, "  slot %d (C%d H%d): %d records:", slot, slot / 2, slot % 2, count);
    for (std::int32_t i = 0; i < count; i++) {
        const d88::SectorId& id = records[i].id;
        std::fprintf(out_, " %u/%u/%u/%u", id.c, id.h, id.r, id.n);
    }
    std::fputc('\n', out_);
}

// The text form ignores `entries`. 2560 is printed as the directory's full size.
void TextReport::BeginDirectory(std::int32_t entrySize, std::int32_t bytesRead,
                                std::int32_t entries) {
    std::fprintf(out_, "  directory, %d-byte entries, %d of 2560 bytes read:\n", entrySize,
                 bytesRead);
    static_cast<void>(entries);
}

// When diskfs::Layout9 finds no entry within the bytes read, the directory is called unreadable
// and no evidence is printed.
void TextReport::Fit(const FitFacts& fit) {
    if (diskfs::EntriesWithin(diskfs::Layout9, fit.bytesRead) == 0) {
        std::fprintf(out_, "  directory cannot be read: %d of 2560 bytes; fits neither\n",
                     fit.bytesRead);
        return;
    }
    std::fprintf(out_, "  directory fits %s: 11-byte entries ", FitName(fit.verdict));
    // ext8 is labelled 11-byte entries and ext6 9-byte; the JSON gives the same pair under d88ext8
    // and d88ext6.
    PrintEvidence(out_, fit.ext8);
    std::fputs("; 9-byte entries ", out_);
    PrintEvidence(out_, fit.ext6);
    std::fputc('\n', out_);
}

// Pads the name to 12 columns so the entry details line up. A skipped entry shows its name alone.
// A short entry shows how many of its size bytes were read.
void TextReport::Entry(const DirectoryLine& line) {
    const diskfs::DirectoryEntry& e = *line.entry;
    std::fputs("    ", out_);
    Name(e.name, 12);
    if (line.prediction == Prediction::Skipped) {
        std::fputs(" skipped\n", out_);
        return;
    }
    std::fprintf(out_, " first sector %u, sectors %u: ", e.firstSector, e.sectorCount);
    if (line.prediction == Prediction::Short) {
        std::fprintf(out_, "short: %d of %d bytes", line.bytesRead, e.size);
    } else if (line.prediction == Prediction::Salvaged && line.salvage != nullptr) {
        // In the words of d88ext --salvage's warning.
        static char text[65536];
        // Every call reuses this static buffer, so the text lasts only until the next salvaged
        // entry.
        walk::DescribeSalvage(*line.salvage, text, sizeof text);
        std::fprintf(out_, "salvaged: %s", text);
    } else {
        std::fputs(PredictionText(line.prediction), out_);
    }
    // The naming note is left off for missing files. Refused means nothing is written, and Changed
    // shows the name the file is written under.
    if (line.prediction != Prediction::Missing) {
        if (line.naming == diskfs::NameResult::Refused) {
            std::fputs(", not written: no usable file name", out_);
        } else if (line.naming == diskfs::NameResult::Changed) {
            std::fputs(", written as ", out_);
            Name(line.fileName);
        }
    }
    std::fputc('\n', out_);
    // Puts the digests on their own, further-indented line under the entry.
    if (line.hashes != nullptr) {
        std::fprintf(out_, "      crc32 %s sha1 %s\n", line.hashes->crc32.c_str(),
                     line.hashes->sha1.c_str());
    }
}

void TextReport::EndImage(std::int32_t anomalies) {
    std::fprintf(out_, "%d %s\n", anomalies, anomalies == 1 ? "anomaly" : "anomalies");
}

// Writes three fields for one name. `key` holds the decoded UTF-8, with U+FFFD for each unit that
// does not decode. `key_bytes` holds the raw bytes in lower-case hex, and `key_decoded` is false
// if any unit failed. For example, "A\"" gives
// "name":"A\"","name_bytes":"4122","name_decoded":true.
void JsonNameFields(std::FILE* out_, const char* key, const char* name) {
    diskfs::NameUnit units[diskfs::kMaxNameUnits];
    const std::int32_t count = diskfs::SplitShiftJis(name, units);
    bool whole = true;
    std::fprintf(out_, "\"%s\":\"", key);
    for (std::int32_t i = 0; i < count; i++) {
        const diskfs::NameUnit& unit = units[i];
        if (!unit.decoded) {
            whole = false;
            std::fputs("\\ufffd", out_);
        } else if (unit.length == 1 && (unit.bytes[0] == '"' || unit.bytes[0] == '\\')) {
            std::fputc('\\', out_);
            std::fputc(unit.bytes[0], out_);
        } else {
            std::fputs(unit.utf8, out_);
        }
    }
    std::fprintf(out_, "\",\"%s_bytes\":\"", key);
    for (const char* p = name; *p != '\0'; p++) {
        std::fprintf(out_, "%02x", static_cast<unsigned char>(*p));
    }
    std::fprintf(out_, "\",\"%s_decoded\":%s", key, whole ? "true" : "false");
}

// Works like the name fields, but reads the path as UTF-8 instead of Shift_JIS.
void JsonPathFields(std::FILE* out_, const char* key, const char* path) {
    // The path as UTF-8 text: each byte that does not begin a well-formed
    // UTF-8 sequence (overlong forms, surrogates and values past U+10FFFF
    // are not well formed) stands for itself as U+FFFD.
    bool whole = true;
    std::fprintf(out_, "\"%s\":\"", key);
    const auto* p = reinterpret_cast<const unsigned char*>(path);
    // `left` carries the bytes remaining, so the sequence check never looks past the terminating
    // NUL.
    std::size_t left = std::strlen(path);
    while (*p != '\0') {
        const unsigned char b = *p;
        const std::size_t length = diskfs::Utf8SequenceLength(p, left);
        const bool valid = length > 0;
        if (!valid) {
            whole = false;
            std::fputs("\\ufffd", out_);
            p++;
            left--;
        } else if (length == 1) {
            if (b == '"' || b == '\\') {
                std::fputc('\\', out_);
                std::fputc(b, out_);
            } else if (b < 0x20 || b == 0x7F) {
                std::fprintf(out_, "\\u%04x", b);
            } else {
                std::fputc(b, out_);
            }
            p++;
            left--;
        } else {
            std::fwrite(p, 1, length, out_);
            p += length;
            left -= length;
        }
    }
    std::fprintf(out_, "\",\"%s_bytes\":\"", key);
    for (const char* q = path; *q != '\0'; q++) {
        std::fprintf(out_, "%02x", static_cast<unsigned char>(*q));
    }
    std::fprintf(out_, "\",\"%s_decoded\":%s", key, whole ? "true" : "false");
}

void JsonReport::NameFields(const char* key, const char* name) { JsonNameFields(out_, key, name); }

void JsonReport::PathFields(const char* key, const char* path) { JsonPathFields(out_, key, path); }

void JsonReport::String(const char* text) {
    std::fputc('"', out_);
    for (const char* p = text; *p != '\0'; p++) {
        const auto byte = static_cast<unsigned char>(*p);
        if (byte == '"' || byte == '\\') {
            std::fputc('\\', out_);
            std::fputc(byte, out_);
        } else if (byte >= 0x20 && byte < 0x7F) {
            std::fputc(byte, out_);
        } else {
            std::fprintf(out_, "\\u%04x", byte);
        }
    }
    std::fputc('"', out_);
}

// Closes whichever array BeginDisk, BeginTracks or BeginDirectory left open. A second call writes
// nothing.
void JsonReport::CloseSection() {
    if (inSection_) std::fputc(']', out_);
    inSection_ = false;
}

// Writes all four digests. Any that were not computed come out as empty strings.
void JsonReport::Hashes(const DigestSet& h) {
    std::fprintf(out_, "\"hashes\":{\"crc32\":\"%s\",\"md5\":\"%s\",\"sha1\":\"%s\",\"sha256\":\"%s\"}",
                 h.crc32.c_str(), h.md5.c_str(), h.sha1.c_str(), h.sha256.c_str());
}

// Resets firstDisk_ so each image's disks start without a leading comma. The reason given by
// NotD88 is reported here and then cleared, so it does not carry over to the next image. The disks
// array is left open for EndImage.
void JsonReport::BeginImage(const char* path, std::int64_t fileSize, const DigestSet* hashes) {
    firstDisk_ = true;
    std::fputs("{", out_);
    PathFields("image", path);
    std::fprintf(out_, ",\"file_size\":%lld,\"looks_like_d88\":%s,", static_cast<long long>(fileSize),
                 notD88_ == nullptr ? "true" : "false");
    if (notD88_ != nullptr) {
        std::fputs("\"not_d88_reason\":", out_);
        String(notD88_);
        std::fputc(',', out_);
        notD88_ = nullptr;
    }
    if (hashes != nullptr) {
        Hashes(*hashes);
        std::fputc(',', out_);
    }
    std::fputs("\"disks\":[", out_);
}

// Adds a comma before every disk except the first. The disk object and its anomalies array stay
// open, since the anomalies follow.
void JsonReport::BeginDisk(const DiskFacts& f) {
    if (!firstDisk_) std::fputc(',', out_);
    firstDisk_ = false;
    std::fprintf(out_, "%s{\"index\":%d,\"offset\":%lld,", Break(), f.index,
                 static_cast<long long>(f.offset));
    if (f.hashes != nullptr) {
        Hashes(*f.hashes);
        std::fprintf(out_, ",\"data_sha1\":\"%s\",", f.dataSha1->c_str());
    }
    NameFields("name", f.name);
    std::fprintf(out_,
                 ",\"media\":%d,\"media_meaning\":\"%s\",\"write_protect\":%d,"
                 "\"write_protect_meaning\":\"%s\",\"size_field\":%u,\"bytes_present\":%lld,"
                 "\"track_slots_used\":%d,\"sectors_per_track\":%d,\"sector_size\":%d,"
                 "\"anomalies\":[",
                 f.media, MediaMeaning(f.media), f.writeProtect, WriteProtectMeaning(f.writeProtect),
                 f.sizeField, static_cast<long long>(f.bytesPresent), f.tracks, f.sectorsPerTrack,
                 f.sectorSize);
    inSection_ = true;
    firstItem_ = true;
}

// A disk-wide anomaly gets null slot, cylinder and head, and a track-wide one gets a null sector.
// The count and the shown IDs are always written.
void JsonReport::Found(const Anomaly& a) {
    if (!firstItem_) std::fputc(',', out_);
    firstItem_ = false;
    std::fprintf(out_, "%s{\"kind\":\"%s\",", compact_ ? "" : "\n ", AnomalyName(a.kind));
    if (a.slot < 0) {
        std::fputs("\"slot\":null,\"cylinder\":null,\"head\":null,", out_);
    } else {
        std::fprintf(out_, "\"slot\":%d,\"cylinder\":%d,\"head\":%d,", a.slot, a.cylinder, a.head);
    }
    if (a.sector < 0) {
        std::fputs("\"sector\":null,", out_);
    } else {
        std::fprintf(out_, "\"sector\":%d,", a.sector);
    }
    std::fprintf(out_, "\"count\":%d,\"ids\":[", a.count);
    for (std::int32_t i = 0; i < a.idCount; i++) {
        const d88::SectorId& id = a.ids[i];
        std::fprintf(out_, "%s[%u,%u,%u,%u]", i == 0 ? "" : ",", id.c, id.h, id.r, id.n);
    }
    std::fputs("],\"text\":", out_);
    String(a.text);
    std::fputc('}', out_);
}

// Closes the anomalies array so that "tracks" becomes a sibling key in the disk object.
void JsonReport::BeginTracks() {
    CloseSection();
    std::fputs(",\"tracks\":[", out_);
    inSection_ = true;
    firstItem_ = true;
}

void JsonReport::Track(std::int32_t slot, const d88::RecordHeader* records, std::int32_t count) {
    if (!firstItem_) std::fputc(',', out_);
    firstItem_ = false;
    std::fprintf(out_, "%s{\"slot\":%d,\"cylinder\":%d,\"head\":%d,\"ids\":[",
                 compact_ ? "" : "\n ", slot, slot / 2, slot % 2);
    for (std::int32_t i = 0; i < count; i++) {
        const d88::SectorId& id = records[i].id;
        std::fprintf(out_, "%s[%u,%u,%u,%u]", i == 0 ? "" : ",", id.c, id.h, id.r, id.n);
    }
    std::fputs("]}", out_);
}

// Opens a directory object around the entries array. inDirectory_ tells EndDisk to close that
// object as well.
void JsonReport::BeginDirectory(std::int32_t entrySize, std::int32_t bytesRead,
                                std::int32_t entries) {
    CloseSection();
    std::fprintf(out_,
                 ",\"directory\":{\"entry_size\":%d,\"bytes_read\":%d,\"entries_within\":%d,"
                 "\"entries\":[",
                 entrySize, bytesRead, entries);
    inSection_ = true;
    firstItem_ = true;
    inDirectory_ = true;
}

// Writes the fit at the disk level after closing the open array. It comes before any directory
// object is opened.
void JsonReport::Fit(const FitFacts& fit) {
    CloseSection();
    std::fprintf(out_, ",\"directory_bytes_read\":%d,\"fits\":\"%s\",\"fit_evidence\":{\"d88ext8\":",
                 fit.bytesRead, FitName(fit.verdict));
    JsonEvidence(out_, fit.ext8);
    std::fputs(",\"d88ext6\":", out_);
    JsonEvidence(out_, fit.ext6);
    std::fputc('}', out_);
}

// A skipped entry carries only its index, name and status. The "file" field is null when no file
// name is written.
void JsonReport::Entry(const DirectoryLine& line) {
    const diskfs::DirectoryEntry& e = *line.entry;
    if (!firstItem_) std::fputc(',', out_);
    firstItem_ = false;
    std::fprintf(out_, "%s{\"index\":%d,", compact_ ? "" : "\n ", line.index);
    NameFields("name", e.name);
    std::fprintf(out_, ",\"status\":\"%s\"", PredictionText(line.prediction));
    if (line.prediction != Prediction::Skipped) {
        std::fprintf(out_, ",\"first_sector\":%u,\"sectors\":%u,\"size\":%d,\"bytes_read\":%d",
                     e.firstSector, e.sectorCount, e.size, line.bytesRead);
        if (line.fileName != nullptr) {
            std::fputc(',', out_);
            NameFields("file", line.fileName);
        } else {
            std::fputs(",\"file\":null", out_);
        }
        if (line.hashes != nullptr) {
            std::fputc(',', out_);
            Hashes(*line.hashes);
        }
        // Gives one object per damage run, and adds the controller status for BadStatus runs. The
        // readable salvage text is included only when salvageText_ is set.
        if (line.salvage != nullptr) {
            std::fputs(",\"damage\":[", out_);
            for (std::int32_t i = 0; i < line.salvage->runCount; i++) {
                const walk::DamageRun& run = line.salvage->runs[i];
                std::fprintf(out_, "%s{\"offset\":%d,\"length\":%d,\"kind\":\"%s\"",
                             i > 0 ? "," : "", run.offset, run.length,
                             walk::DamageName(run.kind));
                if (run.kind == walk::DamageKind::BadStatus) {
                    std::fprintf(out_, ",\"status\":%u", static_cast<unsigned>(run.status));
                }
                std::fputc('}', out_);
            }
            std::fputc(']', out_);
            if (salvageText_) {
                // As long as the text report's: a run of 255 sectors can
                // have hundreds of ranges.
                static char text[65536];
                walk::DescribeSalvage(*line.salvage, text, sizeof text);
                std::fputs(",\"salvage_text\":", out_);
                String(text);
            }
        }
    }
    std::fputc('}', out_);
}

// Closes in the reverse order of opening: the open array, then the directory object if one was
// opened, then the disk. It clears inDirectory_ so the next disk starts fresh.
void JsonReport::EndDisk() {
    CloseSection();
    if (inDirectory_) std::fputc('}', out_);
    inDirectory_ = false;
    std::fputc('}', out_);
}

// Closes the disks array and the image object that BeginImage opened, and ends the line.
void JsonReport::EndImage(std::int32_t anomalies) {
    std::fprintf(out_, "%s],\"anomaly_count\":%d}\n", Break(), anomalies);
}

}  // namespace inspect

// d88cmp: are two D88 images dumps of the same disks, and where exactly do
// they differ? Disk i of A is compared with disk i of B, record by record
// (matched by track slot and sector ID, whatever their order in the track),
// and each disk's directory is read to say which files the differences
// fall in. Exit status as cmp's: 0 the same, 1 different, 2 trouble.
#include <CLI/CLI.hpp>

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <map>
#include <string>
#include <vector>

#include "d88/d88image.h"
#include "d88/dumps.h"
#include "d88/flat_image.h"
#include "diskfs/directory.h"
#include "diskfs/escape.h"
#include "diskfs/shift_jis.h"
#include "diskfs/stem.h"
#include "collect/fit.h"
#include "inspect/inspect.h"
#include "inspect/report.h"
#include "platform/command_line.h"
#include "platform/input_file.h"
#include "platform/standard_streams.h"
#include "walk/file_bytes.h"

#include "platform/entry_point.h"

namespace {

// Program name used as the prefix of every error message on standard error and as the CLI
// application's name.
constexpr char kProgram[] = "d88cmp";

// Shown by --help. The exit statuses it lists are the ones Run returns: 0, 1 and 2.
constexpr char kDescription[] =
    "Compares two D88 images: disk by disk, record by record (matched by track slot and\n"
    "sector ID, whatever their order), and says which files the differences fall in\n"
    "(each disk's directory read with the layout that fits it). Header fields that\n"
    "differ are listed, and count only with --headers.\n"
    "\n"
    "Exit status: 0 the same; 1 different; 2 trouble (an image that cannot be read, a\n"
    "usage error).";

// Handed to ParseCommandLine along with the program name.
constexpr char kUsage[] =
    "Usage: d88cmp [OPTIONS] A B\n"
    "Run with --help for more information.\n";

// Byte ranges shown per sector or file before "and N more".
constexpr std::size_t kShownRanges = 3;
// Sector lines shown per disk before the rest are counted only: a crafted
// image could otherwise give millions.
constexpr std::int64_t kShownSectorLines = 1000;

// Each image is read once, a disk at a time: the disk's bytes into a
// buffer kept from disk to disk, walked there by a reader of its own, its
// records compared and its files read where they lie.
d88::D88Image ImageA;
d88::D88Image ImageB;
// DiskA and DiskB are filled by DiskDump::Read from the current disk's bytes in BytesA and BytesB.
// Disk() then reads their directories as disk 0, so one disk's files are read before the next
// disk's Read replaces them.
d88::D88Image DiskA;
d88::D88Image DiskB;
std::vector<std::uint8_t> BytesA;
std::vector<std::uint8_t> BytesB;

// Only n == 1 takes the singular: Count(1, "disk", "disks") is "1 disk", while Count(0, ...) is "0
// disks".
std::string Count(std::int64_t n, const char* one, const char* many) {
    return std::to_string(n) + " " + (n == 1 ? one : many);
}

struct Options {
    bool headers = false;
    bool json = false;
    // Silences the difference lines and the last line. --json still prints its document, because
    // Add and Run test json first.
    bool quiet = false;
    int dir = 0;  // 0: the layout that fits; 11 or 9
    inspect::NameStyle style = inspect::NameStyle::Escaped;
};

// What was found, for the last line and the JSON document.
struct Totals {
    // Set by Run to the larger of the two images' disk counts, disks past the first table
    // included.
    std::int32_t disks = 0;
    // Only disks that both images hold are counted here and in `different`; the disks only one
    // holds go to onlyA or onlyB.
    std::int32_t same = 0;
    std::int32_t different = 0;
    std::int32_t onlyA = 0;  // disks
    std::int32_t onlyB = 0;
    // Counts every differing record, including those past the kShownSectorLines cap that get no
    // line of their own.
    std::int64_t sectorsDiffer = 0;
    std::int64_t sectorsOnlyA = 0;
    std::int64_t sectorsOnlyB = 0;
    // Counted whether or not --headers is given; only with it does a differing field make its disk
    // different.
    std::int64_t headerFields = 0;
    // Each file of A, plus each file of B whose name and copy A does not have, so a file on both
    // disks counts once.
    std::int64_t files = 0;
    std::int64_t filesDiffer = 0;
};

// One difference, as a line and as a JSON object.
struct Line {
    std::string text;
    std::string json;
};

// Joins ranges with ", " and names the rest: {"0-3", "9"} with more 2 gives "0-3, 9 and 2 more".
std::string RangesText(const std::vector<std::string>& ranges, std::size_t more) {
    std::string text;
    for (std::size_t i = 0; i < ranges.size(); i++) text += (i == 0 ? "" : ", ") + ranges[i];
    if (more > 0) text += " and " + std::to_string(more) + " more";
    return text;
}

// "bytes 17-511 differ", "byte 376 differs".
std::string BytesDiffer(const std::vector<std::string>& ranges, std::size_t more) {
    // Singular only for one range with no '-' and nothing more: {"376"} gives "byte 376 differs",
    // but {"17-511"} or {"376"} with more 1 take the plural form.
    const bool one = ranges.size() == 1 && more == 0 && ranges[0].find('-') == std::string::npos;
    return one ? "byte " + ranges[0] + " differs" : "bytes " + RangesText(ranges, more) + " differ";
}

// Each item is escaped by diskfs::JsonString and the items are joined with no spaces. An empty
// vector gives "[]".
std::string JsonList(const std::vector<std::string>& items) {
    std::string out = "[";
    for (std::size_t i = 0; i < items.size(); i++) out += (i == 0 ? "" : ",") + diskfs::JsonString(items[i]);
    return out + "]";
}

// One file of a disk's directory: its name, and its bytes as the
// extractors write them (zeros where sectors are missing).
struct DiskFile {
    std::string name;
    std::int32_t copy;  // 0 for the first entry of its name, 1 for the second, ...
    diskfs::DirectoryEntry entry;
    // Sized to the entry's size before ReadFileBytes fills it, so two files compare as equal only
    // when size and bytes both match.
    std::vector<std::uint8_t> bytes;
};

// Selects `disk` on `image`. The directory layout is 11-byte or 9-byte entries when --dir forces
// it, otherwise collect::ChooseLayout's pick. With no layout the list is empty, so that disk's
// files are neither compared nor counted.
std::vector<DiskFile> ReadFiles(d88::D88Image& image, std::int32_t disk, int dir) {
    std::vector<DiskFile> files;
    image.SelectDisk(disk);
    const diskfs::DirectoryLayout* layout =
        dir == 11 ? &diskfs::Layout11 : dir == 9 ? &diskfs::Layout9 : collect::ChooseLayout(image).layout;
    if (layout == nullptr) return files;
    // Static, so every call shares one buffer. Each call refills it before ForEachEntry walks it,
    // passing bytesRead as the count that was read.
    static std::uint8_t area[diskfs::kDirectorySize];
    const std::int32_t bytesRead = diskfs::ReadDirectoryArea(image, area);
    std::map<std::string, std::int32_t> seen;
    diskfs::ForEachEntry(*layout, area, bytesRead,
                         [&](std::int32_t, diskfs::EntryKind kind, const diskfs::DirectoryEntry& entry) {
                             // Only Extract entries become files; entries of any other kind are
                             // passed over.
                             if (kind != diskfs::EntryKind::Extract) return;
                             DiskFile file;
                             file.name = entry.name;
                             // The map value starts at 0, so the first entry of a name is copy 0
                             // and a second of the same name is copy 1. A's second "X" is then
                             // matched with B's second "X".
                             file.copy = seen[file.name]++;
                             file.entry = entry;
                             file.bytes.resize(static_cast<std::size_t>(entry.size));
                             walk::ReadFileBytes(image, entry.slot, entry.cylinder, entry.head, entry.sector,
                                                 diskfs::kSectorSizeCode, file.bytes.data(), entry.size);
                             files.push_back(std::move(file));
                         });
    return files;
}

// The places of the sectors that hold the bytes of a file's spans.
std::string FilePlaces(const diskfs::DirectoryEntry& entry, const std::vector<d88::ByteSpan>& spans) {
    std::vector<std::string> places;
    bool more = false;
    for (const d88::ByteSpan& span : spans) {
        for (std::int32_t s = span.first / diskfs::kSectorSize; s <= span.last / diskfs::kSectorSize; s++) {
            const std::int32_t lsn = entry.firstSector + s;
            const std::int32_t slot = lsn / diskfs::kSectorsPerTrack;
            const std::string place = "slot " + std::to_string(slot) + " sector " +
                                      std::to_string(lsn % diskfs::kSectorsPerTrack + 1);
            // A sector touched by several spans is listed once.
            if (std::find(places.begin(), places.end(), place) != places.end()) continue;
            // A fourth distinct place is not shown: the text ends in ", ..." instead.
            if (places.size() == kShownRanges) {
                more = true;
                break;
            }
            places.push_back(place);
        }
    }
    std::string text;
    for (std::size_t i = 0; i < places.size(); i++) text += (i == 0 ? "" : ", ") + places[i];
    return text + (more ? ", ..." : "");
}

// Gathers one image pair's results. Add prints each line as it is found, or keeps its JSON for
// PrintJson. Disk and OnlyIn update totals_, and LastLine or PrintJson report them once every disk
// has been seen.
class Comparison {
public:
    explicit Comparison(const Options& options) : options_(options) {}

    void Add(const Line& line) {
        if (!options_.quiet && !options_.json) std::printf("%s\n", line.text.c_str());
        if (options_.json) json_.push_back(line.json);
    }

    // Compares disk `i` of the file, which both images hold: disk `i` of
    // their tables (less the disks before the tables, past the 64th).
    bool Disk(std::int32_t i) {
        // The index passed is relative to each image's current table, so Run must have moved the
        // tables on before it calls. A failed Read on either side returns false, and Run stops
        // with status 2.
        d88::DiskDump a, b;
        if (!a.Read(ImageA, i - ImageA.FirstDiskNumber(), &BytesA, DiskA) ||
            !b.Read(ImageB, i - ImageB.FirstDiskNumber(), &BytesB, DiskB)) {
            return false;
        }
        const std::string where = "disk " + std::to_string(i);
        const std::string jsonDisk = "\"disk\":" + std::to_string(i);
        bool differ = false;
        // Header fields.
        auto field = [&](const char* what, const std::string& va, const std::string& vb,
                         const std::string& ja, const std::string& jb) {
            if (va == vb) return;
            totals_.headerFields++;
            if (options_.headers) differ = true;
            Add({where + ": " + what + " " + va + " / " + vb,
                 "{" + jsonDisk + ",\"header\":" + diskfs::JsonString(what) + ",\"a\":" + ja + ",\"b\":" + jb + "}"});
        };
        const std::string nameA(reinterpret_cast<const char*>(a.Name()));
        const std::string nameB(reinterpret_cast<const char*>(b.Name()));
        // The name goes to field only when its kDiskNameSize bytes differ. field still drops it
        // when the two quoted texts come out equal.
        if (std::memcmp(a.Name(), b.Name(), d88::kDiskNameSize) != 0) {
            field("name", diskfs::QuotedName(nameA.c_str()).text, diskfs::QuotedName(nameB.c_str()).text,
                  diskfs::JsonString(diskfs::NameAsUtf8(nameA)), diskfs::JsonString(diskfs::NameAsUtf8(nameB)));
        }
        // Shown as hex in the text line and as decimal numbers in the JSON object.
        field("write protect", d88::HexByte(a.WriteProtect()), d88::HexByte(b.WriteProtect()), std::to_string(a.WriteProtect()),
              std::to_string(b.WriteProtect()));
        field("media", d88::HexByte(a.Media()), d88::HexByte(b.Media()), std::to_string(a.Media()), std::to_string(b.Media()));
        field("size field", std::to_string(a.SizeField()), std::to_string(b.SizeField()),
              std::to_string(a.SizeField()), std::to_string(b.SizeField()));

        // Records.
        const std::vector<const d88::DiskDump*> pair = {&a, &b};
        std::int64_t shown = 0, unshown = 0;
        for (std::int32_t slot = 0; slot < d88::kTrackSlots; slot++) {
            for (const d88::MatchedRecord& m : d88::MatchSlot(pair, slot)) {
                const d88::DumpRecord* ra = m.copies[0];
                const d88::DumpRecord* rb = m.copies[1];
                std::string what, json;
                if (rb == nullptr) {
                    totals_.sectorsOnlyA++;
                    what = "only in A";
                    json = "\"only\":\"A\"";
                } else if (ra == nullptr) {
                    totals_.sectorsOnlyB++;
                    what = "only in B";
                    json = "\"only\":\"B\"";
                } else if (!d88::SameRecord(*ra, *rb)) {
                    totals_.sectorsDiffer++;
                    std::vector<std::string> parts;
                    std::size_t more = 0;
                    // At most kShownRanges ranges come back, with the count of the rest in `more`.
                    // When only the length or header bytes differ, ranges can be empty and no
                    // bytes part is added.
                    const auto ranges = d88::DifferingRanges(ra->data, ra->length, rb->data, rb->length,
                                                             kShownRanges, &more);
                    json = "\"ranges\":" + JsonList(ranges) + ",\"more_ranges\":" + std::to_string(more);
                    if (!ranges.empty()) parts.push_back(BytesDiffer(ranges, more));
                    if (ra->length != rb->length) {
                        parts.push_back("length " + std::to_string(ra->length) + " / " + std::to_string(rb->length));
                    }
                    if (ra->header.status != rb->header.status) {
                        parts.push_back("status " + d88::HexByte(ra->header.status) + " / " + d88::HexByte(rb->header.status));
                    }
                    if (ra->header.density != rb->header.density) {
                        parts.push_back("density " + d88::HexByte(ra->header.density) + " / " + d88::HexByte(rb->header.density));
                    }
                    if (ra->header.deleted != rb->header.deleted) {
                        parts.push_back("deleted mark " + d88::HexByte(ra->header.deleted) + " / " + d88::HexByte(rb->header.deleted));
                    }
                    // The JSON object carries all four pairs, even the ones that are equal, while
                    // the text names only those that differ.
                    json += ",\"length\":[" + std::to_string(ra->length) + "," + std::to_string(rb->length) +
                            "],\"status\":[" + std::to_string(ra->header.status) + "," +
                            std::to_string(rb->header.status) + "],\"deleted\":[" +
                            std::to_string(ra->header.deleted) + "," + std::to_string(rb->header.deleted) +
                            "],\"density\":[" + std::to_string(ra->header.density) + "," +
                            std::to_string(rb->header.density) + "]";
                    // Parts are joined by "; ", as in "bytes 0-15 differ; length 256 / 128".
                    for (std::size_t k = 0; k < parts.size(); k++) what += (k == 0 ? "" : "; ") + parts[k];
                } else {
                    // Identical records count nowhere and produce no line.
                    continue;
                }
                // `differ` and the totals are set before the cap is tested, so records past it
                // still make the disk different and still count.
                differ = true;
                // `shown` restarts at zero on each call, so the cap of kShownSectorLines lines is
                // per disk. JSON objects are capped the same way, since both come from Add.
                if (shown == kShownSectorLines) {
                    unshown++;
                    continue;
                }
                shown++;
                // m.copy is 0-based, and the JSON "copy" is 1-based.
                Add({where + " " + d88::RecordPlace(slot, m.id, m.copy) + ": " + what,
                     "{" + jsonDisk + ",\"slot\":" + std::to_string(slot) + ",\"c\":" + std::to_string(m.id.c) +
                         ",\"h\":" + std::to_string(m.id.h) + ",\"r\":" + std::to_string(m.id.r) +
                         ",\"n\":" + std::to_string(m.id.n) + ",\"copy\":" + std::to_string(m.copy + 1) + "," +
                         json + "}"});
            }
        }
        if (unshown > 0) {
            Add({where + ": and " + Count(unshown, "more sector differs", "more sectors differ"),
                 "{" + jsonDisk + ",\"more_sectors\":" + std::to_string(unshown) + "}"});
        }

        // Files.
        // (Read from the disk's own bytes, as a disk of its own.)
        const std::vector<DiskFile> filesA = ReadFiles(DiskA, 0, options_.dir);
        const std::vector<DiskFile> filesB = ReadFiles(DiskB, 0, options_.dir);
        // B's files by name and copy, A's looked up there.
        std::map<std::pair<std::string, std::int32_t>, const DiskFile*> indexB;
        for (const DiskFile& fb : filesB) indexB.emplace(std::make_pair(fb.name, fb.copy), &fb);
        // Used only for membership: it marks the B files that A's loop has already matched.
        std::map<std::pair<std::string, std::int32_t>, bool> inA;
        for (const DiskFile& fa : filesA) inA.emplace(std::make_pair(fa.name, fa.copy), true);
        auto find = [&](const DiskFile& file) -> const DiskFile* {
            const auto found = indexB.find(std::make_pair(file.name, file.copy));
            return found == indexB.end() ? nullptr : found->second;
        };
        auto fileLine = [&](const DiskFile& file, const std::string& what, const std::string& json) {
            totals_.filesDiffer++;
            differ = true;
            Add({where + " file " + inspect::ShownName(file.name.c_str(), options_.style) + ": " + what,
                 "{" + jsonDisk + ",\"file\":" + diskfs::JsonString(diskfs::NameAsUtf8(file.name)) + "," + json + "}"});
        };
        for (const DiskFile& fa : filesA) {
            totals_.files++;
            const DiskFile* fb = find(fa);
            if (fb == nullptr) {
                fileLine(fa, "only in A", "\"only\":\"A\"");
                continue;
            }
            // Files with equal bytes count toward `files` but get no line.
            if (fa.bytes == fb->bytes) continue;
            std::size_t more = 0;
            const auto ranges = d88::DifferingRanges(fa.bytes.data(), static_cast<std::int32_t>(fa.bytes.size()),
                                                     fb->bytes.data(), static_cast<std::int32_t>(fb->bytes.size()),
                                                     kShownRanges, &more);
            // Places come from A's directory entry, so they name sectors as A's disk lays the file
            // out.
            std::string what = BytesDiffer(ranges, more) + " (" +
                               FilePlaces(fa.entry, d88::DifferingSpans(fa.bytes.data(), static_cast<std::int32_t>(fa.bytes.size()),
                                                                        fb->bytes.data(),
                                                                        static_cast<std::int32_t>(fb->bytes.size()))) + ")";
            if (fa.bytes.size() != fb->bytes.size()) {
                what += "; size " + std::to_string(fa.bytes.size()) + " / " + std::to_string(fb->bytes.size());
            }
            fileLine(fa, what, "\"ranges\":" + JsonList(ranges) + ",\"more_ranges\":" + std::to_string(more));
        }
        // B files with no matching name and copy in A. Files on both disks were handled, and
        // counted, in A's loop.
        for (const DiskFile& fb : filesB) {
            if (inA.count(std::make_pair(fb.name, fb.copy)) != 0) continue;
            totals_.files++;
            fileLine(fb, "only in B", "\"only\":\"B\"");
        }
        (differ ? totals_.different : totals_.same)++;
        return true;
    }

    void OnlyIn(std::int32_t i, const char* side) {
        (side[0] == 'A' ? totals_.onlyA : totals_.onlyB)++;
        Add({"disk " + std::to_string(i) + ": only in " + side,
             "{\"disk\":" + std::to_string(i) + ",\"only\":\"" + side + "\"}"});
    }

    Totals& totals() { return totals_; }

    // With disks 2, same 1, different 1, sectorsDiffer 3, files 5 and filesDiffer 1, this gives "2
    // disks: 1 the same, 1 different: 3 sectors differ; files: 1 of 5 differs". Sector and header
    // parts appear only when nonzero, and the files part always appears.
    std::string LastLine() const {
        const Totals& t = totals_;
        std::string line = Count(t.disks, "disk", "disks") + ":";
        std::vector<std::string> kinds;
        // "the same" is also shown when nothing else is, so zero disks still gives "0 disks: 0 the
        // same".
        if (t.same > 0 || (t.different == 0 && t.onlyA == 0 && t.onlyB == 0)) {
            kinds.push_back(std::to_string(t.same) + " the same");
        }
        if (t.different > 0) kinds.push_back(std::to_string(t.different) + " different");
        if (t.onlyA > 0) kinds.push_back(std::to_string(t.onlyA) + " only in A");
        if (t.onlyB > 0) kinds.push_back(std::to_string(t.onlyB) + " only in B");
        for (std::size_t k = 0; k < kinds.size(); k++) line += (k == 0 ? " " : ", ") + kinds[k];
        std::vector<std::string> sectors;
        if (t.sectorsDiffer > 0) sectors.push_back(std::to_string(t.sectorsDiffer) + (t.sectorsDiffer == 1 ? " sector differs" : " sectors differ"));
        if (t.sectorsOnlyA > 0) sectors.push_back(std::to_string(t.sectorsOnlyA) + " only in A");
        if (t.sectorsOnlyB > 0) sectors.push_back(std::to_string(t.sectorsOnlyB) + " only in B");
        if (t.headerFields > 0) {
            sectors.push_back(Count(t.headerFields, "header field differs", "header fields differ") +
                              (options_.headers ? "" : " (not counted without --headers)"));
        }
        for (std::size_t k = 0; k < sectors.size(); k++) line += (k == 0 ? ": " : ", ") + sectors[k];
        line += "; files: " + std::to_string(t.filesDiffer) + " of " + std::to_string(t.files) +
                (t.filesDiffer == 1 ? " differs" : " differ");
        return line;
    }

    // `different` comes from Run, and "same" is its negation. "differences" holds the kept JSON
    // objects in the order Add received them.
    void PrintJson(bool different) const {
        const Totals& t = totals_;
        std::printf("{\"same\":%s,\"disks\":%d,\"disks_same\":%d,\"disks_different\":%d,"
                    "\"disks_only_in_a\":%d,\"disks_only_in_b\":%d,\"sectors_differ\":%lld,"
                    "\"sectors_only_in_a\":%lld,\"sectors_only_in_b\":%lld,\"header_fields_differ\":%lld,"
                    "\"files\":%lld,\"files_differ\":%lld,\"differences\":[",
                    different ? "false" : "true", t.disks, t.same, t.different, t.onlyA, t.onlyB,
                    static_cast<long long>(t.sectorsDiffer), static_cast<long long>(t.sectorsOnlyA),
                    static_cast<long long>(t.sectorsOnlyB), static_cast<long long>(t.headerFields),
                    static_cast<long long>(t.files), static_cast<long long>(t.filesDiffer));
        for (std::size_t k = 0; k < json_.size(); k++) std::printf("%s%s", k == 0 ? "" : ",", json_[k].c_str());
        std::printf("]}\n");
    }

private:
    // A reference: the Options given to the constructor must outlive this object, as Run's local
    // does.
    const Options& options_;
    Totals totals_;
    std::vector<std::string> json_;
};

bool Open(d88::D88Image& image, const std::string& path) {
    const platform::Status plain = platform::IsPlainFile(path);
    // The plain-file check runs first, so its reason is reported when it fails. When it passes but
    // Open fails, the reason given is "not readable".
    if (!plain.ok() || !image.Open(path.c_str())) {
        std::fprintf(stderr, "%s: %s: cannot be opened: %s\n", kProgram, platform::Printable(path).c_str(),
                     plain.ok() ? "not readable" : plain.Reason().c_str());
        return false;
    }
    if (image.DiskCount() == 0) {
        std::fprintf(stderr, "%s: %s: holds no D88 disk (fewer than 688 bytes)\n", kProgram,
                     platform::Printable(path).c_str());
        return false;
    }
    return true;
}

// Parses the options, opens A and then B, and walks disk numbers up to the larger count. Each disk
// is compared, or noted as held by one side only. Run then prints the last line or the JSON
// document and checks that standard output was written.
int Run(int argc, char** argv) {
    platform::GuardStandardDescriptors();
    CLI::App app(kDescription, kProgram);
    app.set_version_flag("--version", "d88cmp 1.0");
    app.allow_windows_style_options(false);
    Options options;
    std::vector<std::string> files;
    app.add_flag("--headers", options.headers, "header fields that differ make the images different");
    app.add_option("--dir", options.dir, "read every disk's directory with 11-byte (d88ext8) or 9-byte "
                                         "(d88ext6) entries")
        ->check(CLI::IsMember({11, 9}));
    app.add_flag("--json", options.json, "one JSON document in place of the lines");
    app.add_flag("-q,--quiet", options.quiet, "print nothing: the exit status says it");
    app.add_option("images", files, "A B")->required()->expected(2);
    int status = 0;
    // When parsing stops the run, a status of 0 (as after --help or --version) is kept and any
    // other becomes 2.
    if (!platform::ParseCommandLine(app, argc, argv, kProgram, kUsage, &status)) {
        // cmp's statuses: a usage error is trouble too.
        return status == 0 ? 0 : 2;
    }
    options.style = inspect::StandardOutputNameStyle();
    // B is not opened when A fails; either failure exits with 2 after Open's message.
    if (!Open(ImageA, files[0]) || !Open(ImageB, files[1])) return 2;
    // Finish below reports any failure to write standard output, which turns the result into
    // status 2.
    platform::OutputCheck check(stdout);
    Comparison comparison(options);
    // Every disk of each, past the 64th too: a table of 64 at a time.
    const std::int32_t disksA = ImageA.DiskCount() + ImageA.DisksPastTable();
    const std::int32_t disksB = ImageB.DiskCount() + ImageB.DisksPastTable();
    const std::int32_t disks = std::max(disksA, disksB);
    comparison.totals().disks = disks;
    for (std::int32_t i = 0; i < disks; i++) {
        for (d88::D88Image* image : {&ImageA, &ImageB}) {
            // At the first disk past a table of kMaxDisks, each image moves to its next table, so
            // the index Disk computes from FirstDiskNumber stays within the table held.
            if (i == image->FirstDiskNumber() + d88::kMaxDisks) image->NextTable();
        }
        // i is below the larger count, so at most one of these first two tests holds.
        if (i >= disksB) {
            comparison.OnlyIn(i, "A");
        } else if (i >= disksA) {
            comparison.OnlyIn(i, "B");
        } else if (!comparison.Disk(i)) {
            std::fprintf(stderr, "%s: disk %d cannot be read\n", kProgram, static_cast<int>(i));
            return 2;
        }
    }
    const Totals& t = comparison.totals();
    // Header fields affect the status only through t.different, which they raise only with
    // --headers.
    const bool different = t.different > 0 || t.onlyA > 0 || t.onlyB > 0;
    if (options.json) {
        comparison.PrintJson(different);
    } else if (!options.quiet) {
        std::printf("%s\n", comparison.LastLine().c_str());
    }
    // Checked after all output, so a failed write gives 2 even when every comparison finished.
    if (const platform::Status written = check.Finish(true); !written.ok()) {
        std::fprintf(stderr, "%s: standard output: %s\n", kProgram, written.Reason().c_str());
        return 2;
    }
    return different ? 1 : 0;
}

}  // namespace

D88_ENTRY_POINT(Run)

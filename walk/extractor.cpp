#include "extractor.h"

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <initializer_list>

#include "d88/d88image.h"
#include "diskfs/escape.h"
#include "platform/messages.h"
#include "diskfs/file_name.h"
#include "diskfs/shift_jis.h"
#include "platform/output_file.h"
#include "platform/standard_streams.h"
#include "file_bytes.h"
#include "salvage.h"

namespace walk {

void TextSink::Print(const char* format, ...) {
    std::va_list args;
    va_start(args, format);
    PrintList(format, args);
    va_end(args);
}

void FileSink::PrintList(const char* format, std::va_list args) {
    const int result = std::vfprintf(stream_, format, args);
    if (check_ != nullptr) check_->Note(result);
}

void FileSink::Flush() {
    const int result = std::fflush(stream_);
    if (check_ != nullptr) check_->Note(result);
}

namespace {

std::uint8_t DirectoryBuffer[diskfs::kDirectorySize];
std::uint8_t TransferBuffer[kTransferBufferSize];
// A salvaged file's damage, and its description for the warning line (up
// to 2,880 ranges of a few characters each).
Salvage FileSalvage;
char DamageText[65536];

// The file names this walk has written (as keys: with the Windows rules,
// names Windows takes as one are one), to tell when a second entry gives a
// name an earlier one wrote. Fixed storage: 284 entries a disk, 64 disks;
// an open-addressing table of indexes into it, at most a third full.
constexpr std::int32_t kMaxNamesWritten = d88::kMaxDisks * 284;
constexpr std::uint32_t kNameSlots = 65536;

class WrittenNames {
public:
    void Clear() {
        for (std::int32_t i = 0; i < count_; i++) slots_[Where(keys_[i])] = 0;
        count_ = 0;
    }
    void SetWindowsRules(bool windows) { windows_ = windows; }

    bool Has(const char* name) const {
        char key[diskfs::kFileNameKeySize];
        diskfs::FileNameKey(name, windows_, key);
        return slots_[Where(key)] != 0;
    }

    void Add(const char* name) {
        if (count_ >= kMaxNamesWritten) return;
        diskfs::FileNameKey(name, windows_, keys_[count_]);
        const std::uint32_t slot = Where(keys_[count_]);
        if (slots_[slot] != 0) return;
        slots_[slot] = ++count_;
    }

private:
    // The slot holding `key`, or the empty one where it would go.
    std::uint32_t Where(const char* key) const {
        std::uint32_t hash = 2166136261u;
        for (const char* p = key; *p != '\0'; p++) {
            hash = (hash ^ static_cast<unsigned char>(*p)) * 16777619u;
        }
        for (std::uint32_t slot = hash % kNameSlots;; slot = (slot + 1) % kNameSlots) {
            const std::int32_t index = slots_[slot];
            if (index == 0 || std::strcmp(keys_[index - 1], key) == 0) return slot;
        }
    }

    char keys_[kMaxNamesWritten][diskfs::kFileNameKeySize];
    std::int32_t slots_[kNameSlots];  // 1 + the index of the key there, 0 for none
    std::int32_t count_ = 0;
    bool windows_ = false;
};

WrittenNames NamesWritten;

struct Scan {
    d88::D88Image& image;
    const WalkSettings& settings;
    std::int32_t disk;
    WalkResult* result;
};

// Every warning starts here: listing lines printed before it go first, and
// it is counted.
TextSink& BeginWarning(const Scan& scan) {
    if (scan.settings.listing != nullptr) scan.settings.listing->Flush();
    scan.result->warnings++;
    return *scan.settings.warnings;
}

void WarnFileError(const Scan& scan, const char* entryName, const char* what, int error) {
    BeginWarning(scan).Print("%s: disk %d: %s: %s: %s\n", scan.settings.prefix, scan.disk,
                             diskfs::QuotedName(entryName).text, what, std::strerror(error));
}

// The name as a listing line shows it.
struct ShownName {
    char text[diskfs::kMaxNameWidth + 1];

    ShownName(const char* name, bool terminal) {
        std::size_t i = 0;
        for (; name[i] != '\0' && i < diskfs::kMaxNameWidth; i++) {
            const auto byte = static_cast<unsigned char>(name[i]);
            text[i] = terminal && (byte < 0x20 || byte == 0x7F) ? '?' : name[i];
        }
        text[i] = '\0';
    }
};

// Names and writes the `size` bytes at `data` as the file of `entryName`,
// saying first what changed in the name and then `damage` (the text after
// the name, or null for none). Returns false when no file came of it.
bool NameAndWrite(const Scan& scan, const char* entryName, const std::uint8_t* data,
                  std::int32_t size, const char* damage) {
    const char* prefix = scan.settings.prefix;
    // The name is looked at only for an entry that has data: entries that
    // write nothing (the zero-filled tail of a directory, say) make no noise.
    char fileName[diskfs::kFileNameSize];
    const diskfs::NameResult named =
        diskfs::MakeFileName(entryName, scan.settings.windowsNames, fileName);
    if (named == diskfs::NameResult::Refused) {
        BeginWarning(scan).Print("%s: disk %d: %s: not usable as a file name; not written\n",
                                 prefix, scan.disk, diskfs::QuotedName(entryName).text);
        return false;
    }
    if (named == diskfs::NameResult::Changed) {
        BeginWarning(scan).Print("%s: disk %d: %s: written as %s\n", prefix, scan.disk,
                                 diskfs::QuotedName(entryName).text,
                                 diskfs::QuotedName(fileName).text);
    }
    // A name an earlier entry of this walk wrote.
    char kept[diskfs::kKeptNameSize];
    const char* target = fileName;
    if (NamesWritten.Has(fileName)) {
        if (scan.settings.keepBoth) {
            diskfs::KeptName(
                fileName, [](const char* candidate) { return NamesWritten.Has(candidate); }, kept);
            target = kept;
            BeginWarning(scan).Print("%s: disk %d: %s: an earlier entry wrote %s; written as %s\n",
                                     prefix, scan.disk, diskfs::QuotedName(entryName).text,
                                     diskfs::QuotedName(fileName).text,
                                     diskfs::QuotedName(kept).text);
        } else {
            BeginWarning(scan).Print("%s: disk %d: %s: replaces the file an earlier entry wrote\n",
                                     prefix, scan.disk, diskfs::QuotedName(entryName).text);
        }
    }
    if (damage != nullptr) {
        BeginWarning(scan).Print("%s: disk %d: %s: %s\n", prefix, scan.disk,
                                 diskfs::QuotedName(entryName).text, damage);
    }
    const platform::Status written = platform::WriteOutputFile(target, data, size);
    if (written.kind() == platform::Status::Kind::Protected) {
        BeginWarning(scan).Print("%s: disk %d: %s: is the image being read; not written\n",
                                 prefix, scan.disk, diskfs::QuotedName(entryName).text);
        return false;
    }
    if (!written.ok()) {
        WarnFileError(scan, entryName, written.Text(), written.error());
        return false;
    }
    NamesWritten.Add(target);
    scan.result->filesWritten++;
    return true;
}

// An entry with data of which nothing became a file because its sectors
// are not there: damage, said in one line. `anyFound`: some sector of the
// run is there (only the first is missing).
void WarnNothingRead(const Scan& scan, const char* entryName, bool anyFound) {
    BeginWarning(scan).Print(
        anyFound ? "%s: disk %d: %s: first sector missing, not written"
                   " (d88ext --salvage reads the rest)\n"
                 : "%s: disk %d: %s: no sector found, not written\n",
        scan.settings.prefix, scan.disk, diskfs::QuotedName(entryName).text);
}

// Reads offset + size bytes from sector (c, h, r, n) of `slot` on and writes
// the `size` bytes from `offset` to a file named after `entryName`. A run
// that brings nothing writes nothing and says nothing: the listing line has
// told the user. A run cut short is written whole, with zeros for the bytes
// that could not be read. Returns false when data was found but no file
// came of it.
bool ExtractFile(const Scan& scan, const char* entryName, std::int32_t slot, std::int32_t c,
                 std::int32_t h, std::int32_t r, std::int32_t n, std::int32_t offset,
                 std::int32_t size) {
    if (offset < 0 || size < 0 || offset > kTransferBufferSize - size) return true;
    const char* prefix = scan.settings.prefix;
    const std::int32_t length = offset + size;
    // What the run did not bring is zeros, so that no byte of an earlier
    // file can show up in this one; a short sector's own bytes stay.
    const FileBytes read = ReadFileBytes(scan.image, slot, c, h, r, n, TransferBuffer, length);
    const std::int32_t got = read.whole;
    const std::int32_t partial = read.partial;
    if (got == 0) {
        // No file, as for a missing sector; but a first sector that is there
        // and short is damage worth a word.
        if (partial > 0) {
            BeginWarning(scan).Print("%s: disk %d: %s: first sector short; not written\n", prefix,
                                     scan.disk, diskfs::QuotedName(entryName).text);
        } else if (size > 0) {
            // Whether the rest of the run is there decides what to say;
            // the buffer holds nothing that is still wanted.
            SalvageRun(scan.image, slot, c, h, r, n, TransferBuffer, length, &FileSalvage);
            const DamageRun& first = FileSalvage.runs[0];
            if (FileSalvage.anyFound && FileSalvage.runCount > 0 && first.offset == 0 &&
                first.kind != DamageKind::Missing) {
                // There, but with no bytes at all.
                BeginWarning(scan).Print("%s: disk %d: %s: first sector short; not written\n",
                                         prefix, scan.disk, diskfs::QuotedName(entryName).text);
            } else {
                WarnNothingRead(scan, entryName, FileSalvage.anyFound);
            }
        }
        return true;
    }
    if (got < length) {
        std::snprintf(DamageText, sizeof DamageText,
                      "sectors missing or short after %d of %d bytes;"
                      " written with the missing bytes as zeros",
                      static_cast<int>(got), static_cast<int>(length));
    }
    return NameAndWrite(scan, entryName, TransferBuffer + offset, size,
                        got < length ? DamageText : nullptr);
}

// The same file salvaged: every sector that is there is used, zeros stand
// for the rest, and one line says where the damage is. Nothing found,
// nothing written, as above.
bool SalvageFile(const Scan& scan, const char* entryName, std::int32_t slot, std::int32_t c,
                 std::int32_t h, std::int32_t r, std::int32_t n, std::int32_t size) {
    if (!SalvageRun(scan.image, slot, c, h, r, n, TransferBuffer, size, &FileSalvage)) return true;
    if (!FileSalvage.anyFound) {
        if (size > 0) WarnNothingRead(scan, entryName, false);
        return true;
    }
    if (FileSalvage.Damaged()) {
        std::memcpy(DamageText, "salvaged: ", 11);
        DescribeSalvage(FileSalvage, DamageText + 10, sizeof DamageText - 10);
    }
    return NameAndWrite(scan, entryName, TransferBuffer, size,
                        FileSalvage.Damaged() ? DamageText : nullptr);
}

// The directory area's five sectors as read: each one's marks said in a
// warning (its bytes are read and used all the same, as the programs
// always have). With salvage, every sector that is there is read, and the
// entries that lie (even in part) in bytes that are not are passed over,
// said in one line per gap; otherwise the area ends at the first gap.
// Returns the bytes of the area the scan may look at.
std::uint8_t SalvagedDirectory[diskfs::kDirectorySize];
DirectoryRead Directory;

std::int32_t ReadDirectory(const Scan& scan, const diskfs::DirectoryLayout& layout) {
    std::int32_t bytes = diskfs::ReadDirectoryArea(scan.image, DirectoryBuffer);
    SalvageDirectory(scan.image, SalvagedDirectory, &Directory);
    if (scan.settings.salvage) {
        std::memcpy(DirectoryBuffer, SalvagedDirectory, sizeof DirectoryBuffer);
        bytes = diskfs::kDirectorySize;
    } else {
        Directory.gaps = 0;
    }
    std::int32_t gap = 0;
    for (std::int32_t i = 0; i < Directory.pieceCount; i++) {
        const d88::PieceRead& piece = Directory.pieces[i];
        const int sector = static_cast<int>(2 + i);
        // Sectors past the first gap are not used without salvage.
        if (!scan.settings.salvage && piece.offset >= bytes) break;
        if (piece.found && (piece.status != 0 || piece.deleted != 0)) {
            char marks[96] = "";
            if (piece.status != 0) {
                std::snprintf(marks, sizeof marks, "%s (0x%02X)", d88::StatusMeaning(piece.status),
                              piece.status);
            }
            if (piece.deleted != 0) {
                const std::size_t used = std::strlen(marks);
                std::snprintf(marks + used, sizeof marks - used, "%sdeleted-data mark (0x%02X)",
                              used > 0 ? ", " : "", piece.deleted);
            }
            BeginWarning(scan).Print("%s: disk %d: directory sector %d: %s\n",
                                     scan.settings.prefix, scan.disk, sector, marks);
        }
        if (!scan.settings.salvage || piece.got >= piece.length) continue;
        const char* what = piece.found ? "short" : "missing";
        std::int32_t first = 0;
        std::int32_t last = 0;
        if (!Directory.LostWith(layout, DirectoryBuffer, gap++, &first, &last)) {
            BeginWarning(scan).Print("%s: disk %d: directory sector %d: %s\n",
                                     scan.settings.prefix, scan.disk, sector, what);
        } else if (first == last) {
            BeginWarning(scan).Print("%s: disk %d: directory sector %d: %s; entry %d lost with it\n",
                                     scan.settings.prefix, scan.disk, sector, what,
                                     static_cast<int>(first));
        } else {
            BeginWarning(scan).Print(
                "%s: disk %d: directory sector %d: %s; entries %d-%d lost with it\n",
                scan.settings.prefix, scan.disk, sector, what, static_cast<int>(first),
                static_cast<int>(last));
        }
    }
    if (scan.settings.salvage && Directory.pieceCount < kDirectorySectors) {
        BeginWarning(scan).Print("%s: disk %d: directory sectors %d-6: missing\n",
                                 scan.settings.prefix, scan.disk,
                                 static_cast<int>(2 + Directory.pieceCount));
    }
    return bytes;
}

void ScanDirectory(const Scan& scan, const diskfs::DirectoryLayout& layout) {
    const std::int32_t bytesRead = ReadDirectory(scan, layout);
    const std::int32_t entries = diskfs::EntriesWithin(layout, bytesRead);
    if (bytesRead < diskfs::kDirectorySize) {
        BeginWarning(scan).Print(
            "%s: disk %d: only %d of %d bytes of the directory could be read;"
            " %d entries scanned\n",
            scan.settings.prefix, scan.disk, bytesRead, diskfs::kDirectorySize, entries);
    }
    // The listing, and (for the page) the same listing as a terminal shows it.
    struct ListingCopy {
        TextSink* sink;
        bool terminal;
    };
    const ListingCopy listings[2] = {{scan.settings.listing, scan.settings.terminal},
                                     {scan.settings.shownListing, true}};
    diskfs::ForEachEntry(layout, DirectoryBuffer, bytesRead,
                 [&](std::int32_t index, diskfs::EntryKind kind, const diskfs::DirectoryEntry& entry) {
        if (Directory.Lost(layout, index)) return;
        for (const ListingCopy& copy : listings) {
            if (copy.sink == nullptr) continue;
            const ShownName shown(entry.name, copy.terminal);
            if (kind == diskfs::EntryKind::Skip) {
                copy.sink->Print("%s \t\tis skipped.\n", shown.text);
            } else {
                copy.sink->Print("%-12s  TRACK:%02x SECTOR:%02x SIZE:%04x\n", shown.text,
                                 static_cast<unsigned>(entry.slot),
                                 static_cast<unsigned>(entry.sector),
                                 static_cast<unsigned>(entry.size));
            }
        }
        if (kind == diskfs::EntryKind::Skip) return;
        const bool written =
            scan.settings.salvage
                ? SalvageFile(scan, entry.name, entry.slot, entry.cylinder, entry.head,
                              entry.sector, diskfs::kSectorSizeCode, entry.size)
                : ExtractFile(scan, entry.name, entry.slot, entry.cylinder, entry.head,
                              entry.sector, diskfs::kSectorSizeCode, 0, entry.size);
        if (!written) {
            scan.result->notWritten++;
        }
    });
}

// After the last disk: a walk that stopped early while the file goes on
// says where it stopped. That is damage; it changes no exit status.
void WarnTableEnd(const Scan& scan) {
    const d88::TableEnd reason = scan.image.TableEndReason();
    const std::int64_t end = scan.image.TableEndOffset();
    if (reason != d88::TableEnd::SmallSize && reason != d88::TableEnd::OffsetLimit) return;
    if (end >= scan.image.FileSize()) return;
    const std::uint32_t size = scan.image.DiskSize();
    if (reason == d88::TableEnd::SmallSize) {
        BeginWarning(scan).Print(
            "%s: disk %d: size field %u is smaller than a disk header (688 bytes);"
            " nothing after offset %lld is read\n",
            scan.settings.prefix, scan.disk, size, static_cast<long long>(end));
    } else {
        BeginWarning(scan).Print(
            "%s: disk %d: size field %u puts the next disk past offset 2147483647;"
            " nothing after offset %lld is read\n",
            scan.settings.prefix, scan.disk, size, static_cast<long long>(end));
    }
}

// The programs read every disk with the layout they were built with.
class FixedLayout : public DiskPolicy {
public:
    explicit FixedLayout(const diskfs::DirectoryLayout& layout) : layout_(layout) {}
    DiskChoice ChooseDisk(d88::D88Image&, std::int32_t) override { return {&layout_, nullptr}; }

private:
    const diskfs::DirectoryLayout& layout_;
};

}  // namespace

WalkResult WalkImage(d88::D88Image& image, const WalkSettings& settings, DiskPolicy& policy) {
    WalkResult result{};
    // The image itself is never replaced by one of its entries' files.
    platform::FileIdentity identity{};
    if (image.Identity(&identity)) platform::ProtectFile(identity);

    NamesWritten.Clear();
    NamesWritten.SetWindowsRules(settings.windowsNames);
    result.disks = image.DiskCount();
    for (std::int32_t disk = 0; disk < result.disks; disk++) {
        const Scan scan{image, settings, disk, &result};
        image.SelectDisk(disk);
        const DiskChoice choice = policy.ChooseDisk(image, disk);
        if (choice.warning != nullptr) {
            BeginWarning(scan).Print("%s: disk %d: %s\n", settings.prefix, disk, choice.warning);
        }
        if (choice.layout != nullptr) {
            for (TextSink* sink : {settings.listing, settings.shownListing}) {
                if (sink == nullptr || settings.heading == nullptr) continue;
                sink->Print("== %s disk %d (%s)\n", settings.heading, disk,
                            choice.layout->entrySize == 11 ? "d88ext8" : "d88ext6");
            }
            // Cleared for every disk: an earlier disk's directory must never
            // be scanned again for a disk whose own cannot be read.
            if (settings.keepBoth) NamesWritten.Clear();
            ScanDirectory(scan, *choice.layout);
        }
        if (disk == result.disks - 1) WarnTableEnd(scan);
    }
    if (image.TableEndReason() == d88::TableEnd::MaxDisks) {
        const Scan scan{image, settings, result.disks, &result};
        BeginWarning(scan).Print(
            "%s: the image holds more than %d disks; the %dth (offset %lld) and later are not"
            " read\n",
            settings.prefix, d88::kMaxDisks, d88::kMaxDisks + 1,
            static_cast<long long>(image.TableEndOffset()));
        result.disksLeftOut = true;
    }
    return result;
}

int RunProgram(d88::D88Image& image, const char* path, const ProgramConfig& config,
               std::FILE* out, std::FILE* err) {
    static char windowsFolder[1024];
    if (platform::InWindowsFolder(nullptr, windowsFolder)) {
        std::fprintf(err, "%s: %s: %s\n", config.name, windowsFolder,
                     platform::kWindowsFolder);
        return 2;
    }
    if (!image.Open(path)) {
        std::fputs(platform::kOpenFailure, err);
        if (image.Unpositionable()) {
            std::fprintf(err, "%s: %s: %s\n", config.name, path, platform::kUnpositionable);
        }
        return 1;
    }
    platform::OutputCheck outCheck(out);
    FileSink listing(out, &outCheck);
    FileSink warnings(err, nullptr);
    const WalkSettings settings{config.name, config.windowsNames, &listing, &warnings,
                                platform::IsTerminal(out),  nullptr,      false};
    FixedLayout policy(config.layout);
    const WalkResult result = WalkImage(image, settings, policy);
    bool lost = result.disksLeftOut;
    // error() and not Reason(): the extractors allocate nothing.
    if (const platform::Status written = outCheck.Finish(config.closeOutput); !written.ok()) {
        std::fprintf(err, "%s: standard output: write error: %s\n", config.name,
                     std::strerror(written.error()));
        lost = true;
    }
    if (result.notWritten > 0) {
        std::fprintf(err, "%s: %d %s could not be written\n", config.name, result.notWritten,
                     result.notWritten == 1 ? "file" : "files");
        lost = true;
    }
    return lost ? 2 : 0;
}

}  // namespace walk

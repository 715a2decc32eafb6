/*
 * Reads a run of sectors one sector at a time through ReadSectorsEach, then turns each sector's
 * outcome into damage runs. When a new run is adjacent to the previous one and of the same kind
 * and status, it is merged into it. DescribeSalvage words those runs as one line: first the
 * zero-filled ranges, then the doubtful ones. SalvageDirectory reads the directory area the same
 * way and records the unread bytes as gaps. Lost and LostWith then test each entry's bytes against
 * those gaps.
 */
#include "salvage.h"

#include <cstdio>
#include <cstring>

namespace walk {

namespace {

// What each sector brought, for one run at a time.
d88::PieceRead Pieces[kMaxSalvageSectors];

bool ZeroKind(DamageKind kind) { return kind == DamageKind::Missing || kind == DamageKind::Short; }

void Add(Salvage* out, std::int32_t offset, std::int32_t length, DamageKind kind,
         std::uint8_t status) {
    // A sector read in full gives a Short run of length 0, which is dropped here.
    if (length <= 0) return;
    if (out->runCount > 0) {
        DamageRun& last = out->runs[out->runCount - 1];
        // Runs are merged only when they touch. For example, {0,512,Missing} followed by
        // {512,512,Missing} becomes {0,1024,Missing}.
        if (last.kind == kind && last.status == status && last.offset + last.length == offset) {
            last.length += length;
            return;
        }
    }
    if (out->runCount < kMaxDamageRuns) out->runs[out->runCount++] = {offset, length, kind, status};
}

// Appends `piece` to `text` (of `size` bytes, `*used` of them taken),
// never past its end.
void Append(char* text, std::size_t size, std::size_t* used, const char* piece) {
    const std::size_t length = std::strlen(piece);
    // One byte is kept for the terminating zero, so `*used` never passes size-1. With size 10 and
    // used 9, room is 0 and nothing more is copied.
    const std::size_t room = size - 1 - *used;
    const std::size_t take = length < room ? length : room;
    std::memcpy(text + *used, piece, take);
    *used += take;
    text[*used] = '\0';
}

}  // namespace

const char* DamageName(DamageKind kind) {
    switch (kind) {
        case DamageKind::Missing: return "missing";
        case DamageKind::Short: return "short";
        case DamageKind::BadStatus: return "bad-status";
        case DamageKind::Deleted: return "deleted";
    }
    // Reached only for a value outside the four named kinds.
    return "";
}

bool SalvageRun(d88::D88Image& image, std::int32_t slot, std::int32_t c, std::int32_t h,
                std::int32_t r, std::int32_t n, std::uint8_t* dest, std::int32_t length,
                Salvage* out) {
    out->length = length;
    out->bytesRead = 0;
    out->anyFound = false;
    out->runCount = 0;
    // The check comes before the memset, so `dest` is left untouched on failure, while `out` has
    // already been reset.
    if (length < 0 || length > kMaxSalvageSectors * 512) return false;
    // Zeroing first means that bytes no record supplied, whether from missing sectors or short
    // tails, read as zero.
    std::memset(dest, 0, static_cast<std::size_t>(length));
    const std::int32_t count =
        image.ReadSectorsEach(slot, c, h, r, n, dest, length, Pieces, kMaxSalvageSectors);
    for (std::int32_t i = 0; i < count; i++) {
        const d88::PieceRead& piece = Pieces[i];
        if (!piece.found) {
            Add(out, piece.offset, piece.length, DamageKind::Missing, 0);
            continue;
        }
        out->anyFound = true;
        out->bytesRead += piece.got;
        // A record with both marks counts as one with a bad status.
        if (piece.status != 0) {
            Add(out, piece.offset, piece.got, DamageKind::BadStatus, piece.status);
        } else if (piece.deleted != 0) {
            Add(out, piece.offset, piece.got, DamageKind::Deleted, 0);
        }
        // The tail of a short record: a 512-byte sector that brought 200 bytes gives Short at
        // offset+200 with length 312.
        Add(out, piece.offset + piece.got, piece.length - piece.got, DamageKind::Short, 0);
    }
    // A run that ReadSectorsEach did not cover (never, for a valid size code)
    // is missing too.
    const std::int32_t covered =
        count > 0 ? Pieces[count - 1].offset + Pieces[count - 1].length : 0;
    // When the pieces cover the whole length, this length is 0 and Add drops it.
    Add(out, covered, length - covered, DamageKind::Missing, 0);
    return true;
}

void DescribeSalvage(const Salvage& salvage, char* text, std::size_t size) {
    if (size == 0) return;
    text[0] = '\0';
    std::size_t used = 0;
    char piece[64];
    std::snprintf(piece, sizeof piece, "%d of %d bytes read", static_cast<int>(salvage.bytesRead),
                  static_cast<int>(salvage.length));
    Append(text, size, &used, piece);
    // Zero-filled ranges, adjacent ones merged whatever their cause.
    bool first = true;
    for (std::int32_t i = 0; i < salvage.runCount; i++) {
        if (!ZeroKind(salvage.runs[i].kind)) continue;
        const std::int32_t begin = salvage.runs[i].offset;
        std::int32_t end = begin + salvage.runs[i].length;
        // Missing and Short runs that touch are shown as one range. Short 200-511 followed by
        // Missing 512-1023 prints "200-1023".
        while (i + 1 < salvage.runCount && ZeroKind(salvage.runs[i + 1].kind) &&
               salvage.runs[i + 1].offset == end) {
            end += salvage.runs[++i].length;
        }
        std::snprintf(piece, sizeof piece, "%s%d-%d", first ? "; zeros at " : ", ",
                      static_cast<int>(begin), static_cast<int>(end - 1));
        Append(text, size, &used, piece);
        first = false;
    }
    first = true;
    for (std::int32_t i = 0; i < salvage.runCount; i++) {
        const DamageRun& run = salvage.runs[i];
        if (ZeroKind(run.kind)) continue;
        if (run.kind == DamageKind::BadStatus) {
            std::snprintf(piece, sizeof piece, "%s%d-%d (status 0x%02X)",
                          first ? "; doubtful at " : ", ", static_cast<int>(run.offset),
                          static_cast<int>(run.offset + run.length - 1),
                          static_cast<unsigned>(run.status));
        } else {
            std::snprintf(piece, sizeof piece, "%s%d-%d (deleted mark)",
                          first ? "; doubtful at " : ", ", static_cast<int>(run.offset),
                          static_cast<int>(run.offset + run.length - 1));
        }
        Append(text, size, &used, piece);
        first = false;
    }
}

bool DirectoryRead::Lost(const diskfs::DirectoryLayout& layout, std::int32_t index) const {
    // Entries begin at byte 1 of the area. The test below is a half-open overlap of [from, to)
    // with each gap.
    const std::int32_t from = 1 + index * layout.entrySize;
    const std::int32_t to = from + layout.entrySize;
    for (std::int32_t i = 0; i < gaps; i++) {
        if (from < gapTo[i] && gapFrom[i] < to) return true;
    }
    return false;
}

bool DirectoryRead::LostWith(const diskfs::DirectoryLayout& layout, const std::uint8_t* area,
                             std::int32_t gap, std::int32_t* first, std::int32_t* last) const {
    *first = -1;
    *last = -1;
    for (std::int32_t e = 0; e < layout.entryCount; e++) {
        const std::int32_t at = 1 + e * layout.entrySize;
        // Entries are in ascending order, so an entry starting at or after the gap's end, and
        // every entry after it, lies outside this gap.
        if (at >= gapTo[gap]) break;
        // The entry's last byte reaches into the gap, so it is lost with it.
        if (at + layout.entrySize > gapFrom[gap]) {
            if (*first < 0) *first = e;
            *last = e;
        } else if (!Lost(layout, e)) {
            // An end marker read before the gap: nothing after it is lost.
            diskfs::DirectoryEntry entry;
            if (diskfs::DecodeEntry(layout, area + at, &entry) == diskfs::EntryKind::End) break;
        }
    }
    return *first >= 0;
}

void SalvageDirectory(d88::D88Image& image, std::uint8_t (&area)[diskfs::kDirectorySize],
                      DirectoryRead* read) {
    image.SetSectorRange(1, diskfs::kSectorsPerTrack);
    std::memset(area, 0, sizeof area);
    read->pieceCount = image.ReadSectorsEach(0, 0, 0, 2, diskfs::kSectorSizeCode, area,
                                             diskfs::kDirectorySize, read->pieces,
                                             kDirectorySectors);
    read->gaps = 0;
    for (std::int32_t i = 0; i < read->pieceCount; i++) {
        const d88::PieceRead& piece = read->pieces[i];
        // Only a sector that brought less than its length leaves a gap. The gap runs from the end
        // of the bytes that arrived to the end of the sector.
        if (piece.got >= piece.length) continue;
        read->gapFrom[read->gaps] = piece.offset + piece.got;
        read->gapTo[read->gaps] = piece.offset + piece.length;
        read->gaps++;
    }
    // A run the reader could not even begin (no track in slot 0, say).
    const std::int32_t covered = read->pieceCount * diskfs::kSectorSize;
    if (covered < diskfs::kDirectorySize) {
        read->gapFrom[read->gaps] = covered;
        read->gapTo[read->gaps] = diskfs::kDirectorySize;
        read->gaps++;
    }
}

}  // namespace walk

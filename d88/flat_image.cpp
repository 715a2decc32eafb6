/*
 * Converts between D88 disks and flat sector images: it lists and parses flat geometries, encodes
 * and decodes an FDI header, lays a D88 disk out flat, and builds a D88 disk from flat bytes.
 * FlattenDisk reads each table slot's record headers and takes the disk's format from the track
 * format most tracks share. It derives the geometry from that format and the media byte, then
 * copies each sector R 1..S, in cylinder, head, sector order, into a buffer prefilled with
 * kFiller; whatever a flat image cannot hold is gathered as losses. BuildDiskFromFlat reverses
 * this, turning raw bytes in the same order into one record per sector. Valid is shared by
 * ParseGeometry and DecodeFdiHeader, so both refuse the same geometries.
 */
#include "flat_image.h"

#include <algorithm>
#include <cstdio>
#include <cstring>

#include "d88writer.h"

namespace d88 {

namespace {

// The sizes formats.md's table lists, with every geometry each may be.
struct KnownSize {
    std::int64_t bytes;
    Geometry geometry;
};

// Looked up by GeometriesOfSize (all entries of one size) and by EncodeFdiHeader (whether a
// geometry is listed at all); 327680 and 655360 each appear with more than one geometry.
const KnownSize kKnownSizes[] = {
    {163840, {40, 1, 8, 512}},    {327680, {40, 2, 16, 256}},  {327680, {40, 2, 8, 512}},
    {327680, {80, 1, 16, 256}},   {368640, {40, 2, 9, 512}},   {368640, {80, 1, 9, 512}},
    {655360, {80, 2, 8, 512}},    {655360, {80, 2, 16, 256}},  {737280, {80, 2, 9, 512}},
    {1228800, {80, 2, 15, 512}},  {1261568, {77, 2, 8, 1024}}, {1474560, {80, 2, 18, 512}},
};

// Field-by-field equality, used to tell whether a geometry is one of kKnownSizes.
bool Same(const Geometry& a, const Geometry& b) {
    return a.cylinders == b.cylinders && a.heads == b.heads && a.sectors == b.sectors &&
           a.sectorSize == b.sectorSize;
}

// N for a sector size 128 << N with N 0..6; -1 for another size.
int SizeCode(std::int64_t size) {
    // Tries each N in turn: 512 matches at N = 2 (128 << 2); 300 matches none and gives -1.
    for (int n = 0; n <= 6; n++) {
        if (size == (128 << n)) return n;
    }
    return -1;
}

// Heads are checked first so the cylinder message's division by g.heads never divides by zero. The
// first failing rule sets `reason`, which is left untouched on success.
bool Valid(const Geometry& g, std::string* reason) {
    if (g.heads < 1 || g.heads > 2) {
        *reason = "a disk has 1 or 2 heads";
    } else if (g.cylinders < 1 || g.cylinders * g.heads > kTrackSlots) {
        *reason = "a D88 disk holds at most " + std::to_string(kTrackSlots / g.heads) +
                  " cylinders of " + std::to_string(g.heads) + (g.heads == 1 ? " head" : " heads");
    } else if (g.sectors < 1 || g.sectors > 255) {
        *reason = "a track holds 1 to 255 sectors";
    } else if (SizeCode(g.sectorSize) < 0) {
        *reason = "a sector holds 128, 256, 512, 1024, 2048, 4096 or 8192 bytes";
    } else {
        return true;
    }
    return false;
}

// Low byte first: 0x12345678 is written as 78 56 34 12.
void PutLe32(std::uint8_t* at, std::uint32_t value) {
    for (int i = 0; i < 4; i++) at[i] = static_cast<std::uint8_t>((value >> (8 * i)) & 0xFF);
}

// A track's format: the size code and density most of its records have.
// (Its count of records is not its format: a track short of a sector is a
// track of the disk's format with that sector missing.)
struct TrackFormat {
    // The size code most records carry; a record's N is compared with it when sectors are matched.
    std::int32_t n = 0;
    std::uint8_t density = 0;
    bool operator==(const TrackFormat& o) const { return n == o.n && density == o.density; }
    // Reads as count, length and density: Text(16) with N 1 and density 0 gives "16 x 256 MFM".
    // Any density other than 0x40 reads as MFM.
    std::string Text(std::int32_t count) const {
        // Size codes past kMaxSizeCode give no length: said as N.
        const std::string size =
            n <= kMaxSizeCode ? std::to_string(128L << n) : "N" + std::to_string(n);
        return std::to_string(count) + " x " + size + (density == 0x40 ? " FM" : " MFM");
    }
};

// The size code is the one most records carry, a tie going to the one met first. The density is FM
// only when more than half the records are FM, so 4 FM of 8 gives MFM. An empty list would give N
// 0 and MFM, but FlattenDisk passes only non-empty tracks.
TrackFormat FormatOf(const std::vector<RecordHeader>& records) {
    TrackFormat format;
    int bestCount = -1;
    for (const auto& candidate : records) {
        int count = 0;
        for (const auto& r : records) count += r.id.n == candidate.id.n ? 1 : 0;
        if (count > bestCount) {
            bestCount = count;
            format.n = candidate.id.n;
        }
    }
    int fm = 0;
    for (const auto& r : records) fm += r.density == 0x40 ? 1 : 0;
    format.density = 2 * fm > static_cast<int>(records.size()) ? 0x40 : 0x00;
    return format;
}

// The value most of `values` have (the first of equals).
std::int32_t Commonest(const std::vector<std::int32_t>& values) {
    // Same tie rule as FormatOf: {9, 8, 8, 9} gives 9, the first met of two equal counts; an empty
    // list gives 0.
    std::int32_t best = 0;
    int bestCount = -1;
    for (const std::int32_t v : values) {
        const int count = static_cast<int>(std::count(values.begin(), values.end(), v));
        if (count > bestCount) {
            bestCount = count;
            best = v;
        }
    }
    return best;
}

// Names a place as the reports do, such as "slot 5 (C2 H1)".
std::string Place(std::int32_t slot, std::int32_t c, std::int32_t h) {
    return "slot " + std::to_string(slot) + " (C" + std::to_string(c) + " H" + std::to_string(h) + ")";
}

// Losses gathered by kind, in the order each kind was first met.
class Losses {
public:
    // Losses of one feature and kind share one entry. Each Add raises its count, but only the
    // first kShown places are kept, and LossText marks the rest with ", ...".
    void Add(Feature feature, const std::string& kind, const std::string& place) {
        for (auto& loss : losses_) {
            if (loss.feature == feature && loss.kind == kind) {
                loss.count++;
                if (loss.places.size() < kShown) loss.places.push_back(place);
                return;
            }
        }
        losses_.push_back({feature, kind, 1, {place}});
    }
    // Moves the gathered entries to the caller; FlattenDisk calls it once, at its end.
    std::vector<FlatLoss> Take() { return std::move(losses_); }

private:
    static constexpr std::size_t kShown = 3;
    std::vector<FlatLoss> losses_;
};

}  // namespace

// Prints the CxHxSxBYTES form ParseGeometry reads, such as "80x2x9x512".
std::string Geometry::Text() const {
    return std::to_string(cylinders) + "x" + std::to_string(heads) + "x" + std::to_string(sectors) +
           "x" + std::to_string(sectorSize);
}

std::string HexByte(std::uint8_t value) {
    // Room for "0x", two hex digits and the terminating zero; the digits are uppercase, as in
    // "0x1A".
    char text[8];
    std::snprintf(text, sizeof text, "0x%02X", value);
    return text;
}

// A kind met 5 times with 3 places kept reads "missing: 5 places: a, b, c, ..."; a count of 1
// takes "place" in the singular.
std::string LossText(const FlatLoss& loss) {
    std::string text = loss.kind + ": " + std::to_string(loss.count) +
                       (loss.count == 1 ? " place: " : " places: ");
    for (std::size_t i = 0; i < loss.places.size(); i++) text += (i == 0 ? "" : ", ") + loss.places[i];
    if (static_cast<std::size_t>(loss.count) > loss.places.size()) text += ", ...";
    return text;
}

// Every listed geometry of that byte count, in table order: 368640 gives 40x2x9x512 and
// 80x1x9x512, and an unlisted size gives none.
std::vector<Geometry> GeometriesOfSize(std::int64_t bytes) {
    std::vector<Geometry> out;
    for (const auto& known : kKnownSizes) {
        if (known.bytes == bytes) out.push_back(known.geometry);
    }
    return out;
}

// Reads four decimal fields separated by x or X, the last ending the text, then applies Valid;
// `out` changes only on success.
bool ParseGeometry(const std::string& text, Geometry* out, std::string* reason) {
    long values[4];
    std::size_t at = 0;
    for (int i = 0; i < 4; i++) {
        std::size_t digits = 0;
        long value = 0;
        // At most six digits per field, so values stay far inside int32. A seventh digit is then
        // not a separator, so the text is refused, as are empty fields, signs and spaces.
        while (at < text.size() && text[at] >= '0' && text[at] <= '9' && digits < 6) {
            value = value * 10 + (text[at] - '0');
            at++;
            digits++;
        }
        const bool separator = i < 3 ? at < text.size() && (text[at] == 'x' || text[at] == 'X')
                                     : at == text.size();
        if (digits == 0 || !separator) {
            *reason = "not CxHxSxBYTES (such as 80x2x9x512)";
            return false;
        }
        values[i] = value;
        // Steps over the separator; after the last field this passes the text's end, which nothing
        // reads afterwards.
        at++;
    }
    Geometry g;
    g.cylinders = static_cast<std::int32_t>(values[0]);
    g.heads = static_cast<std::int32_t>(values[1]);
    g.sectors = static_cast<std::int32_t>(values[2]);
    g.sectorSize = static_cast<std::int32_t>(values[3]);
    if (!Valid(g, reason)) return false;
    *out = g;
    return true;
}

// Example: 80x2x9x512 gives 0x10 (two heads, too few sectors for 0x20, over 42 cylinders), and
// 77x2x8x1024 gives 0x20. FlattenDisk reads 0x30 and 0x40 back as one head, as given here.
std::uint8_t MediaOfGeometry(const Geometry& g) {
    if (g.heads == 1) return g.cylinders > 42 ? 0x40 : 0x30;
    if ((g.sectorSize == 1024 && g.sectors == 8) || (g.sectorSize == 512 && g.sectors >= 15)) {
        return 0x20;
    }
    return g.cylinders > 42 ? 0x10 : 0x00;
}

// The type field at offset 4 is set only for a geometry listed in kKnownSizes, chosen by its media
// code (0x20 splits on 18 sectors). Single-sided and unlisted geometries leave it 0. Offset 0
// stays 0, which DecodeFdiHeader requires.
void EncodeFdiHeader(const Geometry& g, std::uint8_t (&out)[kFdiHeaderSize]) {
    std::memset(out, 0, sizeof out);
    std::uint32_t type = 0;
    bool listed = false;
    for (const auto& known : kKnownSizes) listed = listed || Same(known.geometry, g);
    if (listed) {
        switch (MediaOfGeometry(g)) {
            case 0x20: type = g.sectors == 18 ? 0x30 : 0x90; break;
            case 0x10: type = 0x10; break;
            case 0x00: type = 0x50; break;
            default: type = 0; break;
        }
    }
    // Little-endian 32-bit fields: header size, data bytes, sector size, sectors, heads and
    // cylinders, at the offsets DecodeFdiHeader reads them from.
    PutLe32(out + 4, type);
    PutLe32(out + 8, kFdiHeaderSize);
    PutLe32(out + 12, static_cast<std::uint32_t>(g.Bytes()));
    PutLe32(out + 16, static_cast<std::uint32_t>(g.sectorSize));
    PutLe32(out + 20, static_cast<std::uint32_t>(g.sectors));
    PutLe32(out + 24, static_cast<std::uint32_t>(g.heads));
    PutLe32(out + 28, static_cast<std::uint32_t>(g.cylinders));
}

// `header` must hold 32 bytes; `out` changes only on success. The checks run in order, and each
// names the first way the file fails to be an FDI image.
bool DecodeFdiHeader(const std::uint8_t* header, std::int64_t fileSize, Geometry* out,
                     std::string* reason) {
    if (fileSize < 32) {
        *reason = "too short for an FDI header";
        return false;
    }
    const std::uint32_t headerSize = ReadLe32(header + 8);
    const std::uint32_t dataSize = ReadLe32(header + 12);
    bool zeros = true;
    for (int i = 0; i < 32; i++) zeros = zeros && header[i] == 0;
    if (zeros) {
        *reason = "not an FDI image: its header's fields are all 0";
        return false;
    }
    if (ReadLe32(header) != 0) {
        *reason = "not an FDI header: its first field is " + std::to_string(ReadLe32(header)) + ", not 0";
        return false;
    }
    if (headerSize < 32 || headerSize > fileSize) {
        *reason = "not an FDI header: its header size " + std::to_string(headerSize) +
                  " is not within the file";
        return false;
    }
    Geometry g;
    const std::uint32_t fields[4] = {ReadLe32(header + 28), ReadLe32(header + 24),
                                     ReadLe32(header + 20), ReadLe32(header + 16)};
    // Fields over 65535 are refused before the casts to int32, so Valid and the byte count work on
    // small values.
    for (const std::uint32_t field : fields) {
        if (field > 65535) {
            *reason = "its geometry is not a floppy disk's";
            return false;
        }
    }
    g.cylinders = static_cast<std::int32_t>(fields[0]);
    g.heads = static_cast<std::int32_t>(fields[1]);
    g.sectors = static_cast<std::int32_t>(fields[2]);
    g.sectorSize = static_cast<std::int32_t>(fields[3]);
    std::string why;
    if (!Valid(g, &why)) {
        *reason = "its geometry " + g.Text() + " is not a floppy disk's (" + why + ")";
        return false;
    }
    // Both the geometry's size and the header-plus-data total must match exactly: a 1024-byte
    // header with 80x2x9x512 data needs a file of 1024 + 737280 bytes.
    if (g.Bytes() != dataSize || static_cast<std::int64_t>(headerSize) + dataSize != fileSize) {
        *reason = "its header says " + std::to_string(dataSize) + " bytes of data (" + g.Text() +
                  ") after " + std::to_string(headerSize) + " of header; the file has " +
                  std::to_string(fileSize);
        return false;
    }
    *out = g;
    return true;
}

// `out` is reset first, so a failure leaves it empty. Missing tracks and sectors, and what a flat
// image drops, become losses; failure is only for a disk with no track, a format no flat image
// holds, or a result over kMaxFlatBytes.
bool FlattenDisk(D88Image& image, FlatDisk* out, std::string* reason) {
    *out = FlatDisk();
    // A 160-entry table's slots 160 to 163 are the first record's bytes.
    std::uint8_t header[kDiskHeaderSize];
    const std::int32_t got = image.ReadBytes(image.DiskOffset(image.CurrentDisk()), header,
                                             kDiskHeaderSize);
    // A negative read counts as no bytes when HasShortTable decides between the two table lengths.
    const std::int32_t slots =
        HasShortTable(header, got < 0 ? 0 : static_cast<std::size_t>(got)) ? kShortTrackSlots
                                                                           : kTrackSlots;
    std::vector<std::vector<RecordHeader>> tracks(static_cast<std::size_t>(slots));
    std::vector<RecordHeader> buffer(kMaxTrackRecords);
    std::int32_t lastSlot = -1;
    bool oddSlot = false;
    // lastSlot is the highest slot holding a track, and oddSlot tells whether any odd slot holds
    // one; both decide the single-sided layout below.
    for (std::int32_t slot = 0; slot < slots; slot++) {
        const std::int32_t count = image.ReadRecordHeaders(slot, buffer.data(), kMaxTrackRecords);
        if (count <= 0) continue;
        tracks[static_cast<std::size_t>(slot)].assign(buffer.begin(), buffer.begin() + count);
        lastSlot = slot;
        oddSlot = oddSlot || slot % 2 == 1;
    }
    if (lastSlot < 0) {
        *reason = "the disk holds no track";
        return false;
    }

    // The format most tracks have is the disk's; S is the count of records
    // most of its tracks have.
    struct Group {
        TrackFormat format;
        std::vector<std::int32_t> counts;
    };
    std::vector<Group> groups;
    for (const auto& track : tracks) {
        if (track.empty()) continue;
        const TrackFormat format = FormatOf(track);
        Group* group = nullptr;
        for (auto& g : groups) {
            if (g.format == format) group = &g;
        }
        if (group == nullptr) {
            groups.push_back({format, {}});
            group = &groups.back();
        }
        group->counts.push_back(static_cast<std::int32_t>(track.size()));
    }
    // Largest group first, and stable, so of groups with as many tracks the one met first (lowest
    // slot) wins. Example: 77 tracks of 8 x 1024 and 1 of 26 x 128 make the first the disk's
    // format, and mixedFormats lists both.
    std::stable_sort(groups.begin(), groups.end(),
                     [](const Group& a, const Group& b) { return a.counts.size() > b.counts.size(); });
    const TrackFormat disk = groups.front().format;
    // S is the commonest count within the winning group only, so a track short of a sector does
    // not change it.
    const std::int32_t diskSectors = Commonest(groups.front().counts);
    if (groups.size() > 1) {
        for (std::size_t i = 0; i < groups.size(); i++) {
            const std::size_t tracksOf = groups[i].counts.size();
            out->mixedFormats += (i == 0 ? "" : ", ") + std::to_string(tracksOf) +
                                 (tracksOf == 1 ? " track of " : " tracks of ") +
                                 groups[i].format.Text(Commonest(groups[i].counts));
        }
    }
    // N above 6 or more than 255 sectors breaks Valid's limits, so no flat geometry can hold the
    // disk.
    if (disk.n > 6 || diskSectors > 255) {
        *reason = "its tracks (" + disk.Text(diskSectors) + ") are not a flat image's";
        return false;
    }
    Geometry& g = out->geometry;
    g.sectors = diskSectors;
    g.sectorSize = 128 << disk.n;
    const std::int32_t media = image.MediaType();
    // Media 0x30 and 0x40, the codes MediaOfGeometry gives one head, mean one head; every other
    // code, known or not, means two.
    g.heads = media == 0x30 || media == 0x40 ? 1 : 2;
    // Single-sided disks are stored with one table entry per cylinder or
    // with every other entry; the records' C tell which.
    bool everyOther = false;
    if (g.heads == 1 && !oddSlot) {
        // Starts at slot 2 because cylinder 0 in slot 0 fits both layouts. Any even slot whose
        // first record has C equal to half the slot number, such as slot 6 holding C3, settles on
        // every other entry; otherwise one entry per cylinder holds.
        for (std::int32_t slot = 2; slot < slots && !everyOther; slot += 2) {
            const auto& track = tracks[static_cast<std::size_t>(slot)];
            if (!track.empty()) everyOther = track.front().id.c == slot / 2;
        }
    }
    auto slotOf = [&](std::int32_t c, std::int32_t h) {
        return g.heads == 2 ? 2 * c + h : everyOther ? 2 * c : c;
    };
    // Example: two heads with lastSlot 153 give cylinder 76; one head, one entry per cylinder,
    // with lastSlot 39 gives 39.
    const std::int32_t lastCylinder = g.heads == 2 || everyOther ? lastSlot / 2 : lastSlot;
    // The full count of cylinders of the disk's kind: an emulator takes the
    // kind from the size.
    std::int32_t full = lastCylinder + 1;
    bool knownKind = true;
    switch (media) {
        case 0x00: case 0x30: full = 40; break;
        case 0x10: case 0x40: full = 80; break;
        case 0x20: full = g.sectorSize == 1024 && g.sectors == 8 ? 77 : 80; break;
        default: knownKind = false; break;
    }
    const std::int32_t kindCylinders = full;
    // A short disk grows to its kind's full count: media 0x10 with tracks up to cylinder 76
    // becomes 80 cylinders, the last three filled. A longer disk keeps its own count. If the grown
    // geometry's last track would fall past the table, only the held cylinders are kept.
    g.cylinders = std::max(full, lastCylinder + 1);
    if (slotOf(g.cylinders - 1, g.heads - 1) >= slots) g.cylinders = lastCylinder + 1;
    if (g.Bytes() > kMaxFlatBytes) {
        *reason = "laid flat (" + g.Text() + ") it would take " + std::to_string(g.Bytes()) +
                  " bytes, more than any floppy disk holds";
        return false;
    }
    // Every byte starts as kFiller, so tracks and sectors not copied below stay filler.
    out->bytes.assign(static_cast<std::size_t>(g.Bytes()), kFiller);
    // The cylinders added past the last held one: from 77, three of them, in the example above; a
    // count of 0 when none were added.
    out->filledFrom = lastCylinder + 1;
    out->filledCount = g.cylinders - lastCylinder - 1;

    Losses losses;
    // Tracks past a size field too small are the disk's own, but the
    // reader (as the format) stops at the size field: said once below,
    // not as missing tracks.
    const SizeFieldShortfall shortfall = image.TracksPastSizeField();
    // Slots from pastSizeField on are not called missing, since the single size-field loss below
    // covers them.
    const std::int32_t pastSizeField = shortfall.slots > 0 ? shortfall.firstSlot : slots;
    const std::size_t trackBytes = static_cast<std::size_t>(g.sectors) * static_cast<std::size_t>(g.sectorSize);
    for (std::int32_t c = 0; c < g.cylinders; c++) {
        for (std::int32_t h = 0; h < g.heads; h++) {
            const std::int32_t slot = slotOf(c, h);
            // The flat layout is cylinder, then head, then sector, whatever table layout slotOf
            // maps from.
            std::uint8_t* base = out->bytes.data() +
                                 static_cast<std::size_t>(c * g.heads + h) * trackBytes;
            const std::string place = Place(slot, c, h);
            if (slot >= slots || tracks[static_cast<std::size_t>(slot)].empty()) {
                // Cylinders added past the last held one are filler, not losses; only gaps up to
                // lastCylinder are reported.
                if (c <= lastCylinder && slot < pastSizeField) {
                    losses.Add(Feature::MissingTrack, "track missing", place);
                }
                continue;
            }
            const auto& track = tracks[static_cast<std::size_t>(slot)];
            const TrackFormat format = FormatOf(track);
            // A track of another size code or density stays filler as a whole: none of its records
            // are copied.
            if (!(format == disk)) {
                losses.Add(Feature::MixedTrack, "track of another format (" +
                               format.Text(static_cast<std::int32_t>(track.size())) + ")",
                           place);
                continue;
            }
            std::vector<bool> used(track.size(), false);
            // Sectors are matched by ID, not position: R 1..S with this place's C and H and the
            // disk's N, so the track's storage order does not matter.
            for (std::int32_t r = 1; r <= g.sectors; r++) {
                const std::string at = place + " sector " + std::to_string(r);
                const RecordHeader* found = nullptr;
                int matches = 0;
                for (std::size_t i = 0; i < track.size(); i++) {
                    const RecordHeader& record = track[i];
                    if (record.id.c == c && record.id.h == h && record.id.r == r &&
                        record.id.n == disk.n) {
                        used[i] = true;
                        // Every match is marked used, so a duplicate is not also reported as odd
                        // numbering; the first in storage order is the one copied.
                        if (matches++ == 0) found = &record;
                    }
                }
                if (found == nullptr) {
                    losses.Add(Feature::MissingSector, "missing", at);
                    continue;
                }
                if (matches > 1) losses.Add(Feature::DuplicateId, "a second record of the same ID", at);
                // At most one sector's bytes are read. A record shorter than its size leaves the
                // rest filler, and a failing (negative) read counts as short too.
                const std::int32_t want = std::min<std::int32_t>(found->dataLength, g.sectorSize);
                const std::int32_t arrived =
                    image.ReadBytes(found->dataPosition, base + (r - 1) * g.sectorSize, want);
                if (arrived < g.sectorSize) {
                    losses.Add(Feature::ShortRecord, "short (fewer bytes than its size)", at);
                }
                // The bytes past the size code's length have no place in
                // a flat image.
                if (found->dataLength > g.sectorSize) {
                    losses.Add(Feature::LongRecord, "long (more bytes than its size)", at);
                }
                // A flat image has no density: read back, every record is
                // MFM.
                if (found->density != 0) {
                    losses.Add(Feature::Density,
                               std::string(found->density == 0x40 ? "FM" : "density") +
                                   " (density " + HexByte(found->density) + ")",
                               at);
                }
                if (found->status != 0) {
                    losses.Add(Feature::Status, std::string(StatusMeaning(found->status)) + " (status " +
                                   HexByte(found->status) + ")",
                               at);
                }
                if (found->deleted != 0) losses.Add(Feature::DeletedMark, "deleted-data mark", at);
            }
            // Unused records fit no sector of this place: a wrong C or H is IdNotPlace, a wrong N
            // is MixedTrack, and otherwise R lies outside 1..S, such as R 0 or R 10 on a 9-sector
            // disk.
            for (std::size_t i = 0; i < track.size(); i++) {
                if (used[i]) continue;
                const RecordHeader& record = track[i];
                const Feature feature = record.id.c != c || record.id.h != h ? Feature::IdNotPlace
                                        : record.id.n != disk.n             ? Feature::MixedTrack
                                                                            : Feature::Numbering;
                losses.Add(feature, "a sector of another size or numbering",
                           place + " sector ID C" + std::to_string(record.id.c) + " H" +
                               std::to_string(record.id.h) + " R" + std::to_string(record.id.r) +
                               " N" + std::to_string(record.id.n));
            }
        }
    }
    // Cylinders past those of the disk's kind are laid flat too, but the
    // image is then of no common geometry's size.
    if (knownKind) {
        // Example: media 0x00 (40 cylinders) with tracks up to cylinder 41 reports cylinders 40
        // and 41, laid flat as 42 cylinders.
        for (std::int32_t c = kindCylinders; c <= lastCylinder; c++) {
            for (std::int32_t h = 0; h < g.heads; h++) {
                const std::int32_t slot = slotOf(c, h);
                if (slot < slots && !tracks[static_cast<std::size_t>(slot)].empty()) {
                    losses.Add(Feature::TrackPastGeometry,
                               "track past the " + std::to_string(kindCylinders) +
                                   " cylinders of its kind (laid flat as " + g.Text() + ")",
                               Place(slot, c, h));
                }
            }
        }
    }
    // Reported once for the whole run of slots, with the bytes by which the size field falls short
    // of shortfall.needed.
    if (shortfall.slots > 0) {
        losses.Add(Feature::SizeField,
                   "its size field (" + std::to_string(image.DiskSize()) + ") is too small by " +
                       std::to_string(shortfall.needed - image.DiskSize()) +
                       " bytes (--fix sets it to cover the tracks past it)",
                   "the tracks of slots " + std::to_string(shortfall.firstSlot) + " to " +
                       std::to_string(shortfall.lastSlot));
    }
    out->losses = losses.Take();
    return true;
}

// `raw` must hold cylinders x heads x sectors x sectorSize bytes in cylinder, head, sector order,
// the layout FlattenDisk produces, and `g` must pass Valid so SizeCode gives N 0..6. Each sector
// becomes one record with full data and R numbered 1..S.
std::vector<std::uint8_t> BuildDiskFromFlat(const std::uint8_t* raw, const Geometry& g,
                                            const std::uint8_t (&name)[kDiskNameSize + 1],
                                            std::uint8_t media) {
    const std::size_t recordSize = kSectorHeaderSize + static_cast<std::size_t>(g.sectorSize);
    const std::size_t tracks = static_cast<std::size_t>(g.cylinders * g.heads);
    // Zero-filled, so table entries past the disk's tracks stay 0, as does each header field not
    // set below, such as status, density and deleted mark.
    std::vector<std::uint8_t> disk(static_cast<std::size_t>(kDiskHeaderSize) + tracks * static_cast<std::size_t>(g.sectors) * recordSize);
    DiskHeaderFields fields;
    std::memcpy(fields.name, name, sizeof fields.name);
    fields.name[kDiskNameSize] = 0;
    fields.media = media;
    // The size field covers the whole disk, header included.
    fields.size = static_cast<std::uint32_t>(disk.size());
    const int n = SizeCode(g.sectorSize);
    std::size_t at = kDiskHeaderSize;
    const std::uint8_t* from = raw;
    for (std::int32_t c = 0; c < g.cylinders; c++) {
        for (std::int32_t h = 0; h < g.heads; h++) {
            // One entry per cylinder for one head (not every other entry), 2c + h for two; each
            // entry is the offset of the track's first record.
            fields.table[g.heads == 2 ? 2 * c + h : c] = static_cast<std::uint32_t>(at);
            for (std::int32_t r = 1; r <= g.sectors; r++) {
                RecordHeader record{};
                record.id = {static_cast<std::uint8_t>(c), static_cast<std::uint8_t>(h),
                             static_cast<std::uint8_t>(r), static_cast<std::uint8_t>(n)};
                // Each record states its track's record count, S on every track here.
                record.sectorCount = static_cast<std::uint16_t>(g.sectors);
                record.dataLength = static_cast<std::uint16_t>(g.sectorSize);
                std::uint8_t bytes[kSectorHeaderSize];
                EncodeRecordHeader(record, bytes);
                std::memcpy(disk.data() + at, bytes, sizeof bytes);
                std::memcpy(disk.data() + at + kSectorHeaderSize, from, static_cast<std::size_t>(g.sectorSize));
                from += g.sectorSize;
                at += recordSize;
            }
        }
    }
    // Encoded last, once the table holds every track's offset.
    std::uint8_t header[kDiskHeaderSize];
    EncodeDiskHeader(fields, header);
    std::memcpy(disk.data(), header, sizeof header);
    return disk;
}

}  // namespace d88

#include "hfe.h"

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <utility>

#include "d88writer.h"

namespace d88 {

namespace {

constexpr char kSignature[] = "HXCPICFE";
constexpr char kSignatureV3[] = "HXCHFEV3";
constexpr std::int32_t kHfeHeaderBytes = 26;
// A side is bytes of one turn: bit rate x 2 cells x seconds a turn / 8.
constexpr std::int32_t kTurnFactor = 15000;  // 1000 x 2 x 60 / 8, over rpm
// Side bytes past which no turn at a header's bit rate reaches: 300 rpm,
// with a tenth to spare for tools that write a little more.
std::int64_t LongestSide(std::int32_t rateKbps) {
    const std::int64_t rate = std::clamp<std::int64_t>(rateKbps, 250, 1000);
    return rate * kTurnFactor / 300 * 11 / 10;
}

std::uint16_t Crc(std::uint16_t crc, const std::uint8_t* bytes, std::size_t length) {
    for (std::size_t i = 0; i < length; i++) {
        crc = static_cast<std::uint16_t>(crc ^ (bytes[i] << 8));
        for (int bit = 0; bit < 8; bit++) {
            crc = static_cast<std::uint16_t>((crc & 0x8000) != 0 ? (crc << 1) ^ 0x1021 : crc << 1);
        }
    }
    return crc;
}

// The CRC's start for a field: in MFM the three 0xA1 of the sync count.
std::uint16_t CrcStart(bool fm) {
    static const std::uint8_t kSync[3] = {0xA1, 0xA1, 0xA1};
    return fm ? 0xFFFF : Crc(0xFFFF, kSync, 3);
}

constexpr std::uint16_t kMfmSync = 0x4489;      // 0xA1, clock cell missing
constexpr std::uint16_t kMfmIndexSync = 0x5224;  // 0xC2, clock cell missing
constexpr std::uint8_t kMarkClock = 0xC7;        // FM ID and data marks
constexpr std::uint8_t kIndexClock = 0xD7;       // FM index mark

bool IsDataMark(std::uint8_t mark) { return mark >= 0xF8 && mark <= 0xFB; }

// The cells of one side, written a field at a time up to a limit (the end
// of the turn): what would pass it is cut.
class SideWriter {
public:
    SideWriter(std::uint8_t* side, std::int64_t limitBytes, bool fm)
        : side_(side), limit_(limitBytes * 8), fm_(fm) {}

    bool Fm() const { return fm_; }
    // Bytes of the track (not cells) written so far.
    std::int64_t Position() const { return cells_ / (fm_ ? 32 : 16); }
    bool Cut() const { return cut_; }

    void Byte(std::uint8_t value) {
        if (fm_) {
            FmByte(value, 0xFF);
        } else {
            for (int bit = 7; bit >= 0; bit--) {
                const bool data = ((value >> bit) & 1) != 0;
                Cell(!previous_ && !data);
                Cell(data);
                previous_ = data;
            }
        }
    }
    void Fill(std::uint8_t value, std::int64_t count) {
        for (std::int64_t i = 0; i < count && !cut_; i++) Byte(value);
    }
    void Bytes(const std::uint8_t* bytes, std::size_t length) {
        for (std::size_t i = 0; i < length && !cut_; i++) Byte(bytes[i]);
    }
    // The zeros and the sync before a mark, then the mark.
    void Mark(std::uint8_t mark, bool index = false) {
        if (fm_) {
            Fill(0x00, 6);
            FmByte(mark, index ? kIndexClock : kMarkClock);
        } else {
            Fill(0x00, 12);
            for (int i = 0; i < 3; i++) Raw(index ? kMfmIndexSync : kMfmSync);
            Byte(mark);
        }
    }
    // Gap bytes to the end of the side's blocks, past the turn.
    void FillTo(std::int64_t limitBytes) {
        limit_ = limitBytes * 8;
        cut_ = false;
        while (!cut_) Byte(fm_ ? 0xFF : 0x4E);
    }

private:
    void Cell(bool one) {
        if (cells_ >= limit_) {
            cut_ = true;
            return;
        }
        if (one) side_[cells_ >> 3] = static_cast<std::uint8_t>(side_[cells_ >> 3] | (1u << (cells_ & 7)));
        cells_++;
    }
    void FmCell(bool one) {
        Cell(one);
        Cell(false);
    }
    void FmByte(std::uint8_t data, std::uint8_t clock) {
        for (int bit = 7; bit >= 0; bit--) {
            FmCell(((clock >> bit) & 1) != 0);
            FmCell(((data >> bit) & 1) != 0);
        }
    }
    void Raw(std::uint16_t cells) {
        for (int bit = 15; bit >= 0; bit--) Cell(((cells >> bit) & 1) != 0);
        previous_ = (cells & 1) != 0;
    }

    std::uint8_t* side_;
    std::int64_t limit_;
    std::int64_t cells_ = 0;
    bool fm_;
    bool previous_ = false;
    bool cut_ = false;
};

// One record of a track as the D88 holds it.
struct TrackRecord {
    RecordHeader header;
    std::int64_t stored = 0;         // bytes of data the file holds for it
    std::vector<std::uint8_t> data;  // those bytes, when read (see kMostTrackData)
};

// No turn holds more than 32,767 bytes of cells, 16,383 bytes of a track:
// a track's data past this much is past the turn, cut or refused, and is
// not read. Without a bound, slots whose entries all point at one track of
// 1,024 records of 65,535 bytes would hold it once per slot.
constexpr std::int64_t kMostTrackData = 65536;

struct TrackPlan {
    std::int32_t slot = -1;
    std::int32_t cylinder = 0;
    std::int32_t side = 0;
    bool fm = false;
    std::vector<TrackRecord> records;
};

// The largest size code whose length is counted as it is: no turn holds
// 128 << 9 bytes, and counting a larger one as this still refuses it.
constexpr std::int32_t kCountedSizeCode = 9;
std::int64_t FieldLength(const SectorId& id) {
    return std::int64_t{128} << std::min<std::int32_t>(id.n, kCountedSizeCode);
}

bool WritesData(const RecordHeader& header) { return header.status != 0xF0; }

// Bytes of the track a layout takes, and its gaps.
struct Layout {
    bool fullPreamble = true;
    std::int64_t gap3 = 0;
};

struct Gaps {
    std::int64_t preambleFull, preambleSmall, gap2, gap3Small, gap3Large;
};

Gaps GapsOf(bool fm, std::int32_t n) {
    if (fm) return {40 + 6 + 1 + 26, 16 + 6 + 1 + 11, 11, 4, n == 0 ? 27 : 42};
    return {80 + 12 + 4 + 50, 16 + 12 + 4 + 16, 22, 8, n <= 1 ? 54 : n == 2 ? 84 : 116};
}

// The bytes each record takes with no gap 3.
std::int64_t RecordBytes(const TrackRecord& record, bool fm) {
    const std::int64_t sync = fm ? 6 : 15;
    std::int64_t bytes = sync + 1 + 4 + 2;
    if (WritesData(record.header)) bytes += GapsOf(fm, 0).gap2 + sync + 1 + FieldLength(record.header.id) + 2;
    return bytes;
}

void AddPlace(std::vector<HfeLoss>* losses, HfeFeature feature, const HfePlace& place) {
    auto it = std::find_if(losses->begin(), losses->end(), [&](const HfeLoss& l) { return l.feature == feature; });
    if (it == losses->end()) {
        losses->push_back({feature, 0, {}});
        it = losses->end() - 1;
    }
    it->count++;
    if (it->places.size() < kHfePlacesKept) it->places.push_back(place);
}

HfePlace PlaceOf(const TrackPlan& track, const RecordHeader* header = nullptr, std::int64_t bytes = 0) {
    HfePlace place;
    place.cylinder = track.cylinder;
    place.side = track.side;
    if (header != nullptr) {
        place.hasId = true;
        place.id = header->id;
    }
    place.bytes = bytes;
    return place;
}

// Writes one side's track; the losses of its records go to `losses`.
// With `checkOnly`, only whether it fits.
void WriteTrack(const TrackPlan& track, std::uint8_t* side, std::int64_t turnBytes, std::int64_t blockBytes,
                bool lossy, std::vector<HfeLoss>* losses, bool* refused, bool checkOnly = false) {
    const bool fm = track.fm;
    const std::int64_t capacity = turnBytes / (fm ? 4 : 2);
    SideWriter out(side, turnBytes, fm);
    std::int64_t fixed = 0;
    std::int32_t largestN = 0;
    for (const TrackRecord& record : track.records) {
        fixed += RecordBytes(record, fm);
        largestN = std::max<std::int32_t>(largestN, record.header.id.n);
    }
    const Gaps gaps = GapsOf(fm, largestN);
    const std::int64_t count = static_cast<std::int64_t>(track.records.size());
    Layout layout;
    const std::int64_t smallest = gaps.preambleSmall + fixed + count * gaps.gap3Small;
    if (gaps.preambleFull + fixed + count * gaps.gap3Small <= capacity) {
        layout.fullPreamble = true;
    } else {
        layout.fullPreamble = false;
        if (smallest > capacity) {
            AddPlace(losses, HfeFeature::PastTurn, PlaceOf(track, nullptr, smallest - capacity));
            if (!lossy) *refused = true;
        }
    }
    const std::int64_t preamble = layout.fullPreamble ? gaps.preambleFull : gaps.preambleSmall;
    layout.gap3 = count == 0 ? 0
                             : std::clamp((capacity - preamble - fixed) / count, gaps.gap3Small,
                                          std::max(gaps.gap3Small, gaps.gap3Large));
    if (*refused || checkOnly) return;

    const std::uint8_t gap = fm ? 0xFF : 0x4E;
    if (layout.fullPreamble) {
        out.Fill(gap, fm ? 40 : 80);
        out.Mark(0xFC, true);
        out.Fill(gap, fm ? 26 : 50);
    } else {
        out.Fill(gap, 16);
        out.Mark(0xFC, true);
        out.Fill(gap, fm ? 11 : 16);
    }
    std::vector<std::uint8_t> field;
    for (const TrackRecord& record : track.records) {
        const RecordHeader& h = record.header;
        const std::uint8_t id[5] = {0xFE, h.id.c, h.id.h, h.id.r, h.id.n};
        std::uint16_t crc = Crc(CrcStart(fm), id, sizeof id);
        if (h.status == 0xA0) crc = static_cast<std::uint16_t>(~crc);
        out.Mark(0xFE);
        out.Bytes(id + 1, 4);
        out.Byte(static_cast<std::uint8_t>(crc >> 8));
        out.Byte(static_cast<std::uint8_t>(crc));
        if (WritesData(h)) {
            out.Fill(gap, gaps.gap2);
            const std::uint8_t mark = (h.deleted == 0x10 || h.status == 0x10) ? 0xF8 : 0xFB;
            field.assign(1, mark);
            const std::int64_t length = FieldLength(h.id);
            const std::size_t kept = static_cast<std::size_t>(std::min<std::int64_t>(length, static_cast<std::int64_t>(record.data.size())));
            field.insert(field.end(), record.data.begin(), record.data.begin() + static_cast<std::ptrdiff_t>(kept));
            // A record shorter than its size code: what follows reads as zeros.
            field.resize(static_cast<std::size_t>(length) + 1, 0x00);
            crc = Crc(CrcStart(fm), field.data(), field.size());
            if (h.status == 0xB0) crc = static_cast<std::uint16_t>(~crc);
            out.Mark(mark);
            out.Bytes(field.data() + 1, field.size() - 1);
            out.Byte(static_cast<std::uint8_t>(crc >> 8));
            out.Byte(static_cast<std::uint8_t>(crc));
        }
        if (out.Cut()) AddPlace(losses, HfeFeature::LostByCut, PlaceOf(track, &h));
        out.Fill(gap, layout.gap3);
    }
    out.Fill(gap, capacity);
    out.FillTo(blockBytes);
}

std::int32_t CylinderBlocks(std::int64_t sideBytes) {
    return static_cast<std::int32_t>((sideBytes + 255) / 256);
}

// The media byte an HFE reads back as: it has no field for it, so it is
// known from the bit rate (2HD at 500), the sides (1D, 1DD) and the
// cylinders (more than 45: 2DD or 1DD).
std::uint8_t MediaOf(std::int32_t rateKbps, std::int32_t sides, std::int32_t cylinders) {
    if (rateKbps >= 400) return 0x20;
    if (sides == 1) return cylinders > 45 ? 0x40 : 0x30;
    return cylinders > 45 ? 0x10 : 0x00;
}

}  // namespace

Handling HfeHandling(HfeFeature feature) {
    switch (feature) {
        case HfeFeature::DiskName:
        case HfeFeature::ShortRecord:
        case HfeFeature::OtherStatus:
        case HfeFeature::DataOfNoData:
        case HfeFeature::LostByCut:
        case HfeFeature::MediaByte:
        case HfeFeature::WriteProtectByte:
        case HfeFeature::DensityByte:
        case HfeFeature::CountField:
        case HfeFeature::MarkAndStatus:
            return Handling::Said;
        case HfeFeature::LongRecord:
        case HfeFeature::NoAddressMark:
        case HfeFeature::MixedTrack:
        case HfeFeature::EncodingUnsaid:
        case HfeFeature::PastTurn:
            return Handling::Refused;
    }
    return Handling::Refused;
}

std::string HfeLossText(const HfeLoss& loss) {
    if ((loss.feature == HfeFeature::MediaByte || loss.feature == HfeFeature::WriteProtectByte) &&
        !loss.places.empty()) {
        // One for the disk: the byte, and what the HFE gives back in its
        // place (the media from the bit rate, the sides and the cylinders;
        // write protection as allowed or not).
        const HfePlace& p = loss.places.front();
        const bool media = loss.feature == HfeFeature::MediaByte;
        char text[128];
        std::snprintf(text, sizeof text, "its %s byte 0x%02X is not kept (%s; it reads back as 0x%02X)",
                      media ? "media" : "write-protect", static_cast<unsigned>(p.value & 0xFF),
                      media ? "an HFE has no field for it" : "an HFE says only whether writing is allowed",
                      static_cast<unsigned>(p.readBack & 0xFF));
        return text;
    }
    std::string kind;
    switch (loss.feature) {
        case HfeFeature::DiskName: kind = "the disk name (an HFE has no field for it)"; break;
        case HfeFeature::ShortRecord: kind = "record shorter than its size code (padded with 0x00)"; break;
        case HfeFeature::LongRecord: kind = "record longer than its size code (the bytes past 128 << N)"; break;
        case HfeFeature::NoAddressMark: kind = "status 0xE0 (no address mark; nothing on a track says it)"; break;
        case HfeFeature::OtherStatus: kind = "a status an HFE cannot say (written as a good sector)"; break;
        case HfeFeature::DataOfNoData: kind = "bytes of a record with no data mark (status 0xF0; its ID alone is written)"; break;
        case HfeFeature::MixedTrack: kind = "FM and MFM records in one track (the track's majority is used)"; break;
        case HfeFeature::EncodingUnsaid:
            kind = "a track in the other encoding off cylinder 0 (HFE v1 cannot say it; its own cells are written)";
            break;
        case HfeFeature::PastTurn: kind = "track longer than one turn (bytes over, with the smallest gaps)"; break;
        case HfeFeature::LostByCut: kind = "sector cut off at the end of the turn"; break;
        case HfeFeature::MediaByte: kind = "the media byte (an HFE has no field for it)"; break;
        case HfeFeature::WriteProtectByte: kind = "the write-protect byte (an HFE says only allowed or not)"; break;
        case HfeFeature::DensityByte:
            kind = "density byte other than 0x00 and 0x40 (its track's encoding is written; it reads back as 0x00 or 0x40)";
            break;
        case HfeFeature::CountField:
            kind = "sector count field other than the track's records (it reads back as the records there are)";
            break;
        case HfeFeature::MarkAndStatus:
            kind = "deleted-mark byte and status that disagree (one data mark is written; both read back as it says)";
            break;
    }
    std::string text = kind + ": " + std::to_string(loss.count) + (loss.count == 1 ? " place: " : " places: ");
    for (std::size_t i = 0; i < loss.places.size(); i++) {
        const HfePlace& p = loss.places[i];
        text += (i == 0 ? "" : ", ") + std::string("cylinder ") + std::to_string(p.cylinder) + " side " +
                std::to_string(p.side);
        if (p.hasId) {
            text += " sector C" + std::to_string(p.id.c) + " H" + std::to_string(p.id.h) + " R" +
                    std::to_string(p.id.r) + " N" + std::to_string(p.id.n);
        }
        if (p.bytes != 0) text += " (" + std::to_string(p.bytes) + (p.bytes == 1 ? " byte)" : " bytes)");
    }
    if (static_cast<std::size_t>(loss.count) > loss.places.size()) text += ", ...";
    return text;
}

HfeEncodeError EncodeHfe(D88Image& image, const HfeOptions& options, HfeWritten* out) {
    *out = HfeWritten{};
    const bool single = image.MediaType() == 0x30 || image.MediaType() == 0x40;
    const bool hd = image.MediaType() == 0x20;
    std::vector<RecordHeader> headers(static_cast<std::size_t>(kMaxTrackRecords));
    std::vector<TrackPlan> tracks;
    bool oddSlots = false;
    for (std::int32_t slot = 0; slot < kTrackSlots; slot++) {
        const std::int32_t got = image.ReadRecordHeaders(slot, headers.data(), kMaxTrackRecords);
        if (got <= 0) continue;
        TrackPlan track;
        track.slot = slot;
        std::int32_t fmRecords = 0;
        std::int64_t read = 0;
        for (std::int32_t i = 0; i < got; i++) {
            TrackRecord record;
            record.header = headers[static_cast<std::size_t>(i)];
            record.stored = std::clamp<std::int64_t>(image.FileSize() - record.header.dataPosition, 0,
                                                     record.header.dataLength);
            if (read < kMostTrackData && !options.planOnly) {
                record.data.resize(static_cast<std::size_t>(record.stored));
                const std::int32_t arrived = image.ReadBytes(record.header.dataPosition, record.data.data(),
                                                             static_cast<std::int32_t>(record.data.size()));
                record.data.resize(static_cast<std::size_t>(std::max(arrived, 0)));
                record.stored = static_cast<std::int64_t>(record.data.size());
                read += record.stored;
            }
            if (record.header.density == 0x40) fmRecords++;
            track.records.push_back(std::move(record));
        }
        track.fm = 2 * fmRecords > got;
        if ((slot & 1) != 0) oddSlots = true;
        tracks.push_back(std::move(track));
    }
    if (tracks.empty()) return HfeEncodeError::NoTrack;
    out->sides = single ? 1 : 2;
    std::int32_t cylinders = 0;
    for (TrackPlan& track : tracks) {
        track.cylinder = single ? (oddSlots ? track.slot : track.slot / 2) : track.slot / 2;
        track.side = single ? 0 : track.slot % 2;
        cylinders = std::max(cylinders, track.cylinder + 1);
    }
    out->cylinders = cylinders;

    // Rate and rotation: a 1.44 MB disk (18 x 512 a track) turns at 300
    // rpm, the other 2HD (PC-98 and 1.2 MB) at 360.
    std::int32_t wide = 0;
    for (const TrackPlan& track : tracks) {
        if (track.records.size() >= 18 && track.records.front().header.id.n == 2) wide++;
    }
    out->rateKbps = options.rateKbps != 0 ? options.rateKbps : hd ? 500 : 250;
    out->rpm = options.rpm != 0 ? options.rpm : hd && 2 * wide <= static_cast<std::int32_t>(tracks.size()) ? 360 : 300;
    if (out->rateKbps <= 0 || out->rpm <= 0) return HfeEncodeError::BadRate;
    const std::int64_t sideBytes = std::int64_t{out->rateKbps} * kTurnFactor / out->rpm;
    if (sideBytes < 256 || 2 * sideBytes > 0xFFFF) return HfeEncodeError::BadRate;
    out->trackBytes = static_cast<std::int32_t>(sideBytes);

    // The header's encoding: the majority off cylinder 0 (or on it, when it
    // is all there is). Cylinder 0 sides of the other one use the track-0
    // fields.
    std::int32_t fmTracks = 0, counted = 0;
    for (const TrackPlan& track : tracks) {
        if (track.cylinder == 0 && cylinders > 1) continue;
        counted++;
        if (track.fm) fmTracks++;
    }
    const bool fmDisk = 2 * fmTracks > counted;
    out->encoding = fmDisk ? kHfeFm : kHfeMfm;

    std::vector<HfeLoss>& losses = out->losses;
    bool refused = false;
    auto meet = [&](HfeFeature feature, const HfePlace& place) {
        AddPlace(&losses, feature, place);
        if (HfeHandling(feature) == Handling::Refused && !options.lossy) refused = true;
    };
    if (image.DiskName()[0] != '\0') meet(HfeFeature::DiskName, HfePlace{});
    if (const std::uint8_t back = MediaOf(out->rateKbps, out->sides, cylinders); back != image.MediaType()) {
        HfePlace place;
        place.value = image.MediaType();
        place.readBack = back;
        meet(HfeFeature::MediaByte, place);
    }
    if (image.WriteProtect() != 0x00 && image.WriteProtect() != 0x10) {
        HfePlace place;
        place.value = image.WriteProtect();
        place.readBack = 0x00;  // written as allowed, read back as writable
        meet(HfeFeature::WriteProtectByte, place);
    }
    bool zeroOwn[2] = {false, false};
    bool zeroFm[2] = {false, false};
    for (const TrackPlan& track : tracks) {
        if (track.fm != fmDisk) {
            if (track.cylinder == 0) {
                zeroOwn[track.side] = true;
                zeroFm[track.side] = track.fm;
            } else {
                meet(HfeFeature::EncodingUnsaid, PlaceOf(track));
            }
        }
        for (const TrackRecord& record : track.records) {
            const RecordHeader& h = record.header;
            const std::int64_t length = FieldLength(h.id);
            const std::int64_t stored = record.stored;
            if ((h.density == 0x40) != track.fm) meet(HfeFeature::MixedTrack, PlaceOf(track, &h));
            if (h.density != 0x00 && h.density != 0x40) meet(HfeFeature::DensityByte, PlaceOf(track, &h));
            if (h.sectorCount != track.records.size()) meet(HfeFeature::CountField, PlaceOf(track, &h));
            // One data mark says both: 0xF8 for a deleted mark or status
            // 0x10, read back as mark 0x10 and status 0x10 (CRC statuses
            // stand beside it); a record with no data mark has none to say
            // its deleted mark.
            const bool statusSaysDeleted = h.status == 0x10;
            const bool statusSaysNormal = h.status == 0x00;
            if ((h.deleted != 0x00 && h.deleted != 0x10) || (h.deleted == 0x10 && statusSaysNormal) ||
                (h.deleted == 0x00 && statusSaysDeleted) || (h.deleted != 0x00 && h.status == 0xF0)) {
                meet(HfeFeature::MarkAndStatus, PlaceOf(track, &h));
            }
            if (h.status == 0xE0) {
                meet(HfeFeature::NoAddressMark, PlaceOf(track, &h));
            } else if (h.status == 0xF0) {
                if (stored > 0) meet(HfeFeature::DataOfNoData, PlaceOf(track, &h, stored));
            } else {
                if (h.status != 0x00 && h.status != 0x10 && h.status != 0xA0 && h.status != 0xB0) {
                    meet(HfeFeature::OtherStatus, PlaceOf(track, &h));
                }
                if (stored < length) meet(HfeFeature::ShortRecord, PlaceOf(track, &h, length - stored));
                if (stored > length) meet(HfeFeature::LongRecord, PlaceOf(track, &h, stored - length));
            }
        }
    }

    if (options.planOnly) {
        // What would not fit a turn: the same check as the writing's.
        std::uint8_t none = 0;
        for (const TrackPlan& track : tracks) WriteTrack(track, &none, sideBytes, 0, options.lossy, &losses, &refused, true);
        out->refused = refused;
        return HfeEncodeError::None;
    }
    // The file: the header block, the track list, then each cylinder's blocks.
    const std::int32_t blocks = CylinderBlocks(sideBytes);
    const std::int32_t listBlocks = (cylinders * 4 + kHfeBlock - 1) / kHfeBlock;
    const std::size_t total = static_cast<std::size_t>(1 + listBlocks + cylinders * blocks) * kHfeBlock;
    std::vector<std::uint8_t>& bytes = out->bytes;
    bytes.assign(total, 0x00);
    std::fill(bytes.begin(), bytes.begin() + (1 + listBlocks) * kHfeBlock, 0xFF);
    const std::uint8_t header[kHfeHeaderBytes] = {
        'H', 'X', 'C', 'P', 'I', 'C', 'F', 'E', 0, static_cast<std::uint8_t>(cylinders),
        static_cast<std::uint8_t>(out->sides), out->encoding, static_cast<std::uint8_t>(out->rateKbps),
        static_cast<std::uint8_t>(out->rateKbps >> 8), static_cast<std::uint8_t>(out->rpm),
        static_cast<std::uint8_t>(out->rpm >> 8),
        // Interface mode: IBM PC HD or DD where a PC drive would read it,
        // generic Shugart for another rate or rotation.
        static_cast<std::uint8_t>(out->rateKbps == 500 ? 0x01 : out->rateKbps == 250 && out->rpm == 300 ? 0x00 : 0x07),
        1, 1, 0, static_cast<std::uint8_t>(image.WriteProtect() == 0x10 ? 0x00 : 0xFF),
        static_cast<std::uint8_t>(options.doubleStep ? 0x00 : 0xFF),
        static_cast<std::uint8_t>(zeroOwn[0] ? 0x00 : 0xFF), zeroOwn[0] ? (zeroFm[0] ? kHfeFm : kHfeMfm) : std::uint8_t{0xFF},
        static_cast<std::uint8_t>(zeroOwn[1] ? 0x00 : 0xFF), zeroOwn[1] ? (zeroFm[1] ? kHfeFm : kHfeMfm) : std::uint8_t{0xFF}};
    std::memcpy(bytes.data(), header, sizeof header);
    std::vector<std::uint8_t> side(static_cast<std::size_t>(blocks) * 256);
    std::vector<const TrackPlan*> place(static_cast<std::size_t>(cylinders) * 2, nullptr);
    for (const TrackPlan& track : tracks) place[static_cast<std::size_t>(track.cylinder * 2 + track.side)] = &track;
    for (std::int32_t c = 0; c < cylinders; c++) {
        const std::int32_t first = 1 + listBlocks + c * blocks;
        std::uint8_t* entry = bytes.data() + kHfeBlock + c * 4;
        entry[0] = static_cast<std::uint8_t>(first);
        entry[1] = static_cast<std::uint8_t>(first >> 8);
        entry[2] = static_cast<std::uint8_t>(2 * sideBytes);
        entry[3] = static_cast<std::uint8_t>((2 * sideBytes) >> 8);
        for (std::int32_t s = 0; s < 2; s++) {
            TrackPlan empty;
            empty.cylinder = c;
            empty.side = s;
            empty.fm = c == 0 && zeroOwn[s] ? zeroFm[s] : fmDisk;
            const TrackPlan* track = place[static_cast<std::size_t>(c * 2 + s)];
            std::fill(side.begin(), side.end(), 0x00);
            WriteTrack(track != nullptr ? *track : empty, side.data(), sideBytes,
                       static_cast<std::int64_t>(side.size()), options.lossy, &losses, &refused);
            for (std::int32_t b = 0; b < blocks; b++) {
                std::memcpy(bytes.data() + static_cast<std::size_t>(first + b) * kHfeBlock + static_cast<std::size_t>(s) * 256,
                            side.data() + static_cast<std::size_t>(b) * 256, 256);
            }
        }
    }
    out->refused = refused;
    if (refused) bytes.clear();
    return HfeEncodeError::None;
}

std::string HfeReadErrorText(HfeReadError error) {
    switch (error) {
        case HfeReadError::None: return "";
        case HfeReadError::CutShort: return "cut short: fewer than 512 bytes, the header's";
        case HfeReadError::Signature: return "not an HFE file (no HXCPICFE signature)";
        case HfeReadError::Version3: return "HFE v3 (HXCHFEV3): its cells carry opcodes, which are not read; convert it to v1";
        case HfeReadError::ZeroCylinders: return "the header says 0 cylinders";
        case HfeReadError::Sides: return "the header's number of sides is not 1 or 2";
        case HfeReadError::TooManyTracks: return "more tracks than a D88 disk holds (164)";
        case HfeReadError::TrackListPastEnd: return "the track list lies past the end of the file";
        case HfeReadError::TrackPastFile: return "a track reaches past the end of the file";
        case HfeReadError::TrackTooLong: return "a track is longer than any turn at the header's bit rate";
        case HfeReadError::BitRate: return "the header's bit rate is none a drive turns at";
        case HfeReadError::TrackOverlaps:
            return "a track's cells lie on the header, the track list or another track (a track list that lies)";
    }
    return "";
}

namespace {

// Reads the cells of one side: marks, then the fields after them.
class SideReader {
public:
    SideReader(const std::uint8_t* side, std::int64_t bytes, bool fm) : side_(side), cells_(bytes * 8), fm_(fm) {}

    // Finds the next mark from cell `from` on: true with the mark and the
    // cell after it; false at the end of the side.
    bool NextMark(std::int64_t from, std::int64_t until, std::uint8_t* mark, std::int64_t* after) const {
        until = std::min(until, cells_);
        std::uint32_t window = 0;
        for (std::int64_t i = from; i < until; i++) {
            window = (window << 1) | Cell(i);
            if (!fm_) {
                if ((window & 0xFFFF) != kMfmSync || i - from < 15) continue;
                if (Raw16(i + 1) == kMfmSync) continue;  // another sync follows
                const std::int32_t value = ByteAt(i + 1);
                if (value < 0) return false;
                *mark = static_cast<std::uint8_t>(value);
                *after = i + 17;
                return true;
            }
            if (i - from < 31 || (window & 0x55555555u) != 0) continue;
            std::uint32_t clock = 0, data = 0;
            for (int k = 0; k < 8; k++) {
                clock = (clock << 1) | ((window >> (31 - 4 * k)) & 1u);
                data = (data << 1) | ((window >> (29 - 4 * k)) & 1u);
            }
            if (clock == kMarkClock && (data == 0xFE || IsDataMark(static_cast<std::uint8_t>(data)))) {
                *mark = static_cast<std::uint8_t>(data);
                *after = i + 1;
                return true;
            }
        }
        return false;
    }
    // The data byte whose cells begin at `at`; -1 past the end.
    std::int32_t ByteAt(std::int64_t at) const {
        const std::int64_t width = fm_ ? 32 : 16;
        if (at + width > cells_) return -1;
        std::int32_t value = 0;
        for (int k = 0; k < 8; k++) value = (value << 1) | static_cast<std::int32_t>(Cell(at + (fm_ ? 4 * k + 2 : 2 * k + 1)));
        return value;
    }
    std::int64_t Width() const { return fm_ ? 32 : 16; }

private:
    std::uint32_t Cell(std::int64_t i) const {
        return (static_cast<std::uint32_t>(side_[static_cast<std::size_t>(i >> 3)]) >> (i & 7)) & 1u;
    }
    std::uint32_t Raw16(std::int64_t at) const {
        if (at + 16 > cells_) return 0;
        std::uint32_t cells = 0;
        for (int k = 0; k < 16; k++) cells = (cells << 1) | Cell(at + k);
        return cells;
    }

    const std::uint8_t* side_;
    std::int64_t cells_;
    bool fm_;
};

struct FoundSector {
    RecordHeader header;
    std::vector<std::uint8_t> data;
};

// Reads `count` bytes from cell `at`; the bytes that arrived.
std::size_t ReadField(const SideReader& reader, std::int64_t at, std::size_t count, std::uint8_t* out) {
    for (std::size_t i = 0; i < count; i++) {
        const std::int32_t value = reader.ByteAt(at + static_cast<std::int64_t>(i) * reader.Width());
        if (value < 0) return i;
        out[i] = static_cast<std::uint8_t>(value);
    }
    return count;
}

// The sectors of one side in one encoding, in the order met.
std::vector<FoundSector> ReadSide(const std::uint8_t* side, std::int64_t bytes, bool fm) {
    std::vector<FoundSector> found;
    const SideReader reader(side, bytes, fm);
    const std::int64_t width = reader.Width();
    const std::uint16_t start = CrcStart(fm);
    std::int64_t at = 0;
    std::uint8_t mark = 0;
    std::int64_t after = 0;
    while (static_cast<std::int32_t>(found.size()) < kMaxTrackRecords &&
           reader.NextMark(at, INT64_MAX, &mark, &after)) {
        at = after;
        if (mark != 0xFE) continue;  // data with no ID before it
        std::uint8_t id[7] = {0xFE};
        if (ReadField(reader, after, 6, id + 1) < 6) break;
        FoundSector sector{};
        sector.header.id = {id[1], id[2], id[3], id[4]};
        sector.header.density = fm ? 0x40 : 0x00;
        const bool idGood = Crc(start, id, 7) == 0;
        at = after + 6 * width;
        // The data field follows within gap 2 and a sync, or there is none.
        std::uint8_t dataMark = 0;
        std::int64_t dataAt = 0;
        const std::int64_t reach = at + (fm ? 40 : 64) * width;
        if (!reader.NextMark(at, reach, &dataMark, &dataAt) || !IsDataMark(dataMark)) {
            sector.header.status = idGood ? 0xF0 : 0xA0;
            found.push_back(std::move(sector));
            continue;
        }
        const std::size_t length = static_cast<std::size_t>(FieldLength(sector.header.id));
        std::vector<std::uint8_t> field(length + 3);
        field[0] = dataMark;
        const std::size_t got = ReadField(reader, dataAt, length + 2, field.data() + 1);
        const bool dataGood = got == length + 2 && Crc(start, field.data(), length + 3) == 0;
        sector.data.assign(field.begin() + 1, field.begin() + 1 + static_cast<std::ptrdiff_t>(std::min(got, length)));
        const bool deleted = dataMark == 0xF8 || dataMark == 0xF9;
        sector.header.deleted = deleted ? 0x10 : 0x00;
        sector.header.status = !idGood ? 0xA0 : !dataGood ? 0xB0 : deleted ? 0x10 : 0x00;
        // The search goes on from the data mark, not past the data: an ID
        // laid inside a longer sector's data field (as some protections
        // lay them) is a sector a controller finds too. A mark's missing
        // clock never occurs in encoded data, so data bytes cannot pose
        // as one.
        at = dataAt;
        found.push_back(std::move(sector));
    }
    return found;
}

std::uint16_t Le16(const std::uint8_t* p) { return ReadLe16(p); }

}  // namespace

HfeReadError DecodeHfe(const std::uint8_t* data, std::size_t size, const std::uint8_t (&name)[kDiskNameSize + 1],
                       HfeRead* out) {
    *out = HfeRead{};
    if (size < static_cast<std::size_t>(kHfeBlock)) return HfeReadError::CutShort;
    if (std::memcmp(data, kSignatureV3, 8) == 0) return HfeReadError::Version3;
    if (std::memcmp(data, kSignature, 8) != 0) return HfeReadError::Signature;
    const std::int32_t cylinders = data[9];
    const std::int32_t sides = data[10];
    const std::uint8_t encoding = data[11];
    out->cylinders = cylinders;
    out->sides = sides;
    out->rateKbps = Le16(data + 12);
    if (cylinders == 0) return HfeReadError::ZeroCylinders;
    if (sides != 1 && sides != 2) return HfeReadError::Sides;
    if (cylinders * sides > kTrackSlots || (sides == 2 && cylinders > kTrackSlots / 2)) {
        return HfeReadError::TooManyTracks;
    }
    const std::uint64_t list = std::uint64_t{Le16(data + 18)} * kHfeBlock;
    if (list + std::uint64_t(cylinders) * 4 > size) return HfeReadError::TrackListPastEnd;
    if (out->rateKbps < 100 || out->rateKbps > 1000) return HfeReadError::BitRate;
    // Every track checked before any is read: within the file, past the
    // header and the track list, and on blocks of its own (a list whose
    // entries share blocks would read one track's sectors as another's).
    const std::uint64_t listEnd = (list + std::uint64_t(cylinders) * 4 + kHfeBlock - 1) / kHfeBlock * kHfeBlock;
    std::vector<std::pair<std::uint64_t, std::uint64_t>> spans;
    for (std::int32_t c = 0; c < cylinders; c++) {
        const std::uint8_t* entry = data + list + static_cast<std::size_t>(c) * 4;
        const std::uint64_t first = std::uint64_t{Le16(entry)} * kHfeBlock;
        const std::int64_t sideBytes = Le16(entry + 2) / 2;
        if (sideBytes > LongestSide(out->rateKbps)) {
            out->badCylinder = c;
            return HfeReadError::TrackTooLong;
        }
        const std::uint64_t end = first + static_cast<std::uint64_t>(CylinderBlocks(sideBytes)) * kHfeBlock;
        if (end > size) {
            out->badCylinder = c;
            return HfeReadError::TrackPastFile;
        }
        if (end > first) {
            const bool onHeader = first < kHfeBlock || (first < listEnd && end > list);
            bool shared = onHeader;
            for (const auto& span : spans) shared = shared || (first < span.second && span.first < end);
            if (shared) {
                out->badCylinder = c;
                return HfeReadError::TrackOverlaps;
            }
            spans.emplace_back(first, end);
        }
    }
    auto isFm = [](std::uint8_t e) { return e == 0x02 || e == 0x03; };
    std::vector<std::uint8_t> side;
    std::vector<std::uint8_t>& disk = out->disk;
    disk.assign(kDiskHeaderSize, 0);
    DiskHeaderFields fields;
    std::memcpy(fields.name, name, sizeof fields.name);
    fields.name[kDiskNameSize] = 0;
    fields.writeProtect = data[20] == 0x00 ? 0x10 : 0x00;
    fields.media = MediaOf(out->rateKbps, sides, cylinders);
    for (std::int32_t c = 0; c < cylinders; c++) {
        const std::uint8_t* entry = data + list + static_cast<std::size_t>(c) * 4;
        const std::size_t first = std::size_t{Le16(entry)} * kHfeBlock;
        const std::int64_t sideBytes = Le16(entry + 2) / 2;
        for (std::int32_t s = 0; s < sides; s++) {
            side.resize(static_cast<std::size_t>(sideBytes));
            for (std::int64_t i = 0; i < sideBytes; i++) {
                side[static_cast<std::size_t>(i)] =
                    data[first + static_cast<std::size_t>(i / 256) * kHfeBlock + static_cast<std::size_t>(s) * 256 +
                         static_cast<std::size_t>(i % 256)];
            }
            bool fm = isFm(encoding);
            if (c == 0 && data[22 + 2 * s] == 0x00) fm = isFm(data[23 + 2 * s]);
            // The encoding the header says, else the other one: a track
            // whose encoding v1 cannot say is still found.
            std::vector<FoundSector> sectors = ReadSide(side.data(), sideBytes, fm);
            if (sectors.empty()) sectors = ReadSide(side.data(), sideBytes, !fm);
            if (sectors.empty()) continue;
            fields.table[sides == 2 ? 2 * c + s : c] = static_cast<std::uint32_t>(disk.size());
            for (FoundSector& sector : sectors) {
                sector.header.sectorCount = static_cast<std::uint16_t>(sectors.size());
                sector.header.dataLength = static_cast<std::uint16_t>(std::min<std::size_t>(sector.data.size(), 0xFFFF));
                std::uint8_t record[kSectorHeaderSize];
                EncodeRecordHeader(sector.header, record);
                disk.insert(disk.end(), record, record + kSectorHeaderSize);
                disk.insert(disk.end(), sector.data.begin(), sector.data.begin() + sector.header.dataLength);
                out->sectors++;
                if (sector.header.status == 0xA0 || sector.header.status == 0xB0) out->badCrc++;
            }
        }
    }
    fields.size = static_cast<std::uint32_t>(disk.size());
    std::uint8_t header[kDiskHeaderSize];
    EncodeDiskHeader(fields, header);
    std::memcpy(disk.data(), header, sizeof header);
    return HfeReadError::None;
}

}  // namespace d88

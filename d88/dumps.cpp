#include "dumps.h"

#include <algorithm>
#include <cstring>
#include <map>
#include <tuple>

#include "d88writer.h"

namespace d88 {

namespace {

const std::vector<DumpRecord> kNoRecords;

std::uint32_t PackedId(const SectorId& id) {
    return (static_cast<std::uint32_t>(id.c) << 24) | (static_cast<std::uint32_t>(id.h) << 16) |
           (static_cast<std::uint32_t>(id.r) << 8) | id.n;
}

}  // namespace

bool DiskDump::Read(D88Image& image, std::int32_t index, std::vector<std::uint8_t>* bytes, D88Image& scratch) {
    if (!ReadDiskBytes(image, index, bytes) || !image.SelectDisk(index)) return false;
    bytes_ = bytes->data();
    size_ = static_cast<std::int64_t>(bytes->size());
    tracks_.clear();
    outside_.clear();
    outsideBytes_ = 0;
    // The name field's 16 bytes as stored, whatever follows a zero in it.
    std::memcpy(name_, bytes_ + kDiskNameOffset, kDiskNameSize);
    writeProtect_ = static_cast<std::uint8_t>(image.WriteProtect());
    media_ = static_cast<std::uint8_t>(image.MediaType());
    sizeField_ = image.DiskSize();
    const std::int64_t diskStart = image.DiskOffset(index);
    // The disk's bytes on their own are a D88 image of one disk, walked
    // where they lie; a track whose table entry lies past them is walked
    // in the image itself.
    const bool walked = scratch.OpenMemory(bytes_, bytes->size()) && scratch.SelectDisk(0);
    RecordHeader headers[kMaxTrackRecords];
    std::map<std::uint32_t, std::int32_t> byEntry;
    std::map<std::uint32_t, std::int32_t> seen;
    for (std::int32_t slot = 0; slot < kTrackSlots; slot++) {
        const std::uint32_t entry = image.TrackEntry(slot);
        slotTrack_[slot] = -1;
        if (entry == 0) continue;
        const auto found = byEntry.find(entry);
        if (found != byEntry.end()) {
            slotTrack_[slot] = found->second;
            continue;
        }
        bool inside = walked && entry < static_cast<std::uint64_t>(size_);
        std::int32_t count = inside ? scratch.ReadRecordHeaders(slot, headers, kMaxTrackRecords) : 0;
        // A walk that reached the end of the disk's bytes may go on into
        // the next disk's in the image: walked there instead.
        if (inside && count > 0 && diskStart + size_ < image.FileSize() &&
            headers[count - 1].dataPosition + headers[count - 1].dataLength >= size_) {
            inside = false;
        }
        if (!inside) count = image.ReadRecordHeaders(slot, headers, kMaxTrackRecords);
        if (count <= 0) continue;
        std::vector<DumpRecord> track(static_cast<std::size_t>(count));
        seen.clear();
        for (std::int32_t i = 0; i < count; i++) {
            DumpRecord& record = track[static_cast<std::size_t>(i)];
            record.header = headers[i];
            // Positions in the image from here on.
            if (inside) record.header.dataPosition += diskStart;
            record.copy = seen[PackedId(record.header.id)]++;
            PlaceData(image, diskStart, &record);
        }
        slotTrack_[slot] = static_cast<std::int32_t>(tracks_.size());
        byEntry.emplace(entry, slotTrack_[slot]);
        tracks_.push_back(std::move(track));
    }
    return true;
}

void DiskDump::PlaceData(D88Image& image, std::int64_t diskStart, DumpRecord* record) {
    const std::int64_t at = record->header.dataPosition - diskStart;
    const std::int64_t want = record->header.dataLength;
    if (at >= 0 && at <= size_ && want <= size_ - at) {
        record->data = bytes_ + at;
        record->length = static_cast<std::int32_t>(want);
        return;
    }
    // Past the disk's bytes: as much as the image holds, copied.
    if (want == 0 || outsideBytes_ + want > kMaxOutside) return;
    outside_.emplace_back(static_cast<std::size_t>(want));
    std::vector<std::uint8_t>& copy = outside_.back();
    const std::int32_t got =
        image.ReadBytes(record->header.dataPosition, copy.data(), static_cast<std::int32_t>(want));
    copy.resize(static_cast<std::size_t>(std::max(got, 0)));
    outsideBytes_ += want;
    record->data = copy.data();
    record->length = static_cast<std::int32_t>(copy.size());
}

const std::vector<DumpRecord>& DiskDump::Slot(std::int32_t slot) const {
    if (slot < 0 || slot >= kTrackSlots || slotTrack_[slot] < 0) return kNoRecords;
    return tracks_[static_cast<std::size_t>(slotTrack_[slot])];
}

std::int64_t SectorLength(std::uint8_t n) {
    if (n > kMaxSizeCode) return -1;
    return std::int64_t{128} << n;
}

bool IsGood(const DumpRecord& record) {
    const bool statusGood =
        record.header.status == 0x00 || (record.header.status == 0x10 && record.header.deleted == 0x10);
    const std::int64_t full = SectorLength(record.header.id.n);
    return statusGood && full >= 0 && record.length >= full;
}

bool SameRecord(const DumpRecord& a, const DumpRecord& b) {
    return a.header.dataLength == b.header.dataLength && a.length == b.length &&
           a.header.deleted == b.header.deleted && a.header.status == b.header.status &&
           a.header.density == b.header.density &&
           (a.length == 0 || std::memcmp(a.data, b.data, static_cast<std::size_t>(a.length)) == 0);
}

std::vector<MatchedRecord> MatchSlot(const std::vector<const DiskDump*>& dumps, std::int32_t slot) {
    std::vector<MatchedRecord> matched;
    // Most often every dump that holds the track holds the same records in
    // the same order: they are matched place by place, without a search.
    const std::vector<DumpRecord>* model = nullptr;
    bool sameOrder = true;
    for (const DiskDump* dump : dumps) {
        const std::vector<DumpRecord>& records = dump->Slot(slot);
        if (records.empty()) continue;
        if (model == nullptr) {
            model = &records;
            continue;
        }
        sameOrder = sameOrder && records.size() == model->size();
        for (std::size_t i = 0; sameOrder && i < records.size(); i++) {
            sameOrder = PackedId(records[i].header.id) == PackedId((*model)[i].header.id) &&
                        records[i].copy == (*model)[i].copy;
        }
    }
    if (model == nullptr) return matched;
    if (sameOrder) {
        matched.reserve(model->size());
        for (const DumpRecord& record : *model) {
            matched.push_back({record.header.id, record.copy, std::vector<const DumpRecord*>(dumps.size(), nullptr)});
        }
        for (std::size_t d = 0; d < dumps.size(); d++) {
            const std::vector<DumpRecord>& records = dumps[d]->Slot(slot);
            for (std::size_t i = 0; i < records.size(); i++) matched[i].copies[d] = &records[i];
        }
        return matched;
    }
    // (packed ID, copy) -> index in `matched`.
    std::map<std::pair<std::uint32_t, std::int32_t>, std::size_t> where;
    std::vector<std::size_t> later;  // records the first holder lacks
    bool first = true;
    for (std::size_t d = 0; d < dumps.size(); d++) {
        const std::vector<DumpRecord>& records = dumps[d]->Slot(slot);
        if (records.empty()) continue;
        for (const DumpRecord& record : records) {
            const auto key = std::make_pair(PackedId(record.header.id), record.copy);
            auto found = where.find(key);
            if (found == where.end()) {
                found = where.emplace(key, matched.size()).first;
                matched.push_back({record.header.id, record.copy,
                                   std::vector<const DumpRecord*>(dumps.size(), nullptr)});
                if (!first) later.push_back(found->second);
            }
            matched[found->second].copies[d] = &record;
        }
        first = false;
    }
    // Those the first holder lacks go after its own, in ID order.
    if (!later.empty()) {
        const std::size_t own = later.front();
        std::sort(matched.begin() + static_cast<std::ptrdiff_t>(own), matched.end(),
                  [](const MatchedRecord& a, const MatchedRecord& b) {
                      return std::make_pair(PackedId(a.id), a.copy) < std::make_pair(PackedId(b.id), b.copy);
                  });
    }
    return matched;
}

std::vector<ByteSpan> DifferingSpans(const std::uint8_t* a, std::int32_t aLength, const std::uint8_t* b,
                                     std::int32_t bLength) {
    std::vector<ByteSpan> spans;
    const std::int32_t end = std::max(aLength, bLength);
    const std::int32_t common = std::min(aLength, bLength);
    auto same = [&](std::int32_t i) { return i < common && a[i] == b[i]; };
    for (std::int32_t i = 0; i < end;) {
        if (same(i)) {
            i++;
            continue;
        }
        std::int32_t last = i;
        while (last + 1 < end && !same(last + 1)) last++;
        spans.push_back({i, last});
        i = last + 1;
    }
    return spans;
}

std::vector<std::string> DifferingRanges(const std::uint8_t* a, std::int32_t aLength,
                                         const std::uint8_t* b, std::int32_t bLength,
                                         std::size_t shown, std::size_t* more) {
    const std::vector<ByteSpan> spans = DifferingSpans(a, aLength, b, bLength);
    std::vector<std::string> ranges;
    for (std::size_t i = 0; i < spans.size() && i < shown; i++) {
        const ByteSpan& span = spans[i];
        ranges.push_back(span.first == span.last ? std::to_string(span.first)
                                                 : std::to_string(span.first) + "-" + std::to_string(span.last));
    }
    if (more != nullptr) *more = spans.size() - ranges.size();
    return ranges;
}

std::string RecordPlace(std::int32_t slot, const SectorId& id, std::int32_t copy) {
    std::string place = "slot " + std::to_string(slot) + " (C" + std::to_string(id.c) + " H" +
                        std::to_string(id.h) + ") sector " + std::to_string(id.r);
    if (copy > 0) place += " (copy " + std::to_string(copy + 1) + ")";
    return place;
}

const char* MergeOutcomeName(MergeOutcome outcome) {
    switch (outcome) {
        case MergeOutcome::Good: return "good";
        case MergeOutcome::Repaired: return "repaired";
        case MergeOutcome::Conflict: return "conflict";
        case MergeOutcome::Voted: return "voted";
        case MergeOutcome::StillBad: return "still bad";
        case MergeOutcome::Missing: return "missing";
    }
    return "";
}

namespace {

bool SameData(const DumpRecord& a, const DumpRecord& b) {
    return a.length == b.length &&
           (a.length == 0 || std::memcmp(a.data, b.data, static_cast<std::size_t>(a.length)) == 0);
}

// Whether two copies of a sector are reads of one sector: at least half of
// the bytes of the longer hold the same value at the same place. A bad read
// differs from a good one in a few bytes; a sector of another disk in most.
bool AgreeMostly(const DumpRecord& a, const DumpRecord& b) {
    if (SameData(a, b)) return true;
    const std::int32_t common = std::min(a.length, b.length);
    std::int64_t same = 0;
    for (std::int32_t i = 0; i < common; i++) same += a.data[i] == b.data[i] ? 1 : 0;
    return same * 2 >= std::max(a.length, b.length);
}

// The deleted mark most copies have; a tie keeps the earliest dump's.
std::uint8_t MajorityMark(const std::vector<const DumpRecord*>& copies) {
    std::int32_t marked = 0, plain = 0;
    std::uint8_t earliest = 0;
    bool any = false;
    for (const DumpRecord* copy : copies) {
        if (copy == nullptr) continue;
        if (!any) earliest = copy->header.deleted;
        any = true;
        (copy->header.deleted == 0x10 ? marked : plain)++;
    }
    if (marked == plain) return earliest;
    return marked > plain ? 0x10 : 0x00;
}

// How much of its sector a bad copy holds, to choose among bad copies: the
// full length first, then data read with a CRC error over no data (an ID
// CRC error or a missing mark), then more of the bytes.
std::tuple<bool, int, std::int32_t> BadCopyRank(const DumpRecord& record) {
    const std::int64_t full = SectorLength(record.header.id.n);
    const std::uint8_t status = record.header.status;
    const int read = status == 0x00 || status == 0x10 ? 2 : status == 0xB0 ? 1 : 0;
    return {full >= 0 && record.length >= full, read, record.length};
}

// The sector numbers a slot's records bear in any dump, and the highest.
struct Numbering {
    std::int32_t highest = 0;
    std::int32_t distinct = 0;  // different numbers from 1 to `highest`
    bool present[256] = {};

    // Whether the track is numbered from 1: more than half of the numbers
    // up to its highest are there (a track numbered otherwise, as copy
    // protections do, is not judged by it).
    bool FromOne() const { return highest > 0 && distinct * 2 > highest; }
};

Numbering SlotNumbering(const std::vector<const DiskDump*>& dumps, std::int32_t slot) {
    Numbering numbering;
    for (const DiskDump* dump : dumps) {
        for (const DumpRecord& record : dump->Slot(slot)) {
            const std::uint8_t r = record.header.id.r;
            if (r == 0 || numbering.present[r]) continue;
            numbering.present[r] = true;
            numbering.distinct++;
            numbering.highest = std::max<std::int32_t>(numbering.highest, r);
        }
    }
    return numbering;
}

}  // namespace

MergedDisk MergeDisk(const std::vector<const DiskDump*>& dumps, std::vector<std::uint8_t>* bytes) {
    MergedDisk out;
    out.fromDump.assign(dumps.size(), 0);
    out.agreeing.assign(dumps.size(), 0);
    out.bothHeld.assign(dumps.size(), 0);
    // The header's place first; it is filled in once the records are laid.
    bytes->assign(kDiskHeaderSize, 0);
    std::vector<std::uint8_t>& body = *bytes;
    if (dumps.empty()) return out;
    const DiskDump& head = *dumps.front();
    DiskHeaderFields fields;
    std::memcpy(fields.name, head.Name(), kDiskNameSize);
    fields.writeProtect = head.WriteProtect();
    fields.media = head.Media();
    // A merged record is one dump's copy (or a vote no longer than the
    // longest copy), so the merged disk holds no more than the dumps do
    // together, unless a dump's table makes tracks overlap (each slot's
    // walk starting inside another's): written out whole, slot by slot,
    // such a table would make a few hundred kilobytes into tens of
    // megabytes.
    std::int64_t budget = 0;
    for (const DiskDump* dump : dumps) budget += dump->Bytes();
    std::vector<std::uint8_t> voted;
    std::vector<Numbering> numberings;
    numberings.reserve(kTrackSlots);
    // The last sector number most tracks of the disk have (9 on the disks
    // the programs read): a track that lacks its last sectors in every
    // dump is known by it.
    std::map<std::int32_t, std::int32_t> lasts;
    bool held[kTrackSlots] = {};
    std::int32_t firstHeld = kTrackSlots, lastHeld = -1;
    bool parities[2] = {};
    for (std::int32_t slot = 0; slot < kTrackSlots; slot++) {
        numberings.push_back(SlotNumbering(dumps, slot));
        const Numbering& numbering = numberings.back();
        if (numbering.FromOne()) lasts[numbering.highest]++;
        held[slot] = std::any_of(dumps.begin(), dumps.end(),
                                 [&](const DiskDump* dump) { return !dump->Slot(slot).empty(); });
        if (!held[slot]) continue;
        firstHeld = std::min(firstHeld, slot);
        lastHeld = slot;
        parities[slot % 2] = true;
    }
    std::int32_t usualLast = 0, usualTracks = 0;
    for (const auto& [highest, tracks] : lasts) {
        if (tracks > usualTracks) {
            usualLast = highest;
            usualTracks = tracks;
        }
    }
    // Slots whose track is one and the same in every dump share the merged
    // track: by each dump's track, the offset it was laid at.
    std::map<std::vector<const std::vector<DumpRecord>*>, std::uint32_t> laid;
    std::vector<const std::vector<DumpRecord>*> tracks(dumps.size());
    for (std::int32_t slot = 0; slot < kTrackSlots; slot++) {
        if (!held[slot]) {
            // A track no dump holds between held ones; on a disk whose
            // tracks are every other slot (one side, so stored), only a
            // slot of theirs.
            const bool everyOther = !(parities[0] && parities[1]);
            if (slot > firstHeld && slot < lastHeld && (!everyOther || parities[slot % 2])) {
                out.sectors.push_back({slot, SectorId{0, 0, 0, 0}, 0, MergeOutcome::Missing, -1, 0, 0, 0, false,
                                       false, false, 0, true, true});
                out.missingTracks++;
            }
            continue;
        }
        for (std::size_t d = 0; d < dumps.size(); d++) tracks[d] = &dumps[d]->Slot(slot);
        if (const auto shared = laid.find(tracks); shared != laid.end()) {
            fields.table[slot] = shared->second;
            continue;
        }
        const std::vector<MatchedRecord> matched = MatchSlot(dumps, slot);
        fields.table[slot] = static_cast<std::uint32_t>(body.size());
        laid.emplace(tracks, fields.table[slot]);
        // Sector numbers 1 to the track's last (or to the last most tracks
        // of the disk have, when that is more) that no record bears.
        // (None for a track numbered otherwise.)
        const Numbering& numbering = numberings[static_cast<std::size_t>(slot)];
        const std::int32_t last = numbering.FromOne() ? std::max(numbering.highest, usualLast) : 0;
        const auto recordCount = static_cast<std::uint16_t>(std::min<std::size_t>(matched.size(), 0xFFFF));
        for (const MatchedRecord& m : matched) {
            MergedSector sector{slot, m.id, m.copy, MergeOutcome::Good, -1, 0, 0, 0, false, false, false, 0, false, false};
            std::vector<std::size_t> good;
            for (std::size_t d = 0; d < m.copies.size(); d++) {
                if (m.copies[d] == nullptr) continue;
                sector.copies++;
                if (IsGood(*m.copies[d])) good.push_back(d);
            }
            sector.good = static_cast<std::int32_t>(good.size());
            bool goodAlike = false;  // every good copy alike
            std::uint8_t mark = 0;
            const DumpRecord* chosen = nullptr;
            const std::uint8_t* data = nullptr;
            std::int32_t length = 0;
            // Good copies are alike when their data, their mark and their
            // density are: an FM read and an MFM read of one sector are
            // two different sectors, whatever their bytes.
            auto alike = [&](std::size_t d, std::size_t e) {
                return m.copies[d]->header.deleted == m.copies[e]->header.deleted &&
                       m.copies[d]->header.density == m.copies[e]->header.density &&
                       SameData(*m.copies[d], *m.copies[e]);
            };
            if (!good.empty()) {
                // Good copies grouped by their data and mark: the largest
                // group wins, of groups as large the earliest dump's.
                std::size_t best = good.front();
                std::int32_t bestVotes = 0, groups = 1, topGroups = 1;
                // Most often all are alike: one group, known with a
                // comparison each.
                const bool allAlike = std::all_of(good.begin() + 1, good.end(),
                                                  [&](std::size_t d) { return alike(good.front(), d); });
                goodAlike = allAlike;
                if (allAlike) {
                    bestVotes = static_cast<std::int32_t>(good.size());
                } else {
                    groups = topGroups = 0;
                    std::vector<std::int32_t> votes(good.size(), 0);
                    for (std::size_t i = 0; i < good.size(); i++) {
                        for (const std::size_t e : good) votes[i] += alike(good[i], e) ? 1 : 0;
                        if (votes[i] > bestVotes) {
                            best = good[i];
                            bestVotes = votes[i];
                        }
                    }
                    for (std::size_t i = 0; i < good.size(); i++) {
                        bool firstOfGroup = true;
                        for (std::size_t j = 0; j < i; j++) firstOfGroup = firstOfGroup && !alike(good[i], good[j]);
                        if (!firstOfGroup) continue;
                        groups++;
                        if (votes[i] == bestVotes) topGroups++;
                    }
                }
                chosen = m.copies[best];
                mark = chosen->header.deleted;
                sector.from = static_cast<std::int32_t>(best);
                data = chosen->data;
                length = chosen->length;
                if (groups > 1) {
                    sector.outcome = MergeOutcome::Conflict;
                    sector.agreeing = bestVotes;
                    sector.tie = topGroups > 1;
                    const bool bytesAgree = std::all_of(good.begin(), good.end(), [&](std::size_t d) {
                        return SameData(*m.copies[d], *chosen);
                    });
                    const bool marksAgree = std::all_of(good.begin(), good.end(), [&](std::size_t d) {
                        return m.copies[d]->header.deleted == chosen->header.deleted;
                    });
                    sector.markOnly = bytesAgree && !marksAgree;
                    sector.densityOnly = bytesAgree && marksAgree;
                } else if (m.copies[0] == nullptr || !IsGood(*m.copies[0])) {
                    // Bad or absent in the first dump: a good copy stands in.
                    sector.outcome = MergeOutcome::Repaired;
                }
                // Simply good everywhere: every dump holds it, good, alike.
                sector.reported = sector.outcome != MergeOutcome::Good || good.size() != m.copies.size();
            } else {
                // No good copy: the best bad one, or a vote of three or more.
                std::size_t from = m.copies.size();
                for (std::size_t d = 0; d < m.copies.size(); d++) {
                    if (m.copies[d] == nullptr) continue;
                    if (from == m.copies.size() || BadCopyRank(*m.copies[d]) > BadCopyRank(*m.copies[from])) from = d;
                }
                chosen = m.copies[from];
                mark = chosen->header.deleted;
                sector.from = static_cast<std::int32_t>(from);
                sector.reported = true;
                data = chosen->data;
                length = chosen->length;
                sector.outcome = MergeOutcome::StillBad;
                if (sector.copies >= 3) {
                    sector.outcome = MergeOutcome::Voted;
                    mark = MajorityMark(m.copies);
                    std::int32_t longest = 0;
                    for (const DumpRecord* copy : m.copies) {
                        if (copy != nullptr) longest = std::max(longest, copy->length);
                    }
                    voted.assign(static_cast<std::size_t>(longest), 0);
                    for (std::int32_t i = 0; i < longest; i++) {
                        // The value most copies that reach byte i hold there;
                        // of values as many hold, the earliest dump's.
                        std::int32_t tally[256] = {};
                        std::int32_t most = 0;
                        for (const DumpRecord* copy : m.copies) {
                            if (copy == nullptr || i >= copy->length) continue;
                            most = std::max(most, ++tally[copy->data[i]]);
                        }
                        for (const DumpRecord* copy : m.copies) {
                            if (copy != nullptr && i < copy->length && tally[copy->data[i]] == most) {
                                voted[static_cast<std::size_t>(i)] = copy->data[i];
                                break;
                            }
                        }
                    }
                    data = voted.data();
                    length = longest;
                }
            }
            // How each later dump's copy agrees with the first's (good
            // copies known alike need no second comparison).
            if (m.copies[0] != nullptr && m.copies[0]->length > 0) {
                const bool firstGood = !good.empty() && good.front() == 0;
                for (std::size_t d = 1; d < m.copies.size(); d++) {
                    const DumpRecord* copy = m.copies[d];
                    if (copy == nullptr || copy->length == 0) continue;
                    out.bothHeld[d]++;
                    const bool known = goodAlike && firstGood && IsGood(*copy);
                    if (known || AgreeMostly(*m.copies[0], *copy)) out.agreeing[d]++;
                }
            }
            RecordHeader header = chosen->header;
            header.sectorCount = recordCount;
            header.deleted = mark;
            // A good record with the mark says so in its status too.
            if (sector.good > 0 && mark == 0x10 && header.status == 0x00) header.status = 0x10;
            header.dataLength = static_cast<std::uint16_t>(std::min(length, 0xFFFF));
            sector.status = header.status;
            std::uint8_t encoded[kSectorHeaderSize];
            EncodeRecordHeader(header, encoded);
            const std::size_t grown = body.size() + kSectorHeaderSize + header.dataLength;
            // No floppy disk comes near this.
            if (grown > kMaxMergedDisk) {
                out.tooLarge = true;
                return out;
            }
            if (static_cast<std::int64_t>(grown) > budget) {
                out.overlapping = true;
                return out;
            }
            body.insert(body.end(), encoded, encoded + kSectorHeaderSize);
            body.insert(body.end(), data, data + header.dataLength);
            if (sector.from >= 0) out.fromDump[static_cast<std::size_t>(sector.from)]++;
            out.total++;
            if (sector.reported) out.sectors.push_back(sector);
        }
        // Sectors of the track's numbering that no dump holds.
        const MatchedRecord& model = matched.front();
        for (std::int32_t r = 1; r <= last; r++) {
            if (numbering.present[r]) continue;
            SectorId id = model.id;
            id.r = static_cast<std::uint8_t>(r);
            out.sectors.push_back({slot, id, 0, MergeOutcome::Missing, -1, 0, 0, 0, false, false, false, 0, true, false});
        }
    }
    fields.size = static_cast<std::uint32_t>(body.size());
    std::uint8_t header[kDiskHeaderSize];
    EncodeDiskHeader(fields, header);
    std::memcpy(body.data(), header, kDiskHeaderSize);
    return out;
}

}  // namespace d88

// Finding sectors by ID within a track and moving runs of sectors.
#include <algorithm>
#include <array>
#include <cstring>
#include <iterator>
#include <map>
#include <memory>
#include <vector>

#include "reader_fixture.h"

using testimg::Bytes;
using testimg::BuildDisk;
using testimg::Disk;
using testimg::Record;
using testimg::RecordAt;
using testimg::RemoveRecord;
using testimg::SectorData;
using testimg::StandardDisk;

namespace {

// Logical sector numbers of a standard disk: 9 per slot.
int Lsn(int slot, int r) { return slot * 9 + r - 1; }

Bytes Sectors(const std::vector<int>& lsns) {
    Bytes out;
    for (int lsn : lsns) {
        const Bytes one = SectorData(lsn);
        out.insert(out.end(), one.begin(), one.end());
    }
    return out;
}

Bytes Prefix(const Bytes& bytes, std::size_t n) { return Bytes(bytes.begin(), bytes.begin() + static_cast<std::ptrdiff_t>(n)); }

}  // namespace

TEST_F(ReaderTest, ReadSectorFindsRecordsStoredOutOfOrder) {
    Disk disk = StandardDisk(1);
    auto& recs = disk.tracks[0].records;
    std::vector<Record> interleaved;
    for (int r : {1, 3, 5, 7, 9, 2, 4, 6, 8}) interleaved.push_back(recs[static_cast<std::size_t>(r - 1)]);
    recs = interleaved;
    OpenAndSelect(disk);
    Bytes buf(512);
    for (int r = 1; r <= 9; r++) {
        ASSERT_EQ(image->ReadSector(0, 0, 0, r, 2, buf.data(), 512), 512) << r;
        EXPECT_EQ(buf, SectorData(Lsn(0, r))) << r;
    }
}

TEST_F(ReaderTest, TheFirstOfTwoRecordsWithOneIdIsUsed) {
    Disk disk = StandardDisk(1);
    Record copy = RecordAt(disk, 0, 5);
    copy.data = Bytes(512, 0xEE);
    disk.tracks[0].records.push_back(copy);
    OpenAndSelect(disk);
    Bytes buf(512);
    ASSERT_EQ(image->ReadSector(0, 0, 0, 5, 2, buf.data(), 512), 512);
    EXPECT_EQ(buf, SectorData(Lsn(0, 5)));
}

TEST_F(ReaderTest, ReadSectorCopiesAtMostRoomBytes) {
    OpenAndSelect(StandardDisk(1));
    Bytes buf(512, 0xAA);
    ASSERT_EQ(image->ReadSector(0, 0, 0, 3, 2, buf.data(), 100), 100);
    EXPECT_EQ(Prefix(buf, 100), Prefix(SectorData(Lsn(0, 3)), 100));
    EXPECT_EQ(Bytes(buf.begin() + 100, buf.end()), Bytes(412, 0xAA));
    EXPECT_EQ(image->ReadSector(0, 0, 0, 3, 2, buf.data(), 0), 0);
}

// Every byte of the ID is compared with the whole argument.
TEST_F(ReaderTest, ReadSectorMatchesAllFourIdBytes) {
    OpenAndSelect(StandardDisk(2));
    std::uint8_t buf[1024];
    struct Case { int slot, c, h, r, n; };
    for (const Case& k : std::vector<Case>{{0, 0, 0, 4, 3},     // N differs
                                           {0, 0, 0, 4, 1},
                                           {0, 1, 0, 4, 2},     // C differs
                                           {0, 0, 1, 4, 2},     // H differs
                                           {0, 0, 0, 10, 2},    // no such R
                                           {0, 256, 0, 4, 2},   // 256 is no byte
                                           {0, 0, 0, 260, 2},
                                           {0, -256, 0, 4, 2},
                                           {1, 0, 0, 4, 2},     // slot 1 is head 1
                                           {2, 1, 0, 4, 2},     // absent slot
                                           {-1, 0, 0, 4, 2},
                                           {164, 0, 0, 4, 2}}) {
        EXPECT_EQ(image->ReadSector(k.slot, k.c, k.h, k.r, k.n, buf, 512), 0)
            << k.slot << " " << k.c << " " << k.h << " " << k.r << " " << k.n;
    }
    EXPECT_EQ(image->ReadSector(1, 0, 1, 4, 2, buf, 512), 512);
}

TEST_F(ReaderTest, ReadSectorsReadsTheDirectoryArea) {
    Disk disk = StandardDisk(1);
    OpenAndSelect(disk);
    image->SetSectorRange(1, 9);
    Bytes buf(2560);
    ASSERT_EQ(image->ReadSectors(0, 0, 0, 2, 2, buf.data(), 2560), 2560);
    EXPECT_EQ(buf, Sectors({1, 2, 3, 4, 5}));
}

TEST_F(ReaderTest, ReadSectorsStopsBeforeAMissingSector) {
    Disk disk = StandardDisk(1);
    RemoveRecord(disk, 0, 4);
    OpenAndSelect(disk);
    image->SetSectorRange(1, 9);
    Bytes buf(2560);
    EXPECT_EQ(image->ReadSectors(0, 0, 0, 2, 2, buf.data(), 2560), 1024);
    EXPECT_EQ(Prefix(buf, 1024), Sectors({1, 2}));
}

// After the last sector of a track the run goes on with the first sector of
// the next slot: head 0 to head 1 on one cylinder, head 1 to the next
// cylinder's head 0.
TEST_F(ReaderTest, ReadSectorsCrossesHeadsAndCylinders) {
    OpenAndSelect(StandardDisk(5));
    image->SetSectorRange(1, 9);
    struct Case { int slot, c, h, r; std::vector<int> lsns; };
    const std::vector<Case> cases = {
        {0, 0, 0, 9, {8, 9}},              // slot 0 R9 -> slot 1 (C0 H1) R1
        {1, 0, 1, 9, {17, 18}},            // slot 1 R9 -> slot 2 (C1 H0) R1
        {0, 0, 0, 8, {7, 8, 9, 10}},       // sectors 8, 9 of slot 0, 1, 2 of slot 1
        {2, 1, 0, 1, {18, 19, 20, 21, 22, 23, 24, 25, 26, 27, 28, 29, 30, 31, 32,
                      33, 34, 35, 36, 37, 38, 39, 40, 41, 42, 43, 44}},
    };
    for (const Case& k : cases) {
        const Bytes want = Sectors(k.lsns);
        Bytes buf(want.size());
        EXPECT_EQ(image->ReadSectors(k.slot, k.c, k.h, k.r, 2, buf.data(),
                                     static_cast<std::int32_t>(buf.size())),
                  static_cast<std::int32_t>(want.size()));
        EXPECT_EQ(buf, want) << k.slot << " " << k.r;
    }
    // Slot 5 holds no track: a run from slot 4 ends after slot 4's sectors.
    Bytes buf(10 * 512);
    EXPECT_EQ(image->ReadSectors(4, 2, 0, 1, 2, buf.data(), 10 * 512), 9 * 512);
}

TEST_F(ReaderTest, ReadSectorsHonoursTheSectorRange) {
    OpenAndSelect(StandardDisk(2));
    // With the default range 1 to 16 the run looks for R10 on slot 0 and ends.
    Bytes buf(1024);
    EXPECT_EQ(image->ReadSectors(0, 0, 0, 9, 2, buf.data(), 1024), 512);
    image->SetSectorRange(1, 9);
    EXPECT_EQ(image->ReadSectors(0, 0, 0, 9, 2, buf.data(), 1024), 1024);
}

TEST_F(ReaderTest, ReadSectorsMovesAPartialLastPiece) {
    OpenAndSelect(StandardDisk(1));
    image->SetSectorRange(1, 9);
    Bytes buf(1024, 0xAA);
    EXPECT_EQ(image->ReadSectors(0, 0, 0, 1, 2, buf.data(), 700), 700);
    EXPECT_EQ(Prefix(buf, 700), Prefix(Sectors({0, 1}), 700));
    EXPECT_EQ(Bytes(buf.begin() + 700, buf.end()), Bytes(324, 0xAA));
    EXPECT_EQ(image->ReadSectors(0, 0, 0, 1, 2, buf.data(), 0), 0);
}

// A record whose data is shorter than its sector ends the run; its bytes are
// not counted.
TEST_F(ReaderTest, ReadSectorsEndsAtAShortRecord) {
    Disk disk = StandardDisk(1);
    RecordAt(disk, 0, 3).data.resize(200);
    OpenAndSelect(disk);
    image->SetSectorRange(1, 9);
    Bytes buf(2048);
    EXPECT_EQ(image->ReadSectors(0, 0, 0, 1, 2, buf.data(), 2048), 1024);
    EXPECT_EQ(image->ReadSector(0, 0, 0, 3, 2, buf.data(), 512), 200);
    // The caller can learn how many bytes the short record copied: 200
    // after the two whole sectors; none for a missing sector, or a whole run.
    std::int32_t partial = -1;
    EXPECT_EQ(image->ReadSectors(0, 0, 0, 1, 2, buf.data(), 2048, &partial), 1024);
    EXPECT_EQ(partial, 200);
    EXPECT_EQ(image->ReadSectors(0, 0, 0, 4, 2, buf.data(), 2048, &partial), 2048);
    EXPECT_EQ(partial, 0);
    RemoveRecord(disk, 0, 5);
    OpenAndSelect(disk);
    image->SetSectorRange(1, 9);
    EXPECT_EQ(image->ReadSectors(0, 0, 0, 4, 2, buf.data(), 2048, &partial), 512);
    EXPECT_EQ(partial, 0);
}

// The last record of the file stops 100 bytes into its data: the count is
// what arrived, and a run ends there as at a missing sector.
TEST_F(ReaderTest, ARecordCutByTheEndOfTheFileYieldsWhatArrived) {
    Disk disk = StandardDisk(1);
    Bytes bytes = BuildDisk(disk);
    bytes.resize(bytes.size() - 412);
    OpenBytes(bytes);
    ASSERT_TRUE(image->SelectDisk(0));
    image->SetSectorRange(1, 9);
    Bytes buf(512, 0xAA);
    EXPECT_EQ(image->ReadSector(0, 0, 0, 9, 2, buf.data(), 512), 100);
    EXPECT_EQ(Prefix(buf, 100), Prefix(SectorData(8), 100));
    Bytes run(9 * 512);
    EXPECT_EQ(image->ReadSectors(0, 0, 0, 1, 2, run.data(), 9 * 512), 8 * 512);
}

// The walk over a track ends at a record stating 0 sectors, and after the
// record whose index is its own sector count - 1.
TEST_F(ReaderTest, TheSectorCountOfEachRecordEndsTheWalk) {
    std::uint8_t buf[512];
    {
        Disk disk = StandardDisk(1);
        RecordAt(disk, 0, 4).count = 0;
        OpenAndSelect(disk);
        EXPECT_EQ(image->ReadSector(0, 0, 0, 3, 2, buf, 512), 512);
        EXPECT_EQ(image->ReadSector(0, 0, 0, 4, 2, buf, 512), 0);
        EXPECT_EQ(image->ReadSector(0, 0, 0, 5, 2, buf, 512), 0);
        EXPECT_EQ(image->ReadSectorIds(0, buf, 64), 12);
    }
    {
        Disk disk = StandardDisk(1);
        RecordAt(disk, 0, 3).count = 3;  // index 2 = 3 - 1: the walk ends here
        OpenAndSelect(disk);
        EXPECT_EQ(image->ReadSector(0, 0, 0, 3, 2, buf, 512), 512);
        EXPECT_EQ(image->ReadSector(0, 0, 0, 4, 2, buf, 512), 0);
    }
    {
        Disk disk = StandardDisk(1);
        // Only a record whose index equals its own count - 1 ends the walk:
        // R2 (index 1) states 9, and the records after it state 2, an index
        // the walk has already passed, so all nine are seen.
        for (Record& rec : disk.tracks[0].records) rec.count = 2;
        RecordAt(disk, 0, 2).count = 9;
        OpenAndSelect(disk);
        EXPECT_EQ(image->ReadSector(0, 0, 0, 9, 2, buf, 512), 512);
        RecordAt(disk, 0, 1).count = 1;  // index 0 = 1 - 1
        OpenAndSelect(disk);
        EXPECT_EQ(image->ReadSector(0, 0, 0, 1, 2, buf, 512), 512);
        EXPECT_EQ(image->ReadSector(0, 0, 0, 2, 2, buf, 512), 0);
    }
}

// Entries past the disk size, and entries of 2^31 and more (negative as
// signed offsets, which would read before the disk), hold no track. An entry
// equal to the disk size still counts.
TEST_F(ReaderTest, TrackEntriesOutsideTheDiskAreAbsent) {
    Disk disk = StandardDisk(2);
    const auto size = static_cast<std::uint32_t>(BuildDisk(disk).size());
    std::uint8_t buf[512];
    for (std::uint32_t entry : {size + 1, 0x80000000u, 0xFFFFFFFFu, 0xFFFFFD50u}) {
        Disk bad = disk;
        bad.tableOverride[1] = entry;
        bad.sizeOverride = entry == size + 1 ? size : 0xFFFFFFFFu;
        OpenAndSelect(bad);
        image->SetSectorRange(1, 9);
        EXPECT_EQ(image->ReadSector(1, 0, 1, 1, 2, buf, 512), 0) << entry;
        EXPECT_EQ(image->ReadSectorIds(1, buf, 8), 0) << entry;
        EXPECT_EQ(image->ReadSector(0, 0, 0, 1, 2, buf, 512), 512) << entry;
    }
    // Slot 1's track begins 688 + 9 * 528 bytes into the disk: a disk size
    // of exactly that still lets it be found.
    Disk edge = disk;
    edge.sizeOverride = 688 + 9 * 528;
    OpenAndSelect(edge);
    EXPECT_EQ(image->ReadSector(1, 0, 1, 1, 2, buf, 512), 512);
    edge.sizeOverride = 688 + 9 * 528 - 1;
    OpenAndSelect(edge);
    EXPECT_EQ(image->ReadSector(1, 0, 1, 1, 2, buf, 512), 0);
}

TEST_F(ReaderTest, SectorsAreReadFromTheSelectedDisk) {
    Disk a = StandardDisk(1, "A");
    Disk b = StandardDisk(1, "B");
    testimg::PutFileData(b, 0, Bytes(512, 0xB0));
    OpenBytes(testimg::BuildImage({a, b}));
    Bytes buf(512);
    ASSERT_TRUE(image->SelectDisk(1));
    ASSERT_EQ(image->ReadSector(0, 0, 0, 1, 2, buf.data(), 512), 512);
    EXPECT_EQ(buf, Bytes(512, 0xB0));
    ASSERT_TRUE(image->SelectDisk(0));
    ASSERT_EQ(image->ReadSector(0, 0, 0, 1, 2, buf.data(), 512), 512);
    EXPECT_EQ(buf, SectorData(0));
}

TEST_F(ReaderTest, ReadSectorIdsListsWholeIdsThatFit) {
    Disk disk = StandardDisk(1);
    RecordAt(disk, 0, 2).n = 3;
    OpenAndSelect(disk);
    struct Case { std::int32_t room; std::int32_t written; };
    for (const Case& k : std::vector<Case>{{0, 0}, {3, 0}, {6, 4}, {8, 8}, {64, 36}}) {
        std::array<std::uint8_t, 64> out;
        out.fill(0xAA);
        EXPECT_EQ(image->ReadSectorIds(0, out.data(), k.room), k.written) << k.room;
        for (std::int32_t i = k.written; i < 64; i++) {
            ASSERT_EQ(out[static_cast<std::size_t>(i)], 0xAA) << "room " << k.room << " byte " << i;
        }
        if (k.written >= 8) {
            EXPECT_EQ(out[4], 0);
            EXPECT_EQ(out[5], 0);
            EXPECT_EQ(out[6], 2);
            EXPECT_EQ(out[7], 3);
        }
    }
}

TEST_F(ReaderTest, NothingIsReadBeforeADiskIsSelected) {
    OpenBytes(BuildDisk(StandardDisk(1)));
    std::uint8_t buf[512];
    EXPECT_EQ(image->ReadSector(0, 0, 0, 1, 2, buf, 512), 0);
    EXPECT_EQ(image->ReadSectors(0, 0, 0, 1, 2, buf, 512), 0);
    EXPECT_EQ(image->ReadSectorIds(0, buf, 512), 0);
    auto closed = std::make_unique<d88::D88Image>();
    EXPECT_EQ(closed->ReadSector(0, 0, 0, 1, 2, buf, 512), 0);
}

// Size codes whose sector length is no positive 32-bit value, and negative
// room or length, move nothing.
TEST_F(ReaderTest, ArgumentsOutOfRangeWriteNothing) {
    OpenAndSelect(StandardDisk(1));
    Bytes buf(512, 0xAA);
    for (std::int32_t n : {-1, 24, 31, 32, INT32_MAX}) {
        EXPECT_EQ(image->ReadSectors(0, 0, 0, 1, n, buf.data(), 512), 0) << n;
    }
    EXPECT_EQ(image->ReadSectors(0, 0, 0, 1, 2, buf.data(), -1), 0);
    EXPECT_EQ(image->ReadSector(0, 0, 0, 1, 2, buf.data(), -1), 0);
    EXPECT_EQ(image->ReadSectorIds(0, buf.data(), -4), 0);
    EXPECT_EQ(buf, Bytes(512, 0xAA));
}

// Records with large size codes and data lengths up to 65535 bytes.
TEST_F(ReaderTest, LargeSectorsAreReadWhole) {
    Disk disk;
    Record big;
    big.r = 1;
    big.n = 7;  // 16 KiB
    big.data = SectorData(7, 16384);
    Record odd;
    odd.r = 2;
    odd.n = 7;
    odd.data = SectorData(8, 65535);
    disk.tracks[0].records = {big, odd};
    OpenAndSelect(disk);
    image->SetSectorRange(1, 2);
    Bytes buf(32768);
    ASSERT_EQ(image->ReadSectors(0, 0, 0, 1, 7, buf.data(), 32768), 32768);
    EXPECT_EQ(Prefix(buf, 16384), SectorData(7, 16384));
    EXPECT_EQ(Bytes(buf.begin() + 16384, buf.end()), Prefix(SectorData(8, 65535), 16384));
}

// A walk visits at most 1,024 records of a track, however many the records
// state: the 1,024th is found, the 1,025th is not.
TEST_F(ReaderTest, AWalkVisitsAtMostKMaxTrackRecords) {
    static_assert(d88::kMaxTrackRecords == 1024);
    Disk disk;
    Record filler;
    filler.r = 200;
    filler.count = 0xFFFF;
    disk.tracks[0].records.assign(1023, filler);
    Record first = filler;
    first.r = 1;
    first.data = SectorData(1, 512);
    Record second = first;
    second.r = 2;
    disk.tracks[0].records.push_back(first);
    disk.tracks[0].records.push_back(second);
    OpenAndSelect(disk);
    Bytes buf(512);
    EXPECT_EQ(image->ReadSector(0, 0, 0, 1, 2, buf.data(), 512), 512);
    EXPECT_EQ(buf, SectorData(1, 512));
    EXPECT_EQ(image->ReadSector(0, 0, 0, 2, 2, buf.data(), 512), 0);
    std::vector<std::uint8_t> ids(4 * 2000);
    EXPECT_EQ(image->ReadSectorIds(0, ids.data(), static_cast<std::int32_t>(ids.size())), 4 * 1024);
    EXPECT_TRUE(image->TrackCutAtBound(0));
}

// A track that states exactly 1,024 records and has them is whole: the walk
// ends at the last one by its count, not by the bound.
TEST_F(ReaderTest, ATrackOfExactlyKMaxTrackRecordsIsWhole) {
    Disk disk;
    Record record;
    disk.tracks[0].records.assign(1024, record);
    OpenAndSelect(disk);
    std::vector<std::uint8_t> ids(4 * 2000);
    EXPECT_EQ(image->ReadSectorIds(0, ids.data(), static_cast<std::int32_t>(ids.size())), 4 * 1024);
    EXPECT_FALSE(image->TrackCutAtBound(0));
}

// Slots whose table entries hold one offset read the same records, also
// after other slots were read in between, and also on the next disk.
TEST_F(ReaderTest, SlotsSharingAnOffsetReadTheSameTrack) {
    Disk disk = StandardDisk(4);
    // Slots 4 to 163 point at slot 1's track: its records say C0 H1.
    const Bytes built = BuildDisk(disk);
    const std::uint32_t shared = d88::ReadLe32(built.data() + d88::kTrackTableOffset + 4);
    for (int slot = 4; slot < d88::kTrackSlots; slot++) disk.tableOverride[slot] = shared;
    OpenBytes(testimg::BuildImage({disk, StandardDisk(4)}));
    ASSERT_TRUE(image->SelectDisk(0));
    Bytes buf(512);
    // Slots 2 and 3 keep tracks of their own, read in between.
    for (int slot : {4, 2, 163, 3, 100, 1, 4}) {
        const bool shares = slot == 1 || slot >= 4;
        const int c = shares ? 0 : slot / 2;
        const int h = shares ? 1 : slot % 2;
        ASSERT_EQ(image->ReadSector(slot, c, h, 5, 2, buf.data(), 512), 512) << slot;
        EXPECT_EQ(buf, SectorData(shares ? 13 : 9 * slot + 4, 512)) << slot;
        if (shares && slot != 1) {
            EXPECT_EQ(image->ReadSector(slot, slot / 2, slot % 2, 5, 2, buf.data(), 512), 0);
        }
    }
    // The next disk's slot 4 holds no track.
    ASSERT_TRUE(image->SelectDisk(1));
    EXPECT_EQ(image->ReadSector(4, 0, 1, 5, 2, buf.data(), 512), 0);
    EXPECT_EQ(image->ReadSector(1, 0, 1, 5, 2, buf.data(), 512), 512);
}

// The whole record headers of a walk, status bytes included, and where each
// record's data lies in the file.
TEST_F(ReaderTest, ReadRecordHeadersGivesEachRecordAsStored) {
    Disk disk = StandardDisk(1);
    disk.writeProtect = 0x10;
    Record& odd = RecordAt(disk, 0, 2);
    odd.density = 0x40;
    odd.deleted = 0x10;
    odd.status = 0xB0;
    odd.count = 7;
    odd.data.resize(300);
    OpenAndSelect(disk);
    EXPECT_EQ(image->WriteProtect(), 0x10);
    EXPECT_EQ(image->FileSize(), static_cast<std::int64_t>(BuildDisk(disk).size()));

    std::vector<d88::RecordHeader> headers(16);
    ASSERT_EQ(image->ReadRecordHeaders(0, headers.data(), 16), 9);
    EXPECT_EQ(headers[0].id.r, 1);
    EXPECT_EQ(headers[0].dataPosition, 688 + 16);
    EXPECT_EQ(headers[0].status, 0);
    const d88::RecordHeader& second = headers[1];
    EXPECT_EQ(second.id.r, 2);
    EXPECT_EQ(second.sectorCount, 7);
    EXPECT_EQ(second.density, 0x40);
    EXPECT_EQ(second.deleted, 0x10);
    EXPECT_EQ(second.status, 0xB0);
    EXPECT_EQ(second.dataLength, 300);
    EXPECT_EQ(second.dataPosition, 688 + 528 + 16);
    EXPECT_EQ(headers[2].dataPosition, 688 + 528 + 316 + 16);
    EXPECT_EQ(image->ReadRecordHeaders(0, headers.data(), 3), 3);
    EXPECT_EQ(image->ReadRecordHeaders(1, headers.data(), 16), 0);
    ASSERT_TRUE(image->Close());
    EXPECT_EQ(image->FileSize(), 0);
    EXPECT_EQ(image->WriteProtect(), -1);
}

// A slot whose entry points at a record inside a track another slot has
// read takes that track's records from there on, without walking them
// again; what it holds must be exactly what a walk from there gives. Each
// case is read both ways: the other slot first (the records taken over)
// and the slot alone (walked).
TEST_F(ReaderTest, ASlotStartingInsideAReadTrackHoldsWhatItsOwnWalkGives) {
    struct Case {
        const char* what;
        bool terminator;             // a record stating 0 sectors ends the track
        std::map<int, int> counts;   // record index -> its sector count field
        int expected;                // records slot 1 (from record 3) holds
    };
    for (const Case& c : std::vector<Case>{
             {"ends at a record stating 0 sectors", true, {}, 17},
             {"ends at the end of the file", false, {}, 17},
             {"a record ends the later walk by its index", true, {{9, 7}}, 7},
             {"the first walk ends by an index, the later goes on", true, {{10, 11}}, 17},
         }) {
        Disk disk = StandardDisk(1);
        testimg::Track& track = disk.tracks[0];
        track.records.clear();
        for (int i = 0; i < 20; i++) {
            Record record;
            record.r = static_cast<std::uint8_t>(i + 1);
            record.data = SectorData(100 + i);
            const auto count = c.counts.find(i);
            record.count = static_cast<std::uint16_t>(count != c.counts.end() ? count->second : 0xFFFF);
            track.records.push_back(record);
        }
        if (c.terminator) {
            Record end;
            end.count = 0;
            track.records.push_back(end);
        }
        disk.tableOverride[1] = 688 + 3 * (16 + 512);
        const Bytes bytes = BuildDisk(disk);
        for (const bool otherFirst : {true, false}) {
            auto reader = std::make_unique<d88::D88Image>();
            ASSERT_TRUE(reader->Open(Write(bytes).c_str()));
            ASSERT_TRUE(reader->SelectDisk(0));
            std::vector<d88::RecordHeader> headers(64);
            if (otherFirst) reader->ReadRecordHeaders(0, headers.data(), 64);
            const std::int32_t count = reader->ReadRecordHeaders(1, headers.data(), 64);
            EXPECT_EQ(count, c.expected) << c.what << (otherFirst ? ", shared" : ", alone");
            for (std::size_t i = 0; i < static_cast<std::size_t>(count); i++) {
                EXPECT_EQ(headers[i].id.r, 4 + i) << c.what;
                EXPECT_EQ(headers[i].dataPosition, static_cast<std::int64_t>(688 + (3 + i) * (16 + 512) + 16))
                    << c.what;
            }
            Bytes buf(512);
            for (int r = 1; r <= 20; r++) {
                const bool held = r >= 4 && r < 4 + c.expected;
                EXPECT_EQ(reader->ReadSector(1, 0, 0, r, 2, buf.data(), 512), held ? 512 : 0)
                    << c.what << " R" << r << (otherFirst ? ", shared" : ", alone");
                if (held) {
                    EXPECT_EQ(buf, SectorData(99 + r)) << c.what << " R" << r;
                }
            }
            EXPECT_FALSE(reader->TrackCutAtBound(1)) << c.what;
        }
    }
}

namespace {

// A track walk over the bytes themselves, one header after another with
// nothing remembered: the answers the reader must give whatever it has
// read before.
struct PlainWalk {
    std::vector<d88::RecordHeader> records;
    bool cut = false;
};

PlainWalk WalkBytes(const Bytes& bytes, std::size_t position) {
    PlainWalk walk;
    for (int i = 0;; i++) {
        if (position + 16 > bytes.size()) break;
        const std::uint8_t* at = bytes.data() + position;
        const auto count = static_cast<std::uint16_t>(at[4] | at[5] << 8);
        if (count == 0) break;
        if (i == d88::kMaxTrackRecords) {
            walk.cut = true;
            break;
        }
        d88::RecordHeader record{};
        record.id = d88::SectorId{at[0], at[1], at[2], at[3]};
        record.sectorCount = count;
        record.density = at[6];
        record.deleted = at[7];
        record.status = at[8];
        record.dataLength = static_cast<std::uint16_t>(at[14] | at[15] << 8);
        record.dataPosition = static_cast<std::int64_t>(position) + 16;
        walk.records.push_back(record);
        if (i == count - 1) break;
        position += 16 + record.dataLength;
    }
    return walk;
}

std::array<int, 7> Fields(const d88::RecordHeader& record) {
    return {record.id.c, record.id.h, record.id.r, record.id.n, record.density, record.deleted, record.status};
}

}  // namespace

// Walks of many disks that meet: each slot's record carries the walk to the
// same slot some disks on, and past the last disk into a tail that every
// walk of that slot number runs through. However the disks and slots are
// visited (so that a walk meets places other walks have read, at another
// index of its own), each slot holds what a plain walk over the bytes
// gives, ends where it does (by a record's index, a record stating 0
// sectors, the end of the file or kMaxTrackRecords), and finds each ID's
// first record's data.
TEST_F(ReaderTest, WalksThatMeetPastTheirStartsHoldWhatPlainWalksGive) {
    struct Poke {
        int disk;  // -1: record `slot` of the tail
        int slot;
        std::uint16_t count;
    };
    struct Case {
        const char* what;
        testimg::ChainShape shape;
        std::vector<Poke> pokes;
    };
    testimg::ChainShape meet;
    meet.disks = 12;
    meet.slots = 4;
    meet.hop = 3;
    meet.diskSize = 1024;
    meet.tailRecords = 3;
    meet.tailCut = 8;
    testimg::ChainShape bound = meet;
    bound.tailLength = 0;  // records of 16 bytes: walks reach kMaxTrackRecords
    bound.tailRecords = 1100;
    bound.tailCut = 0;
    const auto reader = std::make_unique<d88::D88Image>();
    for (const Case& c : std::vector<Case>{
             {"tail cut short by the end of the file", meet, {}},
             {"walks cut at kMaxTrackRecords", bound, {}},
             // Disk 6's record of slot 1 is index 2 of disk 0's walk, index
             // 1 of disk 3's (which it ends) and index 0 of its own; disk
             // 9's of slot 2 states 0 sectors and ends every walk there.
             {"records that end some of the walks through them", meet, {{6, 1, 2}, {9, 2, 0}}},
             // The tail's record 1 is index 5 of the walks from disks 0 to
             // 2 (which it ends) and index 4 from disks 3 to 5.
             {"a tail record that ends the longer walks", meet, {{-1, 1, 6}}},
             {"the same in the bounded tail", bound, {{-1, 1000, 1003}, {6, 3, 2}}},
         }) {
        Bytes bytes = testimg::ChainImage(c.shape);
        const std::size_t tail = static_cast<std::size_t>(c.shape.disks) * c.shape.diskSize;
        for (const Poke& poke : c.pokes) {
            const std::size_t at =
                poke.disk < 0 ? tail + static_cast<std::size_t>(poke.slot) * (16u + c.shape.tailLength)
                              : testimg::ChainRecordOffset(c.shape, poke.disk, poke.slot);
            bytes[at + 4] = static_cast<std::uint8_t>(poke.count);
            bytes[at + 5] = static_cast<std::uint8_t>(poke.count >> 8);
        }
        const std::string path = Write(bytes);
        for (const bool backwards : {false, true}) {
            // One reader for every case: nothing read of one image may
            // serve the next, whose bytes differ at the same places.
            ASSERT_TRUE(reader->Open(path.c_str()));
            // (The tail, when it is 688 bytes or more, reads as one more disk.)
            ASSERT_GE(reader->DiskCount(), c.shape.disks) << c.what;
            std::vector<d88::RecordHeader> headers(d88::kMaxTrackRecords);
            std::vector<std::uint8_t> data(600);
            for (int step = 0; step < c.shape.disks; step++) {
                const int disk = backwards ? c.shape.disks - 1 - step : step;
                ASSERT_TRUE(reader->SelectDisk(disk));
                for (int turn = 0; turn < c.shape.slots; turn++) {
                    const int slot = backwards ? c.shape.slots - 1 - turn : turn;
                    const std::string where = std::string(c.what) + (backwards ? ", backwards" : "") +
                                              ", disk " + std::to_string(disk) + " slot " +
                                              std::to_string(slot);
                    const PlainWalk plain = WalkBytes(bytes, testimg::ChainRecordOffset(c.shape, disk, slot));
                    const std::int32_t count = reader->ReadRecordHeaders(slot, headers.data(), d88::kMaxTrackRecords);
                    ASSERT_EQ(count, static_cast<std::int32_t>(plain.records.size())) << where;
                    EXPECT_EQ(reader->TrackCutAtBound(slot), plain.cut) << where;
                    for (std::size_t i = 0; i < plain.records.size(); i++) {
                        const d88::RecordHeader& got = headers[i];
                        const d88::RecordHeader& want = plain.records[i];
                        ASSERT_EQ(got.dataPosition, want.dataPosition) << where << " record " << i;
                        EXPECT_EQ(got.sectorCount, want.sectorCount) << where << " record " << i;
                        EXPECT_EQ(got.dataLength, want.dataLength) << where << " record " << i;
                        EXPECT_EQ(Fields(got), Fields(want))
                            << where << " record " << i;
                    }
                    // Each ID's data is its first record's, as far as the file holds it.
                    for (const d88::RecordHeader& record : plain.records) {
                        const d88::RecordHeader* first = &record;
                        for (const d88::RecordHeader& other : plain.records) {
                            if (Fields(other)[0] == Fields(record)[0] && Fields(other)[1] == Fields(record)[1] &&
                                Fields(other)[2] == Fields(record)[2] && Fields(other)[3] == Fields(record)[3]) {
                                first = &other;
                                break;
                            }
                        }
                        const auto position = static_cast<std::size_t>(first->dataPosition);
                        const std::size_t present = position < bytes.size() ? bytes.size() - position : 0;
                        const std::size_t want = std::min<std::size_t>({first->dataLength, data.size(), present});
                        std::fill(data.begin(), data.end(), std::uint8_t{0xA5});
                        ASSERT_EQ(reader->ReadSector(slot, record.id.c, record.id.h, record.id.r, record.id.n,
                                                     data.data(), static_cast<std::int32_t>(data.size())),
                                  static_cast<std::int32_t>(want))
                            << where;
                        EXPECT_TRUE(std::equal(data.begin(), data.begin() + static_cast<std::ptrdiff_t>(want),
                                               bytes.begin() + static_cast<std::ptrdiff_t>(position)))
                            << where;
                    }
                }
            }
        }
    }
}

namespace {

// A disk whose slots' walks each start with records of their own and then
// join one run of records: slot s's first `prefix` records lie before the
// run, each carried by its data length to the next, the last to the run's
// record `join` (a prefix of 0 starts in the run itself). The run's records
// hold 4 bytes of data each; IDs repeat along the run and in the prefixes,
// so that which record of an ID comes first in storage order matters.
struct Joiner {
    int prefix;
    int join;
};

struct JoinShape {
    int run = 1000;
    bool endRecord = true;  // a record stating 0 sectors ends the run; else the file, in a header
    std::vector<Joiner> slots;
    std::vector<std::pair<int, std::uint16_t>> counts;  // run record, its sector count
};

void PutHeader(Bytes& bytes, std::size_t at, int index, std::uint16_t count, std::size_t length) {
    bytes[at + 0] = static_cast<std::uint8_t>(index % 3);
    bytes[at + 1] = static_cast<std::uint8_t>(index % 2);
    bytes[at + 2] = static_cast<std::uint8_t>(index % 40 + 1);
    bytes[at + 3] = 1;
    bytes[at + 4] = static_cast<std::uint8_t>(count);
    bytes[at + 5] = static_cast<std::uint8_t>(count >> 8);
    bytes[at + 14] = static_cast<std::uint8_t>(length);
    bytes[at + 15] = static_cast<std::uint8_t>(length >> 8);
}

void PutLe32At(Bytes& bytes, std::size_t at, std::size_t value) {
    for (std::size_t i = 0; i < 4; i++) bytes[at + i] = static_cast<std::uint8_t>(value >> (8 * i));
}

// Returns the disk; `starts` receives each slot's first record's offset in it.
Bytes JoinDisk(const JoinShape& shape, std::vector<std::size_t>& starts) {
    std::size_t prefixes = 0;
    for (const Joiner& j : shape.slots) prefixes += static_cast<std::size_t>(j.prefix);
    const std::size_t runStart = 688 + 16 * prefixes;
    const std::size_t runEnd = runStart + 20 * static_cast<std::size_t>(shape.run);
    Bytes bytes(runEnd + (shape.endRecord ? 16 : 8), 0);
    std::memcpy(bytes.data(), "JOIN", 4);
    PutLe32At(bytes, 0x1C, bytes.size());
    for (int k = 0; k < shape.run; k++) {
        const std::size_t at = runStart + 20 * static_cast<std::size_t>(k);
        PutHeader(bytes, at, k, 0xFFFF, 4);
        for (std::size_t b = 0; b < 4; b++) bytes[at + 16 + b] = static_cast<std::uint8_t>(k * 4 + static_cast<int>(b) + 1);
    }
    for (const auto& [k, count] : shape.counts) {
        const std::size_t at = runStart + 20 * static_cast<std::size_t>(k);
        bytes[at + 4] = static_cast<std::uint8_t>(count);
        bytes[at + 5] = static_cast<std::uint8_t>(count >> 8);
    }
    if (!shape.endRecord) std::fill(bytes.begin() + static_cast<std::ptrdiff_t>(runEnd), bytes.end(), std::uint8_t{0xFF});
    std::size_t at = 688;
    starts.clear();
    for (std::size_t slot = 0; slot < shape.slots.size(); slot++) {
        const Joiner& j = shape.slots[slot];
        const std::size_t target = runStart + 20 * static_cast<std::size_t>(j.join);
        starts.push_back(j.prefix == 0 ? target : at);
        for (int i = 0; i < j.prefix; i++, at += 16) {
            const std::size_t next = i + 1 < j.prefix ? at + 16 : target;
            PutHeader(bytes, at, i, 0xFFFF, next - at - 16);
        }
        PutLe32At(bytes, 0x20 + 4 * slot, starts.back());
    }
    return bytes;
}

// A disk of 164 slots into one run of `records` records of 16 bytes, slot
// k's walk from record k * records / 164 on, each cut at kMaxTrackRecords
// or ended by a record stating 0 sectors: walking them all reads each of
// the run's headers once.
Bytes FillerDisk(int records) {
    Bytes bytes(688 + 16 * static_cast<std::size_t>(records + 1), 0);
    std::memcpy(bytes.data(), "FILLER", 6);
    PutLe32At(bytes, 0x1C, bytes.size());
    for (int k = 0; k < records; k++) PutHeader(bytes, 688 + 16 * static_cast<std::size_t>(k), k, 0xFFFF, 0);
    for (std::size_t slot = 0; slot < 164; slot++) {
        PutLe32At(bytes, 0x20 + 4 * slot, 688 + 16 * (slot * static_cast<std::size_t>(records) / 164));
    }
    return bytes;
}

}  // namespace

// Walks that join another walk partway: each holds what a plain walk over
// the bytes gives, whichever walk was built first (one ended by position,
// by a record's index or at kMaxTrackRecords), how far into the other it
// joins, and whether the reader's table of places has room for the
// headers: empty, filled in the middle of the walks, or full before them
// (a disk before the joined one brings 48,544 or 52,480 headers to it,
// which keeps 49,152).
TEST_F(ReaderTest, WalksThatJoinAnotherHoldWhatPlainWalksGive) {
    struct Case {
        const char* what;
        JoinShape shape;
    };
    const std::vector<Joiner> joins = {{0, 0}, {3, 0}, {2, 500}, {5, 999}, {1, 0}, {0, 10}, {7, 3}, {0, 998}};
    const std::vector<Joiner> bounds = {{24, 0}, {0, 0}, {25, 0}, {30, 100}, {40, 0}, {23, 0}, {24, 1}, {1, 0}};
    const auto reader = std::make_unique<d88::D88Image>();
    for (const Case& c : std::vector<Case>{
             {"walks joining a run at its start and partway", {1000, true, joins, {}}},
             {"the run ending at the end of the file", {1000, false, joins, {}}},
             // Slot 0's walk reaches kMaxTrackRecords with the run's last
             // record (it ends by position); slot 2's is cut there, one
             // record short of the run's end, slot 4's further back.
             {"joined walks that reach kMaxTrackRecords", {1000, true, bounds, {}}},
             // Run record 600 is index 603 of the walks of prefix 3 from
             // record 0, which it ends; run record 700 ends the walk from
             // the run's start, and record 990 the one from record 10.
             {"run records whose sector counts end some walks",
              {1000, true, joins, {{600, 604}, {700, 701}, {990, 981}}}},
         }) {
        for (const int filler : {0, 48544, 52480}) {
            std::vector<std::size_t> starts;
            Bytes disk = JoinDisk(c.shape, starts);
            Bytes bytes = filler > 0 ? FillerDisk(filler) : Bytes{};
            const std::size_t base = bytes.size();
            bytes.insert(bytes.end(), disk.begin(), disk.end());
            const std::string path = Write(bytes);
            for (const bool backwards : {false, true}) {
                ASSERT_TRUE(reader->Open(path.c_str()));
                std::vector<d88::RecordHeader> headers(d88::kMaxTrackRecords);
                if (filler > 0) {
                    ASSERT_TRUE(reader->SelectDisk(0));
                    for (int slot = 0; slot < 164; slot++) {
                        const PlainWalk plain =
                            WalkBytes(bytes, 688 + 16 * (static_cast<std::size_t>(slot) * static_cast<std::size_t>(filler) / 164));
                        ASSERT_EQ(reader->ReadRecordHeaders(slot, headers.data(), d88::kMaxTrackRecords),
                                  static_cast<std::int32_t>(plain.records.size()));
                    }
                }
                ASSERT_TRUE(reader->SelectDisk(filler > 0 ? 1 : 0));
                const int slots = static_cast<int>(c.shape.slots.size());
                for (int turn = 0; turn < slots; turn++) {
                    const int slot = backwards ? slots - 1 - turn : turn;
                    const std::string where = std::string(c.what) + ", " + std::to_string(filler) +
                                              " headers before" + (backwards ? ", backwards" : "") + ", slot " +
                                              std::to_string(slot);
                    const PlainWalk plain = WalkBytes(bytes, base + starts[static_cast<std::size_t>(slot)]);
                    const std::int32_t count = reader->ReadRecordHeaders(slot, headers.data(), d88::kMaxTrackRecords);
                    ASSERT_EQ(count, static_cast<std::int32_t>(plain.records.size())) << where;
                    EXPECT_EQ(reader->TrackCutAtBound(slot), plain.cut) << where;
                    std::map<std::array<int, 4>, const d88::RecordHeader*> first;
                    for (std::size_t i = 0; i < plain.records.size(); i++) {
                        const d88::RecordHeader& want = plain.records[i];
                        ASSERT_EQ(headers[i].dataPosition, want.dataPosition) << where << " record " << i;
                        EXPECT_EQ(headers[i].sectorCount, want.sectorCount) << where << " record " << i;
                        EXPECT_EQ(headers[i].dataLength, want.dataLength) << where << " record " << i;
                        EXPECT_EQ(Fields(headers[i]), Fields(want)) << where << " record " << i;
                        first.emplace(std::array<int, 4>{want.id.c, want.id.h, want.id.r, want.id.n}, &want);
                    }
                    // Each ID's data is its first record's.
                    std::uint8_t data[8];
                    for (const auto& [id, record] : first) {
                        const auto position = static_cast<std::size_t>(record->dataPosition);
                        const std::size_t want = std::min<std::size_t>(record->dataLength, sizeof data);
                        std::fill(std::begin(data), std::end(data), std::uint8_t{0xA5});
                        ASSERT_EQ(reader->ReadSector(slot, id[0], id[1], id[2], id[3], data,
                                                     static_cast<std::int32_t>(sizeof data)),
                                  static_cast<std::int32_t>(want))
                            << where;
                        EXPECT_TRUE(std::equal(data, data + want, bytes.begin() + static_cast<std::ptrdiff_t>(position)))
                            << where;
                    }
                }
            }
        }
    }
}

// d88conv and HFE end to end: the HFE it writes read by a reader of the
// test's own (cells searched as text, not the program's decoder), HFE
// written by the test's own writer read back to D88 and raw, what an HFE
// cannot hold refused or said, malformed files refused, and MAME's floptool
// as a second reader.
#include <algorithm>
#include <array>
#include <cstdlib>

#include "d88/d88image.h"
#include "program_fixture.h"

using testimg::Bytes;
using testimg::Disk;
using testimg::FullDisk;
using testimg::FullRaw;
using testimg::Record;

namespace fs = std::filesystem;

namespace {

const std::string kConv = ProgramPath("D88_TEST_CONV", D88CONV_PATH);
const std::string kCmp = ProgramPath("D88_TEST_CMP", D88CMP_PATH);

std::uint16_t Crc16(const Bytes& bytes) {
    std::uint16_t crc = 0xFFFF;
    for (const std::uint8_t byte : bytes) {
        for (int bit = 7; bit >= 0; bit--) {
            const bool top = (((crc >> 15) ^ (byte >> bit)) & 1) != 0;
            crc = static_cast<std::uint16_t>(crc << 1);
            if (top) crc ^= 0x1021;
        }
    }
    return crc;
}

// Cells as text, '1' a transition, in the order the head meets them.
std::string MfmCells(std::uint8_t byte, char* previous) {
    std::string cells;
    for (int bit = 7; bit >= 0; bit--) {
        const char data = ((byte >> bit) & 1) != 0 ? '1' : '0';
        cells += (*previous == '0' && data == '0') ? '1' : '0';
        cells += data;
        *previous = data;
    }
    return cells;
}
const std::string kMfmSync = "0100010010001001";  // 0xA1 with a clock missing

// An FM byte with its clock: each FM cell as two cells.
std::string FmCells(std::uint8_t data, std::uint8_t clock = 0xFF) {
    std::string cells;
    for (int bit = 7; bit >= 0; bit--) {
        cells += ((clock >> bit) & 1) != 0 ? "10" : "00";
        cells += ((data >> bit) & 1) != 0 ? "10" : "00";
    }
    return cells;
}

std::string MfmMark(std::uint8_t mark) {
    char previous = '1';
    return kMfmSync + kMfmSync + kMfmSync + MfmCells(mark, &previous);
}

// A sector as a reader finds it on a track.
struct Found {
    int c = 0, h = 0, r = 0, n = 0;
    std::uint8_t mark = 0;  // 0 when no data field follows the ID
    bool idCrcGood = false;
    bool dataCrcGood = false;
    Bytes data;
};

// The HFE's header fields and each side's cells.
struct Hfe {
    Bytes header;
    int cylinders = 0, sides = 0, rate = 0, rpm = 0;
    std::vector<std::array<std::string, 2>> cells;
    std::vector<int> sideBytes;
};

Hfe ParseHfe(const Bytes& file) {
    Hfe hfe;
    if (file.size() < 1024) return hfe;
    hfe.header.assign(file.begin(), file.begin() + 512);
    hfe.cylinders = file[9];
    hfe.sides = file[10];
    hfe.rate = file[12] | file[13] << 8;
    hfe.rpm = file[14] | file[15] << 8;
    const std::size_t list = static_cast<std::size_t>(file[18] | file[19] << 8) * 512;
    for (int c = 0; c < hfe.cylinders; c++) {
        const std::size_t entry = list + static_cast<std::size_t>(c) * 4;
        const std::size_t start = static_cast<std::size_t>(file[entry] | file[entry + 1] << 8) * 512;
        const int bytes = (file[entry + 2] | file[entry + 3] << 8) / 2;
        hfe.sideBytes.push_back(bytes);
        std::array<std::string, 2> sides;
        for (int s = 0; s < 2; s++) {
            for (int i = 0; i < bytes; i++) {
                const std::size_t at = start + static_cast<std::size_t>(i / 256) * 512 + static_cast<std::size_t>(s * 256 + i % 256);
                for (int bit = 0; bit < 8 && at < file.size(); bit++) sides[static_cast<std::size_t>(s)] += ((file[at] >> bit) & 1) != 0 ? '1' : '0';
            }
        }
        hfe.cells.push_back(sides);
    }
    return hfe;
}

// The data bytes of the cells from `at`: in MFM the second cell of each
// pair, in FM the third of each four.
Bytes Read(const std::string& cells, std::size_t at, std::size_t count, bool fm) {
    Bytes out;
    const std::size_t width = fm ? 32 : 16, offset = fm ? 2 : 1, step = fm ? 4 : 2;
    for (std::size_t i = 0; i < count && at + (i + 1) * width <= cells.size(); i++) {
        std::uint8_t byte = 0;
        for (std::size_t k = 0; k < 8; k++) byte = static_cast<std::uint8_t>(byte << 1 | (cells[at + i * width + offset + k * step] == '1'));
        out.push_back(byte);
    }
    return out;
}

// Every ID mark of a side, each with the data field that follows it
// before the next ID.
std::vector<Found> FindSectors(const std::string& cells, bool fm) {
    const std::string id = fm ? FmCells(0xFE, 0xC7) : MfmMark(0xFE);
    const std::string good = fm ? FmCells(0xFB, 0xC7) : MfmMark(0xFB);
    const std::string deleted = fm ? FmCells(0xF8, 0xC7) : MfmMark(0xF8);
    const Bytes prefix = fm ? Bytes{} : Bytes{0xA1, 0xA1, 0xA1};
    std::vector<Found> found;
    for (std::size_t at = cells.find(id); at != std::string::npos; at = cells.find(id, at + 1)) {
        Found sector;
        const std::size_t after = at + id.size();
        Bytes field = prefix;
        field.push_back(0xFE);
        const Bytes rest = Read(cells, after, 6, fm);
        if (rest.size() < 6) break;
        // Byte by byte: GCC 12 at -O3 sees a range insert here as out of
        // bounds (-Warray-bounds), wrongly.
        for (const std::uint8_t byte : rest) field.push_back(byte);
        sector.c = rest[0], sector.h = rest[1], sector.r = rest[2], sector.n = rest[3];
        sector.idCrcGood = Crc16(field) == 0;
        const std::size_t next = cells.find(id, after);
        const std::size_t a = cells.find(good, after), b = cells.find(deleted, after);
        const std::size_t data = std::min(a, b);
        if (data < next) {
            sector.mark = data == a ? 0xFB : 0xF8;
            const std::size_t length = static_cast<std::size_t>(128) << sector.n;
            const Bytes bytes = Read(cells, data + good.size(), length + 2, fm);
            field = prefix;
            field.push_back(sector.mark);
            field.insert(field.end(), bytes.begin(), bytes.end());
            sector.dataCrcGood = bytes.size() == length + 2 && Crc16(field) == 0;
            sector.data.assign(bytes.begin(), bytes.begin() + static_cast<std::ptrdiff_t>(std::min(length, bytes.size())));
        }
        found.push_back(sector);
    }
    return found;
}

// The test's own HFE writer: IBM tracks with gaps of its own choosing
// (none of the program's), a side of `sideBytes`.
struct TestSector {
    Record record;
    bool fm = false;
    bool badData = false;
};
using TestTrack = std::vector<TestSector>;

std::string TrackCells(const TestTrack& track, bool fm, int sideBytes) {
    std::string cells;
    char previous = '0';
    auto bytes = [&](std::uint8_t value, int count) {
        for (int i = 0; i < count; i++) cells += fm ? FmCells(value) : MfmCells(value, &previous);
    };
    auto field = [&](std::uint8_t mark, const Bytes& body, bool bad) {
        bytes(0x00, fm ? 6 : 12);
        Bytes crcOver = fm ? Bytes{} : Bytes{0xA1, 0xA1, 0xA1};
        crcOver.push_back(mark);
        crcOver.insert(crcOver.end(), body.begin(), body.end());
        std::uint16_t crc = Crc16(crcOver);
        if (bad) crc ^= 0x0101;
        cells += fm ? FmCells(mark, 0xC7) : MfmMark(mark);
        previous = static_cast<char>('0' + (mark & 1));
        for (const std::uint8_t b : body) bytes(b, 1);
        bytes(static_cast<std::uint8_t>(crc >> 8), 1);
        bytes(static_cast<std::uint8_t>(crc), 1);
    };
    const std::uint8_t gap = fm ? 0xFF : 0x4E;
    bytes(gap, 60);
    for (const TestSector& s : track) {
        field(0xFE, {s.record.c, s.record.h, s.record.r, s.record.n}, false);
        bytes(gap, fm ? 11 : 22);
        field(s.record.deleted == 0x10 ? 0xF8 : 0xFB, s.record.data, s.badData);
        bytes(gap, 30);
    }
    while (cells.size() < static_cast<std::size_t>(sideBytes) * 8) bytes(gap, 1);
    cells.resize(static_cast<std::size_t>(sideBytes) * 8);
    return cells;
}

Bytes WriteHfe(const std::vector<std::array<TestTrack, 2>>& cylinders, int rate, int sideBytes, bool fm = false) {
    const std::size_t blocks = static_cast<std::size_t>(sideBytes + 255) / 256;
    Bytes file(1024 + cylinders.size() * blocks * 512, 0x00);
    const Bytes header = {'H', 'X', 'C', 'P', 'I', 'C', 'F', 'E', 0, static_cast<std::uint8_t>(cylinders.size()), 2,
                          static_cast<std::uint8_t>(fm ? 2 : 0), static_cast<std::uint8_t>(rate),
                          static_cast<std::uint8_t>(rate >> 8), 0x2C, 0x01, 0x07, 1, 1, 0, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF};
    std::copy(header.begin(), header.end(), file.begin());
    for (std::size_t c = 0; c < cylinders.size(); c++) {
        const std::size_t first = 2 + c * blocks;
        file[512 + c * 4] = static_cast<std::uint8_t>(first);
        file[512 + c * 4 + 1] = static_cast<std::uint8_t>(first >> 8);
        file[512 + c * 4 + 2] = static_cast<std::uint8_t>(sideBytes * 2);
        file[512 + c * 4 + 3] = static_cast<std::uint8_t>((sideBytes * 2) >> 8);
        for (std::size_t s = 0; s < 2; s++) {
            const std::string cells = TrackCells(cylinders[c][s], fm, sideBytes);
            for (std::size_t i = 0; i < cells.size(); i++) {
                if (cells[i] == '1') file[first * 512 + (i / 8 / 256) * 512 + s * 256 + (i / 8) % 256] |= static_cast<std::uint8_t>(1 << (i % 8));
            }
        }
    }
    return file;
}

// The tracks of FullDisk as the test's writer takes them.
std::vector<std::array<TestTrack, 2>> FullTracks(const Disk& disk, int cylinders) {
    std::vector<std::array<TestTrack, 2>> out(static_cast<std::size_t>(cylinders));
    for (const auto& [slot, track] : disk.tracks) {
        for (const Record& record : track.records) out[static_cast<std::size_t>(slot / 2)][static_cast<std::size_t>(slot % 2)].push_back({record});
    }
    return out;
}

// The density byte of slot `slot`'s first record in D88 bytes.
int FirstDensity(const Bytes& d88, int slot) {
    const std::uint32_t at = d88::ReadLe32(d88.data() + 0x20 + 4 * slot);
    return at == 0 || at + 16 > d88.size() ? -1 : d88[at + 6];
}

class HfeTest : public ProgramTest {
protected:
    testimg::RunResult Conv(const std::vector<std::string>& args) { return testimg::RunProgram(kConv, args, work); }

    // Every record of every track of `disk` is found on the HFE, in the
    // record order, with its ID, mark, CRCs and bytes.
    void ExpectEverySector(const Hfe& hfe, const Disk& disk) {
        for (const auto& [slot, track] : disk.tracks) {
            SCOPED_TRACE("slot " + std::to_string(slot));
            const std::size_t c = static_cast<std::size_t>(slot / 2), s = static_cast<std::size_t>(slot % 2);
            ASSERT_LT(c, hfe.cells.size());
            const bool fm = !track.records.empty() && track.records.front().density == 0x40;
            const std::vector<Found> found = FindSectors(hfe.cells[c][s], fm);
            const std::vector<Record>& records = track.records;
            ASSERT_EQ(found.size(), records.size());
            for (std::size_t i = 0; i < found.size(); i++) {
                const Record& want = records[i];
                const Found& got = found[i];
                EXPECT_EQ(got.c, want.c);
                EXPECT_EQ(got.h, want.h);
                EXPECT_EQ(got.r, want.r);
                EXPECT_EQ(got.n, want.n);
                EXPECT_EQ(got.idCrcGood, want.status != 0xA0) << "R" << int(want.r);
                if (want.status == 0xF0) {
                    EXPECT_EQ(got.mark, 0) << "R" << int(want.r);
                    continue;
                }
                EXPECT_EQ(got.mark, want.deleted == 0x10 ? 0xF8 : 0xFB) << "R" << int(want.r);
                EXPECT_EQ(got.dataCrcGood, want.status != 0xB0) << "R" << int(want.r);
                EXPECT_TRUE(got.data == want.data) << "R" << int(want.r);
            }
        }
    }

    // D88 -> HFE -> D88: d88cmp finds the same sectors, marks and statuses.
    void ExpectRoundTrip(const std::string& original, const std::string& hfe, const std::string& name) {
        const auto back = Conv({hfe, Out(name)});
        EXPECT_EQ(back.status, 0) << back.err;
        EXPECT_EQ(back.err, "");
        const auto cmp = testimg::RunProgram(kCmp, {original, Out(name)}, work);
        EXPECT_EQ(cmp.status, 0) << cmp.out << cmp.err;
    }
};

const std::string kNameLine = "d88conv: disk 0: its name \"FULL\" is not kept (an HFE has no field for it)\n";

// Each common geometry: the header's rate, rotation and turn, and every
// sector found with good CRCs and its bytes; back to D88 the same.
TEST_F(HfeTest, EverySectorOfCommonDisksIsOnTheHfe) {
    const struct {
        const char* name;
        int cylinders, sectors, n;
        std::uint8_t media;
        int rate, rpm, sideBytes, interface;
    } cases[] = {
        {"2dd", 80, 9, 2, 0x10, 250, 300, 12500, 0x00},
        {"pc98", 77, 8, 3, 0x20, 500, 360, 20833, 0x01},
        {"1440", 80, 18, 2, 0x20, 500, 300, 25000, 0x01},
        {"2d", 40, 16, 1, 0x00, 250, 300, 12500, 0x00},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const Disk disk = FullDisk(c.cylinders, 2, c.sectors, c.n, c.media);
        const std::string in = In(std::string(c.name) + ".d88", testimg::BuildDisk(disk));
        const std::string out = Out(std::string(c.name) + ".hfe");
        const auto result = Conv({in, out});
        ASSERT_EQ(result.status, 0) << result.err;
        EXPECT_EQ(result.err, kNameLine);
        const Hfe hfe = ParseHfe(testimg::ReadFile(out));
        ASSERT_EQ(hfe.cylinders, c.cylinders);
        EXPECT_EQ(hfe.sides, 2);
        EXPECT_EQ(hfe.rate, c.rate);
        EXPECT_EQ(hfe.rpm, c.rpm);
        EXPECT_EQ(hfe.sideBytes.front(), c.sideBytes);
        EXPECT_EQ(hfe.header[11], 0x00);  // MFM
        EXPECT_EQ(hfe.header[16], c.interface);
        EXPECT_EQ(hfe.header[20], 0xFF);  // write allowed
        EXPECT_EQ(hfe.header[21], 0xFF);  // single step
        EXPECT_EQ(hfe.header[22], 0xFF);  // no own encoding for cylinder 0
        EXPECT_EQ(hfe.header[24], 0xFF);
        ExpectEverySector(hfe, disk);
        ExpectRoundTrip(in, out, std::string(c.name) + "-back.d88");
    }
}

// An N88-BASIC style 2HD disk: cylinder 0 FM (26 x 128), the rest MFM
// (26 x 256). The header's track-0 fields say FM for both sides.
TEST_F(HfeTest, AnFmCylinderZeroUsesTheTrackZeroFields) {
    Disk disk = FullDisk(77, 2, 26, 1, 0x20);
    for (int slot = 0; slot < 2; slot++) {
        disk.tracks[slot] = FullDisk(1, 2, 26, 0, 0x20).tracks[slot];
        for (Record& record : disk.tracks[slot].records) record.density = 0x40;
    }
    const std::string in = In("n88.d88", testimg::BuildDisk(disk));
    const auto result = Conv({in, Out("n88.hfe")});
    ASSERT_EQ(result.status, 0) << result.err;
    const Hfe hfe = ParseHfe(testimg::ReadFile(Out("n88.hfe")));
    EXPECT_EQ(hfe.header[11], 0x00);
    EXPECT_EQ((Bytes{hfe.header[22], hfe.header[23], hfe.header[24], hfe.header[25]}), (Bytes{0x00, 0x02, 0x00, 0x02}));
    EXPECT_EQ(hfe.rpm, 360);
    ExpectEverySector(hfe, disk);
    ExpectRoundTrip(in, Out("n88.hfe"), "n88-back.d88");
    const Bytes back = testimg::ReadFile(Out("n88-back.d88"));
    EXPECT_EQ(FirstDensity(back, 0), 0x40);
    EXPECT_EQ(FirstDensity(back, 1), 0x40);
    EXPECT_EQ(FirstDensity(back, 2), 0x00);
}

// What a raw image loses an HFE keeps: a deleted mark, a data CRC error,
// an ID CRC error, an ID with no data, a second record of one ID, numbers
// other than the track's place, mixed sizes; all found as such, and back.
TEST_F(HfeTest, MarksAndCrcErrorsAreKept) {
    Disk disk = FullDisk(40, 2, 9, 2, 0x00);
    disk.name = "";
    auto& zero = disk.tracks[0].records;
    zero[1].deleted = 0x10;
    zero[1].status = 0x10;
    zero[2].status = 0xB0;
    zero[3].status = 0xA0;
    zero[4].status = 0xF0;
    zero[4].data.clear();
    Record twin = zero[0];
    twin.data = Bytes(512, 0x5A);
    zero.push_back(twin);
    auto& other = disk.tracks[5].records;
    other[0].c = 0x7F;
    other[0].r = 0xF5;
    other[1].n = 1;
    other[1].data.resize(256);
    const std::string in = In("marks.d88", testimg::BuildDisk(disk));
    const auto result = Conv({in, Out("marks.hfe")});
    ASSERT_EQ(result.status, 0) << result.err;
    EXPECT_EQ(result.err, "");
    ExpectEverySector(ParseHfe(testimg::ReadFile(Out("marks.hfe"))), disk);
    ExpectRoundTrip(in, Out("marks.hfe"), "marks-back.d88");
}

// HFE written by the test's own writer (other gaps, no index mark) reads
// back to the D88's sectors and to the raw image; a bad CRC is found as
// one, which a raw image then refuses.
TEST_F(HfeTest, HfeFromAnotherWriterConvertsExactly) {
    const Disk disk = FullDisk(80, 2, 9, 2, 0x10);
    const std::string in = In("other.hfe", WriteHfe(FullTracks(disk, 80), 250, 12500));
    const auto raw = Conv({in, Out("other.img")});
    ASSERT_EQ(raw.status, 0) << raw.err;
    EXPECT_EQ(raw.err, "");
    EXPECT_TRUE(testimg::ReadFile(Out("other.img")) == FullRaw(80, 2, 9, 2));
    const auto d88 = Conv({in, Out("other.d88")});
    ASSERT_EQ(d88.status, 0) << d88.err;
    const std::string model = In("model.d88", testimg::BuildDisk(disk));
    const auto cmp = testimg::RunProgram(kCmp, {model, Out("other.d88")}, work);
    EXPECT_EQ(cmp.status, 0) << cmp.out;
    EXPECT_EQ(testimg::ReadFile(Out("other.d88"))[0x1B], 0x10);  // 2DD from rate and cylinders

    // An FM disk, and one sector whose data CRC is wrong.
    Disk fm = FullDisk(2, 2, 8, 0, 0x00);
    for (auto& [slot, track] : fm.tracks) {
        for (Record& record : track.records) record.density = 0x40;
    }
    auto tracks = FullTracks(fm, 2);
    tracks[1][0][3].badData = true;
    fm.tracks[2].records[3].status = 0xB0;
    const std::string fmIn = In("fm.hfe", WriteHfe(tracks, 250, 12500, true));
    ASSERT_EQ(Conv({fmIn, Out("fm.d88")}).status, 0);
    const std::string fmModel = In("fm-model.d88", testimg::BuildDisk(fm));
    const auto fmCmp = testimg::RunProgram(kCmp, {fmModel, Out("fm.d88")}, work);
    EXPECT_EQ(fmCmp.status, 0) << fmCmp.out;
    EXPECT_EQ(FirstDensity(testimg::ReadFile(Out("fm.d88")), 0), 0x40);
    const auto flat = Conv({fmIn, Out("fm.img")});
    EXPECT_EQ(flat.status, 2);
    EXPECT_THAT(flat.err, ::testing::HasSubstr("data CRC error"));
    EXPECT_FALSE(fs::exists(Out("fm.img")));
}

// IDs laid inside a longer sector's data field, as some protections lay
// them, are sectors a controller finds: each is read, none dropped.
TEST_F(HfeTest, SectorsInsideALongerSectorsDataAreFound) {
    auto tracks = FullTracks(FullDisk(2, 2, 9, 2, 0x10), 2);
    Record big, second, third;
    big.r = 1, big.n = 3, big.data = Bytes(100, 0x11);
    second.r = 2, second.n = 1, second.data = Bytes(256, 0x22);
    third.r = 3, third.n = 1, third.data = Bytes(256, 0x33);
    tracks[0][0] = {{big}, {second}, {third}};
    const std::string in = In("inside.hfe", WriteHfe(tracks, 250, 12500));
    const auto result = Conv({in, Out("inside.d88")});
    ASSERT_EQ(result.status, 0) << result.err;
    const Bytes d88 = testimg::ReadFile(Out("inside.d88"));
    // Slot 0's records: R, status, the first data byte.
    std::vector<std::array<int, 3>> found;
    std::size_t at = d88::ReadLe32(d88.data() + 0x20);
    ASSERT_GT(at, 0u);
    const int count = d88[at + 4];
    for (int i = 0; i < count && at + 16 <= d88.size(); i++) {
        const std::size_t length = d88::ReadLe16(d88.data() + at + 14);
        ASSERT_LE(at + 16 + length, d88.size());
        found.push_back({d88[at + 2], d88[at + 8], length > 0 ? d88[at + 16] : -1});
        at += 16 + length;
    }
    // R1's 1,024 bytes run over the two sectors after it: a data CRC error.
    EXPECT_EQ(found, (std::vector<std::array<int, 3>>{{1, 0xB0, 0x11}, {2, 0x00, 0x22}, {3, 0x00, 0x33}}));
}

// Malformed files: each refused with one line, nothing written.
TEST_F(HfeTest, MalformedHfeIsRefused) {
    const Disk disk = FullDisk(2, 2, 9, 2, 0x10);
    const Bytes good = WriteHfe(FullTracks(disk, 2), 250, 12500);
    const struct {
        const char* name;
        void (*change)(Bytes&);
        const char* line;
    } cases[] = {
        {"short", [](Bytes& b) { b.resize(300); }, "cut short: fewer than 512 bytes, the header's"},
        {"signature", [](Bytes& b) { b[7] = 'X'; }, "not an HFE file (no HXCPICFE signature)"},
        {"v3", [](Bytes& b) { std::copy_n("HXCHFEV3", 8, b.begin()); },
         "HFE v3 (HXCHFEV3): its cells carry opcodes, which are not read; convert it to v1"},
        {"zero", [](Bytes& b) { b[9] = 0; }, "the header says 0 cylinders"},
        {"list", [](Bytes& b) { b[18] = 0xF0; }, "the track list lies past the end of the file"},
        {"past", [](Bytes& b) { b[512 + 4] = 0xF0; }, "cylinder 1: a track reaches past the end of the file"},
        {"cut", [](Bytes& b) { b.resize(b.size() - 512); }, "cylinder 1: a track reaches past the end of the file"},
        {"long", [](Bytes& b) { b[512 + 2] = 0xFF, b[512 + 3] = 0xFF; },
         "cylinder 0: a track is longer than any turn at the header's bit rate"},
        {"rate", [](Bytes& b) { b[12] = 0, b[13] = 0; }, "the header's bit rate is none a drive turns at"},
        // Cylinder 1's entry naming cylinder 0's blocks, then the header's.
        {"aliased", [](Bytes& b) { b[516] = b[512], b[517] = b[513]; },
         "cylinder 1: a track's cells lie on the header, the track list or another track (a track list that lies)"},
        {"on the header", [](Bytes& b) { b[516] = 0, b[517] = 0; },
         "cylinder 1: a track's cells lie on the header, the track list or another track (a track list that lies)"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        Bytes bad = good;
        c.change(bad);
        const std::string in = In(std::string(c.name) + ".hfe", bad);
        const std::string out = Out(std::string(c.name) + ".d88");
        const auto result = Conv({in, out});
        EXPECT_EQ(result.status, 2);
        EXPECT_EQ(result.err, "d88conv: " + in + ": " + c.line + "; " + out + " not written\n");
        EXPECT_TRUE(Files().empty());
    }
}

// A disk an HFE cannot hold as it is: refused with the place, nothing
// written; with --lossy written, and what was lost said.
TEST_F(HfeTest, WhatAnHfeCannotHoldIsRefusedOrSaid) {
    const struct {
        const char* name;
        void (*change)(Disk&);
        const char* lines;
        const char* lossyLines;
    } cases[] = {
        // 12 x 512 at 250 kbit/s: each sector takes 582 bytes at the
        // least (ID 22, gap 22, data 530, gap 8), 48 before them: 7,032
        // of a turn's 6,250. Cut at the turn, R11 and R12 are lost.
        {"long", [](Disk& d) { d.tracks[2] = FullDisk(2, 2, 12, 2, 0x00).tracks[2];
                                std::reverse(d.tracks[2].records.begin(), d.tracks[2].records.end()); },
         "track longer than one turn (bytes over, with the smallest gaps): 1 place: cylinder 1 side 0 (782 bytes)\n",
         "sector cut off at the end of the turn: 2 places: cylinder 1 side 0 sector C1 H0 R11 N2, cylinder 1 side 0 "
         "sector C1 H0 R12 N2\n"},
        {"fm", [](Disk& d) { d.tracks[3] = FullDisk(2, 2, 16, 0, 0x00).tracks[3];
                              for (auto& r : d.tracks[3].records) r.density = 0x40; },
         "a track in the other encoding off cylinder 0 (HFE v1 cannot say it; its own cells are written): 1 place: "
         "cylinder 1 side 1\n",
         ""},
        {"longer", [](Disk& d) { d.tracks[1].records[0].data.resize(600, 0x77); },
         "record longer than its size code (the bytes past 128 << N): 1 place: cylinder 0 side 1 sector C0 H1 R9 N2 "
         "(88 bytes)\n",
         ""},
        {"e0", [](Disk& d) { d.tracks[1].records[4].status = 0xE0; },
         "status 0xE0 (no address mark; nothing on a track says it): 1 place: cylinder 0 side 1 sector C0 H1 R5 N2\n", ""},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        Disk disk = FullDisk(40, 2, 9, 2, 0x00);
        disk.name = "";
        c.change(disk);
        const std::string in = In(std::string(c.name) + ".d88", testimg::BuildDisk(disk));
        const std::string out = Out(std::string(c.name) + ".hfe");
        const std::string said = "d88conv: disk 0: " + std::string(c.lines);
        const auto refused = Conv({in, out});
        EXPECT_EQ(refused.status, 2);
        EXPECT_EQ(refused.err, said + "d88conv: " + out +
                                   " not written: an HFE cannot hold what is said above (--lossy writes it anyway)\n");
        EXPECT_FALSE(fs::exists(out));
        const auto lossy = Conv({"--lossy", in, out});
        EXPECT_EQ(lossy.status, 0);
        EXPECT_EQ(lossy.err, said + (*c.lossyLines != 0 ? "d88conv: disk 0: " + std::string(c.lossyLines) : ""));
        ASSERT_TRUE(fs::exists(out));
    }
    // The cut track keeps the sectors before the end of the turn; R11's
    // ID is there, its data cut.
    const Hfe cut = ParseHfe(testimg::ReadFile(Out("long.hfe")));
    const std::vector<Found> kept = FindSectors(cut.cells[1][0], false);
    ASSERT_EQ(kept.size(), 11u);
    for (std::size_t i = 0; i < 10; i++) {
        EXPECT_EQ(kept[i].r, static_cast<int>(i) + 1);
        EXPECT_TRUE(kept[i].idCrcGood && kept[i].dataCrcGood) << i;
    }
    EXPECT_EQ(kept[10].r, 11);
    EXPECT_FALSE(kept[10].dataCrcGood);
    // The FM track, in its own cells, is read back as FM.
    const auto back = Conv({Out("fm.hfe"), Out("fm-back.d88")});
    ASSERT_EQ(back.status, 0) << back.err;
    EXPECT_EQ(FirstDensity(testimg::ReadFile(Out("fm-back.d88")), 3), 0x40);
}

// What an HFE holds otherwise than the D88 does is written and said, and
// comes back as said: the media byte (no field: known from the rate, the
// sides and the cylinders), a density byte other than 0x00/0x40 (the
// track's encoding is what is written), a sector count field that lies
// (the records on the track are counted), a deleted-mark byte and status
// that one data mark cannot both say.
TEST_F(HfeTest, WhatAnHfeReadsBackOtherwiseIsSaid) {
    const struct {
        const char* name;
        void (*change)(Disk&);
        const char* line;
        // The byte of the disk read back: at `offset` of the record header
        // of slot 0's first record, or of the disk header when `disk`.
        bool disk;
        std::size_t offset;
        int before;
        int after;
    } cases[] = {
        {"media", [](Disk& d) { d.media = 0x10; },
         "its media byte 0x10 is not kept (an HFE has no field for it; it reads back as 0x00)", true, 0x1B, 0x10,
         0x00},
        {"protect", [](Disk& d) { d.writeProtect = 0x01; },
         "its write-protect byte 0x01 is not kept (an HFE says only whether writing is allowed; it reads back as "
         "0x00)",
         true, 0x1A, 0x01, 0x00},
        {"density", [](Disk& d) { d.tracks[0].records[0].density = 0x01; },
         "density byte other than 0x00 and 0x40 (its track's encoding is written; it reads back as 0x00 or 0x40): 1 "
         "place: cylinder 0 side 0 sector C0 H0 R9 N2",
         false, 6, 0x01, 0x00},
        {"count", [](Disk& d) { d.tracks[0].records[0].count = 16; },
         "sector count field other than the track's records (it reads back as the records there are): 1 place: "
         "cylinder 0 side 0 sector C0 H0 R9 N2",
         false, 4, 16, 9},
        {"mark", [](Disk& d) { d.tracks[0].records[0].deleted = 0x10; },
         "deleted-mark byte and status that disagree (one data mark is written; both read back as it says): 1 place: "
         "cylinder 0 side 0 sector C0 H0 R9 N2",
         false, 8, 0x00, 0x10},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        Disk disk = FullDisk(40, 2, 9, 2, 0x00);
        disk.name = "";
        c.change(disk);
        const Bytes image = testimg::BuildDisk(disk);
        const std::string in = In(std::string(c.name) + ".d88", image);
        const std::string hfe = Out(std::string(c.name) + ".hfe");
        const auto written = Conv({in, hfe});
        EXPECT_EQ(written.status, 0);
        EXPECT_EQ(written.err, "d88conv: disk 0: " + std::string(c.line) + "\n");
        const std::string backPath = Out(std::string(c.name) + "-back.d88");
        const auto back = Conv({hfe, backPath});
        ASSERT_EQ(back.status, 0) << back.err;
        const Bytes backBytes = testimg::ReadFile(backPath);
        auto byteOf = [&](const Bytes& d88) {
            const std::size_t at = c.disk ? c.offset : d88::ReadLe32(d88.data() + 0x20) + c.offset;
            return at < d88.size() ? int{d88[at]} : -1;
        };
        EXPECT_EQ(byteOf(image), c.before);
        EXPECT_EQ(byteOf(backBytes), c.after);
    }
}

// A record shorter than its size code is written padded with zeros, as a
// read goes on past what the dump kept, with good CRCs; and said.
TEST_F(HfeTest, AShortRecordIsPaddedAndSaid) {
    Disk disk = FullDisk(40, 2, 9, 2, 0x00);
    disk.name = "";
    Record& cut = disk.tracks[0].records[0];
    cut.data.resize(100);
    const std::string in = In("short.d88", testimg::BuildDisk(disk));
    const auto result = Conv({in, Out("short.hfe")});
    ASSERT_EQ(result.status, 0) << result.err;
    EXPECT_EQ(result.err, "d88conv: disk 0: record shorter than its size code (padded with 0x00): 1 place: cylinder 0 "
                          "side 0 sector C0 H0 R9 N2 (412 bytes)\n");
    cut.data.resize(512, 0x00);
    ExpectEverySector(ParseHfe(testimg::ReadFile(Out("short.hfe"))), disk);
}

// --rpm, --rate, --double-step and write protection in the header; a set
// needs --disk.
TEST_F(HfeTest, OptionsAndDiskSettingsReachTheHeader) {
    Disk disk = FullDisk(40, 2, 16, 1, 0x00);
    disk.name = "";
    disk.writeProtect = 0x10;
    const std::string in = In("va.d88", testimg::BuildDisk(disk));
    const auto result = Conv({"--rpm", "360", "--rate", "300", "--double-step", in, Out("va.hfe")});
    ASSERT_EQ(result.status, 0) << result.err;
    const Hfe hfe = ParseHfe(testimg::ReadFile(Out("va.hfe")));
    EXPECT_EQ(hfe.rate, 300);
    EXPECT_EQ(hfe.rpm, 360);
    EXPECT_EQ(hfe.sideBytes.front(), 12500);  // 300 kbit/s for 1/6 s, 2 cells a bit
    EXPECT_EQ(hfe.header[16], 0x07);          // generic Shugart
    EXPECT_EQ(hfe.header[20], 0x00);          // write not allowed
    EXPECT_EQ(hfe.header[21], 0x00);          // double step
    ExpectEverySector(hfe, disk);

    Disk second = FullDisk(2, 2, 9, 2, 0x10);
    second.name = "";
    const std::string set = In("set.d88", testimg::BuildImage({disk, second}));
    const auto refused = Conv({set, Out("set.hfe")});
    EXPECT_EQ(refused.status, 1);
    EXPECT_THAT(refused.err, ::testing::HasSubstr("holds 2 disks; an HFE image holds one: say which with --disk N"));
    const auto picked = Conv({"--disk", "1", "--to", "hfe", set, Out("one.bin")});
    ASSERT_EQ(picked.status, 0) << picked.err;
    ExpectEverySector(ParseHfe(testimg::ReadFile(Out("one.bin"))), second);
    EXPECT_EQ(Conv({"--rpm", "360", in, Out("x.img")}).status, 1);
}

// MAME's floptool reads the program's HFE of a 720 KB and a 1.44 MB disk
// into the disk's raw image.
TEST_F(HfeTest, FloptoolReadsTheSameRawImage) {
    if (std::system("command -v floptool > /dev/null 2>&1") != 0) GTEST_SKIP() << "floptool (mame-tools) is not installed";
    const struct {
        const char* name;
        int sectors;
        std::uint8_t media;
    } cases[] = {{"720k", 9, 0x10}, {"1440k", 18, 0x20}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const std::string in = In(std::string(c.name) + ".d88", testimg::BuildDisk(FullDisk(80, 2, c.sectors, 2, c.media)));
        const std::string hfe = root.File(std::string(c.name) + ".hfe");
        ASSERT_EQ(Conv({in, hfe}).status, 0);
        const std::string img = root.File(std::string(c.name) + ".img");
        const std::string command = "floptool flopconvert hfe pc '" + hfe + "' '" + img + "' > /dev/null 2>&1";
        ASSERT_EQ(std::system(command.c_str()), 0) << command;
        EXPECT_TRUE(testimg::ReadFile(img) == FullRaw(80, 2, c.sectors, 2));
    }
}

}  // namespace

// d88conv end to end: raw and FDI images sector by sector, back to D88 with
// the same files, sets split and joined, each loss a flat image suffers
// refused (or written with --lossy), headers mended and changed, and outputs
// that appear whole or not at all.
#include <unistd.h>

#include <algorithm>
#include <cstring>

#include <sys/stat.h>

#include "d88/d88image.h"
#include "program_fixture.h"

using testimg::Bytes;
using testimg::Disk;
using testimg::Record;
using testimg::StandardDisk;
using testimg::FullDisk;
using testimg::FullRaw;
using testimg::Marked;

namespace fs = std::filesystem;

namespace {

const std::string kConv = ProgramPath("D88_TEST_CONV", D88CONV_PATH);
const std::string kInfo = ProgramPath("D88_TEST_INFO", D88INFO_PATH);

std::uint32_t Le32(const Bytes& b, std::size_t at) { return d88::ReadLe32(b.data() + at); }

class ConvTest : public ProgramTest {
protected:
    testimg::RunResult Conv(const std::vector<std::string>& args,
                            const testimg::RunOptions& options = {}) {
        return testimg::RunProgram(kConv, args, work, options);
    }
};

// Each sector of a 2DD (80 x 2 x 9 x 512) and of a 2HD (77 x 2 x 8 x 1024)
// disk lands at its offset of the raw image, whatever the records' order.
TEST_F(ConvTest, AFlatImageHoldsEachSectorAtItsPlace) {
    const struct {
        const char* out;
        int cylinders, sectors, n;
        std::uint8_t media;
    } cases[] = {{"a.img", 80, 9, 2, 0x10}, {"b.hdm", 77, 8, 3, 0x20}};
    for (const auto& c : cases) {
        const std::string in = In(std::string(c.out) + ".d88", testimg::BuildDisk(FullDisk(c.cylinders, 2, c.sectors, c.n, c.media)));
        const auto result = Conv({in, Out(c.out)});
        EXPECT_EQ(result.status, 0) << result.err;
        EXPECT_EQ(result.err, "");
        EXPECT_TRUE(testimg::ReadFile(Out(c.out)) == FullRaw(c.cylinders, 2, c.sectors, c.n)) << c.out;
    }
}

// D88 -> raw -> D88: d88ext8 reads the same files from both D88s.
TEST_F(ConvTest, RawBackToD88GivesTheSameFiles) {
    Disk disk = StandardDisk(160, "ROUND");
    testimg::WriteDirectory(disk, 11, {{"ONE", 20, 3}, {"TWO", 40, 10}});
    testimg::PutFileData(disk, 20, Bytes(1300, 0x31));
    const std::string original = In("original.d88", testimg::BuildDisk(disk));
    ASSERT_EQ(Conv({original, Out("flat.img")}).status, 0);
    const auto back = Conv({Out("flat.img"), Out("back.d88")});
    ASSERT_EQ(back.status, 0) << back.err;
    EXPECT_EQ(back.err, "");
    std::map<std::string, Bytes> files[2];
    int i = 0;
    for (const std::string& image : {original, Out("back.d88")}) {
        const fs::path folder = root.path() / ("x" + std::to_string(i));
        fs::create_directory(folder);
        const auto result = testimg::RunProgram(kExt8.path, {image}, folder);
        EXPECT_EQ(result.status, 0) << result.err;
        files[i++] = testimg::FilesIn(folder);
    }
    EXPECT_EQ(files[0].size(), 2u);
    EXPECT_TRUE(files[0] == files[1]);
    // A full disk stored in ID order, no track padded: d88info's hash of
    // the disk's data is the same for both.
    std::string hashes[2];
    i = 0;
    for (const std::string& image : {original, Out("back.d88")}) {
        const auto result = testimg::RunProgram(kInfo, {"--json", "--hashes", image}, work);
        const std::size_t at = result.out.find("\"data_sha1\":\"");
        ASSERT_NE(at, std::string::npos) << result.out.substr(0, 300);
        hashes[i++] = result.out.substr(at + 13, 40);
    }
    EXPECT_EQ(hashes[0], hashes[1]);
}

// A set of three disks split into three files, each that disk's bytes, and
// joined back into the original, byte for byte.
TEST_F(ConvTest, ASetSplitAndJoinedBackIsTheSameFile) {
    std::vector<Disk> disks = {StandardDisk(4, "ONE"), StandardDisk(6, "TWO"), StandardDisk(2, "THREE")};
    disks[1].writeProtect = 0x10;
    const std::string set = In("game set.d88", testimg::BuildImage(disks));
    const auto split = Conv({"--split", "-o", Out("parts"), set});
    ASSERT_EQ(split.status, 0) << split.err;
    EXPECT_EQ(split.err, "");
    std::vector<std::string> parts;
    for (int i = 0; i < 3; i++) {
        parts.push_back(Out("parts/game set-disk" + std::to_string(i) + ".d88"));
        EXPECT_TRUE(testimg::ReadFile(parts.back()) == testimg::BuildDisk(disks[static_cast<std::size_t>(i)])) << i;
    }
    EXPECT_EQ(testimg::FilesIn(work / "parts").size(), 3u);
    std::vector<std::string> args = {"--join", "-o", Out("joined.d88")};
    args.insert(args.end(), parts.begin(), parts.end());
    const auto join = Conv(args);
    ASSERT_EQ(join.status, 0) << join.err;
    EXPECT_TRUE(testimg::ReadFile(Out("joined.d88")) == testimg::ReadFile(set));
}

// Each kind of loss a flat image would suffer: one line, nothing written,
// status 2 and a last line naming --lossy; with --lossy the same lines,
// status 0, and 0xE5 where nothing could be had.
TEST_F(ConvTest, EachLossIsRefusedAndWrittenWithLossy) {
    const struct {
        const char* name;
        void (*change)(Disk&);
        std::string line;
    } cases[] = {
        {"missing", [](Disk& d) { testimg::RemoveRecord(d, 3, 6); },
         "d88conv: disk 0: missing: 1 place: slot 3 (C1 H1) sector 6\n"},
        {"crc", [](Disk& d) { testimg::RecordAt(d, 2, 4).status = 0xB0; },
         "d88conv: disk 0: data CRC error (status 0xB0): 1 place: slot 2 (C1 H0) sector 4\n"},
        {"deleted", [](Disk& d) { testimg::RecordAt(d, 0, 1).deleted = 0x10; },
         "d88conv: disk 0: deleted-data mark: 1 place: slot 0 (C0 H0) sector 1\n"},
        {"twice", [](Disk& d) { d.tracks[1].records[3] = d.tracks[1].records[2]; },
         "d88conv: disk 0: a second record of the same ID: 1 place: slot 1 (C0 H1) sector 3\n"
         "d88conv: disk 0: missing: 1 place: slot 1 (C0 H1) sector 4\n"},
        {"numbering", [](Disk& d) { testimg::RecordAt(d, 2, 9).r = 10; },
         "d88conv: disk 0: missing: 1 place: slot 2 (C1 H0) sector 9\n"
         "d88conv: disk 0: a sector of another size or numbering: 1 place: slot 2 (C1 H0) sector ID C1 H0 R10 N2\n"},
        {"place", [](Disk& d) { testimg::RecordAt(d, 3, 2).h = 0; },
         "d88conv: disk 0: missing: 1 place: slot 3 (C1 H1) sector 2\n"
         "d88conv: disk 0: a sector of another size or numbering: 1 place: slot 3 (C1 H1) sector ID C1 H0 R2 N2\n"},
        {"track", [](Disk& d) { d.tracks.erase(1); },
         "d88conv: disk 0: track missing: 1 place: slot 1 (C0 H1)\n"},
        {"format",
         [](Disk& d) {
             testimg::Track fm;
             for (int r = 1; r <= 26; r++) {
                 Record record;
                 record.r = static_cast<std::uint8_t>(r);
                 record.n = 0;
                 record.density = 0x40;
                 record.data = Bytes(128, 0x11);
                 fm.records.push_back(record);
             }
             d.tracks[0] = fm;
         },
         "d88conv: disk 0: its tracks are not all of one format: 3 tracks of 9 x 512 MFM, 1 track "
         "of 26 x 128 FM\n"
         "d88conv: disk 0: track of another format (26 x 128 FM): 1 place: slot 0 (C0 H0)\n"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        Disk disk = StandardDisk(4, "LOSS");
        c.change(disk);
        const std::string in = In(std::string(c.name) + ".d88", testimg::BuildDisk(disk));
        const std::string out = Out(std::string(c.name) + ".img");
        const auto refused = Conv({in, out});
        EXPECT_EQ(refused.status, 2);
        EXPECT_EQ(refused.err, c.line + "d88conv: " + out +
                                   " not written: a flat image cannot hold what is said above "
                                   "(--lossy writes it anyway, missing sectors as 0xE5)\n");
        EXPECT_FALSE(fs::exists(out));
        const auto lossy = Conv({"--lossy", in, out});
        EXPECT_EQ(lossy.status, 0);
        const std::string formatNote =
            std::string(c.name) == "format" ? " (the first is used)" : "";
        std::string expected = c.line;
        if (!formatNote.empty()) {
            expected.insert(expected.find('\n'), formatNote);
        }
        EXPECT_EQ(lossy.err, expected +
                                 "d88conv: disk 0: cylinders 2 to 39 are not in the image (after "
                                 "its last track); filled with 0xE5 to the full 40x2x9x512\n");
        const Bytes flat = testimg::ReadFile(out);
        ASSERT_EQ(flat.size(), 40u * 2 * 9 * 512);
    }
    // Where a sector is missing, the lossy image has the filler; the rest
    // of its track is the disk's.
    const Bytes flat = testimg::ReadFile(Out("missing.img"));
    const std::size_t at = (3 * 9 + 5) * 512;
    EXPECT_TRUE(Bytes(flat.begin() + static_cast<std::ptrdiff_t>(at), flat.begin() + static_cast<std::ptrdiff_t>(at + 512)) == Bytes(512, 0xE5));
    const Bytes next = testimg::SectorData(3 * 9 + 6);
    EXPECT_TRUE(Bytes(flat.begin() + static_cast<std::ptrdiff_t>(at + 512), flat.begin() + static_cast<std::ptrdiff_t>(at + 1024)) == next);
}

// A disk an older tool wrote: a 160-entry table (a 0x2A0-byte header) and a
// size field that disagrees with the file. Copied byte for byte without
// --fix; with it, the header a 164-entry reader expects, each change said.
TEST_F(ConvTest, FixMendsAShortTableAndASizeField) {
    const Bytes proper = testimg::BuildDisk(StandardDisk(4, "OLD"));
    // The same disk with 160 entries: 16 bytes fewer, every offset 16 less.
    Bytes old = proper;
    old.erase(old.begin() + 0x2A0, old.begin() + 0x2B0);
    for (std::size_t at = 0x20; at < 0x2A0; at += 4) {
        const std::uint32_t entry = Le32(old, at);
        if (entry != 0) {
            const std::uint32_t moved = entry - 16;
            std::memcpy(old.data() + at, &moved, 4);
        }
    }
    const std::uint32_t wrongSize = static_cast<std::uint32_t>(old.size()) + 5000;
    std::memcpy(old.data() + 0x1C, &wrongSize, 4);
    const std::string in = In("old.d88", old);

    const auto copy = Conv({in, Out("copy.d88")});
    EXPECT_EQ(copy.status, 0) << copy.err;
    EXPECT_EQ(copy.err, "");
    EXPECT_TRUE(testimg::ReadFile(Out("copy.d88")) == old);

    const auto fixed = Conv({"--fix", in, Out("fixed.d88")});
    EXPECT_EQ(fixed.status, 0);
    EXPECT_EQ(fixed.err,
              "d88conv: disk 0: a 160-entry track table rewritten as 164 (every offset and the "
              "size field 16 more)\n"
              "d88conv: disk 0: size field " + std::to_string(wrongSize + 16) + " -> " +
                  std::to_string(proper.size()) + "\n");
    EXPECT_TRUE(testimg::ReadFile(Out("fixed.d88")) == proper);
}

// Entries pointing outside the disk cleared and record counts written
// big-endian turned round, by --fix.
TEST_F(ConvTest, FixClearsWildEntriesAndTurnsCountsRound) {
    Disk disk = StandardDisk(4, "WILD");
    const Bytes proper = testimg::BuildDisk(disk);
    disk.tableOverride[10] = 0x100;       // into the header
    disk.tableOverride[11] = 0x7FFFFFF0;  // past the end
    for (auto& record : disk.tracks[2].records) record.count = 0x0900;
    const auto result = Conv({"--fix", In("wild.d88", testimg::BuildDisk(disk)), Out("fixed.d88")});
    EXPECT_EQ(result.status, 0);
    EXPECT_EQ(result.err,
              "d88conv: disk 0: 2 track entries pointing into the header or past the disk's end "
              "cleared (the first: slot 10 (256))\n"
              "d88conv: disk 0: record counts written big-endian turned round in 1 track\n");
    EXPECT_TRUE(testimg::ReadFile(Out("fixed.d88")) == proper);
}

// --name (Shift_JIS, NUL-padded), --protect and --media change their bytes
// and nothing else; names with no Shift_JIS form or too long are refused.
TEST_F(ConvTest, HeaderFieldsAreSetAsAsked) {
    const Bytes original = testimg::BuildDisk(StandardDisk(4, "A LONG OLD NAME"));
    const std::string in = In("h.d88", original);
    const auto result = Conv({"--name", "ゲーム1", "--protect", "on", "--media", "2hd", in, Out("h.d88")});
    EXPECT_EQ(result.status, 0) << result.err;
    Bytes expected = original;
    const Bytes name = {0x83, 0x51, 0x81, 0x5B, 0x83, 0x80, '1'};
    std::fill(expected.begin(), expected.begin() + 17, 0);
    std::copy(name.begin(), name.end(), expected.begin());
    expected[0x1A] = 0x10;
    expected[0x1B] = 0x20;
    EXPECT_TRUE(testimg::ReadFile(Out("h.d88")) == expected);

    const struct {
        const char* name;
        const char* why;
    } refused[] = {{"\xF0\x9F\x98\x80", "has a character with no Shift_JIS form"},
                   {"ゲームゲームゲーム", "18 bytes in Shift_JIS; a disk name holds 16"}};
    for (const auto& r : refused) {
        const auto bad = Conv({"--name", r.name, in, Out("bad.d88")});
        EXPECT_EQ(bad.status, 1);
        EXPECT_THAT(bad.err, ::testing::HasSubstr(r.why));
        EXPECT_FALSE(fs::exists(Out("bad.d88")));
    }
}

// FDI: the header's eight fields, then the raw image; read back to D88 as
// the raw image is. A header that disagrees with the file is refused.
TEST_F(ConvTest, FdiBothWays) {
    const std::string in = In("pc98.d88", testimg::BuildDisk(FullDisk(77, 2, 8, 3, 0x20)));
    ASSERT_EQ(Conv({in, Out("pc98.fdi")}).status, 0);
    const Bytes fdi = testimg::ReadFile(Out("pc98.fdi"));
    ASSERT_EQ(fdi.size(), 4096u + 1261568u);
    const std::uint32_t fields[8] = {0, 0x90, 4096, 1261568, 1024, 8, 2, 77};
    for (int i = 0; i < 8; i++) EXPECT_EQ(Le32(fdi, static_cast<std::size_t>(4 * i)), fields[i]) << i;
    EXPECT_TRUE(std::all_of(fdi.begin() + 32, fdi.begin() + 4096, [](std::uint8_t b) { return b == 0; }));
    EXPECT_TRUE(Bytes(fdi.begin() + 4096, fdi.end()) == FullRaw(77, 2, 8, 3));

    ASSERT_EQ(Conv({Out("pc98.fdi"), Out("from-fdi.d88")}).status, 0);
    ASSERT_EQ(Conv({in, Out("pc98.hdm")}).status, 0);
    ASSERT_EQ(Conv({Out("pc98.hdm"), Out("from-raw.d88")}).status, 0);
    const Bytes d88 = testimg::ReadFile(Out("from-fdi.d88"));
    EXPECT_TRUE(d88 == testimg::ReadFile(Out("from-raw.d88")));
    EXPECT_EQ(d88[0x1B], 0x20);

    Bytes cut = fdi;
    cut.resize(cut.size() - 1024);
    const auto bad = Conv({In("cut.fdi", cut), Out("cut.d88")});
    EXPECT_EQ(bad.status, 1);
    EXPECT_EQ(bad.err, "d88conv: " + root.File("cut.fdi") +
                           ": its header says 1261568 bytes of data (77x2x8x1024) after 4096 of "
                           "header; the file has 1264640\n");
}

// A raw image whose size several geometries share is refused with the
// candidates, and read with --geometry.
TEST_F(ConvTest, AnAmbiguousRawSizeNeedsAGeometry) {
    const Bytes raw = FullRaw(40, 2, 9, 2);
    const std::string in = In("amb.img", raw);
    const auto refused = Conv({in, Out("amb.d88")});
    EXPECT_EQ(refused.status, 1);
    EXPECT_EQ(refused.err, "d88conv: " + in +
                               ": 368640 bytes may be 40x2x9x512 or 80x1x9x512; say which with "
                               "--geometry CxHxSxBYTES (such as 80x2x9x512)\n");
    const auto read = Conv({"--geometry", "40x2x9x512", in, Out("amb.d88")});
    EXPECT_EQ(read.status, 0) << read.err;
    EXPECT_TRUE(testimg::ReadFile(Out("amb.d88")) == testimg::BuildDisk([] {
                    Disk d = FullDisk(40, 2, 9, 2, 0x00);
                    d.name = "";
                    for (auto& [slot, track] : d.tracks) std::reverse(track.records.begin(), track.records.end());
                    return d;
                }()));
}

// Outputs: never an input (by identity, here a hard link of it), never an
// existing file without --force, and whole or not at all.
TEST_F(ConvTest, OutputsAreWholeAndReplaceNothingUnasked) {
    const Bytes image = testimg::BuildDisk(StandardDisk(4, "SAFE"));
    const std::string in = In("safe.d88", image);
    fs::create_hard_link(in, Out("alias.d88"));
    const auto same = Conv({"--media", "2hd", in, Out("alias.d88")});
    EXPECT_EQ(same.status, 2);
    EXPECT_EQ(same.err, "d88conv: " + Out("alias.d88") + ": is an input; not written\n");
    EXPECT_TRUE(testimg::ReadFile(in) == image);

    ASSERT_TRUE(testimg::WriteFile(Out("old.img"), {'k', 'e', 'e', 'p'}));
    const auto kept = Conv({in, Out("old.img"), "--lossy"});
    EXPECT_EQ(kept.status, 2);
    EXPECT_THAT(kept.err, ::testing::EndsWith("d88conv: " + Out("old.img") + " exists (--force replaces it)\n"));
    EXPECT_TRUE(testimg::ReadFile(Out("old.img")) == (Bytes{'k', 'e', 'e', 'p'}));
    EXPECT_EQ(Conv({in, Out("old.img"), "--lossy", "--force"}).status, 0);
    EXPECT_EQ(testimg::ReadFile(Out("old.img")).size(), 40u * 2 * 9 * 512);

    if (!OnWindows()) {
        testimg::RunOptions small;
        small.fileSizeLimit = 4096;
        const auto failed = Conv({in, Out("big.d88")}, small);
        EXPECT_EQ(failed.status, 2);
        EXPECT_THAT(failed.err, ::testing::StartsWith("d88conv: " + Out("big.d88") + ": "));
        EXPECT_FALSE(fs::exists(Out("big.d88")));
        for (const auto& item : fs::directory_iterator(work)) {
            EXPECT_EQ(item.path().filename().string().rfind(".d88ext-", 0), std::string::npos);
        }
    }
}

// Usage errors say what to do: a set to a flat image needs --disk, "-" is
// no stream, a name that tells no format needs --from or --to.
TEST_F(ConvTest, UsageErrorsSayWhatToDo) {
    const std::string set = In("set.d88", testimg::BuildImage({StandardDisk(4, "ONE"), StandardDisk(4, "TWO")}));
    const struct {
        std::vector<std::string> args;
        std::string first;
    } cases[] = {
        {{set, "x.img"}, "d88conv: " + set + " holds 2 disks; a flat image holds one: say which with --disk N (0 \"ONE\", 1 \"TWO\")\n"},
        {{set, "-"}, "d88conv: -: d88conv reads and writes files, not standard input or output\n"},
        {{set, "x.bin"}, "d88conv: x.bin: the format cannot be told from the name (--to d88|raw|fdi|hfe)\n"},
        {{"--disk", "2", set, "x.img"}, "d88conv: --disk 2: " + set + " holds disks 0 to 1\n"},
        {{"--split", set, "x.d88"}, "d88conv: --split takes one IN\n"},
    };
    for (const auto& c : cases) {
        const auto result = Conv(c.args);
        EXPECT_EQ(result.status, 1) << c.first;
        EXPECT_EQ(result.err.substr(0, c.first.size()), c.first);
        EXPECT_TRUE(Files().empty());
    }
    // With --disk, the one disk.
    const auto one = Conv({"--disk", "1", set, "two.d88"});
    EXPECT_EQ(one.status, 0);
    EXPECT_TRUE(testimg::ReadFile(Out("two.d88")) == testimg::BuildDisk(StandardDisk(4, "TWO")));
}

// An input that is not a file is refused at once, never waited on.
TEST_F(ConvTest, AFifoIsRefusedAtOnce) {
    if (OnWindows()) GTEST_SKIP() << "FIFOs";
    const std::string fifo = root.File("pipe.d88");
    ASSERT_EQ(mkfifo(fifo.c_str(), 0600), 0);
    for (const std::string out : {"x.img", "x.d88"}) {
        const auto result = Conv({fifo, out});
        EXPECT_EQ(result.status, 1);
        EXPECT_EQ(result.err, "d88conv: " + fifo + ": cannot be opened: not a file (a FIFO, a device or a folder)\n");
    }
}

}  // namespace

namespace {

// A hostile disk whose one track claims 200 sectors of 8 KiB (each record
// holding 16 bytes): laid flat it would take 131 MB, and is refused before
// anything is allocated.
TEST_F(ConvTest, ATrackClaimingHugeSectorsIsRefused) {
    Disk disk;
    testimg::Track track;
    for (int r = 1; r <= 200; r++) {
        Record record;
        record.r = static_cast<std::uint8_t>(r);
        record.n = 6;
        record.data = Bytes(16, 0x55);
        track.records.push_back(record);
    }
    disk.tracks[0] = track;
    const std::string in = In("huge.d88", testimg::BuildDisk(disk));
    const auto result = Conv({in, Out("huge.img")});
    EXPECT_EQ(result.status, 2);
    EXPECT_EQ(result.err, "d88conv: " + in +
                              ": disk 0: laid flat (40x2x200x8192) it would take 131072000 bytes, "
                              "more than any floppy disk holds\n"
                              "d88conv: " + Out("huge.img") + " not written\n");
    EXPECT_TRUE(Files().empty());
}

}  // namespace

namespace {

// Where a nameless file cannot be named (no /proc), the disks are read and
// written a second time through a named temporary: the same bytes, each
// mend said once.
TEST_F(ConvTest, AJoinWrittenASecondWayIsTheSame) {
    if (OnWindows()) GTEST_SKIP() << "the system shim is for Linux";
    Disk last = StandardDisk(4, "LAST");
    last.sizeOverride = 100000;
    const std::string first = In("first.d88", testimg::BuildImage({StandardDisk(4, "ONE"), StandardDisk(2, "TWO")}));
    const std::string second = In("second.d88", testimg::BuildDisk(last));
    testimg::RunOptions options;
    options.environment = {"LD_PRELOAD=" D88_SYSTEM_SHIM, "ASAN_OPTIONS=verify_asan_link_order=0",
                           "D88_TEST_NO_PROC=1"};
    const auto result = Conv({"--join", "--fix", "-o", Out("joined.d88"), first, second}, options);
    EXPECT_EQ(result.status, 0);
    const Bytes fixed = testimg::BuildDisk(StandardDisk(4, "LAST"));
    EXPECT_EQ(result.err, "d88conv: disk 2: size field 100000 -> " + std::to_string(fixed.size()) + "\n");
    EXPECT_TRUE(testimg::ReadFile(Out("joined.d88")) ==
                testimg::BuildImage({StandardDisk(4, "ONE"), StandardDisk(2, "TWO"), StandardDisk(4, "LAST")}));
}

}  // namespace

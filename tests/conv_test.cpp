// d88conv end to end: raw and FDI images sector by sector, back to D88 with
// the same files, sets split and joined, each loss a flat image suffers
// refused (or written with --lossy), headers mended and changed, and outputs
// that appear whole or not at all.
#include <unistd.h>

#include <algorithm>
#include <cstring>

#include <sys/stat.h>

#include "d88/d88image.h"
#include "d88/holdings.h"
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
        // A link whose target is missing is a name that exists: replaced
        // only with --force, and then the link itself, never its target.
        fs::create_symlink(Out("nowhere.img"), Out("dangling.img"));
        const auto dangling = Conv({in, Out("dangling.img"), "--lossy"});
        EXPECT_EQ(dangling.status, 2);
        EXPECT_THAT(dangling.err, ::testing::EndsWith("d88conv: " + Out("dangling.img") + " exists (--force replaces it)\n"));
        EXPECT_TRUE(fs::is_symlink(Out("dangling.img")));
        EXPECT_EQ(Conv({in, Out("dangling.img"), "--lossy", "--force"}).status, 0);
        EXPECT_FALSE(fs::is_symlink(Out("dangling.img")));
        EXPECT_FALSE(fs::exists(Out("nowhere.img")));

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

namespace {

// The bytes of a disk whose size field says only the first `slots` of its
// tracks: the tracks after lie past it, in the file.
Bytes WithSizeFieldAt(Bytes disk, int slot) {
    const std::uint32_t size = Le32(disk, 0x20 + 4 * static_cast<std::size_t>(slot));
    std::memcpy(disk.data() + 0x1C, &size, 4);
    return disk;
}

// A file of `count` small disks (disk i named "Di").
Bytes ManyDisks(int count) {
    std::vector<Disk> disks;
    for (int i = 0; i < count; i++) disks.push_back(StandardDisk(2, "D" + std::to_string(i)));
    return testimg::BuildImage(disks);
}

// One image for each row of the table of what each output holds, holding
// that one thing, and the words that say its place.
struct FeatureCase {
    d88::Feature feature;
    std::string place;
    Bytes image;
};

std::vector<FeatureCase> FeatureCases() {
    auto with = [](void (*change)(Disk&), int slots = 4) {
        Disk disk = StandardDisk(slots, "FEATURE");
        change(disk);
        return testimg::BuildDisk(disk);
    };
    using d88::Feature;
    return {
        {Feature::Density, "FM (density 0x40): 1 place: slot 2 (C1 H0) sector 4",
         with([](Disk& d) { testimg::RecordAt(d, 2, 4).density = 0x40; })},
        {Feature::DeletedMark, "deleted-data mark: 1 place: slot 2 (C1 H0) sector 4",
         with([](Disk& d) { testimg::RecordAt(d, 2, 4).deleted = 0x10; })},
        {Feature::Status, "no data mark (status 0xF0): 1 place: slot 2 (C1 H0) sector 4",
         with([](Disk& d) { testimg::RecordAt(d, 2, 4).status = 0xF0; })},
        {Feature::IdNotPlace, "1 place: slot 3 (C1 H1) sector ID C1 H0 R2 N2",
         with([](Disk& d) { testimg::RecordAt(d, 3, 2).h = 0; })},
        {Feature::DuplicateId, "a second record of the same ID: 1 place: slot 1 (C0 H1) sector 3",
         with([](Disk& d) { d.tracks[1].records[3] = d.tracks[1].records[2]; })},
        {Feature::Numbering, "1 place: slot 2 (C1 H0) sector ID C1 H0 R10 N2",
         with([](Disk& d) { testimg::RecordAt(d, 2, 9).r = 10; })},
        {Feature::MixedTrack, "1 place: slot 2 (C1 H0) sector ID C1 H0 R9 N1",
         with([](Disk& d) {
             Record& record = testimg::RecordAt(d, 2, 9);
             record.n = 1;
             record.data.resize(256);
         })},
        {Feature::ShortRecord, "short (fewer bytes than its size): 1 place: slot 2 (C1 H0) sector 4",
         with([](Disk& d) { testimg::RecordAt(d, 2, 4).data.resize(100); })},
        {Feature::LongRecord, "long (more bytes than its size): 1 place: slot 2 (C1 H0) sector 4",
         with([](Disk& d) { testimg::RecordAt(d, 2, 4).data.resize(600, 0x77); })},
        {Feature::MissingSector, "missing: 1 place: slot 3 (C1 H1) sector 6",
         with([](Disk& d) { testimg::RemoveRecord(d, 3, 6); })},
        {Feature::MissingTrack, "track missing: 1 place: slot 1 (C0 H1)", with([](Disk& d) { d.tracks.erase(1); })},
        {Feature::TrackPastGeometry,
         "track past the 40 cylinders of its kind (laid flat as 41x2x9x512): 2 places: slot 80 (C40 H0), "
         "slot 81 (C40 H1)",
         with([](Disk&) {}, 82)},
        {Feature::DiskPast64, "1 disk follows the 64th (the 65th at offset " +
                                  std::to_string(64 * testimg::BuildDisk(StandardDisk(2, "D0")).size()) + ")",
         ManyDisks(65)},
        {Feature::SizeField, "is too small by",
         WithSizeFieldAt(testimg::BuildDisk(StandardDisk(8, "HALF")), 4)},
    };
}

// Every row of the table, and every output: an image holding that one
// thing is kept (written as it was, nothing said), refused (status 2, its
// place said, nothing written; written with --lossy) or said (written, its
// place said) as the table has it; never dropped without a word.
TEST_F(ConvTest, EachOutputHoldsRefusesOrSaysWhatTheTableSays) {
    const std::vector<FeatureCase> cases = FeatureCases();
    ASSERT_EQ(cases.size(), static_cast<std::size_t>(d88::kFeatures));
    const d88::FeatureRow* table = d88::FeatureTable();
    for (std::size_t f = 0; f < cases.size(); f++) {
        const FeatureCase& c = cases[f];
        ASSERT_EQ(table[f].feature, c.feature);
        const std::string name = std::string("f") + std::to_string(f);
        const std::string in = In(name + ".d88", c.image);
        for (const d88::Output output : {d88::Output::Raw, d88::Output::Fdi, d88::Output::OneDisk}) {
            SCOPED_TRACE(std::string(table[f].name) + " to " + d88::OutputName(output));
            const d88::Holding holding = d88::HoldingOf(c.feature, output);
            // A D88 of each disk alone: --split, into a folder of its own.
            const bool d88 = output == d88::Output::OneDisk;
            const std::string out = d88 ? Out(name + "-split") : Out(name + (output == d88::Output::Raw ? ".img" : ".fdi"));
            const std::string written = d88 ? Out(name + "-split/" + name + "-disk0.d88") : out;
            const std::vector<std::string> args =
                d88 ? std::vector<std::string>{"--split", "-o", out, in} : std::vector<std::string>{"--disk", "0", in, out};
            const auto first = Conv(args);
            if (holding == d88::Holding::Kept) {
                EXPECT_EQ(first.status, 0) << first.err;
                EXPECT_EQ(first.err, "");
                ASSERT_TRUE(d88);
                // Each disk's file its bytes, every disk of the file written.
                const Bytes all = c.image;
                std::size_t at = 0;
                int disks = 0;
                for (; at < all.size(); disks++) {
                    const std::size_t size = Le32(all, at + 0x1C);
                    const Bytes file = testimg::ReadFile(Out(name + "-split/" + name + "-disk" + std::to_string(disks) + ".d88"));
                    EXPECT_TRUE(file == Bytes(all.begin() + static_cast<std::ptrdiff_t>(at),
                                              all.begin() + static_cast<std::ptrdiff_t>(at + size)))
                        << "disk " << disks;
                    at += size;
                }
                EXPECT_EQ(testimg::FilesIn(work / (name + "-split")).size(), static_cast<std::size_t>(disks));
                continue;
            }
            EXPECT_NE(first.err.find(c.place), std::string::npos) << first.err;
            if (holding == d88::Holding::Said) {
                EXPECT_EQ(first.status, 0) << first.err;
                EXPECT_TRUE(fs::exists(written));
                continue;
            }
            EXPECT_EQ(first.status, 2);
            EXPECT_THAT(first.err, ::testing::HasSubstr(" not written"));
            EXPECT_FALSE(fs::exists(written));
            std::vector<std::string> lossy = args;
            lossy.insert(lossy.begin(), {"--lossy", "--force"});
            const auto second = Conv(lossy);
            EXPECT_EQ(second.status, 0) << second.err;
            EXPECT_NE(second.err.find(c.place), std::string::npos) << second.err;
            EXPECT_TRUE(fs::exists(written));
        }
    }
}

// An all-FM disk laid flat, then back to D88: every record would come back
// MFM. Refused with its places; and d88cmp counts the density a difference.
TEST_F(ConvTest, FmIsRefusedAndComparedAsADifference) {
    Disk disk = FullDisk(40, 2, 16, 1, 0x00);
    for (auto& [slot, track] : disk.tracks) {
        for (auto& record : track.records) record.density = 0x40;
    }
    const std::string in = In("fm.d88", testimg::BuildDisk(disk));
    const auto refused = Conv({in, Out("fm.img")});
    EXPECT_EQ(refused.status, 2);
    EXPECT_THAT(refused.err, ::testing::StartsWith(
                                 "d88conv: disk 0: FM (density 0x40): 1280 places: slot 0 (C0 H0) sector 1, "
                                 "slot 0 (C0 H0) sector 2, slot 0 (C0 H0) sector 3, ...\n"));
    EXPECT_FALSE(fs::exists(Out("fm.img")));
    ASSERT_EQ(Conv({"--lossy", in, Out("fm.img")}).status, 0);
    EXPECT_TRUE(testimg::ReadFile(Out("fm.img")) == FullRaw(40, 2, 16, 1));
    ASSERT_EQ(Conv({"--geometry", "40x2x16x256", Out("fm.img"), Out("back.d88")}).status, 0);
    const auto cmp = testimg::RunProgram(ProgramPath("D88_TEST_CMP", D88CMP_PATH), {"--headers", in, Out("back.d88")}, work);
    EXPECT_EQ(cmp.status, 1);
    EXPECT_THAT(cmp.out, ::testing::HasSubstr("disk 0 slot 0 (C0 H0) sector 1: density 0x40 / 0x00\n"));
    EXPECT_THAT(cmp.out, ::testing::HasSubstr("1280 sectors differ"));
}

// A size field that says half the disk, the other half's tracks in the
// file past it: the flat image is refused, saying by how much the field
// falls short (never filled with 0xE5); --fix sets the field to cover the
// tracks, for a D88 and for a flat image, and a disk past them is kept.
TEST_F(ConvTest, ASizeFieldTooSmallIsSaidAndMendedByFix) {
    const Bytes whole = testimg::BuildDisk(FullDisk(80, 2, 9, 2, 0x10));
    const Bytes half = WithSizeFieldAt(whole, 80);
    const std::uint32_t field = Le32(half, 0x1C);
    const std::string in = In("half.d88", half);
    const std::string shortBy = std::to_string(whole.size() - field);

    const auto refused = Conv({"--disk", "0", in, Out("h.img")});
    EXPECT_EQ(refused.status, 2);
    EXPECT_EQ(refused.err, "d88conv: disk 0: its size field (" + std::to_string(field) + ") is too small by " +
                               shortBy + " bytes (--fix sets it to cover the tracks past it): 1 place: the tracks "
                               "of slots 80 to 159\n"
                               "d88conv: " + Out("h.img") + " not written: a flat image cannot hold what is said "
                               "above (--lossy writes it anyway, missing sectors as 0xE5)\n");
    EXPECT_THAT(refused.err, ::testing::Not(::testing::HasSubstr("filled with 0xE5")));
    EXPECT_FALSE(fs::exists(Out("h.img")));

    const auto flat = Conv({"--fix", "--disk", "0", in, Out("h.img")});
    EXPECT_EQ(flat.status, 0) << flat.err;
    EXPECT_EQ(flat.err, "d88conv: disk 0: size field " + std::to_string(field) + " -> " +
                            std::to_string(whole.size()) + "\n");
    EXPECT_TRUE(testimg::ReadFile(Out("h.img")) == FullRaw(80, 2, 9, 2));

    const auto alone = Conv({"--disk", "0", in, Out("alone.d88")});
    EXPECT_EQ(alone.status, 2);
    EXPECT_THAT(alone.err, ::testing::HasSubstr("d88conv: disk 0: its size field (" + std::to_string(field) +
                                                ") is too small by " + shortBy +
                                                " bytes: the tracks of slots 80 to 159 lie past it (--fix sets "
                                                "it to cover them)\n"));
    EXPECT_FALSE(fs::exists(Out("alone.d88")));

    // The whole file, a disk after it: the field covers the tracks, the
    // next disk stays a disk, nothing cleared.
    const Bytes next = testimg::BuildDisk(StandardDisk(2, "NEXT"));
    Bytes set = half;
    set.insert(set.end(), next.begin(), next.end());
    const auto fixed = Conv({"--fix", In("set.d88", set), Out("fixed.d88")});
    EXPECT_EQ(fixed.status, 0) << fixed.err;
    Bytes expected = whole;
    expected.insert(expected.end(), next.begin(), next.end());
    EXPECT_TRUE(testimg::ReadFile(Out("fixed.d88")) == expected);

    const auto info = testimg::RunProgram(kInfo, {in}, work);
    EXPECT_THAT(info.out, ::testing::HasSubstr("the size field " + std::to_string(field) + " is too small by " +
                                               shortBy + " bytes: the tracks of slots 80 to 159 lie past it"));
}

// A file of 65 disks: --split writes each, --fix leaves the 64th's size
// field alone (the 65th is no part of it), a flat image of one says the
// count, and d88cmp finds the 65th only in the one that has it.
TEST_F(ConvTest, ADiskPastThe64thIsNeverHidden) {
    const Bytes all = ManyDisks(65);
    const std::string in = In("many.d88", all);
    const Bytes first64(all.begin(), all.end() - static_cast<std::ptrdiff_t>(testimg::BuildDisk(StandardDisk(2, "D64")).size()));
    const std::string in64 = In("first64.d88", first64);

    const auto fixed = Conv({"--fix", in, Out("fixed.d88")});
    EXPECT_EQ(fixed.status, 0) << fixed.err;
    EXPECT_EQ(fixed.err, "");
    EXPECT_TRUE(testimg::ReadFile(Out("fixed.d88")) == all);

    const auto listed = Conv({in, Out("x.img")});
    EXPECT_EQ(listed.status, 1);
    EXPECT_THAT(listed.err, ::testing::StartsWith("d88conv: " + in + " holds 65 disks; "));

    const auto cmp = testimg::RunProgram(ProgramPath("D88_TEST_CMP", D88CMP_PATH), {in, in64}, work);
    EXPECT_EQ(cmp.status, 1);
    EXPECT_EQ(cmp.out, "disk 64: only in A\n65 disks: 64 the same, 1 only in A; files: 0 of 0 differ\n");
    const auto same = testimg::RunProgram(ProgramPath("D88_TEST_CMP", D88CMP_PATH), {in, in}, work);
    EXPECT_EQ(same.status, 0);
    EXPECT_EQ(same.out, "65 disks: 65 the same; files: 0 of 0 differ\n");
}

// The smaller messages: a folder where the output goes, a control
// character in --name, an FDI file of zeros, and a disk name's control
// bytes as d88info shows them.
TEST_F(ConvTest, SmallerMessagesSayWhatIsTheMatter) {
    const std::string in = In("d.d88", testimg::BuildDisk(StandardDisk(4, "D")));
    fs::create_directory(Out("folder.d88"));
    for (const bool force : {false, true}) {
        std::vector<std::string> args = {in, Out("folder.d88")};
        if (force) args.insert(args.begin(), "--force");
        const auto result = Conv(args);
        EXPECT_EQ(result.status, 2);
        EXPECT_EQ(result.err, "d88conv: " + Out("folder.d88") + ": is a folder, not a file; not written\n");
    }
    const auto control = Conv({"--name", "A\x01" "B", in, Out("n.d88")});
    EXPECT_EQ(control.status, 1);
    EXPECT_THAT(control.err, ::testing::StartsWith("d88conv: --name A\\x01B: has a control character\n"));

    const std::string zeros = In("zeros.fdi", Bytes(4096 + 737280, 0));
    const auto fdi = Conv({zeros, Out("z.d88")});
    EXPECT_EQ(fdi.status, 1);
    EXPECT_EQ(fdi.err, "d88conv: " + zeros + ": not an FDI image: its header's fields are all 0\n");

    const std::string set = In("set.d88", testimg::BuildImage({StandardDisk(2, "A\x01" "B"), StandardDisk(2, "C")}));
    const auto list = Conv({set, Out("x.img")});
    EXPECT_EQ(list.status, 1);
    EXPECT_THAT(list.err, ::testing::HasSubstr("(0 \"A\\x01B\", 1 \"C\")"));
    const auto info = testimg::RunProgram(kInfo, {set}, work);
    EXPECT_THAT(info.out, ::testing::HasSubstr("\"A\\x01B\""));
}

}  // namespace

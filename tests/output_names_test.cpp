// How every program names and places what it writes: a user's name as the
// user typed it, an entry's name decoded once for both the file and the
// check that two names are one file, and the refusals every program shares
// (the Windows folder, device names, an input, an earlier output of the
// same run, an existing file without --force).
#include <sys/mount.h>
#include <unistd.h>

#include <set>

#include "program_fixture.h"

using testimg::Bytes;
using testimg::Disk;
using testimg::StandardDisk;

namespace fs = std::filesystem;

namespace {

const std::string kConv = ProgramPath("D88_TEST_CONV", D88CONV_PATH);
const std::string kBatch = ProgramPath("D88_TEST_BATCH", D88EXT_PATH);

// The names in `folder` as the file system holds them (under Wine: the
// UTF-8 of the characters the program wrote), with each file's bytes.
std::map<std::string, Bytes> Stored(const fs::path& folder) {
    std::map<std::string, Bytes> files;
    for (const auto& item : fs::directory_iterator(folder)) {
        if (item.is_regular_file()) files[item.path().filename().string()] = testimg::ReadFile(item.path().string());
    }
    return files;
}

// Every regular file below `folder`, its bytes only.
std::multiset<Bytes> ContentsBelow(const fs::path& folder) {
    std::multiset<Bytes> contents;
    for (const auto& item : fs::recursive_directory_iterator(folder)) {
        if (item.is_regular_file()) contents.insert(testimg::ReadFile(item.path().string()));
    }
    return contents;
}

class OutputNamesTest : public ProgramTest {
protected:
    std::string In(const std::string& name, const Bytes& bytes) {
        const std::string path = root.File(name);
        EXPECT_TRUE(testimg::WriteFile(path, bytes));
        return path;
    }
    testimg::RunResult Conv(const std::vector<std::string>& args) { return testimg::RunProgram(kConv, args, work); }
};

// A name from the command line is the name of the file, in every mode and
// every locale (on Windows it is not read as an entry's code page 932
// bytes); a second run without --force finds it and leaves it alone.
TEST_F(OutputNamesTest, AnOutputIsNamedAsTyped) {
    const Bytes set = testimg::BuildImage({StandardDisk(4, "ONE"), StandardDisk(2, "TWO")});
    const Bytes one = testimg::BuildDisk(StandardDisk(4, "ONE"));
    const Bytes two = testimg::BuildDisk(StandardDisk(2, "TWO"));
    const std::string names[] = {"\xE5\x87\xBA\xE5\x8A\x9B",  // 出力
                                 "Cr\xC3\xA8me",              // Crème
                                 "\xE8\xA1\xA8"};             // 表
    for (const std::string& stem : names) {
        FreshWork();
        const std::string in = In(stem + ".d88", set);
        // Convert, split (names made of the input's), join, merge with a report.
        const auto convert = Conv({in, stem + " copy.d88"});
        EXPECT_EQ(convert.status, 0) << convert.err;
        EXPECT_EQ(convert.err, "");
        const auto split = Conv({"--split", in});
        EXPECT_EQ(split.status, 0) << split.err;
        const auto join = Conv({"--join", "-o", stem + " joined.d88", stem + "-disk0.d88", stem + "-disk1.d88"});
        EXPECT_EQ(join.status, 0) << join.err;
        const auto merge =
            Conv({"--merge", "-q", "-o", stem + " merged.d88", "--report", stem + ".json", in, in});
        EXPECT_EQ(merge.status, 0) << merge.err;
        // A raw image and an FDI made of it.
        const std::string whole = In(stem + " whole.d88", testimg::BuildDisk(StandardDisk(160, "WHOLE")));
        const auto raw = Conv({whole, stem + ".img"});
        EXPECT_EQ(raw.status, 0) << raw.err;
        const auto fdi = Conv({stem + ".img", stem + ".fdi"});
        EXPECT_EQ(fdi.status, 0) << fdi.err;
        std::map<std::string, Bytes> files = Stored(work);
        ASSERT_EQ(files.size(), 8u) << stem;
        // 80 x 2 x 9 x 512; the FDI is its 4,096-byte header and these bytes.
        EXPECT_EQ(files[stem + ".img"].size(), 737280u) << stem;
        const Bytes& fdiBytes = files[stem + ".fdi"];
        ASSERT_GE(fdiBytes.size(), 4096u) << stem;
        EXPECT_TRUE(Bytes(fdiBytes.begin() + 4096, fdiBytes.end()) == files[stem + ".img"]) << stem;
        EXPECT_TRUE(files[stem + " copy.d88"] == set) << stem;
        EXPECT_TRUE(files[stem + "-disk0.d88"] == one) << stem;
        EXPECT_TRUE(files[stem + "-disk1.d88"] == two) << stem;
        EXPECT_TRUE(files[stem + " joined.d88"] == set) << stem;
        EXPECT_TRUE(files[stem + " merged.d88"] == set) << stem;
        EXPECT_EQ(files[stem + ".json"].front(), '{') << stem;
        // Again, without --force: each output found, nothing replaced.
        const struct {
            std::vector<std::string> args;
            std::string existing;
        } again[] = {{{in, stem + " copy.d88"}, stem + " copy.d88"},
                     {{"--split", in}, stem + "-disk0.d88"},
                     {{"--join", "-o", stem + " joined.d88", stem + "-disk0.d88"}, stem + " joined.d88"},
                     {{"--merge", "-o", stem + " merged.d88", in, in}, stem + " merged.d88"},
                     {{stem + ".img", stem + ".fdi"}, stem + ".fdi"}};
        for (const auto& a : again) {
            const auto result = Conv(a.args);
            EXPECT_EQ(result.status, 2) << a.existing;
            EXPECT_EQ(result.err.substr(0, result.err.find('\n') + 1),
                      "d88conv: " + a.existing + " exists (--force replaces it)\n");
        }
        EXPECT_TRUE(Stored(work) == files) << stem;
    }
}

// Entry names that are not Shift_JIS throughout (a lead byte without its
// second byte, bytes code page 932 leaves undefined): every entry is a file
// of its own, or, where two are one name on Windows alone (š and Š, which
// Windows compares as one letter), the second is said and kept (d88ext) or
// said to replace the first (d88ext8). Never a file silently lost.
TEST_F(OutputNamesTest, NamesNotShiftJisThroughoutAreNeverLostSilently) {
    const std::vector<std::string> names = {"\x80\x41\x83", "\x80\x41\x84", "\x80\x41\xE9", "\xA0\xE0",
                                            "\xA0\xC0",     "\xFD\xE4\x58", "\xFD\xC4\x58", "\x51\xFD",
                                            "\x51\xFE",     "\x83\x41\xFC", "\x41\x9A",     "\x41\x8A"};
    Disk disk = StandardDisk(4, "NAMES");
    std::vector<testimg::Entry> entries;
    std::multiset<Bytes> all;
    for (std::size_t i = 0; i < names.size(); i++) {
        entries.push_back({names[i], static_cast<std::uint16_t>(10 + i), 1});
        all.insert(SectorRun(10 + static_cast<int>(i), 1));
    }
    testimg::WriteDirectory(disk, 11, entries);
    const std::string image = In("names.d88", testimg::BuildDisk(disk));
    // The last two meet on Windows: "A" and š, "A" and Š.
    const std::string last = "\"A\\x8A\"";

    const auto batch = testimg::RunProgram(kBatch, {"--layout", "11", image}, work);
    EXPECT_EQ(batch.status, 0) << batch.err;
    EXPECT_EQ(batch.out, image + ": 1 disk (d88ext8), 12 files written, " +
                             (OnWindows() ? "1 warning\n" : "0 warnings\n"));
    EXPECT_EQ(batch.err, OnWindows() ? "d88ext: " + image + ": disk 0: " + last + ": an earlier entry wrote \"A\\x8A\"; written as \"A\\x8A (2)\"\n"
                                     : "");
    EXPECT_TRUE(ContentsBelow(work) == all);

    FreshWork();
    const auto ext8 = testimg::RunProgram(kExt8.path, {image}, work);
    EXPECT_EQ(ext8.status, 0) << ext8.err;
    EXPECT_EQ(ext8.err, OnWindows() ? "d88ext8: disk 0: " + last + ": replaces the file an earlier entry wrote\n" : "");
    std::multiset<Bytes> kept = all;
    if (OnWindows()) kept.erase(kept.find(SectorRun(20, 1)));  // A\x9A's, replaced
    EXPECT_TRUE(ContentsBelow(work) == kept);
}

// Two outputs of one run that are one file are refused before anything
// is written, with --force or without: on Windows letter case aside.
TEST_F(OutputNamesTest, TwoOutputsThatAreOneFileAreRefused) {
    const std::string in = In("dump.d88", testimg::BuildDisk(StandardDisk(4, "ONE")));
    const struct {
        std::string image, report;
        bool one;
    } cases[] = {{"best.d88", "./best.d88", true},
                 {"best.d88", "BEST.D88", OnWindows()},
                 {"best.d88", "best.json", false}};
    for (const auto& c : cases) {
        for (const bool force : {false, true}) {
            FreshWork();
            std::vector<std::string> args = {"--merge", "-q", "-o", c.image, "--report", c.report, in, in};
            if (force) args.insert(args.begin(), "--force");
            const auto result = Conv(args);
            if (!c.one) {
                EXPECT_EQ(result.status, 0) << result.err;
                EXPECT_EQ(Stored(work).size(), 2u);
                continue;
            }
            EXPECT_EQ(result.status, 2) << c.report;
            EXPECT_EQ(result.err, "d88conv: " + c.report + ": is the file " + c.image +
                                      " too, an output of this run; nothing written\n");
            EXPECT_TRUE(Stored(work).empty()) << c.report;
        }
    }
}

// Names Windows takes for a device are refused in one wording, nothing
// written; a drive-relative path ("Z:x.d88") is x.d88 in that drive's
// working folder.
TEST_F(OutputNamesTest, DeviceNamesAndDriveRelativePathsOnWindows) {
    if (!OnWindows()) GTEST_SKIP() << "Windows paths";
    const std::string in = In("in.d88", testimg::BuildDisk(StandardDisk(4, "ONE")));
    for (const std::string name : {"NUL.d88", "con .d88", "COM1.d88", "lpt9.x.d88", "AUX"}) {
        const auto result = Conv({"--to", "d88", in, name});
        EXPECT_EQ(result.status, 2) << name;
        EXPECT_EQ(result.err, "d88conv: " + name + ": cannot be written on Windows: a device name\n");
    }
    EXPECT_TRUE(Stored(work).empty());
    // The working folder is on drive Z: under Wine.
    const auto drive = Conv({in, "Z:x.d88"});
    EXPECT_EQ(drive.status, 0) << drive.err;
    EXPECT_EQ(Stored(work).count("x.d88"), 1u);
    EXPECT_EQ(Stored(work).size(), 1u);
}

// d88conv writes nothing into the Windows folder or below it, whether it
// was started there (as a drop may start it) or given a path into it.
TEST_F(OutputNamesTest, NothingIsWrittenInTheWindowsFolderByD88conv) {
    if (!OnWindows()) GTEST_SKIP() << "the Windows folder";
    const char* prefix = std::getenv("WINEPREFIX");
    ASSERT_NE(prefix, nullptr);
    const fs::path windows = fs::path(prefix) / "drive_c" / "windows";
    const std::string name = "d88conv-" + std::to_string(getpid());
    const fs::path below = windows / "system32" / name;
    fs::create_directories(below);
    const std::string in = In("multi.d88", testimg::BuildImage({StandardDisk(4, "ONE"), StandardDisk(2, "TWO")}));
    const std::string shown = "C:\\windows\\system32\\" + name;
    const std::string refused = ": is in the Windows folder; nothing is written there (run the program in a "
                                "folder of your own)\n";
    const struct {
        fs::path cwd;
        std::vector<std::string> args;
        std::string err;
    } cases[] = {{below, {"--split", in}, "d88conv: " + shown + refused},
                 {below, {in, "out.d88"}, "d88conv: " + shown + refused},
                 {work, {in, shown + "\\out.d88"}, "d88conv: " + shown + refused},
                 {work, {"--split", "-o", shown + "\\parts", in}, "d88conv: " + shown + "\\parts" + refused}};
    for (const auto& c : cases) {
        const auto result = testimg::RunProgram(kConv, c.args, c.cwd);
        EXPECT_EQ(result.status, 2) << c.args.back();
        EXPECT_EQ(result.err, c.err);
    }
    EXPECT_TRUE(Stored(below).empty());
    EXPECT_FALSE(fs::exists(below / "parts"));
    EXPECT_TRUE(Stored(work).empty());
    fs::remove_all(below);
}

// Every Windows program carries a manifest that lets paths past 260
// characters reach the file system (a collection extracted deep in a
// folder tree).
TEST(OutputNamesManifest, EveryProgramIsLongPathAware) {
    if (!OnWindows()) GTEST_SKIP() << "a Windows manifest";
    const std::string aware = "<longPathAware xmlns=\"http://schemas.microsoft.com/SMI/2016/WindowsSettings\">"
                              "true</longPathAware>";
    for (const std::string& program : {kExt8.path, kExt6.path, kConv, kBatch, ProgramPath("D88_TEST_INFO", D88INFO_PATH),
                                       ProgramPath("D88_TEST_CMP", D88CMP_PATH)}) {
        const Bytes bytes = testimg::ReadFile(program);
        EXPECT_NE(std::string(bytes.begin(), bytes.end()).find(aware), std::string::npos) << program;
    }
}


// A write the disk takes only in part (a full disk) is said as a full
// disk, and leaves no file. The disk: a small file system of its own,
// which only a run with the right to mount one has.
TEST_F(OutputNamesTest, AShortWriteIsAFullDisk) {
    const fs::path disk = root.path() / "full";
    fs::create_directory(disk);
    if (mount("tmpfs", disk.c_str(), "tmpfs", 0, "size=64k") != 0) GTEST_SKIP() << "no right to mount a file system";
    // Room left for part of the image only.
    ASSERT_TRUE(testimg::WriteFile((disk / "filler").string(), Bytes(50000, 0)));
    const std::string in = In("in.d88", testimg::BuildDisk(StandardDisk(40, "BIG")));
    const auto result = testimg::RunProgram(kConv, {in, "big.d88"}, disk);
    const std::map<std::string, Bytes> left = Stored(disk);
    umount2(disk.c_str(), MNT_DETACH);
    EXPECT_EQ(result.status, 2);
    EXPECT_EQ(result.err, "d88conv: big.d88: cannot write the file: No space left on device\n");
    EXPECT_EQ(left.size(), 1u);
}

}  // namespace

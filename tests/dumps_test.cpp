// Several dumps of one disk, end to end: d88cmp says where two differ (and
// exits as cmp does), d88conv --merge makes one image of the best each dump
// read. One disk is built, then dumps of it, each damaged in its own way.
#include <algorithm>

#include "program_fixture.h"

using testimg::Bytes;
using testimg::Disk;
using testimg::Record;
using testimg::RecordAt;
using testimg::StandardDisk;

namespace {

const std::string kConv = ProgramPath("D88_TEST_CONV", D88CONV_PATH);
const std::string kCmp = ProgramPath("D88_TEST_CMP", D88CMP_PATH);
const std::string kInfo = ProgramPath("D88_TEST_INFO", D88INFO_PATH);

// The disk every dump was made of: 6 track slots of 9 sectors, two files
// (GAME, logical sectors 10 to 15, slots 1 and 2; SAVE, 20 and 21, slot 2),
// and a track that holds sector 9 twice, as some copy protections do.
Disk Original() {
    Disk disk = StandardDisk(6, "ORIGINAL");
    testimg::WriteDirectory(disk, 11, {{"GAME", 10, 6}, {"SAVE", 20, 2}});
    Record second = RecordAt(disk, 5, 9);
    second.data = Bytes(512, 0x99);
    disk.tracks[5].records.push_back(second);
    for (Record& record : disk.tracks[5].records) record.count = 10;
    return disk;
}

// A record read with a data CRC error: every byte of it wrong.
void Garble(Record& record) {
    record.status = 0xB0;
    for (std::uint8_t& byte : record.data) byte ^= 0xFF;
}

// Dump A lacks a sector of GAME (slot 1 sector 3, logical sector 12) and
// reads slot 2 sector 1 with a deleted-data mark; B reads slot 1 sector 5
// with a CRC error and slot 3 sector 2 short; C lacks track 4 and the
// second sector 9 of slot 5. Every sector is good in two of them.
Disk DumpA() {
    Disk disk = Original();
    testimg::RemoveRecord(disk, 1, 3);
    RecordAt(disk, 2, 1).deleted = 0x10;
    RecordAt(disk, 2, 1).status = 0x10;
    return disk;
}
Disk DumpB() {
    Disk disk = Original();
    Garble(RecordAt(disk, 1, 5));
    RecordAt(disk, 3, 2).data.resize(100);
    return disk;
}
Disk DumpC() {
    Disk disk = Original();
    disk.tracks.erase(4);
    disk.tracks[5].records.pop_back();
    for (Record& record : disk.tracks[5].records) record.count = 9;
    return disk;
}

class DumpsTest : public ProgramTest {
protected:
    std::string In(const std::string& name, const Disk& disk) {
        const std::string path = root.File(name);
        EXPECT_TRUE(testimg::WriteFile(path, testimg::BuildDisk(disk)));
        return path;
    }
    testimg::RunResult Conv(const std::vector<std::string>& args) {
        return testimg::RunProgram(kConv, args, work);
    }
    testimg::RunResult Cmp(const std::vector<std::string>& args) {
        return testimg::RunProgram(kCmp, args, work);
    }
    // The files d88ext8 writes of an image.
    std::map<std::string, Bytes> FilesOf(const std::string& image) {
        testimg::TempDir folder;
        const auto result = testimg::RunProgram(kExt8.path, {image}, folder.path());
        EXPECT_EQ(result.status, 0) << result.err;
        return testimg::FilesIn(folder.path());
    }
    std::string DataSha1(const std::string& image) {
        const auto result = testimg::RunProgram(kInfo, {"--json", "--hashes", image}, work);
        const std::size_t at = result.out.find("\"data_sha1\":\"");
        EXPECT_NE(at, std::string::npos) << result.out.substr(0, 300);
        return at == std::string::npos ? "" : result.out.substr(at + 13, 40);
    }
};

// Merged, the three dumps give back the original's files and records; with
// a first dump that holds every record (B), in the original's order, so
// that d88info's hash of the disk's data is the original's too.
TEST_F(DumpsTest, DumpsMergedGiveBackTheOriginal) {
    const std::string original = In("original.d88", Original());
    const std::string a = In("a.d88", DumpA()), b = In("b.d88", DumpB()), c = In("c.d88", DumpC());
    const auto merged = Conv({"--merge", "-o", Out("merged.d88"), a, b, c});
    ASSERT_EQ(merged.status, 0) << merged.err;
    EXPECT_EQ(merged.out, "");
    // Each sector was good in some dump. The sector A lacks came from
    // another; the one C lacks too; A's deleted mark on a good read is a
    // conflict (the mark is part of the data), the two unmarked reads win.
    const std::string markConflict =
        "d88conv: disk 0 slot 2 (C1 H0) sector 1: conflict: good copies differ in the deleted mark alone; 2 of 3 "
        "agree, theirs kept (from " + b + "): one of the dumps was altered\n";
    EXPECT_EQ(merged.err,
              markConflict + "d88conv: disk 0: 55 sectors: 53 from " + a + ", 2 from " + b +
                  "; 1 repaired, 0 voted, 1 conflict, 0 still bad, 0 missing\n");
    EXPECT_EQ(FilesOf(Out("merged.d88")), FilesOf(original));
    // Every record is the original's, in whatever order.
    const auto same = Cmp({Out("merged.d88"), original});
    EXPECT_EQ(same.status, 0) << same.out;
    EXPECT_EQ(same.out, "1 disk: 1 the same; files: 0 of 2 differ\n");

    const auto ordered = Conv({"--merge", "-o", Out("ordered.d88"), b, a, c});
    ASSERT_EQ(ordered.status, 0) << ordered.err;
    EXPECT_EQ(ordered.err, markConflict + "d88conv: disk 0: 55 sectors: 53 from " + b + ", 2 from " + a +
                               "; 2 repaired, 0 voted, 1 conflict, 0 still bad, 0 missing\n");
    EXPECT_EQ(DataSha1(Out("ordered.d88")), DataSha1(original));
    EXPECT_TRUE(testimg::ReadFile(Out("ordered.d88")) == testimg::ReadFile(original));
}

// Three copies of a sector, each read with a CRC error and each wrong in
// another byte: the vote gives the true bytes back, and the record keeps
// its bad status (the bytes are still doubtful). Two copies vote nothing:
// the first dump's stays.
TEST_F(DumpsTest, ThreeBadCopiesVoteBackTheTrueBytes) {
    std::vector<std::string> dumps;
    for (int i = 0; i < 3; i++) {
        Disk disk = Original();
        Record& record = RecordAt(disk, 3, 7);
        record.status = 0xB0;
        record.data[static_cast<std::size_t>(100 + i)] ^= 0xFF;
        dumps.push_back(In("bad" + std::to_string(i) + ".d88", disk));
    }
    const auto voted = Conv({"--merge", "-o", Out("voted.d88"), dumps[0], dumps[1], dumps[2]});
    ASSERT_EQ(voted.status, 0) << voted.err;
    EXPECT_EQ(voted.err,
              "d88conv: disk 0 slot 3 (C1 H1) sector 7: voted: no good copy of 3; each byte as most copies "
              "hold it, status 0xB0 kept\n"
              "d88conv: disk 0: 55 sectors: 55 from " + dumps[0] +
                  "; 0 repaired, 1 voted, 0 conflicts, 0 still bad, 0 missing\n"
                  "d88conv: " + Out("voted.d88") +
                  " written; 1 sector is still not good (voted, still bad or missing)\n");
    // Against the original only the status differs.
    const auto cmp = Cmp({Out("voted.d88"), In("original.d88", Original())});
    EXPECT_EQ(cmp.status, 1);
    EXPECT_EQ(cmp.out, "disk 0 slot 3 (C1 H1) sector 7: status 0xB0 / 0x00\n"
                       "1 disk: 1 different: 1 sector differs; files: 0 of 2 differ\n");

    const auto two = Conv({"--merge", "-q", "-o", Out("two.d88"), dumps[1], dumps[2]});
    ASSERT_EQ(two.status, 0) << two.err;
    EXPECT_EQ(two.err, "d88conv: disk 0: 55 sectors: 55 from " + dumps[1] +
                           "; 0 repaired, 0 voted, 0 conflicts, 1 still bad, 0 missing\n"
                           "d88conv: " + Out("two.d88") +
                           " written; 1 sector is still not good (voted, still bad or missing)\n");
    const auto kept = Cmp({Out("two.d88"), dumps[1]});
    EXPECT_EQ(kept.status, 0) << kept.out;
}

// Good copies that disagree are a conflict: the bytes most of them hold are
// kept, and the line says one dump was altered; with as many each way, the
// first dump's, and the line says there was no majority.
TEST_F(DumpsTest, GoodCopiesThatDisagreeAreAConflict) {
    Disk altered = Original();
    RecordAt(altered, 2, 4).data[7] = 0x00;
    const std::string a = In("a.d88", Original()), b = In("b.d88", altered), c = In("c.d88", Original());
    const auto merged = Conv({"--merge", "-o", Out("m.d88"), b, a, c});
    ASSERT_EQ(merged.status, 0) << merged.err;
    EXPECT_EQ(merged.err,
              "d88conv: disk 0 slot 2 (C1 H0) sector 4: conflict: good copies differ; 2 of 3 agree, theirs "
              "kept (from " + a + "): one of the dumps was altered\n"
              "d88conv: disk 0: 55 sectors: 54 from " + b + ", 1 from " + a +
                  "; 0 repaired, 0 voted, 1 conflict, 0 still bad, 0 missing\n");
    EXPECT_EQ(Cmp({Out("m.d88"), a}).status, 0);

    const auto tie = Conv({"--merge", "-o", Out("tie.d88"), b, a});
    ASSERT_EQ(tie.status, 0) << tie.err;
    EXPECT_EQ(tie.err,
              "d88conv: disk 0 slot 2 (C1 H0) sector 4: conflict: good copies differ, as many each way; the "
              "first dump's (" + b + ") kept: one of the dumps was altered\n"
              "d88conv: disk 0: 55 sectors: 55 from " + b +
                  "; 0 repaired, 0 voted, 1 conflict, 0 still bad, 0 missing\n");
    EXPECT_EQ(Cmp({Out("tie.d88"), b}).status, 0);
}

// The report as JSON: every sector not simply good everywhere, with the
// dump it came from. A sector of the track's numbering that no dump holds
// is missing, in the lines and the report: sector 8 of slot 0 (between 7
// and 9), and sector 9 of slot 3 (the disk's tracks end at 9).
TEST_F(DumpsTest, TheReportNamesEverySectorNotGoodEverywhere) {
    Disk lacking = DumpA();
    testimg::RemoveRecord(lacking, 0, 8);
    testimg::RemoveRecord(lacking, 3, 9);
    Disk alsoLacking = DumpB();
    testimg::RemoveRecord(alsoLacking, 0, 8);
    testimg::RemoveRecord(alsoLacking, 3, 9);
    const std::string a = In("a.d88", lacking), b = In("b.d88", alsoLacking);
    const auto merged = Conv({"--merge", "--report", Out("report.json"), "-o", Out("m.d88"), a, b});
    ASSERT_EQ(merged.status, 0) << merged.err;
    EXPECT_EQ(merged.err,
              "d88conv: disk 0 slot 0 (C0 H0) sector 8: missing: in no dump\n"
              "d88conv: disk 0 slot 2 (C1 H0) sector 1: conflict: good copies differ in the deleted mark alone, "
              "as many each way; the first dump's (" + a + ") kept: one of the dumps was altered\n"
              "d88conv: disk 0 slot 3 (C1 H1) sector 9: missing: in no dump\n"
              "d88conv: disk 0: 53 sectors: 52 from " + a + ", 1 from " + b +
                  "; 1 repaired, 0 voted, 1 conflict, 0 still bad, 2 missing\n"
                  "d88conv: " + Out("m.d88") +
                  " written; 2 sectors are still not good (voted, still bad or missing)\n");
    const std::string report = [&] {
        const Bytes bytes = testimg::ReadFile(Out("report.json"));
        return std::string(bytes.begin(), bytes.end());
    }();
    // The sector A lacks, from B (dump 1); the one no dump holds; one B
    // read badly, from A; one simply good everywhere is not there.
    EXPECT_NE(report.find("{\"slot\":1,\"c\":0,\"h\":1,\"r\":3,\"n\":2,\"copy\":1,\"outcome\":\"repaired\","
                          "\"from\":1,\"copies\":1,\"good\":1,\"status\":0}"),
              std::string::npos)
        << report;
    EXPECT_NE(report.find("{\"slot\":0,\"c\":0,\"h\":0,\"r\":8,\"n\":2,\"copy\":1,\"outcome\":\"missing\","
                          "\"from\":null,\"copies\":0,\"good\":0,\"status\":0}"),
              std::string::npos)
        << report;
    EXPECT_NE(report.find("\"outcome\":\"good\",\"from\":0,\"copies\":2,\"good\":1,\"status\":0}"),
              std::string::npos)
        << report;
    EXPECT_EQ(report.find("{\"slot\":4,"), std::string::npos) << report;
}

// A read of slot 3 sector 7 as a dump may hold it: good or with a data CRC
// error (one byte wrong), with or without the deleted-data mark, or short
// or without data at all.
enum class Read { Good, GoodMarked, GoodFm, Bad, BadMarked, NoData, Short };

Disk WithRead(Read read) {
    Disk disk = Original();
    Record& record = RecordAt(disk, 3, 7);
    if (read == Read::GoodMarked || read == Read::BadMarked) {
        record.deleted = 0x10;
        record.status = 0x10;
    }
    if (read == Read::Bad || read == Read::BadMarked) {
        record.status = 0xB0;
        record.data[200] ^= 0x5A;
    }
    if (read == Read::NoData) {
        record.status = 0xF0;
        record.data.clear();
    }
    if (read == Read::Short) record.data.resize(100);
    if (read == Read::GoodFm) record.density = 0x40;
    return disk;
}

// The deleted mark comes from the good reads alone: a bad read says nothing
// sure of it. Good reads that differ in the mark alone, or in the density
// alone, are a conflict.
TEST_F(DumpsTest, TheDeletedMarkIsTheGoodReadsOwn) {
    struct Case {
        const char* what;
        std::vector<Read> reads;
        Read merged;         // the record the merge must give
        std::string line;    // the sector's line, "" for none
        std::string counts;  // the disk's counts
    };
    const std::string place = "d88conv: disk 0 slot 3 (C1 H1) sector 7: ";
    const std::vector<Case> cases = {
        {"the only good read marked", {Read::Bad, Read::GoodMarked, Read::Bad}, Read::GoodMarked, "",
         "1 repaired, 0 voted, 0 conflicts"},
        {"the only good read unmarked", {Read::BadMarked, Read::Good, Read::BadMarked}, Read::Good, "",
         "1 repaired, 0 voted, 0 conflicts"},
        {"good reads that differ in the mark", {Read::Good, Read::GoodMarked}, Read::Good,
         "conflict: good copies differ in the deleted mark alone, as many each way; the first dump's (@0) kept: "
         "one of the dumps was altered",
         "0 repaired, 0 voted, 1 conflict"},
        {"good reads that differ in density", {Read::Good, Read::GoodFm}, Read::Good,
         "conflict: good copies differ in the density alone (FM and MFM), as many each way; the first dump's (@0) "
         "kept: one of the dumps was altered",
         "0 repaired, 0 voted, 1 conflict"},
        {"two marked good reads outvote one", {Read::Good, Read::GoodMarked, Read::GoodMarked}, Read::GoodMarked,
         "conflict: good copies differ in the deleted mark alone; 2 of 3 agree, theirs kept (from @1): one of "
         "the dumps was altered",
         "0 repaired, 0 voted, 1 conflict"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        FreshWork();
        std::vector<std::string> args = {"--merge", "-o", Out("m.d88")};
        for (std::size_t i = 0; i < c.reads.size(); i++) {
            args.push_back(In("d" + std::to_string(i) + ".d88", WithRead(c.reads[i])));
        }
        const auto merged = Conv(args);
        ASSERT_EQ(merged.status, 0) << merged.err;
        std::string line = c.line;
        for (std::size_t i = 0; i < 2; i++) {
            const std::string mark = "@" + std::to_string(i);
            if (const std::size_t at = line.find(mark); at != std::string::npos) line.replace(at, 2, args[3 + i]);
        }
        // The sector comes from the second dump but in a tie.
        const bool tie = c.reads.size() == 2;
        const std::string from = tie ? "55 from " + args[3] : "54 from " + args[3] + ", 1 from " + args[4];
        EXPECT_EQ(merged.err, (line.empty() ? "" : place + line + "\n") + "d88conv: disk 0: 55 sectors: " + from +
                                  "; " + c.counts + ", 0 still bad, 0 missing\n");
        // The record is the one wanted, mark and status alike.
        const auto same = Cmp({Out("m.d88"), In("want.d88", WithRead(c.merged))});
        EXPECT_EQ(same.status, 0) << same.out;
    }
}

// With no good copy, the bad copy that holds more of the sector is kept:
// the full length first, then a data CRC error over no data; the line and
// the report say which dump gave it.
TEST_F(DumpsTest, TheBetterBadCopyIsKept) {
    struct Case {
        const char* what;
        Read first, second;
        int kept;  // 0 or 1
    };
    const std::vector<Case> cases = {
        {"no data against a full CRC-error read", Read::NoData, Read::Bad, 1},
        {"a short read against a full CRC-error read", Read::Short, Read::Bad, 1},
        {"a full CRC-error read against no data", Read::Bad, Read::NoData, 0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        FreshWork();
        const std::vector<std::string> dumps = {In("first.d88", WithRead(c.first)),
                                                In("second.d88", WithRead(c.second))};
        const std::string kept = dumps[static_cast<std::size_t>(c.kept)];
        const auto merged = Conv({"--merge", "--report", Out("r.json"), "-o", Out("m.d88"), dumps[0], dumps[1]});
        ASSERT_EQ(merged.status, 0) << merged.err;
        EXPECT_EQ(merged.err,
                  "d88conv: disk 0 slot 3 (C1 H1) sector 7: still bad: no good copy of 2; " + kept +
                      "'s kept (status 0xB0)\n"
                      "d88conv: disk 0: 55 sectors: " +
                      (c.kept == 0 ? "55 from " + dumps[0] : "54 from " + dumps[0] + ", 1 from " + dumps[1]) +
                      "; 0 repaired, 0 voted, 0 conflicts, 1 still bad, 0 missing\n"
                      "d88conv: " + Out("m.d88") + " written; 1 sector is still not good (voted, still bad or "
                      "missing)\n");
        const Bytes report = testimg::ReadFile(Out("r.json"));
        EXPECT_NE(std::string(report.begin(), report.end())
                      .find("\"r\":7,\"n\":2,\"copy\":1,\"outcome\":\"still bad\",\"from\":" + std::to_string(c.kept)),
                  std::string::npos);
        const auto same = Cmp({Out("m.d88"), kept});
        EXPECT_EQ(same.status, 0) << same.out;
    }
}

// A sector 1 no dump holds is missing, as any other of the track's
// numbering is; so is a whole track no dump holds between held ones, named
// once. On a disk stored one side in every other slot, the slots between
// are not tracks.
TEST_F(DumpsTest, SectorOneAndWholeTracksNoDumpHoldsAreMissing) {
    Disk lacking = Original();
    testimg::RemoveRecord(lacking, 5, 1);
    lacking.tracks.erase(3);
    const std::string a = In("a.d88", lacking), b = In("b.d88", lacking);
    const auto merged = Conv({"--merge", "--report", Out("r.json"), "-o", Out("m.d88"), a, b});
    ASSERT_EQ(merged.status, 0) << merged.err;
    EXPECT_EQ(merged.err, "d88conv: disk 0 slot 3: missing: no dump holds the track\n"
                          "d88conv: disk 0 slot 5 (C2 H1) sector 1: missing: in no dump\n"
                          "d88conv: disk 0: 45 sectors: 45 from " + a +
                              "; 0 repaired, 0 voted, 0 conflicts, 0 still bad, 1 missing, 1 track missing\n"
                              "d88conv: " + Out("m.d88") +
                              " written; 1 sector is still not good (voted, still bad or missing); 1 track is in "
                              "no dump\n");
    const Bytes report = testimg::ReadFile(Out("r.json"));
    const std::string json(report.begin(), report.end());
    EXPECT_NE(json.find("\"missing\":1,\"missing_tracks\":1,"), std::string::npos) << json;
    EXPECT_NE(json.find("{\"slot\":3,\"outcome\":\"missing track\"}"), std::string::npos) << json;

    // Tracks in slots 0, 4 and 6 of a disk stored in every other slot:
    // slot 2 is missing, the odd slots are not tracks.
    Disk oneSide = StandardDisk(7, "ONE SIDE");
    for (const int slot : {1, 2, 3, 5}) oneSide.tracks.erase(slot);
    const std::string c = In("c.d88", oneSide), d = In("d.d88", oneSide);
    const auto sides = Conv({"--merge", "-q", "-o", Out("s.d88"), c, d});
    ASSERT_EQ(sides.status, 0) << sides.err;
    EXPECT_EQ(sides.err, "d88conv: disk 0: 27 sectors: 27 from " + c +
                             "; 0 repaired, 0 voted, 0 conflicts, 0 still bad, 0 missing, 1 track missing\n"
                             "d88conv: " + Out("s.d88") + " written; 1 track is in no dump\n");
}

// Whether dumps are of one disk is judged on every sector both hold: bad
// reads of one disk agree in most bytes, dumps of another disk in few. A
// first dump with no good sector refuses another disk still.
TEST_F(DumpsTest, RelatednessIsJudgedOnBadReadsToo) {
    Disk allBad = Original();
    for (auto& [slot, track] : allBad.tracks) {
        for (Record& record : track.records) {
            record.status = 0xB0;
            record.data[3] ^= 0xFF;
            record.data[300] ^= 0xFF;
        }
    }
    Disk other = Original();
    for (auto& [slot, track] : other.tracks) {
        for (Record& record : track.records) std::fill(record.data.begin(), record.data.end(), 0x42);
    }
    const std::string bad = In("bad.d88", allBad);
    const std::string otherDisk = In("other.d88", other);
    const auto refused = Conv({"--merge", "-q", "-o", Out("m.d88"), bad, otherDisk});
    EXPECT_EQ(refused.status, 2);
    EXPECT_EQ(refused.err, "d88conv: " + otherDisk + " is not a dump of the disks in " + bad +
                               " (0 of 55 sectors agree); nothing written (--unrelated merges anyway)\n");
    EXPECT_FALSE(std::filesystem::exists(Out("m.d88")));

    const std::string good = In("good.d88", Original());
    const auto related = Conv({"--merge", "-q", "-o", Out("m.d88"), bad, good});
    EXPECT_EQ(related.status, 0) << related.err;
    EXPECT_EQ(related.err, "d88conv: disk 0: 55 sectors: 55 from " + good +
                               "; 55 repaired, 0 voted, 0 conflicts, 0 still bad, 0 missing\n");
    EXPECT_TRUE(testimg::ReadFile(Out("m.d88")) == testimg::ReadFile(good));
}

// The report is an output as the image is: refused before anything is
// written when it is an input, exists (without --force), or is the image's
// own file, however it is spelt.
TEST_F(DumpsTest, TheReportIsRefusedBeforeAnythingIsWritten) {
    const std::string a = In("a.d88", Original()), b = In("b.d88", DumpB());
    const Bytes before = testimg::ReadFile(a);
    struct Case {
        const char* what;
        std::vector<std::string> options;
        std::string err;
    };
    const std::vector<Case> cases = {
        {"the image's name", {"--report", "m.d88"}, "m.d88: is the file m.d88 too, an output of this run; nothing written"},
        {"the image's name spelt otherwise", {"--report", "sub/../m.d88"},
         "sub/../m.d88: is the file m.d88 too, an output of this run; nothing written"},
        {"an input, with --force", {"--force", "--report", a}, a + ": is an input; not written"},
        {"a file that exists", {"--report", "old.json"}, "old.json exists (--force replaces it)"},
        {"the image's file, by another link", {"--force", "--report", "link.d88"},
         "link.d88: is the file m.d88 too, an output of this run; nothing written"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        FreshWork();
        std::filesystem::create_directory(work / "sub");
        ASSERT_TRUE(testimg::WriteFile(Out("old.json"), Bytes{'{', '}'}));
        const bool linked = c.options.back() == "link.d88";
        if (linked) {
            ASSERT_TRUE(testimg::WriteFile(Out("m.d88"), Bytes{1, 2, 3}));
            std::filesystem::create_hard_link(work / "m.d88", work / "link.d88");
        }
        std::vector<std::string> args = {"--merge"};
        args.insert(args.end(), c.options.begin(), c.options.end());
        args.insert(args.end(), {"-o", "m.d88", a, b});
        const auto result = Conv(args);
        EXPECT_EQ(result.status, 2);
        EXPECT_EQ(result.err, "d88conv: " + c.err + "\n");
        EXPECT_EQ(testimg::ReadFile(Out("m.d88")), linked ? Bytes({1, 2, 3}) : Bytes{});
        EXPECT_EQ(testimg::ReadFile(Out("old.json")), Bytes({'{', '}'}));
        EXPECT_TRUE(testimg::ReadFile(a) == before);
    }
}

// A D88 reader reads 64 disks: dumps that hold more are merged to the 64th
// with a line that says what was left, and d88cmp counts what lies past the
// 64th as differing (it is not compared).
TEST_F(DumpsTest, DisksPastTheSixtyFourthAreSaid) {
    const Disk small = StandardDisk(2, "SMALL");
    const std::vector<Disk> many(65, small);
    const std::string a = root.File("a.d88"), b = root.File("b.d88"), first64 = root.File("first64.d88");
    ASSERT_TRUE(testimg::WriteFile(a, testimg::BuildImage(many)));
    ASSERT_TRUE(testimg::WriteFile(b, testimg::BuildImage(many)));
    ASSERT_TRUE(testimg::WriteFile(first64, testimg::BuildImage(std::vector<Disk>(64, small))));
    const std::string offset = std::to_string(64 * testimg::BuildDisk(small).size());
    const auto merged = Conv({"--merge", "-q", "-o", Out("m.d88"), a, b});
    ASSERT_EQ(merged.status, 0) << merged.err;
    EXPECT_EQ(merged.err.substr(0, merged.err.find("d88conv: disk 0:")),
              "d88conv: " + a + ": holds more than 64 disks; the 65th (offset " + offset +
                  ") and later are not merged\n"
                  "d88conv: " + b + ": holds more than 64 disks; the 65th (offset " + offset +
                  ") and later are not merged\n");

    // d88cmp reads every disk, those past the 64th too.
    struct Case {
        std::string a, b;
        int status;
        std::string out;
    };
    for (const Case& c : std::vector<Case>{
             {a, first64, 1, "disk 64: only in A\n65 disks: 64 the same, 1 only in A; files: 0 of 0 differ\n"},
             {first64, a, 1, "disk 64: only in B\n65 disks: 64 the same, 1 only in B; files: 0 of 0 differ\n"},
             {a, b, 0, "65 disks: 65 the same; files: 0 of 0 differ\n"}}) {
        const auto cmp = Cmp({c.a, c.b});
        EXPECT_EQ(cmp.status, c.status) << c.a << " " << c.b;
        EXPECT_EQ(cmp.out, c.out);
    }
}

// Merging costs no more than the dumps' own bytes allow: slots that share a
// track in every dump share it merged (the merged image is the dump's own),
// and a table whose slots start inside each other's tracks, which would
// make each slot's walk a track of its own, is refused at once.
TEST_F(DumpsTest, SharedAndOverlappingTracksStayBounded) {
    Disk shared = StandardDisk(1, "SHARED");
    for (int slot = 1; slot < 164; slot++) shared.tableOverride[slot] = 688;
    const std::string s1 = In("s1.d88", shared), s2 = In("s2.d88", shared);
    const auto merged = Conv({"--merge", "-q", "-o", Out("shared.d88"), s1, s2});
    ASSERT_EQ(merged.status, 0) << merged.err;
    EXPECT_TRUE(testimg::ReadFile(Out("shared.d88")) == testimg::ReadFile(s1));

    // One track of 400 records of 128 bytes, slot k's walk from record k
    // on, a record stating 0 sectors ending every walk.
    Disk overlap;
    overlap.name = "OVERLAP";
    testimg::Track all;
    for (int i = 0; i < 400; i++) {
        Record record;
        record.c = static_cast<std::uint8_t>(i / 16);
        record.r = static_cast<std::uint8_t>(i % 16 + 1);
        record.n = 0;
        record.count = 0xFFFF;
        record.data = testimg::SectorData(i, 128);
        all.records.push_back(record);
    }
    Record end;
    end.count = 0;
    all.records.push_back(end);
    overlap.tracks[0] = all;
    for (int slot = 1; slot < 164; slot++) overlap.tableOverride[slot] = static_cast<std::uint32_t>(688 + slot * 144);
    const Bytes crafted = testimg::BuildDisk(overlap);
    const std::string o1 = In("o1.d88", overlap), o2 = In("o2.d88", overlap);
    const auto refused = Conv({"--merge", "-q", "-o", Out("o.d88"), o1, o2});
    EXPECT_EQ(refused.status, 2);
    EXPECT_EQ(refused.err, "d88conv: disk 0: merged it would take more than the " +
                               std::to_string(2 * crafted.size()) +
                               " bytes its dumps hold together: a dump's track table makes tracks overlap, each "
                               "of which would be written whole; " + Out("o.d88") + " not written\n");
    EXPECT_FALSE(std::filesystem::exists(Out("o.d88")));
}

// A size field too small (common in collections) puts the next disk's
// header inside the last track: the records past it are still the disk's,
// read from the file, and merge as any others.
TEST_F(DumpsTest, RecordsPastASizeFieldTooSmallMerge) {
    Disk disk = StandardDisk(2, "SHORT FIELD");
    // The field ends inside slot 1's fifth record.
    disk.sizeOverride = 688 + 13 * 528 + 16;
    const std::string a = In("a.d88", disk), b = In("b.d88", disk);
    const auto merged = Conv({"--merge", "-q", "-o", Out("m.d88"), a, b});
    ASSERT_EQ(merged.status, 0) << merged.err;
    EXPECT_EQ(merged.err.substr(0, merged.err.find('\n') + 1),
              "d88conv: disk 0: 18 sectors: 18 from " + a +
                  "; 0 repaired, 0 voted, 0 conflicts, 0 still bad, 0 missing\n");
}

// Dumps of other disks are refused, not mixed, and nothing is written;
// --unrelated merges them anyway. Different numbers of disks are refused.
TEST_F(DumpsTest, DumpsOfOtherDisksAreRefused) {
    Disk other = Original();
    for (auto& [slot, track] : other.tracks) {
        for (Record& record : track.records) std::fill(record.data.begin(), record.data.end(), 0x42);
    }
    const std::string a = In("a.d88", Original()), b = In("other.d88", other);
    const auto refused = Conv({"--merge", "-o", Out("m.d88"), a, b});
    EXPECT_EQ(refused.status, 2);
    EXPECT_EQ(refused.err, "d88conv: " + b + " is not a dump of the disks in " + a +
                               " (0 of 55 sectors agree); nothing written (--unrelated merges anyway)\n");
    EXPECT_FALSE(std::filesystem::exists(Out("m.d88")));
    const auto anyway = Conv({"--merge", "--unrelated", "-q", "-o", Out("m.d88"), a, b});
    EXPECT_EQ(anyway.status, 0) << anyway.err;
    EXPECT_TRUE(std::filesystem::exists(Out("m.d88")));

    const std::string two = root.File("two.d88");
    ASSERT_TRUE(testimg::WriteFile(two, testimg::BuildImage({Original(), Original()})));
    const auto counts = Conv({"--merge", "-o", Out("n.d88"), a, two});
    EXPECT_EQ(counts.status, 2);
    EXPECT_EQ(counts.err, "d88conv: " + two + " holds 2 disks and " + a +
                              " 1: not dumps of one disk set; nothing written\n");
    EXPECT_FALSE(std::filesystem::exists(Out("n.d88")));
    // Never over a dump, whatever its name.
    const auto over = Conv({"--merge", "--force", "-o", a, a, In("c.d88", DumpC())});
    EXPECT_EQ(over.status, 2);
    EXPECT_EQ(over.err, "d88conv: " + a + ": is an input; not written\n");
}

// d88cmp names the sectors and files that differ, and exits as cmp does.
TEST_F(DumpsTest, CmpNamesTheSectorsAndFilesThatDiffer) {
    const std::string o = In("o.d88", Original());
    const std::string a = In("a.d88", DumpA()), b = In("b.d88", DumpB());
    const auto result = Cmp({o, b});
    EXPECT_EQ(result.status, 1);
    EXPECT_EQ(result.err, "");
    // (The short record makes the disk shorter: its size field differs.)
    EXPECT_EQ(result.out,
              "disk 0: size field 29728 / 29316\n"
              "disk 0 slot 1 (C0 H1) sector 5: bytes 0-511 differ; status 0x00 / 0xB0\n"
              "disk 0 slot 3 (C1 H1) sector 2: bytes 100-511 differ; length 512 / 100\n"
              "disk 0 file \"GAME\": bytes 1536-2047 differ (slot 1 sector 5)\n"
              "1 disk: 1 different: 2 sectors differ, 1 header field differs (not counted without "
              "--headers); files: 1 of 2 differs\n");

    // A sector one lacks, a deleted mark one has; the file whose sector is
    // missing is read as the extractors write it (zeros from there on).
    const auto marks = Cmp({a, o});
    EXPECT_EQ(marks.status, 1);
    EXPECT_NE(marks.out.find("disk 0 slot 1 (C0 H1) sector 3: only in B\n"
                             "disk 0 slot 2 (C1 H0) sector 1: status 0x10 / 0x00; deleted mark 0x10 / 0x00\n"
                             "disk 0 file \"GAME\": bytes 512, "),
              std::string::npos)
        << marks.out;
    EXPECT_NE(marks.out.find(" differ (slot 1 sector 3, slot 1 sector 4, slot 1 sector 5, ...)\n"),
              std::string::npos)
        << marks.out;

    // A second copy of an ID matches the other's second copy: the one C
    // lacks is named as such; so is each sector of the track C lacks.
    const auto second = Cmp({o, In("c.d88", DumpC())});
    EXPECT_EQ(second.status, 1);
    EXPECT_NE(second.out.find("disk 0 slot 5 (C2 H1) sector 9 (copy 2): only in A\n"), std::string::npos)
        << second.out;
    EXPECT_NE(second.out.find("disk 0 slot 4 (C2 H0) sector 1: only in A\n"), std::string::npos) << second.out;
    EXPECT_NE(second.out.find("\n1 disk: 1 different: 10 only in A, "), std::string::npos)
        << second.out;

    // Headers alone: listed, counted only with --headers.
    Disk renamed = Original();
    renamed.name = "COPY";
    renamed.writeProtect = 0x10;
    const std::string r = In("r.d88", renamed);
    const auto headers = Cmp({o, r});
    EXPECT_EQ(headers.status, 0);
    EXPECT_EQ(headers.out, "disk 0: name \"ORIGINAL\" / \"COPY\"\n"
                           "disk 0: write protect 0x00 / 0x10\n"
                           "1 disk: 1 the same: 2 header fields differ (not counted without --headers); "
                           "files: 0 of 2 differ\n");
    EXPECT_EQ(Cmp({"--headers", o, r}).status, 1);

    // -q says nothing; trouble is 2, usage mistakes too.
    const auto quiet = Cmp({"-q", a, b});
    EXPECT_EQ(quiet.status, 1);
    EXPECT_EQ(quiet.out, "");
    EXPECT_EQ(Cmp({"-q", o, o}).status, 0);
    const auto missing = Cmp({a, root.File("none.d88")});
    EXPECT_EQ(missing.status, 2);
    EXPECT_NE(missing.err.find("d88cmp: " + root.File("none.d88") + ": cannot be opened"), std::string::npos)
        << missing.err;
    EXPECT_EQ(Cmp({a}).status, 2);

    // A disk only one image holds is a difference.
    const std::string set = root.File("set.d88");
    ASSERT_TRUE(testimg::WriteFile(set, testimg::BuildImage({Original(), Original()})));
    const auto more = Cmp({o, set});
    EXPECT_EQ(more.status, 1);
    EXPECT_EQ(more.out, "disk 1: only in B\n2 disks: 1 the same, 1 only in B; files: 0 of 2 differ\n");
}

}  // namespace

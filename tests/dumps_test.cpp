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
    // Only counts: each sector was good in some dump. The sector A lacks
    // came from another; the one C lacks too; A's deleted mark is outvoted.
    EXPECT_EQ(merged.err,
              "d88conv: disk 0: 55 sectors: 53 from " + a + ", 2 from " + b +
                  "; 1 repaired, 0 voted, 0 conflicts, 0 still bad, 0 missing\n");
    EXPECT_EQ(FilesOf(Out("merged.d88")), FilesOf(original));
    // Every record is the original's, in whatever order.
    const auto same = Cmp({Out("merged.d88"), original});
    EXPECT_EQ(same.status, 0) << same.out;
    EXPECT_EQ(same.out, "1 disk: 1 the same; files: 0 of 2 differ\n");

    const auto ordered = Conv({"--merge", "-o", Out("ordered.d88"), b, a, c});
    ASSERT_EQ(ordered.status, 0) << ordered.err;
    EXPECT_EQ(ordered.err, "d88conv: disk 0: 55 sectors: 53 from " + b + ", 2 from " + a +
                               "; 2 repaired, 0 voted, 0 conflicts, 0 still bad, 0 missing\n");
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
              "d88conv: disk 0 slot 3 (C1 H1) sector 9: missing: in no dump\n"
              "d88conv: disk 0: 53 sectors: 52 from " + a + ", 1 from " + b +
                  "; 1 repaired, 0 voted, 0 conflicts, 0 still bad, 2 missing\n"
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

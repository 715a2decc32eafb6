// Salvage (d88ext --salvage, d88ext --salvage's twin in d88info): one disk
// whose files each carry one kind of damage, the files written compared
// with the sectors the image holds, and the damage maps with where the
// damage was put.
#include <nlohmann/json.hpp>
#include <zlib.h>

#include <map>
#include <set>

#include "program_fixture.h"
#include "samples.h"

using testimg::Bytes;
using testimg::BuildDisk;
using testimg::Disk;
using testimg::RecordAt;
using testimg::RemoveRecord;
using testimg::StandardDisk;
using testimg::WriteDirectory;

namespace fs = std::filesystem;

namespace {

const std::string kBatch = ProgramPath("D88_TEST_BATCH", D88EXT_PATH);
const std::string kInfo = ProgramPath("D88_TEST_INFO", D88INFO_PATH);

// Logical sector n lies in slot n / 9 as sector n % 9 + 1.
testimg::Record& Sector(Disk& disk, int lsn) { return RecordAt(disk, lsn / 9, lsn % 9 + 1); }
void Remove(Disk& disk, int lsn) { RemoveRecord(disk, lsn / 9, lsn % 9 + 1); }

struct Damaged {
    const char* name;
    int lsn;
    int sectors;
    // What salvage writes: the sectors' bytes, with these changes.
    std::set<int> missing;           // logical sectors absent: zeros
    std::map<int, int> shortened;    // sector -> bytes its record keeps
    std::map<int, std::uint8_t> status;
    std::set<int> deleted;
    const char* warning;  // after "salvaged: "; null for a whole file
    nlohmann::json damage;
};

const std::vector<Damaged>& DamagedFiles() {
    using J = nlohmann::json;
    static const std::vector<Damaged> files = {
        {"MIDDLE", 10, 4, {12}, {}, {}, {}, "1536 of 2048 bytes read; zeros at 1024-1535",
         J::array({{{"offset", 1024}, {"length", 512}, {"kind", "missing"}}})},
        {"FIRST", 14, 3, {14}, {}, {}, {}, "1024 of 1536 bytes read; zeros at 0-511",
         J::array({{{"offset", 0}, {"length", 512}, {"kind", "missing"}}})},
        {"LAST", 17, 2, {18}, {}, {}, {}, "512 of 1024 bytes read; zeros at 512-1023",
         J::array({{{"offset", 512}, {"length", 512}, {"kind", "missing"}}})},
        // A short record, then a missing sector: two runs, one range of zeros.
        {"SHORT", 20, 3, {22}, {{21, 100}}, {}, {},
         "612 of 1536 bytes read; zeros at 612-1535",
         J::array({{{"offset", 612}, {"length", 412}, {"kind", "short"}},
                   {{"offset", 1024}, {"length", 512}, {"kind", "missing"}}})},
        // Read but doubtful: a CRC error, the deleted mark, both (a bad
        // status), and a short record with a bad status.
        {"DOUBT", 23, 4, {}, {{26, 200}}, {{23, 0xB0}, {25, 0xB0}, {26, 0xA0}}, {24, 25},
         "1736 of 2048 bytes read; zeros at 1736-2047; doubtful at 0-511 (status 0xB0),"
         " 512-1023 (deleted mark), 1024-1535 (status 0xB0), 1536-1735 (status 0xA0)",
         J::array({{{"offset", 0}, {"length", 512}, {"kind", "bad-status"}, {"status", 0xB0}},
                   {{"offset", 512}, {"length", 512}, {"kind", "deleted"}},
                   {{"offset", 1024}, {"length", 512}, {"kind", "bad-status"}, {"status", 0xB0}},
                   {{"offset", 1536}, {"length", 200}, {"kind", "bad-status"}, {"status", 0xA0}},
                   {{"offset", 1736}, {"length", 312}, {"kind", "short"}}})},
        // Two gaps; the two missing sectors of the second are one run.
        {"TWOGAPS", 27, 6, {28, 30, 31}, {}, {}, {},
         "1536 of 3072 bytes read; zeros at 512-1023, 1536-2559",
         J::array({{{"offset", 512}, {"length", 512}, {"kind", "missing"}},
                   {{"offset", 1536}, {"length", 1024}, {"kind", "missing"}}})},
        // Doubtful data alone: salvaged, with no zeros.
        {"CRCONLY", 33, 2, {}, {}, {{34, 0xB0}}, {},
         "1024 of 1024 bytes read; doubtful at 512-1023 (status 0xB0)",
         J::array({{{"offset", 512}, {"length", 512}, {"kind", "bad-status"}, {"status", 0xB0}}})},
        {"WHOLE", 36, 2, {}, {}, {}, {}, nullptr, J::array()},
        // Nothing of it is there: listed, not written.
        {"NOTHING", 40, 2, {40, 41}, {}, {}, {}, nullptr,
         J::array({{{"offset", 0}, {"length", 1024}, {"kind", "missing"}}})},
    };
    return files;
}

Disk DamagedDisk() {
    Disk disk = StandardDisk(6, "SALVAGE");
    std::vector<testimg::Entry> entries;
    for (const Damaged& f : DamagedFiles()) {
        entries.push_back({f.name, static_cast<std::uint16_t>(f.lsn),
                           static_cast<std::uint8_t>(f.sectors)});
        for (const auto& [lsn, keep] : f.shortened) Sector(disk, lsn).data.resize(static_cast<std::size_t>(keep));
        for (const auto& [lsn, status] : f.status) Sector(disk, lsn).status = status;
        for (const int lsn : f.deleted) Sector(disk, lsn).deleted = 0x10;
        for (const int lsn : f.missing) Remove(disk, lsn);
    }
    WriteDirectory(disk, 11, entries);
    return disk;
}

// The bytes salvage must write: each sector's own bytes where its record
// is there (those it keeps), zeros elsewhere.
Bytes Expected(const Damaged& f) {
    Bytes out;
    for (int lsn = f.lsn; lsn < f.lsn + f.sectors; lsn++) {
        Bytes sector = testimg::SectorData(lsn);
        if (f.missing.count(lsn) != 0) sector.assign(512, 0);
        const auto cut = f.shortened.find(lsn);
        if (cut != f.shortened.end()) std::fill(sector.begin() + cut->second, sector.end(), 0);
        out.insert(out.end(), sector.begin(), sector.end());
    }
    return out;
}

class SalvageTest : public ProgramTest {
protected:
    std::string image = root.File("damaged.d88");
    void SetUp() override {
        ProgramTest::SetUp();
        ASSERT_TRUE(testimg::WriteFile(image, BuildDisk(DamagedDisk())));
    }
};

}  // namespace

// d88ext --salvage writes every file of which some sector is there, each
// sector at its place, and says in one line per damaged file where the
// zeros and the doubtful bytes are; damage alone leaves the status 0.
TEST_F(SalvageTest, EveryReadableSectorIsWritten) {
    const auto result = testimg::RunProgram(kBatch, {"--salvage", image}, work);
    EXPECT_EQ(result.status, 0) << result.err;
    std::string warnings;
    std::map<std::string, Bytes> expected;
    for (const Damaged& f : DamagedFiles()) {
        if (f.warning != nullptr) {
            warnings += "d88ext: " + image + ": disk 0: \"" + f.name + "\": salvaged: " +
                        f.warning + "\n";
        }
        if (std::string(f.name) != "NOTHING") expected[f.name] = Expected(f);
    }
    // Of a file none of whose sectors is there, nothing is written; said.
    warnings += "d88ext: " + image + ": disk 0: \"NOTHING\": no sector found, not written\n";
    EXPECT_EQ(result.err, warnings);
    EXPECT_EQ(result.out, image + ": 1 disk (d88ext8), 8 files written, 8 warnings\n");
    EXPECT_EQ(testimg::FilesIn(work / "damaged"), expected);

    // Without --salvage, d88ext writes what d88ext8 writes: up to the first
    // gap, and nothing for a file whose first sector is missing.
    FreshWork();
    const auto plain = testimg::RunProgram(kBatch, {image}, work);
    EXPECT_EQ(plain.status, 0) << plain.err;
    testimg::TempDir alone;
    testimg::RunProgram(kExt8.path, {image}, alone.path());
    EXPECT_EQ(testimg::FilesIn(work / "damaged"), testimg::FilesIn(alone.path()));
    EXPECT_EQ(testimg::FilesIn(work / "damaged").count("FIRST"), 0u);
    EXPECT_NE(plain.err.find("\"MIDDLE\": sectors missing or short after 1024 of 2048 bytes"),
              std::string::npos);
}

// d88info --dir 11 --salvage says the same in its report, and in JSON maps
// each run of damage; its hashes are of the bytes salvage writes.
TEST_F(SalvageTest, TheDamageIsMapped) {
    const auto text = testimg::RunProgram(kInfo, {"--dir", "11", "--salvage", image}, work);
    for (const Damaged& f : DamagedFiles()) {
        const std::string head = std::string("\"") + f.name;
        const std::string line = text.out.substr(text.out.find(head));
        const std::string first = line.substr(0, line.find('\n'));
        if (f.warning != nullptr) {
            EXPECT_NE(first.find(std::string(": salvaged: ") + f.warning), std::string::npos) << first;
        } else {
            EXPECT_NE(first.find(std::string("NOTHING") == f.name ? ": missing" : ": ok"),
                      std::string::npos)
                << first;
        }
    }

    const auto json =
        testimg::RunProgram(kInfo, {"--dir", "11", "--salvage", "--json", "--hashes", image}, work);
    const auto doc = nlohmann::json::parse(json.out);
    std::map<std::string, nlohmann::json> entries;
    for (const auto& entry : doc["disks"][0]["directory"]["entries"]) entries[entry["name"]] = entry;
    for (const Damaged& f : DamagedFiles()) {
        const nlohmann::json& entry = entries.at(f.name);
        const bool nothing = std::string(f.name) == "NOTHING";
        EXPECT_EQ(entry["status"], nothing ? "missing" : f.warning != nullptr ? "salvaged" : "ok")
            << f.name;
        EXPECT_EQ(entry["damage"], f.damage) << f.name;
        if (nothing) continue;
        const Bytes bytes = Expected(f);
        int read = 0;
        for (int lsn = f.lsn; lsn < f.lsn + f.sectors; lsn++) {
            if (f.missing.count(lsn) != 0) continue;
            const auto cut = f.shortened.find(lsn);
            read += cut != f.shortened.end() ? cut->second : 512;
        }
        EXPECT_EQ(entry["bytes_read"], read) << f.name;
        char crc[9];
        std::snprintf(crc, sizeof crc, "%08lx",
                      crc32(0, bytes.data(), static_cast<uInt>(bytes.size())));
        EXPECT_EQ(entry["hashes"]["crc32"], std::string(crc)) << f.name;
    }

    // Without --salvage, the report is as before: MIDDLE short at its gap.
    const auto plain = testimg::RunProgram(kInfo, {"--dir", "11", "--json", image}, work);
    const auto plainDoc = nlohmann::json::parse(plain.out);
    for (const auto& entry : plainDoc["disks"][0]["directory"]["entries"]) {
        EXPECT_FALSE(entry.contains("damage"));
        if (entry["name"] == "MIDDLE") {
            EXPECT_EQ(entry["bytes_read"], 1024);
        }
        if (entry["name"] == "FIRST") {
            EXPECT_EQ(entry["status"], "missing");
        }
    }
    // --salvage reads files: it needs --dir.
    const auto usage = testimg::RunProgram(kInfo, {"--salvage", image}, work);
    EXPECT_EQ(usage.status, 1);
    EXPECT_EQ(usage.out, "");
}

namespace {

// A disk of 200 one-sector files, F0 to F199, whose directory sectors
// carry the damage asked for: sector 3 missing (entries 46 to 92 lie in
// it, wholly or in part), 4 read with a data CRC error, 5 with the
// deleted-data mark.
Disk DamagedDirectory(bool missing) {
    Disk disk = StandardDisk(30, "DIR");
    std::vector<testimg::Entry> entries;
    for (int i = 0; i < 200; i++) {
        entries.push_back({"F" + std::to_string(i), static_cast<std::uint16_t>(10 + i), 1});
    }
    WriteDirectory(disk, 11, entries);
    RecordAt(disk, 0, 4).status = 0xB0;
    RecordAt(disk, 0, 5).deleted = 0x10;
    if (missing) RemoveRecord(disk, 0, 3);
    return disk;
}

}  // namespace

// A directory sector read with a CRC error or the deleted mark is used and
// said, one line per sector, by the extractors and d88ext alike.
TEST_F(SalvageTest, DamagedDirectorySectorsAreSaid) {
    const std::string path = root.File("directory.d88");
    ASSERT_TRUE(testimg::WriteFile(path, BuildDisk(DamagedDirectory(false))));
    const std::string marks = "disk 0: directory sector 4: data CRC error (0xB0)\n";
    const std::string deleted = "disk 0: directory sector 5: deleted-data mark (0x10)\n";
    const auto alone = testimg::RunProgram(kExt8.path, {path}, work);
    EXPECT_EQ(alone.status, 0);
    EXPECT_EQ(alone.err, "d88ext8: " + marks + "d88ext8: " + deleted);
    EXPECT_EQ(testimg::FilesIn(work).size(), 200u);
    FreshWork();
    const auto batch = testimg::RunProgram(kBatch, {path}, work);
    EXPECT_EQ(batch.status, 0);
    EXPECT_EQ(batch.err, "d88ext: " + path + ": " + marks + "d88ext: " + path + ": " + deleted);
}

// With a directory sector missing, the extractors end the directory there
// (as they always have); d88ext --salvage reads the entries in the sectors
// that are there and names those lost with the missing one.
TEST_F(SalvageTest, AMissingDirectorySectorLosesOnlyItsEntries) {
    const std::string path = root.File("directory.d88");
    ASSERT_TRUE(testimg::WriteFile(path, BuildDisk(DamagedDirectory(true))));
    const auto alone = testimg::RunProgram(kExt8.path, {path}, work);
    EXPECT_EQ(alone.status, 0);
    EXPECT_EQ(alone.err, "d88ext8: disk 0: only 512 of 2560 bytes of the directory could be read;"
                         " 46 entries scanned\n");
    EXPECT_EQ(testimg::FilesIn(work).size(), 46u);

    FreshWork();
    const auto salvaged = testimg::RunProgram(kBatch, {"--salvage", path}, work);
    EXPECT_EQ(salvaged.status, 0);
    const std::string prefix = "d88ext: " + path + ": disk 0: ";
    EXPECT_EQ(salvaged.err, prefix + "directory sector 3: missing; entries 46-92 lost with it\n" +
                                prefix + "directory sector 4: data CRC error (0xB0)\n" + prefix +
                                "directory sector 5: deleted-data mark (0x10)\n");
    EXPECT_EQ(salvaged.out, path + ": 1 disk (d88ext8), 153 files written, 3 warnings\n");
    std::map<std::string, Bytes> expected;
    for (int i = 0; i < 200; i++) {
        if (i < 46 || i > 92) expected["F" + std::to_string(i)] = SectorRun(10 + i, 1);
    }
    EXPECT_EQ(testimg::FilesIn(work / "directory"), expected);
    // d88info --salvage reads the directory so too: the entries d88ext
    // writes, and no other.
    const auto info = testimg::RunProgram(kInfo, {"--dir", "11", "--salvage", "--json", path}, work);
    const auto entries = nlohmann::json::parse(info.out)["disks"][0]["directory"]["entries"];
    std::set<std::string> listed;
    for (const auto& entry : entries) listed.insert(entry["file"].get<std::string>());
    std::set<std::string> written;
    for (const auto& [name, bytes] : expected) written.insert(name);
    EXPECT_EQ(listed, written);
}

// d88info --salvage --manifest lists the files d88ext --salvage writes, as
// they lie in the image's folder: a folder per disk of a two-disk image,
// and a second entry of one name as "NAME (2)". sha256sum checks every
// file that run wrote against it.
TEST_F(SalvageTest, TheSalvageManifestDescribesD88extsTree) {
    if (OnWindows()) GTEST_SKIP() << "the coreutils tools";
    Disk twice = StandardDisk(4, "TWICE");
    WriteDirectory(twice, 11, {{"SAME", 10, 1}, {"SAME", 11, 2}});
    const std::string path = root.File("set.d88");
    ASSERT_TRUE(testimg::WriteFile(path, testimg::BuildImage({DamagedDisk(), twice})));
    const auto run = testimg::RunProgram(kBatch, {"--salvage", "--layout", "11", path}, work);
    EXPECT_EQ(run.status, 0) << run.err;
    const auto manifest =
        testimg::RunProgram(kInfo, {"--dir", "11", "--salvage", "--manifest", "sha256", path}, work);
    const std::string list = root.File("set.sha256");
    ASSERT_TRUE(testimg::WriteFile(list, Bytes(manifest.out.begin(), manifest.out.end())));
    EXPECT_THAT(manifest.out, ::testing::HasSubstr("  disk1/SAME\n"));
    EXPECT_THAT(manifest.out, ::testing::HasSubstr("  disk1/SAME (2)\n"));
    std::size_t files = 0;
    for (const auto& disk : fs::directory_iterator(work / "set")) {
        files += testimg::FilesIn(disk.path()).size();
    }
    EXPECT_EQ(static_cast<std::size_t>(std::count(manifest.out.begin(), manifest.out.end(), '\n')),
              files);
    const std::string command = "cd '" + (work / "set").string() + "' && sha256sum -c --strict '" +
                                list + "' > /dev/null 2>&1";
    EXPECT_EQ(std::system(command.c_str()), 0) << manifest.out;
}

// d88info --hashes --json on images of many disks, whole and damaged: every
// digest in the document (the image's, each disk's as stored, each disk's
// data_sha1 and each file's) against the same digests computed here, with
// OpenSSL and zlib, on the bytes this test put in the image.
#include <nlohmann/json.hpp>
#include <openssl/evp.h>
#include <zlib.h>

#include <cstdio>

#include "program_fixture.h"

using testimg::Bytes;
using testimg::Disk;

namespace {

const std::string kInfo = ProgramPath("D88_TEST_INFO", D88INFO_PATH);

std::string Hex(const unsigned char* bytes, std::size_t size) {
    std::string text;
    char two[3];
    for (std::size_t i = 0; i < size; i++) {
        std::snprintf(two, sizeof two, "%02x", bytes[i]);
        text += two;
    }
    return text;
}

std::string Digest(const EVP_MD* md, const std::uint8_t* data, std::size_t size) {
    unsigned char out[EVP_MAX_MD_SIZE];
    unsigned int length = 0;
    EXPECT_EQ(EVP_Digest(data, size, out, &length, md, nullptr), 1);
    return Hex(out, length);
}

nlohmann::json Digests(const std::uint8_t* data, std::size_t size) {
    char crc[9];
    std::snprintf(crc, sizeof crc, "%08lx",
                  crc32(crc32(0L, Z_NULL, 0), data, static_cast<uInt>(size)) & 0xFFFFFFFFul);
    return {{"crc32", crc},
            {"md5", Digest(EVP_md5(), data, size)},
            {"sha1", Digest(EVP_sha1(), data, size)},
            {"sha256", Digest(EVP_sha256(), data, size)}};
}

nlohmann::json Digests(const Bytes& bytes) { return Digests(bytes.data(), bytes.size()); }

// Bytes of file `file` of disk `disk`: a pattern of both, so that no two
// files, and no two disks, hold the same data.
Bytes FileData(int disk, int file, int sectors) {
    Bytes data(static_cast<std::size_t>(sectors) * 512);
    std::uint32_t x = 0x9E3779B9u * static_cast<std::uint32_t>(disk * 16 + file + 1);
    for (std::uint8_t& b : data) {
        x = x * 1664525u + 1013904223u;
        b = static_cast<std::uint8_t>(x >> 24);
    }
    return data;
}

struct FileMade {
    std::string name;
    Bytes bytes;  // as the extractor writes it
};

struct ImageMade {
    std::vector<Disk> disks;
    std::vector<std::vector<FileMade>> files;  // per disk
    Bytes image;
};

// `disks` standard disks of 8 tracks, each with four files in an 11-byte
// directory. Damaged: disk 1's first file lacks its third sector (the
// extractor writes zeros from there), and the image ends 100 bytes into the
// last record's data (a track that holds no file).
ImageMade Make(int disks, bool damaged) {
    ImageMade made;
    const struct {
        const char* name;
        int lsn;
        int sectors;
    } kFiles[] = {{"FIRST", 10, 6}, {"SECOND", 16, 3}, {"THIRD", 19, 1}, {"FOURTH", 20, 9}};
    for (int d = 0; d < disks; d++) {
        Disk disk = testimg::StandardDisk(8, "DISK " + std::to_string(d));
        std::vector<testimg::Entry> entries;
        std::vector<FileMade> files;
        for (int f = 0; f < 4; f++) {
            const Bytes data = FileData(d, f, kFiles[f].sectors);
            testimg::PutFileData(disk, kFiles[f].lsn, data);
            entries.push_back({kFiles[f].name, static_cast<std::uint16_t>(kFiles[f].lsn),
                               static_cast<std::uint8_t>(kFiles[f].sectors)});
            files.push_back({kFiles[f].name, data});
        }
        testimg::WriteDirectory(disk, 11, entries);
        if (damaged && d == 1) {
            testimg::RemoveRecord(disk, 12 / 9, 12 % 9 + 1);
            std::fill(files[0].bytes.begin() + 2 * 512, files[0].bytes.end(), 0);
        }
        made.disks.push_back(disk);
        made.files.push_back(files);
    }
    made.image = testimg::BuildImage(made.disks);
    if (damaged) made.image.resize(made.image.size() - 100);
    return made;
}

// data_sha1 as the format defines it, from the records the test built: for
// each slot in order, each record as C, H, R, N, its data length (2 bytes,
// little-endian) and the bytes of its data that the file holds.
std::string DataSha1(const Disk& disk, std::size_t missingAtEnd) {
    Bytes stream;
    std::size_t records = 0;
    for (const auto& [slot, track] : disk.tracks) records += track.records.size();
    std::size_t seen = 0;
    for (const auto& [slot, track] : disk.tracks) {
        for (const testimg::Record& rec : track.records) {
            seen++;
            const auto length = static_cast<std::uint16_t>(rec.data.size());
            stream.insert(stream.end(), {rec.c, rec.h, rec.r, rec.n,
                                         static_cast<std::uint8_t>(length & 0xFF),
                                         static_cast<std::uint8_t>(length >> 8)});
            const std::size_t present = seen == records ? rec.data.size() - missingAtEnd : rec.data.size();
            stream.insert(stream.end(), rec.data.begin(),
                          rec.data.begin() + static_cast<std::ptrdiff_t>(present));
        }
    }
    return Digest(EVP_sha1(), stream.data(), stream.size());
}

class InfoDigestTest : public ProgramTest {};

}  // namespace

TEST_F(InfoDigestTest, EveryDigestIsThatOfTheBytesBuilt) {
    const struct {
        const char* what;
        int disks;
        bool damaged;
        int status;
    } kCases[] = {{"many disks", 24, false, 0}, {"damaged", 3, true, 2}};
    for (const auto& c : kCases) {
        SCOPED_TRACE(c.what);
        const ImageMade made = Make(c.disks, c.damaged);
        const std::string path = root.File("image.d88");
        ASSERT_TRUE(testimg::WriteFile(path, made.image));
        const auto result = testimg::RunProgram(kInfo, {"--json", "--hashes", "--dir", "11", path}, work);
        EXPECT_EQ(result.status, c.status) << result.err;
        const auto doc = nlohmann::json::parse(result.out);
        EXPECT_EQ(doc["hashes"], Digests(made.image));
        ASSERT_EQ(doc["disks"].size(), made.disks.size());
        std::size_t offset = 0;
        for (std::size_t d = 0; d < made.disks.size(); d++) {
            SCOPED_TRACE("disk " + std::to_string(d));
            const auto& disk = doc["disks"][d];
            const std::size_t size = testimg::BuildDisk(made.disks[d]).size();
            const std::size_t end = std::min(offset + size, made.image.size());
            EXPECT_EQ(disk["hashes"], Digests(made.image.data() + offset, end - offset));
            const bool last = d + 1 == made.disks.size();
            EXPECT_EQ(disk["data_sha1"], DataSha1(made.disks[d], c.damaged && last ? 100 : 0));
            const auto& entries = disk["directory"]["entries"];
            ASSERT_EQ(entries.size(), made.files[d].size());
            for (std::size_t f = 0; f < entries.size(); f++) {
                EXPECT_EQ(entries[f]["name"], made.files[d][f].name);
                EXPECT_EQ(entries[f]["hashes"], Digests(made.files[d][f].bytes)) << f;
            }
            offset += size;
        }
    }
}

// The text report gives, of the same digests, CRC32 and SHA-1: those of the
// image, then of each disk, then of each file, in order.
TEST_F(InfoDigestTest, TheTextReportGivesTheSameCrcAndSha1) {
    const ImageMade made = Make(3, true);
    const std::string path = root.File("image.d88");
    ASSERT_TRUE(testimg::WriteFile(path, made.image));
    const auto json = testimg::RunProgram(kInfo, {"--json", "--hashes", "--dir", "11", path}, work);
    const auto text = testimg::RunProgram(kInfo, {"--hashes", "--dir", "11", path}, work);
    EXPECT_EQ(text.status, json.status);
    const auto doc = nlohmann::json::parse(json.out);
    std::vector<std::string> expected;
    auto line = [&](const nlohmann::json& h) {
        return "crc32 " + h["crc32"].get<std::string>() + " sha1 " + h["sha1"].get<std::string>();
    };
    expected.push_back(line(doc["hashes"]));
    for (const auto& disk : doc["disks"]) {
        expected.push_back(line(disk["hashes"]) + " data_sha1 " + disk["data_sha1"].get<std::string>());
        for (const auto& entry : disk["directory"]["entries"]) expected.push_back(line(entry["hashes"]));
    }
    std::vector<std::string> got;
    std::istringstream in(text.out);
    for (std::string l; std::getline(in, l);) {
        const std::size_t at = l.find("crc32 ");
        if (at != std::string::npos) got.push_back(l.substr(at));
    }
    EXPECT_EQ(got, expected);
    EXPECT_EQ(expected.front(), line(Digests(made.image)));
}

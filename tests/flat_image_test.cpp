// The flat-image rules: which geometries a raw image's size may have, the
// --geometry text, and the FDI header read against its file.
#include <gtest/gtest.h>

#include <cstring>
#include <memory>

#include "d88/flat_image.h"
#include "image_builder.h"

namespace {

std::string Texts(const std::vector<d88::Geometry>& geometries) {
    std::string text;
    for (const auto& g : geometries) text += (text.empty() ? "" : " ") + g.Text();
    return text;
}

TEST(FlatImageTest, SizesTellTheirGeometriesOrAllOfThem) {
    const struct {
        std::int64_t bytes;
        const char* geometries;
    } cases[] = {
        {737280, "80x2x9x512"},
        {1261568, "77x2x8x1024"},
        {1474560, "80x2x18x512"},
        {327680, "40x2x16x256 40x2x8x512 80x1x16x256"},
        {368640, "40x2x9x512 80x1x9x512"},
        {737281, ""},
        {0, ""},
    };
    for (const auto& c : cases) EXPECT_EQ(Texts(d88::GeometriesOfSize(c.bytes)), c.geometries) << c.bytes;
}

TEST(FlatImageTest, GeometryTextIsReadOrRefusedWithItsReason) {
    const struct {
        const char* text;
        const char* read;  // "" when refused
        const char* reason;
    } cases[] = {
        {"80x2x9x512", "80x2x9x512", ""},
        {"77X2X8X1024", "77x2x8x1024", ""},
        {"80x1x26x128", "80x1x26x128", ""},
        {"83x2x9x512", "", "a D88 disk holds at most 82 cylinders of 2 heads"},
        {"164x1x9x512", "164x1x9x512", ""},
        {"80x3x9x512", "", "a disk has 1 or 2 heads"},
        {"80x2x0x512", "", "a track holds 1 to 255 sectors"},
        {"80x2x9x500", "", "a sector holds 128, 256, 512, 1024, 2048, 4096 or 8192 bytes"},
        {"80x2x9", "", "not CxHxSxBYTES (such as 80x2x9x512)"},
        {"80x2x9x512x1", "", "not CxHxSxBYTES (such as 80x2x9x512)"},
        {"9999999x2x9x512", "", "not CxHxSxBYTES (such as 80x2x9x512)"},
        {"", "", "not CxHxSxBYTES (such as 80x2x9x512)"},
    };
    for (const auto& c : cases) {
        d88::Geometry g;
        std::string reason;
        const bool read = d88::ParseGeometry(c.text, &g, &reason);
        EXPECT_EQ(read, c.read[0] != '\0') << c.text;
        EXPECT_EQ(read ? g.Text() : reason, read ? c.read : c.reason) << c.text;
    }
}

TEST(FlatImageTest, AnFdiHeaderIsCheckedAgainstItsFile) {
    d88::Geometry pc98;
    pc98.cylinders = 77;
    pc98.heads = 2;
    pc98.sectors = 8;
    pc98.sectorSize = 1024;
    std::uint8_t header[d88::kFdiHeaderSize];
    d88::EncodeFdiHeader(pc98, header);
    const std::int64_t whole = 4096 + 1261568;
    d88::Geometry read;
    std::string reason;
    ASSERT_TRUE(d88::DecodeFdiHeader(header, whole, &read, &reason)) << reason;
    EXPECT_EQ(read.Text(), "77x2x8x1024");
    // A file one byte short, a first field that is not 0, a header size
    // past the file, and heads of 3.
    EXPECT_FALSE(d88::DecodeFdiHeader(header, whole - 1, &read, &reason));
    std::uint8_t changed[d88::kFdiHeaderSize];
    const struct {
        std::size_t at;
        std::uint32_t value;
    } changes[] = {{0, 1}, {8, 0x7FFFFFFF}, {24, 3}, {16, 0xFFFFFFFF}};
    for (const auto& c : changes) {
        std::memcpy(changed, header, sizeof changed);
        std::memcpy(changed + c.at, &c.value, 4);
        EXPECT_FALSE(d88::DecodeFdiHeader(changed, whole, &read, &reason)) << c.at;
    }
}

// An FDI file of zeros is said to be one, not blamed on its first field.
TEST(FlatImageTest, AnFdiFileOfZerosSaysSo) {
    std::uint8_t zeros[d88::kFdiHeaderSize] = {};
    d88::Geometry read;
    std::string reason;
    EXPECT_FALSE(d88::DecodeFdiHeader(zeros, 4096 + 737280, &read, &reason));
    EXPECT_EQ(reason, "not an FDI image: its header's fields are all 0");
}

// 130 disks: the table holds 64, the reader counts the 66 after, and its
// table started over past the 64th reaches each in turn.
TEST(FlatImageTest, DisksPastThe64thAreCountedAndReached) {
    std::vector<testimg::Disk> disks;
    for (int i = 0; i < 130; i++) disks.push_back(testimg::StandardDisk(2, "D" + std::to_string(i)));
    const testimg::Bytes bytes = testimg::BuildImage(disks);
    auto image = std::make_unique<d88::D88Image>();
    ASSERT_TRUE(image->OpenMemory(bytes.data(), bytes.size()));
    EXPECT_EQ(image->DiskCount(), 64);
    EXPECT_EQ(image->DisksPastTable(), 66);
    std::vector<std::string> seen;
    do {
        for (std::int32_t i = 0; i < image->DiskCount(); i++) {
            ASSERT_TRUE(image->SelectDisk(i));
            EXPECT_EQ("D" + std::to_string(image->FirstDiskNumber() + i), image->DiskName());
            seen.push_back(image->DiskName());
        }
    } while (image->NextTable());
    EXPECT_EQ(seen.size(), 130u);
    EXPECT_EQ(image->FirstDiskNumber(), 128);
    EXPECT_EQ(image->DisksPastTable(), 0);
}

// A size field that stops at slot 2: the entries after it lead to their
// own slots' records, and the size that covers them is the disk's bytes.
// An entry past the field at records of another place is no such track.
TEST(FlatImageTest, TracksPastASizeFieldTooSmallAreFound) {
    testimg::Disk disk = testimg::StandardDisk(4, "HALF");
    testimg::Bytes bytes = testimg::BuildDisk(disk);
    const std::uint32_t whole = static_cast<std::uint32_t>(bytes.size());
    std::uint32_t field = d88::ReadLe32(bytes.data() + 0x20 + 4 * 2);
    std::memcpy(bytes.data() + 0x1C, &field, 4);
    auto image = std::make_unique<d88::D88Image>();
    ASSERT_TRUE(image->OpenMemory(bytes.data(), bytes.size()));
    ASSERT_TRUE(image->SelectDisk(0));
    d88::SizeFieldShortfall found = image->TracksPastSizeField();
    EXPECT_EQ(found.slots, 2);
    EXPECT_EQ(found.firstSlot, 2);
    EXPECT_EQ(found.lastSlot, 3);
    EXPECT_EQ(found.needed, whole);
    // Slot 3's records say C1 H1; pointed at from slot 9 they are not its.
    std::memcpy(bytes.data() + 0x20 + 4 * 9, bytes.data() + 0x20 + 4 * 3, 4);
    std::memset(bytes.data() + 0x20 + 4 * 2, 0, 8);
    ASSERT_TRUE(image->OpenMemory(bytes.data(), bytes.size()));
    ASSERT_TRUE(image->SelectDisk(0));
    EXPECT_EQ(image->TracksPastSizeField().slots, 0);
}

}  // namespace

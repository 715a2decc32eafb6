// d88ext: whole collections, each image into a folder of its own, each disk
// read with the layout that fits it; compared with what d88ext8 and d88ext6
// write and say for the same disks.
#include <archive.h>
#include <archive_entry.h>
#include <zlib.h>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cctype>
#include <chrono>
#include <clocale>
#include <csignal>
#include <cstring>
#include <fstream>
#include <functional>
#include <sstream>
#include <thread>

#include "program_fixture.h"
#include "samples.h"

using testimg::Bytes;
using testimg::BuildDisk;
using testimg::BuildImage;
using testimg::Disk;
using testimg::StandardDisk;
using testimg::WriteDirectory;

namespace fs = std::filesystem;

namespace {

const std::string kBatch = ProgramPath("D88_TEST_BATCH", D88EXT_PATH);

using Tree = std::map<std::string, Bytes>;

// Every regular file below `folder`, by its path relative to it.
Tree FilesBelow(const fs::path& folder, const std::string& prefix = "") {
    Tree tree;
    for (const auto& [name, bytes] : testimg::FilesIn(folder)) tree[prefix + name] = bytes;
    for (const auto& item : fs::directory_iterator(folder)) {
        if (!item.is_directory() || item.is_symlink()) continue;
        const std::string name = item.path().filename().string();
        const Tree below = FilesBelow(item.path(), prefix + name + "/");
        tree.insert(below.begin(), below.end());
    }
    return tree;
}

// A disk for d88ext8 (11-byte entries) and one for d88ext6 (9-byte).
Disk Disk8(const std::string& tag) {
    Disk disk = StandardDisk(4, "EIGHT");
    WriteDirectory(disk, 11, {{"A" + tag, 10, 1}, {"COMMAND", 11, 1}, {"B" + tag, 12, 2}});
    return disk;
}

Disk Disk6(const std::string& tag) {
    Disk disk = StandardDisk(4, "SIX");
    WriteDirectory(disk, 9, {{"C" + tag, 14, 1}, {"D" + tag, 15, 3}});
    return disk;
}

// Little-endian fields, appended.
void put16(Bytes& b, std::uint32_t v) {
    b.push_back(static_cast<std::uint8_t>(v));
    b.push_back(static_cast<std::uint8_t>(v >> 8));
}

void put32(Bytes& b, std::uint32_t v) {
    put16(b, v & 0xFFFF);
    put16(b, v >> 16);
}

// A zip archive of stored members: each name as its bytes, with the UTF-8
// flag (bit 11) where asked. Only what libarchive needs to read it back.
Bytes Zip(const std::vector<std::tuple<std::string, Bytes, bool>>& members) {
    Bytes out;
    Bytes central;
    for (const auto& [name, data, utf8] : members) {
        const auto crc = static_cast<std::uint32_t>(
            crc32(0, data.data(), static_cast<uInt>(data.size())));
        const auto offset = static_cast<std::uint32_t>(out.size());
        const std::uint32_t flags = utf8 ? 0x0800 : 0;
        const auto size = static_cast<std::uint32_t>(data.size());
        const auto length = static_cast<std::uint32_t>(name.size());
        put32(out, 0x04034b50);
        put16(out, 20), put16(out, flags), put16(out, 0), put16(out, 0), put16(out, 0x21);
        put32(out, crc), put32(out, size), put32(out, size);
        put16(out, length), put16(out, 0);
        out.insert(out.end(), name.begin(), name.end());
        out.insert(out.end(), data.begin(), data.end());
        put32(central, 0x02014b50);
        put16(central, 20), put16(central, 20), put16(central, flags), put16(central, 0);
        put16(central, 0), put16(central, 0x21);
        put32(central, crc), put32(central, size), put32(central, size);
        put16(central, length), put16(central, 0), put16(central, 0), put16(central, 0);
        put16(central, 0), put32(central, 0), put32(central, offset);
        central.insert(central.end(), name.begin(), name.end());
    }
    const auto centralStart = static_cast<std::uint32_t>(out.size());
    out.insert(out.end(), central.begin(), central.end());
    put32(out, 0x06054b50);
    put16(out, 0), put16(out, 0);
    put16(out, static_cast<std::uint32_t>(members.size()));
    put16(out, static_cast<std::uint32_t>(members.size()));
    put32(out, static_cast<std::uint32_t>(central.size())), put32(out, centralStart);
    put16(out, 0);
    return out;
}

// A tar archive (ustar) of members: each with its type flag ('0' a file,
// '1' a hard link, '2' a symbolic link), a link's target and its bytes.
struct TarMember {
    std::string name;
    char type;
    std::string link;
    Bytes data;
};

Bytes Tar(const std::vector<TarMember>& members) {
    Bytes out;
    for (const TarMember& m : members) {
        std::uint8_t header[512] = {};
        auto put = [&](std::size_t at, const std::string& text) {
            std::memcpy(header + at, text.data(), text.size());
        };
        auto octal = [&](std::size_t at, std::size_t width, unsigned long value) {
            char text[32];
            std::snprintf(text, sizeof text, "%0*lo", static_cast<int>(width - 1), value);
            put(at, text);
        };
        put(0, m.name);
        octal(100, 8, 0644);
        octal(108, 8, 0);
        octal(116, 8, 0);
        octal(124, 12, m.data.size());
        octal(136, 12, 0);
        header[156] = static_cast<std::uint8_t>(m.type);
        put(157, m.link);
        put(257, std::string("ustar\0" "00", 8));
        std::memset(header + 148, ' ', 8);
        unsigned long sum = 0;
        for (const std::uint8_t b : header) sum += b;
        octal(148, 7, sum);
        out.insert(out.end(), header, header + 512);
        out.insert(out.end(), m.data.begin(), m.data.end());
        out.resize((out.size() + 511) / 512 * 512, 0);
    }
    out.resize(out.size() + 1024, 0);
    return out;
}

// An LHA archive of stored (-lh0-) members, as the DOS and Windows tools
// write them: each name as its bytes (code page 932 for Japanese names),
// with a level 0 or a level 2 header.
//
// Level 0: size of the header after its first two bytes, its checksum
// (the sum of those bytes), "-lh0-", packed and original sizes, DOS time,
// attribute, level 0, the name's length and bytes, the data's CRC-16.
// Level 2: the whole header's size, "-lh0-", sizes, Unix time, a reserved
// byte, level 2, the data's CRC-16, the OS ('M'), then extended headers,
// each its size (2 bytes) then type and data: 0x00 the header's CRC-16
// (taken with itself as zeros), 0x01 the name; a size of 0 ends them.
// CRC-16 is the ARC one (polynomial 0xA001, reflected, from 0).
std::uint16_t Crc16(const Bytes& data, std::uint16_t crc = 0) {
    for (const std::uint8_t byte : data) {
        crc ^= byte;
        for (int bit = 0; bit < 8; bit++) {
            crc = static_cast<std::uint16_t>(crc & 1 ? (crc >> 1) ^ 0xA001 : crc >> 1);
        }
    }
    return crc;
}

Bytes Lzh(const std::vector<std::pair<std::string, Bytes>>& members, int level) {
    Bytes out;
    for (const auto& [name, data] : members) {
        const auto size = static_cast<std::uint32_t>(data.size());
        const std::uint16_t crc = Crc16(data);
        Bytes h;
        if (level == 0) {
            h = {0, 0, '-', 'l', 'h', '0', '-'};
            put32(h, size), put32(h, size), put32(h, 0x5A210000), h.push_back(0x20);
            h.push_back(0), h.push_back(static_cast<std::uint8_t>(name.size()));
            h.insert(h.end(), name.begin(), name.end());
            put16(h, crc);
            h[0] = static_cast<std::uint8_t>(h.size() - 2);
            std::uint8_t sum = 0;
            for (std::size_t i = 2; i < h.size(); i++) sum = static_cast<std::uint8_t>(sum + h[i]);
            h[1] = sum;
        } else {
            h = {0, 0, '-', 'l', 'h', '0', '-'};
            put32(h, size), put32(h, size), put32(h, 1000000000), h.push_back(0x20);
            h.push_back(2), put16(h, crc), h.push_back('M');
            put16(h, 5);  // the CRC header: size 2 + type 1 + CRC 2
            h.push_back(0x00);
            const std::size_t crcAt = h.size();
            put16(h, 0);
            put16(h, static_cast<std::uint32_t>(3 + name.size()));
            h.push_back(0x01);
            h.insert(h.end(), name.begin(), name.end());
            put16(h, 0);
            h[0] = static_cast<std::uint8_t>(h.size());
            h[1] = static_cast<std::uint8_t>(h.size() >> 8);
            const std::uint16_t headerCrc = Crc16(h);
            h[crcAt] = static_cast<std::uint8_t>(headerCrc);
            h[crcAt + 1] = static_cast<std::uint8_t>(headerCrc >> 8);
        }
        out.insert(out.end(), h.begin(), h.end());
        out.insert(out.end(), data.begin(), data.end());
    }
    out.push_back(0);
    return out;
}

// `data` in gzip's format.
Bytes Gzip(const Bytes& data) {
    z_stream z{};
    deflateInit2(&z, 9, Z_DEFLATED, 31, 8, Z_DEFAULT_STRATEGY);
    Bytes out(deflateBound(&z, static_cast<uLong>(data.size())) + 32);
    z.next_in = const_cast<Bytef*>(data.data());
    z.avail_in = static_cast<uInt>(data.size());
    z.next_out = out.data();
    z.avail_out = static_cast<uInt>(out.size());
    deflate(&z, Z_FINISH);
    out.resize(z.total_out);
    deflateEnd(&z);
    return out;
}

// An archive of members named in UTF-8, written with libarchive in
// `format` (7z: LZMA-compressed, names stored in UTF-16), compressed with
// `filter` ("none", "bzip2", ...). Written in a UTF-8 locale: in the C one
// libarchive writes a broken 7z header for a name not ASCII.
Bytes Archived(const char* format, const char* filter,
               const std::vector<std::pair<std::string, Bytes>>& members) {
    const std::string locale = std::setlocale(LC_CTYPE, nullptr);
    std::setlocale(LC_CTYPE, "C.UTF-8");
    archive* writer = archive_write_new();
    archive_write_set_format_by_name(writer, format);
    if (std::strcmp(filter, "none") != 0) archive_write_add_filter_by_name(writer, filter);
    archive_write_set_bytes_in_last_block(writer, 1);
    Bytes out(1 << 20);
    std::size_t used = 0;
    archive_write_open_memory(writer, out.data(), out.size(), &used);
    for (const auto& [name, data] : members) {
        archive_entry* entry = archive_entry_new();
        archive_entry_update_pathname_utf8(entry, name.c_str());
        archive_entry_set_filetype(entry, AE_IFREG);
        archive_entry_set_perm(entry, 0644);
        archive_entry_set_size(entry, static_cast<la_int64_t>(data.size()));
        archive_write_header(writer, entry);
        archive_write_data(writer, data.data(), data.size());
        archive_entry_free(entry);
    }
    const int closed = archive_write_close(writer);
    archive_write_free(writer);
    std::setlocale(LC_CTYPE, locale.c_str());
    out.resize(closed == ARCHIVE_OK ? used : 0);
    return out;
}

// A disk for d88ext8 whose entries have these names, each one sector.
Disk NamedDisk(const std::vector<std::string>& names) {
    Disk disk = StandardDisk(4, "NAMED");
    std::vector<testimg::Entry> entries;
    std::uint16_t lsn = 10;
    for (const std::string& name : names) entries.push_back({name, lsn++, 1});
    WriteDirectory(disk, 11, entries);
    return disk;
}

const Bytes kSentinel = {'k', 'e', 'e', 'p'};

// A path found in a search as d88ext shows it: with the system's own
// separator throughout ("\\" on Windows, however the folder was given).
std::string Found(std::string path) {
    if (OnWindows()) std::replace(path.begin(), path.end(), '/', '\\');
    return path;
}

class BatchTest : public ProgramTest {
protected:
    // Writes `bytes` to root/NAME (folders made) and returns its path.
    std::string Put(const std::string& name, const Bytes& bytes) {
        const fs::path path = root.path() / name;
        fs::create_directories(path.parent_path());
        EXPECT_TRUE(testimg::WriteFile(path.string(), bytes));
        return path.string();
    }

    testimg::RunResult Batch(const std::vector<std::string>& args,
                             const testimg::RunOptions& options = {}) {
        return testimg::RunProgram(kBatch, args, work, options);
    }

    // What d88ext8 or d88ext6 writes of `image` in an empty folder.
    Tree Alone(const Flavour& flavour, const Bytes& image) {
        testimg::TempDir folder;
        const std::string path = folder.File("alone.d88");
        EXPECT_TRUE(testimg::WriteFile(path, image));
        fs::create_directory(folder.path() / "out");
        testimg::RunProgram(flavour.path, {path}, folder.path() / "out");
        return testimg::FilesIn(folder.path() / "out");
    }

    static Tree Under(const std::string& prefix, const Tree& files) {
        Tree tree;
        for (const auto& [name, bytes] : files) tree[prefix + name] = bytes;
        return tree;
    }
};

}  // namespace

// One image whose disk 0 is for d88ext6 and disk 1 for d88ext8: each disk
// is read with its own layout, into a folder of its own, and writes what
// that program writes of it.
TEST_F(BatchTest, EachDiskIsReadWithTheLayoutThatFitsIt) {
    const std::string image = Put("mixed.d88", BuildImage({Disk6("0"), Disk8("1")}));
    const auto result = Batch({image});
    EXPECT_EQ(result.status, 0);
    EXPECT_EQ(result.err, "");
    EXPECT_EQ(result.out, image + ": 2 disks (d88ext6, d88ext8), 4 files written, 0 warnings\n");
    Tree expected = Under("mixed/disk0/", Alone(kExt6, BuildDisk(Disk6("0"))));
    const Tree disk1 = Under("mixed/disk1/", Alone(kExt8, BuildDisk(Disk8("1"))));
    expected.insert(disk1.begin(), disk1.end());
    EXPECT_EQ(expected.size(), 4u);
    EXPECT_EQ(FilesBelow(work), expected);

    // -v lists each disk as its program does, under a heading.
    FreshWork();
    const auto verbose = Batch({"-v", image});
    EXPECT_EQ(verbose.out, "== " + image + " disk 0 (d88ext6)\n"
                           "C0            TRACK:01 SECTOR:06 SIZE:0200\n"
                           "D0            TRACK:01 SECTOR:07 SIZE:0600\n"
                           "== " + image + " disk 1 (d88ext8)\n"
                           "A1            TRACK:01 SECTOR:02 SIZE:0200\n"
                           "COMMAND \t\tis skipped.\n"
                           "B1            TRACK:01 SECTOR:04 SIZE:0400\n" +
                               image + ": 2 disks (d88ext6, d88ext8), 4 files written, 0 warnings\n");

    // --layout forces one layout on every disk: disk 0 read as 11-byte
    // entries finds nothing of its files.
    FreshWork();
    const auto forced = Batch({"--layout", "11", image});
    EXPECT_THAT(forced.out, ::testing::StartsWith(image + ": 2 disks (d88ext8, d88ext8), "));
    EXPECT_EQ(FilesBelow(work).count("mixed/disk1/A1"), 1u);
}

// A disk that both layouts read alike is read with 11-byte entries, and
// said so; one that fits neither (another file system) is skipped, and
// said so; neither changes the status.
TEST_F(BatchTest, EitherAndNeitherDisksAreToldOf) {
    // One entry, COM (skipped), which both layouts read alike; then the end.
    Disk either = StandardDisk(4, "EITHER");
    testimg::PutDirectoryBytes(either, 0, {0x00, 'C', 'O', 'M', 0x20, 0x20, 0x20, 0x20, 0x20, 0x20,
                                           0x20, 0x20, 0xFF});
    Disk neither = StandardDisk(4, "NEITHER");
    WriteDirectory(neither, 11, {}, {}, 0x01);
    const std::string image = Put("odd.d88", BuildImage({either, neither}));
    const auto result = Batch({image});
    EXPECT_EQ(result.status, 0);
    EXPECT_EQ(result.err,
              "d88ext: " + image + ": disk 0: both layouts read alike; read with 11-byte entries"
              " (d88ext8)\n"
              "d88ext: " + image + ": disk 1: the directory fits neither layout (another file"
              " system?); skipped\n");
    EXPECT_EQ(result.out, image + ": 2 disks (d88ext8, skipped), 0 files written, 2 warnings\n");
}

// Images of one stem get folders of their own, in the order given; images
// found in a folder come in byte order of their paths, a link to a folder
// is not followed, and files of other kinds are left alone.
TEST_F(BatchTest, StemsAreMadeUniqueAndFoldersAreSearched) {
    const std::string first = Put("a/GAME.d88", BuildDisk(Disk8("1")));
    const std::string second = Put("b/GAME.D88", BuildDisk(Disk8("2")));
    const std::string third = Put("c/GAME", BuildDisk(Disk8("3")));
    const auto result = Batch({first, second, third});
    EXPECT_EQ(result.status, 0) << result.err;
    // A folder not named as the image's stem is named in its summary.
    EXPECT_EQ(result.out, first + ": 1 disk (d88ext8), 2 files written, 0 warnings\n" + second +
                              " -> GAME (2): 1 disk (d88ext8), 2 files written, 0 warnings\n" +
                              third +
                              " -> GAME (3): 1 disk (d88ext8), 2 files written, 0 warnings\n");
    const Tree files = FilesBelow(work);
    EXPECT_EQ(files.at("GAME/A1"), SectorRun(10, 1));
    EXPECT_EQ(files.at("GAME (2)/A2"), SectorRun(10, 1));
    EXPECT_EQ(files.at("GAME (3)/A3"), SectorRun(10, 1));

    // A folder tree.
    FreshWork();
    const fs::path tree = root.path() / "tree";
    Put("tree/z.d88", BuildDisk(Disk8("Z")));
    Put("tree/sub/deep/x.D77", BuildDisk(Disk6("X")));
    Put("tree/sub/y.88d", BuildDisk(Disk8("Y")));
    Put("tree/notes.txt", Bytes{'h', 'i'});
    Put("elsewhere/w.d88", BuildDisk(Disk8("W")));
    if (!OnWindows()) fs::create_directory_symlink(root.path() / "elsewhere", tree / "link");
    const auto found = Batch({"-o", (work / "out").string(), tree.string()});
    EXPECT_EQ(found.status, 0);
    // Paths found are shown as the system builds them, with one separator
    // throughout.
    const std::string sep = OnWindows() ? "\\" : "/";
    const std::string base = Found(tree.string()) + sep;
    EXPECT_EQ(found.out,
              base + "sub" + sep + "deep" + sep + "x.D77: 1 disk (d88ext6), 2 files written, 0 warnings\n" +
                  base + "sub" + sep + "y.88d: 1 disk (d88ext8), 2 files written, 0 warnings\n" +
                  base + "z.d88: 1 disk (d88ext8), 2 files written, 0 warnings\n");
    const Tree out = FilesBelow(work / "out");
    EXPECT_EQ(out.size(), 6u);
    EXPECT_EQ(out.count("x/CX"), 1u);
    EXPECT_EQ(out.count("y/AY"), 1u);
    EXPECT_EQ(out.count("z/AZ"), 1u);
}

// An image whose name has no extension, in the folder it is extracted in,
// would need a folder of its own name; a plain file may hold an image's
// stem too. Those names are passed over, as names already given out are,
// and so is a folder an earlier run made: every run makes new folders.
TEST_F(BatchTest, AStemTakenByAFileIsPassedOver) {
    const Bytes image = BuildDisk(Disk8("1"));
    ASSERT_TRUE(testimg::WriteFile((work / "GAME").string(), image));
    ASSERT_TRUE(testimg::WriteFile((work / "DATA.d88").string(), image));
    ASSERT_TRUE(testimg::WriteFile((work / "DATA").string(), Bytes{'k', 'e', 'e', 'p'}));
    const auto result = Batch({"GAME", "DATA.d88"});
    EXPECT_EQ(result.status, 0) << result.err;
    EXPECT_EQ(result.out, "GAME -> GAME (2): 1 disk (d88ext8), 2 files written, 0 warnings\n"
                          "DATA.d88 -> DATA (2): 1 disk (d88ext8), 2 files written, 0 warnings\n");
    EXPECT_EQ(result.err, "");
    const Tree files = FilesBelow(work);
    EXPECT_EQ(files.at("GAME"), image);
    EXPECT_EQ(files.at("DATA"), (Bytes{'k', 'e', 'e', 'p'}));
    EXPECT_EQ(files.at("GAME (2)/A1"), SectorRun(10, 1));
    EXPECT_EQ(files.at("DATA (2)/A1"), SectorRun(10, 1));
    // Run again: a new folder, the earlier one left as it was.
    const auto again = Batch({"GAME"});
    EXPECT_EQ(again.status, 0) << again.err;
    EXPECT_EQ(again.out, "GAME -> GAME (3): 1 disk (d88ext8), 2 files written, 0 warnings\n");
    Tree now = FilesBelow(work);
    EXPECT_EQ(now.size(), files.size() + 2);
    EXPECT_EQ(now.at("GAME (3)/A1"), SectorRun(10, 1));
    now.erase("GAME (3)/A1");
    now.erase("GAME (3)/B1");
    EXPECT_EQ(now, files);
}

// A zip of images, one named in Shift_JIS (no UTF-8 flag, as Japanese
// tools write them) and one in UTF-8: each member goes to
// ARCHIVE-STEM/MEMBER-STEM, named in UTF-8, whatever the locale.
TEST_F(BatchTest, ImagesInAZipAreReadFromMemory) {
    const std::string zip =
        Put("set.zip", Zip({{"disks/\xB6\xDE\xD1.d88", BuildDisk(Disk8("K")), false},
                            {"\xE3\x82\xB2\xE3\x83\xBC\xE3\x83\xA0.d88", BuildDisk(Disk6("G")), true},
                            {"inner.zip", Bytes{'P', 'K'}, false},
                            {"readme.txt", Bytes{'x'}, false}}));
    // (Under Wine the locale is also how Windows names reach the Linux
    // file system, so the Windows program runs in the test's own.)
    const std::vector<std::string> locales =
        OnWindows() ? std::vector<std::string>{""} : std::vector<std::string>{"C", "C.UTF-8"};
    for (const std::string& locale : locales) {
        FreshWork();
        testimg::RunOptions options;
        if (!locale.empty()) options.environment = {"LC_ALL=" + locale};
        const auto result = Batch({zip}, options);
        EXPECT_EQ(result.status, 0) << locale;
        EXPECT_EQ(result.err, "d88ext: " + zip + "/inner.zip: an archive inside an archive; not opened\n")
            << locale;
        EXPECT_EQ(result.out,
                  zip + "/disks/\xEF\xBD\xB6\xEF\xBE\x9E\xEF\xBE\x91.d88: 1 disk (d88ext8), 2 files"
                        " written, 0 warnings\n" +
                      zip + "/\xE3\x82\xB2\xE3\x83\xBC\xE3\x83\xA0.d88: 1 disk (d88ext6), 2 files"
                            " written, 0 warnings\n")
            << locale;
        Tree expected = Under("set/\xEF\xBD\xB6\xEF\xBE\x9E\xEF\xBE\x91/",
                              Alone(kExt8, BuildDisk(Disk8("K"))));
        const Tree kana =
            Under("set/\xE3\x82\xB2\xE3\x83\xBC\xE3\x83\xA0/", Alone(kExt6, BuildDisk(Disk6("G"))));
        expected.insert(kana.begin(), kana.end());
        EXPECT_EQ(FilesBelow(work), expected) << locale;
    }
}

// 7z stores names in UTF-16: a Japanese name and one of Latin letters
// alone (é is one byte in Latin-1, and must not be taken for one of code
// page 932) both come out whole. A tar compressed with bzip2 is read too.
TEST_F(BatchTest, ImagesIn7zAndTarBz2AreRead) {
    const std::string game = "\xE3\x82\xB2\xE3\x83\xBC\xE3\x83\xA0";  // ゲーム
    const std::string cafe = "caf\xC3\xA9";                                // café
    for (const auto& [name, format, filter] :
         std::vector<std::tuple<std::string, const char*, const char*>>{
             {"set.7z", "7zip", "none"}, {"set.tar.bz2", "paxr", "bzip2"}}) {
        FreshWork();
        const Bytes archived = Archived(format, filter,
                                        {{"disks/" + game + ".d88", BuildDisk(Disk8("K"))},
                                         {cafe + ".d88", BuildDisk(Disk6("G"))}});
        ASSERT_FALSE(archived.empty()) << name;
        const std::string path = Put(name, archived);
        const auto result = Batch({path});
        EXPECT_EQ(result.status, 0) << name;
        EXPECT_EQ(result.err, "") << name;
        EXPECT_EQ(result.out,
                  path + "/disks/" + game + ".d88: 1 disk (d88ext8), 2 files written, 0 warnings\n" +
                      path + "/" + cafe + ".d88: 1 disk (d88ext6), 2 files written, 0 warnings\n")
            << name;
        Tree expected = Under("set/" + game + "/", Alone(kExt8, BuildDisk(Disk8("K"))));
        const Tree latin = Under("set/" + cafe + "/", Alone(kExt6, BuildDisk(Disk6("G"))));
        expected.insert(latin.begin(), latin.end());
        EXPECT_EQ(FilesBelow(work), expected) << name;
    }
}

// An image that cannot be read among good ones: the others are done, the
// run says what was not read, and ends with status 2; when nothing at all
// can be read, with status 1.
TEST_F(BatchTest, ADamagedImageAmongGoodOnesMakesStatusTwo) {
    const std::string good = Put("good.d88", BuildDisk(Disk8("1")));
    const std::string tiny = Put("tiny.d88", Bytes(100, 0));
    const std::string missing = (root.path() / "missing.d88").string();
    const std::string zip = Put("broken.zip", Bytes{'P', 'K', 3, 4, 0});
    const std::vector<std::string> args = {tiny, good, missing, zip};
    const auto result = Batch(args);
    EXPECT_EQ(result.status, 2);
    EXPECT_EQ(result.out, tiny + ": not read\n" + good +
                              ": 1 disk (d88ext8), 2 files written, 0 warnings\n");
    EXPECT_THAT(result.err, ::testing::HasSubstr("d88ext: " + missing + ": cannot be read: "));
    EXPECT_THAT(result.err, ::testing::HasSubstr("d88ext: " + tiny +
                                                 ": not a D88 image: fewer than 688 bytes\n"));
    EXPECT_THAT(result.err, ::testing::EndsWith("d88ext: 1 archive could not be read, "
                                                "2 images could not be read\n"));
    EXPECT_EQ(FilesBelow(work).size(), 2u);

    FreshWork();
    const auto nothing = Batch({tiny, missing});
    EXPECT_EQ(nothing.status, 1);
    const auto usage = Batch({"--layout", "7", good});
    EXPECT_EQ(usage.status, 1);
    EXPECT_EQ(usage.out, "");
    EXPECT_TRUE(FilesBelow(work).empty());
}

// With -j, images are extracted at the same time, and their lines still
// come in the order given, each image's together: exactly as with -j 1.
TEST_F(BatchTest, SeveralAtOnceKeepTheOrderGiven) {
    std::vector<std::string> images;
    for (int i = 0; i < 12; i++) {
        Disk disk = Disk8(std::to_string(i));
        // Every third image has a damaged file, so that warnings come too.
        if (i % 3 == 0) testimg::RemoveRecord(disk, 1, 5);
        images.push_back(Put("many/" + std::to_string(100 - i) + ".d88",
                             BuildImage({disk, Disk6(std::to_string(i))})));
    }
    // Members of an archive go to their workers too.
    Disk damaged = Disk8("Z");
    testimg::RemoveRecord(damaged, 1, 5);
    images.insert(images.begin() + 5,
                  Put("many/pack.zip", Zip({{"m1.d88", BuildImage({Disk8("M"), Disk6("M")}), false},
                                            {"m2.d88", BuildImage({damaged, Disk6("N")}), false}})));
    std::vector<std::string> one = {"-j", "1", "-v"};
    one.insert(one.end(), images.begin(), images.end());
    const auto sequential = Batch(one);
    const Tree first = FilesBelow(work);
    FreshWork();
    std::vector<std::string> four = {"-j", "4", "-v"};
    four.insert(four.end(), images.begin(), images.end());
    const auto parallel = Batch(four);
    EXPECT_EQ(sequential.status, 0);
    EXPECT_EQ(parallel.status, 0);
    EXPECT_EQ(parallel.out, sequential.out);
    EXPECT_EQ(parallel.err, sequential.err);
    EXPECT_THAT(sequential.err, ::testing::HasSubstr("100.d88: disk 0: \"B0\": sectors missing"));
    EXPECT_THAT(sequential.err, ::testing::HasSubstr("pack.zip/m2.d88: disk 0: \"BZ\": sectors missing"));
    EXPECT_EQ(FilesBelow(work), first);
    EXPECT_EQ(first.size(), 56u);
    EXPECT_EQ(first.count("pack/m2/disk1/DN"), 1u);
}

// A progress line is drawn on standard error only when it is a terminal and
// there is more than one image; it is cleared at the end.
TEST_F(BatchTest, TheProgressLineIsForATerminalOnly) {
    if (OnWindows()) GTEST_SKIP() << "a POSIX pseudo-terminal";
    const std::string a = Put("a.d88", BuildDisk(Disk8("1")));
    const std::string b = Put("b.d88", BuildDisk(Disk8("2")));
    testimg::RunOptions terminal;
    terminal.errorTerminal = true;
    const auto shown = Batch({a, b}, terminal);
    EXPECT_EQ(shown.status, 0);
    EXPECT_THAT(shown.err, ::testing::HasSubstr("\r\033[Kd88ext: 2 of 2 images, 4 files written, "));
    EXPECT_THAT(shown.err, ::testing::EndsWith("\r\033[K"));
    FreshWork();
    EXPECT_EQ(Batch({a, b}).err, "");
    FreshWork();
    EXPECT_EQ(Batch({a}, terminal).err, "");
}

// The hostile-names image gives d88ext the files and warnings d88ext8
// gives, in a folder of its own.
TEST_F(BatchTest, HostileNamesFareAsWithTheExtractors) {
    Disk disk = StandardDisk(4);
    WriteDirectory(disk, 11,
                   {{"../SENTI", 10, 1}, {"..", 11, 1}, {"/ETC/X", 13, 1}, {".profile", 14, 1},
                    {"OK", 20, 1}});
    const Bytes image = BuildDisk(disk);
    const std::string path = Put("hostile.d88", image);
    const auto alone = Run(kExt8, image);
    const Tree expected = Under("hostile/", Files());
    FreshWork();
    const auto result = Batch({path});
    EXPECT_EQ(result.status, 2);
    EXPECT_EQ(FilesBelow(work), expected);
    // Each warning of d88ext8's, with the image's path after the name.
    std::string warnings;
    std::istringstream lines(alone.err);
    for (std::string line; std::getline(lines, line);) {
        if (line.rfind("d88ext8: disk", 0) == 0) {
            warnings += "d88ext: " + path + ": " + line.substr(9) + "\n";
        }
    }
    warnings += "d88ext: 1 file could not be written\n";
    EXPECT_EQ(result.err, warnings);
    EXPECT_EQ(result.out, path + ": 1 disk (d88ext8), 4 files written, 4 warnings\n");
}

// An image's folder is always one the run has just made: a link, a folder
// of the user's or an earlier run's folder at the stem's name is passed
// over for "STEM (2)", and nothing is ever written through or into it.
TEST_F(BatchTest, AnImageFolderIsAlwaysNew) {
    if (OnWindows()) GTEST_SKIP() << "symbolic links";
    // A link at the stem's name, to a folder elsewhere holding a sentinel.
    const fs::path victim = root.path() / "victim";
    fs::create_directories(victim);
    ASSERT_TRUE(testimg::WriteFile((victim / "config").string(), kSentinel));
    ASSERT_TRUE(testimg::WriteFile((work / "GAME.d88").string(), BuildDisk(NamedDisk({"config"}))));
    fs::create_directory_symlink(victim, work / "GAME");
    // A folder of the user's at another image's stem, holding a README and
    // an image that the image's entries are named after.
    fs::create_directories(work / "SET");
    ASSERT_TRUE(testimg::WriteFile((work / "SET" / "SET.d88").string(),
                                   BuildDisk(NamedDisk({"README", "b.d88"}))));
    ASSERT_TRUE(testimg::WriteFile((work / "SET" / "README").string(), kSentinel));
    const Bytes other = BuildDisk(Disk8("B"));
    ASSERT_TRUE(testimg::WriteFile((work / "SET" / "b.d88").string(), other));

    const auto result = Batch({"-j", "1", "."});
    EXPECT_EQ(result.status, 0) << result.err;
    EXPECT_EQ(result.err, "");
    EXPECT_EQ(result.out, "./GAME.d88 -> GAME (2): 1 disk (d88ext8), 1 file written, 0 warnings\n"
                          "./SET/SET.d88 -> SET (2): 1 disk (d88ext8), 2 files written, 0 warnings\n"
                          "./SET/b.d88: 1 disk (d88ext8), 2 files written, 0 warnings\n");
    EXPECT_EQ(FilesBelow(victim), (Tree{{"config", kSentinel}}));
    EXPECT_EQ(FilesBelow(work / "SET").at("README"), kSentinel);
    EXPECT_EQ(FilesBelow(work / "SET").at("b.d88"), other);
    EXPECT_EQ(FilesBelow(work / "GAME (2)"), (Tree{{"config", SectorRun(10, 1)}}));
    EXPECT_EQ(FilesBelow(work / "SET (2)"),
              (Tree{{"README", SectorRun(10, 1)}, {"b.d88", SectorRun(11, 1)}}));
}

// A folder that cannot be searched is named and counted, and the search
// goes on with the others; folders given as input never yield the output
// folder's own files, so a second run reads what the first read.
TEST_F(BatchTest, SearchesGoOnAndPassOverTheOutput) {
    if (OnWindows()) GTEST_SKIP() << "the system shim is for Linux";
    for (const char* folder : {"a", "b_locked", "c", "d"}) {
        Put(std::string("coll/") + folder + "/X.d88", BuildDisk(NamedDisk({"IN.D88", "Y.ZIP"})));
    }
    const std::string coll = (root.path() / "coll").string();
    testimg::RunOptions shim;
    shim.environment = {"LD_PRELOAD=" D88_SYSTEM_SHIM, "ASAN_OPTIONS=verify_asan_link_order=0",
                        "D88_TEST_UNSEARCHABLE=b_locked"};
    const std::string out = coll + "/out";
    const auto first = Batch({"-o", out, coll}, shim);
    EXPECT_EQ(first.status, 2);
    EXPECT_EQ(first.err, "d88ext: " + coll + "/b_locked: cannot be searched: Permission denied\n"
                         "d88ext: 1 folder could not be searched\n");
    const std::string line = ": 1 disk (d88ext8), 2 files written, 0 warnings\n";
    EXPECT_EQ(first.out, coll + "/a/X.d88" + line + coll + "/c/X.d88 -> X (2)" + line + coll +
                             "/d/X.d88 -> X (3)" + line);
    // The output holds IN.D88 and Y.ZIP files now; a second run passes it over.
    const auto second = Batch({"-o", out, coll});
    EXPECT_EQ(second.status, 0) << second.err;
    EXPECT_EQ(second.err, "");
    EXPECT_EQ(second.out, coll + "/a/X.d88 -> X (4)" + line + coll + "/b_locked/X.d88 -> X (5)" +
                              line + coll + "/c/X.d88 -> X (6)" + line + coll +
                              "/d/X.d88 -> X (7)" + line);
}

// Archives are read in the formats collections come in, and nothing else
// passes for one; every member that names an image is accounted for.
TEST_F(BatchTest, ArchivesAreAccountedForMemberByMember) {
    const Bytes image = BuildDisk(Disk8("T"));
    // Hard and symbolic links in a tar, and an empty member.
    const std::string tar = Put("links.tar.gz", Gzip(Tar({{"a.d88", '0', "", image},
                                                            {"b.d88", '1', "a.d88", {}},
                                                            {"s.d88", '2', "a.d88", {}},
                                                            {"empty.d88", '0', "", {}}})));
    const auto result = Batch({tar});
    EXPECT_EQ(result.status, 2);
    EXPECT_EQ(result.err, "d88ext: " + tar + "/s.d88: a symbolic link in the archive; not read\n"
                          "d88ext: " + tar + "/empty.d88: not a D88 image: fewer than 688 bytes\n"
                          "d88ext: 1 image could not be read\n");
    EXPECT_EQ(result.out, tar + "/a.d88: 1 disk (d88ext8), 2 files written, 0 warnings\n" + tar +
                              "/b.d88: 1 disk (d88ext8), 2 files written, 0 warnings\n" + tar +
                              "/empty.d88: not read\n");
    const Tree alone = Alone(kExt8, image);
    Tree expected = Under("links/a/", alone);
    const Tree b = Under("links/b/", alone);
    expected.insert(b.begin(), b.end());
    EXPECT_EQ(FilesBelow(work), expected);

    // Files that are no archive, whatever their name.
    struct Case {
        const char* name;
        Bytes bytes;
    };
    for (const Case& c : std::vector<Case>{{"empty.zip", {}},
                                           {"word.zip", {'h', 'e', 'l', 'l', 'o', '\n'}},
                                           {"image.tar.xz", image}}) {
        FreshWork();
        const std::string path = Put(c.name, c.bytes);
        const auto refused = Batch({path});
        EXPECT_EQ(refused.status, 1) << c.name;
        EXPECT_THAT(refused.err, ::testing::StartsWith("d88ext: " + path +
                                                       ": cannot be read: not an archive ("))
            << c.name;
        EXPECT_THAT(refused.err, ::testing::EndsWith("d88ext: no image to read\n")) << c.name;
        EXPECT_TRUE(FilesBelow(work).empty()) << c.name;
    }

    // An Info-ZIP name: UTF-8 without the flag is read as UTF-8.
    FreshWork();
    const std::string zip = Put("unix.zip", Zip({{"\xE3\x82\xB2\xE3\x83\xBC\xE3\x83\xA0.d88",
                                                 image, false}}));
    const auto unflagged = Batch({zip});
    EXPECT_EQ(unflagged.status, 0) << unflagged.err;
    EXPECT_EQ(unflagged.out, zip + "/\xE3\x82\xB2\xE3\x83\xBC\xE3\x83\xA0.d88: 1 disk (d88ext8),"
                                   " 2 files written, 0 warnings\n");
    EXPECT_EQ(FilesBelow(work), Under("unix/\xE3\x82\xB2\xE3\x83\xBC\xE3\x83\xA0/", alone));
}

// The places of a zip's compressed data: each member's bytes between its
// local header and what follows, by the central directory's offsets and
// sizes. (A zip's names have no check: only its data can be tried.)
std::vector<std::pair<std::size_t, std::size_t>> ZipDataRanges(const Bytes& zip) {
    auto get16 = [&](std::size_t at) { return static_cast<std::size_t>(zip[at] | zip[at + 1] << 8); };
    auto get32 = [&](std::size_t at) { return get16(at) | get16(at + 2) << 16; };
    const std::size_t end = zip.size() - 22;
    std::vector<std::pair<std::size_t, std::size_t>> ranges;
    std::size_t entry = get32(end + 16);
    for (std::size_t i = 0; i < get16(end + 10); i++) {
        const std::size_t local = get32(entry + 42);
        const std::size_t start = local + 30 + get16(local + 26) + get16(local + 28);
        ranges.push_back({start, start + get32(entry + 20)});
        entry += 46 + get16(entry + 28) + get16(entry + 30) + get16(entry + 32);
    }
    return ranges;
}

// A bit changed in a compressed archive's data: in a .tar.gz or .tar.bz2
// (one stream, whose check is known only at its end; anywhere in the file)
// and in the deflated members of a zip (each with its CRC). Each image is
// either read whole and exact, or said not to be, with status 2: never a
// file that differs, and never an image gone without a word. A good image
// beside the archive keeps the status at 2 when the archive cannot be
// opened at all.
TEST_F(BatchTest, AChangedBitInACompressedArchiveIsNeverTakenForGood) {
    Disk disk = StandardDisk(6, "FORTY");
    std::vector<testimg::Entry> entries;
    for (int i = 0; i < 40; i++) {
        entries.push_back({"F" + std::to_string(10 + i), static_cast<std::uint16_t>(10 + i), 1});
    }
    WriteDirectory(disk, 11, entries);
    const Bytes image = BuildDisk(disk);
    const Tree alone = Alone(kExt8, image);
    ASSERT_EQ(alone.size(), 40u);
    const Bytes goodImage = BuildDisk(Disk8("G"));
    const Tree good = Under("good/", Alone(kExt8, goodImage));
    const std::string read = ": 1 disk (d88ext8), 40 files written, 0 warnings\n";
    for (const auto& [name, format, filter] :
         std::vector<std::tuple<std::string, const char*, const char*>>{
             {"set.tar.gz", "ustar", "gzip"},
             {"set.tar.bz2", "ustar", "bzip2"},
             {"set.tar.xz", "ustar", "xz"},
             {"set.zip", "zip", "none"}}) {
        const Bytes archived = Archived(format, filter, {{"one.d88", image}, {"two.d88", image}});
        ASSERT_GT(archived.size(), 400u) << name;
        // Forty places spread evenly over the data.
        std::vector<std::pair<std::size_t, std::size_t>> ranges = {{0, archived.size()}};
        if (name == "set.zip") ranges = ZipDataRanges(archived);
        std::vector<std::size_t> places;
        for (const auto& [from, to] : ranges) {
            for (std::size_t at = from; at < to; at++) places.push_back(at);
        }
        ASSERT_GT(places.size(), 400u) << name;
        int told = 0;
        for (std::size_t flip = 0; flip < 40; flip++) {
            FreshWork();
            Bytes damaged = archived;
            const std::size_t at = places[places.size() * (2 * flip + 1) / 80];
            damaged[at] = static_cast<std::uint8_t>(damaged[at] ^ (1u << (flip % 8)));
            const std::string path = Put(name, damaged);
            const std::string goodPath = Put("good.d88", goodImage);
            const auto result = Batch({path, goodPath});
            const std::string where = name + ", byte " + std::to_string(at);
            const std::string goodLine =
                goodPath + ": 1 disk (d88ext8), 2 files written, 0 warnings\n";
            Tree written = FilesBelow(work);
            if (result.status == 0) {
                EXPECT_EQ(result.err, "") << where;
                EXPECT_EQ(result.out, path + "/one.d88" + read + path + "/two.d88" + read + goodLine)
                    << where;
                Tree expected = Under("set/one/", alone);
                const Tree two = Under("set/two/", alone);
                expected.insert(two.begin(), two.end());
                expected.insert(good.begin(), good.end());
                EXPECT_TRUE(written == expected) << where;
                continue;
            }
            told++;
            EXPECT_EQ(result.status, 2) << where << "\n" << result.err;
            // One line per message: libarchive's own line end ("ZIP
            // uncompressed data is wrong size (...)\n") is not carried in.
            std::istringstream lines(result.err);
            for (std::string line; std::getline(lines, line);) {
                EXPECT_EQ(line.rfind("d88ext: ", 0), 0u) << where << ": [" << line << "]";
            }
            EXPECT_THAT(result.out, ::testing::EndsWith(goodLine)) << where;
            const bool archiveSaid =
                result.err.find("d88ext: " + path + ": cannot be read: ") != std::string::npos;
            // A stream damaged anywhere, even before the tar's first header
            // (libarchive decompresses ahead as it opens), is an archive
            // whose data is damaged: never "not an archive".
            if (archiveSaid && std::string(filter) != "none") {
                EXPECT_NE(result.err.find("d88ext: " + path + ": cannot be read: the " +
                                          std::string(filter) + " data is damaged ("),
                          std::string::npos)
                    << where << "\n" << result.err;
            }
            for (const std::string member : {"one", "two"}) {
                const std::string shown = path + "/" + member + ".d88";
                const std::string folder = "set/" + member + "/";
                Tree mine;
                for (const auto& [file, bytes] : written) {
                    if (file.rfind(folder, 0) == 0) mine[file] = bytes;
                }
                if (result.out.find(shown + read) != std::string::npos) {
                    EXPECT_TRUE(mine == Under(folder, alone)) << where << ": " << shown;
                } else {
                    EXPECT_TRUE(mine.empty()) << where << ": " << shown;
                    EXPECT_TRUE(archiveSaid ||
                                result.err.find("d88ext: " + shown + ": ") != std::string::npos)
                        << where << ": " << member << "\n" << result.out << result.err;
                }
            }
        }
        // Nearly every change is caught; a few land where nothing is read
        // (a gzip header's time stamp).
        EXPECT_GE(told, 36) << name;
    }
}

// A .tar.gz compressed again (xz or bzip2 around it): libarchive reads
// through both streams and checks neither gzip's CRC, so a changed byte in
// the inner stream is caught by checking it too; the same file undamaged is
// read whole.
TEST_F(BatchTest, AGzipStreamInsideAnotherIsChecked) {
    Disk disk = StandardDisk(6, "INNER");
    std::vector<testimg::Entry> entries;
    for (int i = 0; i < 8; i++) entries.push_back({"F" + std::to_string(10 + i), static_cast<std::uint16_t>(10 + i), 1});
    WriteDirectory(disk, 11, entries);
    const Bytes image = BuildDisk(disk);
    const Bytes gz = Archived("ustar", "gzip", {{"one.d88", image}});
    ASSERT_GT(gz.size(), 100u);
    Bytes damaged = gz;
    damaged[gz.size() * 2 / 3] ^= 0x10;
    for (const char* outer : {"xz", "bzip2"}) {
        SCOPED_TRACE(outer);
        const std::string extension = std::strcmp(outer, "xz") == 0 ? ".tar.xz" : ".tar.bz2";
        FreshWork();
        const auto good = Batch({Put(std::string("good") + extension, Archived("raw", outer, {{"inner", gz}}))});
        EXPECT_EQ(good.status, 0) << good.err;
        EXPECT_THAT(good.out, ::testing::HasSubstr("/one.d88: 1 disk (d88ext8), 8 files written, 0 warnings\n"));
        FreshWork();
        const std::string path = Put(std::string("bad") + extension, Archived("raw", outer, {{"inner", damaged}}));
        const auto bad = Batch({path});
        EXPECT_NE(bad.status, 0);
        EXPECT_THAT(bad.err, ::testing::HasSubstr("d88ext: " + path + ": cannot be read: the gzip data is damaged ("));
        EXPECT_TRUE(FilesBelow(work).empty()) << bad.out;
    }
}

// A tar member whose header is damaged (its checksum fails, or it has no
// name) is told of in its place and makes status 2; the members after it
// are read, and the archive is not taken as read to its end.
TEST_F(BatchTest, ADamagedTarHeaderIsToldAndTheRestIsRead) {
    const Bytes image = BuildDisk(Disk8("T"));
    const std::size_t second = 512 + (image.size() + 511) / 512 * 512;
    struct Case {
        const char* what;
        std::string name;  // the second member's
        std::size_t changed;  // a byte of its header changed after its checksum was taken
    };
    for (const Case& c : std::vector<Case>{{"a checksum that fails", "b.d88", second},
                                           {"no name", "", 0}}) {
        FreshWork();
        Bytes tar = Tar({{"a.d88", '0', "", image}, {c.name, '0', "", image}, {"c.d88", '0', "", image}});
        if (c.changed != 0) tar[c.changed] = 'B';
        const std::string path = Put("set.tar", tar);
        const auto result = Batch({path});
        EXPECT_EQ(result.status, 2) << c.what;
        EXPECT_EQ(result.err, "d88ext: " + path + "/member 2: a damaged header; skipped\n"
                              "d88ext: " + path + ": cannot be read: a damaged header was skipped\n"
                              "d88ext: 1 archive could not be read\n")
            << c.what;
        const std::string line = ": 1 disk (d88ext8), 2 files written, 0 warnings\n";
        EXPECT_EQ(result.out, path + "/a.d88" + line + path + "/c.d88" + line) << c.what;
        Tree expected = Under("set/a/", Alone(kExt8, image));
        const Tree third = Under("set/c/", Alone(kExt8, image));
        expected.insert(third.begin(), third.end());
        EXPECT_TRUE(FilesBelow(work) == expected) << c.what;
    }
}

// A FIFO given by name is refused at once by every program, never waited
// on. (Should a program wait, a writer opens the FIFO after a while, so
// that the test fails instead of hanging.)
TEST_F(BatchTest, AFifoIsRefusedAtOnce) {
    if (OnWindows()) GTEST_SKIP() << "FIFOs";
    for (const char* name : {"f.d88", "f.zip"}) {
        const fs::path fifo = root.path() / name;
        ASSERT_EQ(mkfifo(fifo.c_str(), 0600), 0);
        struct Program {
            std::string path;
            std::string wording;
        };
        const std::string wording =
            fifo.string() + ": cannot be positioned (a pipe?); the image must be a file,"
                            " since it is read out of order\n";
        // d88ext takes a name of an archive for one, and says so.
        const std::string batchWording =
            std::string(name) == "f.zip"
                ? fifo.string() + ": cannot be positioned (a pipe?); an archive must be a file\n"
                : wording;
        for (const Program& program :
             std::vector<Program>{{kBatch, "d88ext: " + batchWording},
                                  {kExt8.path, "d88ext8: " + wording},
                                  {ProgramPath("D88_TEST_INFO", D88INFO_PATH), "d88info: " + wording}}) {
            std::atomic<bool> done{false};
            std::thread unblock([&] {
                for (int i = 0; i < 100 && !done; i++) {
                    std::this_thread::sleep_for(std::chrono::milliseconds(50));
                }
                if (!done) {
                    const int fd = open(fifo.c_str(), O_WRONLY | O_NONBLOCK);
                    if (fd >= 0) close(fd);
                }
            });
            const auto result = testimg::RunProgram(program.path, {fifo.string()}, work);
            done = true;
            unblock.join();
            EXPECT_EQ(result.status, 1) << program.path << " " << name;
            EXPECT_THAT(result.err, ::testing::HasSubstr(program.wording)) << program.path;
        }
    }
}

// SIGTERM to d88ext ends its workers too, each before its file is named:
// nothing is written after the run has ended, no temporary is left.
// The processes of d88ext whose environment holds `setting` (NAME=VALUE),
// found through /proc: the run and its workers, forked or (under Wine)
// started anew, all inherit it. Wine's own processes started by the run
// (wineboot, winemenubuilder) inherit it too, and are not counted: only a
// process whose program, first or after the Wine loader, is d88ext.
std::vector<int> PidsWith(const std::string& setting) {
    auto base = [](const std::string& path) {
        std::string name = path.substr(path.find_last_of("/\\") + 1);
        for (auto& c : name) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
        return name;
    };
    const std::string program = base(kBatch);
    std::vector<int> pids;
    std::error_code error;
    for (const auto& item : fs::directory_iterator("/proc", error)) {
        const std::string name = item.path().filename().string();
        if (name.find_first_not_of("0123456789") != std::string::npos) continue;
        std::ifstream environment(item.path() / "environ", std::ios::binary);
        const std::string text((std::istreambuf_iterator<char>(environment)),
                               std::istreambuf_iterator<char>());
        std::ifstream stat(item.path() / "stat");
        std::string line;
        std::getline(stat, line);
        const std::size_t close = line.rfind(')');
        // A zombie has ended already.
        if (close == std::string::npos || line.compare(close, 4, ") Z ") == 0) continue;
        if (text.find(std::string(1, '\0') + setting + std::string(1, '\0')) == std::string::npos &&
            text.compare(0, setting.size() + 1, setting + std::string(1, '\0')) != 0) {
            continue;
        }
        std::ifstream commandLine(item.path() / "cmdline", std::ios::binary);
        std::string first;
        std::string second;
        std::getline(commandLine, first, '\0');
        std::getline(commandLine, second, '\0');
        if (base(first) == program || base(second) == program) pids.push_back(std::stoi(name));
    }
    return pids;
}

int ProcessesWith(const std::string& setting) { return static_cast<int>(PidsWith(setting).size()); }

// Whether a regular file has appeared below `folder`: a run has begun
// writing.
bool Writing(const fs::path& folder) {
    std::error_code error;
    for (auto it = fs::recursive_directory_iterator(folder, error);
         !error && it != fs::recursive_directory_iterator(); it.increment(error)) {
        if (it->is_regular_file(error)) return true;
    }
    return false;
}

// Many large images, for runs that last long enough to be watched.
std::vector<std::string> LargeImages(const std::function<std::string(const std::string&, const Bytes&)>& put,
                                     int count, int disks) {
    Disk big = StandardDisk(80, "BIG");
    std::vector<testimg::Entry> entries;
    for (int i = 0; i < 60; i++) {
        entries.push_back({"F" + std::to_string(i), static_cast<std::uint16_t>(10 + i * 10), 10});
    }
    WriteDirectory(big, 11, entries);
    const Bytes image = BuildImage(std::vector<Disk>(static_cast<std::size_t>(disks), big));
    std::vector<std::string> paths;
    for (int i = 0; i < count; i++) paths.push_back(put("many/" + std::to_string(i) + ".d88", image));
    return paths;
}

// -j 3 has several workers extracting at the same moment (as processes of
// their own: a worker started again on Windows, a fork elsewhere).
TEST_F(BatchTest, WorkersRunAtOnce) {
    const std::string setting = "D88_TEST_RUN=" + work.filename().string() + "-" +
                                std::to_string(getpid());
    std::vector<std::string> args = {"-j", "3", "-o", (work / "out").string()};
    const auto images = LargeImages([&](const std::string& n, const Bytes& b) { return Put(n, b); }, 24, 16);
    args.insert(args.end(), images.begin(), images.end());
    testimg::RunOptions options;
    options.environment = {setting};
    testimg::Started run(kBatch, args, work, options);
    int most = 0;
    const auto until = std::chrono::steady_clock::now() + std::chrono::seconds(60);
    while (std::chrono::steady_clock::now() < until) {
        most = std::max(most, ProcessesWith(setting));
        if (most >= 3 || kill(run.Pid(), 0) != 0) break;
        std::this_thread::sleep_for(std::chrono::milliseconds(2));
    }
    const auto result = run.Wait();
    EXPECT_EQ(result.status, 0);
    EXPECT_EQ(result.err, "");
    // The run itself and at least two workers.
    EXPECT_GE(most, 3);
}

TEST_F(BatchTest, AnInterruptedRunEndsItsWorkers) {
    const std::string setting = "D88_TEST_RUN=" + work.filename().string() + "-" +
                                std::to_string(getpid());
    std::vector<std::string> args = {"-j", "2", "-o", (work / "out").string()};
    const auto images = LargeImages([&](const std::string& n, const Bytes& b) { return Put(n, b); }, 50, 64);
    args.insert(args.end(), images.begin(), images.end());
    testimg::RunOptions options;
    options.environment = {setting};
    testimg::Started run(kBatch, args, work, options);
    // Interrupted once both workers are up and writing. (Under Wine a
    // process only just started cannot be ended until it has loaded; one
    // caught so outlives the run by a second, though it never writes.)
    const auto until = std::chrono::steady_clock::now() + std::chrono::seconds(60);
    while ((ProcessesWith(setting) < 3 || !Writing(work / "out")) &&
           std::chrono::steady_clock::now() < until) {
        std::this_thread::sleep_for(std::chrono::milliseconds(2));
    }
    ASSERT_EQ(kill(run.Pid(), SIGTERM), 0);
    const auto result = run.Wait();
    // (Wine ends a Windows program on SIGTERM with a status of its own.)
    if (OnWindows()) {
        ASSERT_NE(result.status, 0) << "the run ended before it was interrupted";
    } else {
        ASSERT_EQ(result.signal, SIGTERM) << "the run ended before it was interrupted";
    }
    // No worker outlives the run (each has most of an image of 64 disks
    // still to write, seconds of work).
    const auto soon = std::chrono::steady_clock::now() + std::chrono::milliseconds(1000);
    while (ProcessesWith(setting) > 0 && std::chrono::steady_clock::now() < soon) {
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    EXPECT_EQ(ProcessesWith(setting), 0);
    auto snapshot = [&] {
        std::vector<std::string> names;
        for (const auto& item : fs::recursive_directory_iterator(work)) {
            names.push_back(item.path().string());
        }
        std::sort(names.begin(), names.end());
        return names;
    };
    const auto before = snapshot();
    std::this_thread::sleep_for(std::chrono::milliseconds(500));
    EXPECT_EQ(snapshot(), before);
    // A worker removes its temporary when interrupted. (On Windows the job
    // ends workers outright; a temporary goes with its handle, except one
    // caught between its making and its mark for deletion, which Wine
    // cannot make one step: not asserted there.)
    if (OnWindows()) return;
    for (const std::string& name : before) {
        EXPECT_EQ(name.find(".d88ext-"), std::string::npos) << name;
    }
}

// Everything printed that came from outside stays on its line, control
// bytes as \xNN; a summary of many disks counts their kinds; a disk with
// no file leaves no folder, and one whose folder cannot be made is counted.
TEST_F(BatchTest, OutputStaysOneLinePerThing) {
    if (OnWindows()) GTEST_SKIP() << "control bytes in file names";
    const std::string path = Put("x/\x1b[31mRED\n.d88", BuildDisk(Disk8("1")));
    const std::string shown = (root.path() / "x").string() + "/\\x1B[31mRED\\x0A.d88";
    const auto result = Batch({"-v", path});
    EXPECT_EQ(result.status, 0);
    EXPECT_EQ(result.out, "== " + shown + " disk 0 (d88ext8)\n"
                          "A1            TRACK:01 SECTOR:02 SIZE:0200\n"
                          "COMMAND \t\tis skipped.\n"
                          "B1            TRACK:01 SECTOR:04 SIZE:0400\n" +
                              shown + ": 1 disk (d88ext8), 2 files written, 0 warnings\n");

    FreshWork();
    Disk neither = StandardDisk(4, "NEITHER");
    WriteDirectory(neither, 11, {}, {}, 0x01);
    std::vector<Disk> disks(5, Disk8("M"));
    disks.push_back(neither);
    disks.push_back(Disk6("S"));
    const std::string many = Put("many.d88", BuildImage(disks));
    const auto counted = Batch({many});
    EXPECT_EQ(counted.status, 0) << counted.err;
    EXPECT_EQ(counted.out,
              many + ": 7 disks (5 d88ext8, 1 d88ext6, 1 skipped), 12 files written, 1 warning\n");
    const Tree files = FilesBelow(work);
    EXPECT_EQ(files.size(), 12u);
    EXPECT_TRUE(fs::is_directory(work / "many" / "disk6"));
    EXPECT_FALSE(fs::exists(work / "many" / "disk5"));

    FreshWork();
    testimg::RunOptions shim;
    shim.environment = {"LD_PRELOAD=" D88_SYSTEM_SHIM, "ASAN_OPTIONS=verify_asan_link_order=0",
                        "D88_TEST_NO_MKDIR=disk1"};
    const auto full = Batch({many}, shim);
    EXPECT_EQ(full.status, 2);
    EXPECT_THAT(full.err, ::testing::HasSubstr(
                              "d88ext: " + many + ": disk 1: cannot make the folder ./many/disk1: "
                              "No space left on device; not read\n"));
    EXPECT_THAT(full.err, ::testing::EndsWith("d88ext: 1 disk could not be read\n"));
    EXPECT_EQ(full.out, many + ": 7 disks (4 d88ext8, 1 d88ext6, 1 skipped, 1 not read), 10 files"
                               " written, 2 warnings\n");
}

// Mistakes on the command line are told in words, with the usage line.
TEST_F(BatchTest, CommandLineMistakesAreExplained) {
    const std::string image = Put("good.d88", BuildDisk(Disk8("1")));
    const auto jobs = Batch({"-j", "abc", image});
    EXPECT_EQ(jobs.status, 1);
    EXPECT_EQ(jobs.err, "d88ext: -j: 'abc' is not a number of workers (1 to 256)\n");
    const auto zero = Batch({"-j", "0", image});
    EXPECT_EQ(zero.err, "d88ext: -j: '0' is not a number of workers (1 to 256)\n");
    const auto dash = Batch({"-o", "o", "-x.d88"});
    EXPECT_EQ(dash.status, 1);
    EXPECT_THAT(dash.err, ::testing::HasSubstr(
                              "Usage: d88ext [-o DIR] [--layout auto|11|9] [-j N] [-v] [--salvage] [--] "
                              "IMAGE|FOLDER|ARCHIVE...\n"
                              "(a name that begins with '-' goes after '--': d88ext -- -x.d88)\n"));
    EXPECT_TRUE(FilesBelow(work).empty());
}

// Links in a tar: a hard link to a hard link, and a target spelled "./a.d88",
// reach the data of the member they name; a link to nothing is told of in
// its place, with its "not read" line, and counted. A compressed tar named
// in capitals gets the stem without ".Tar" as well.
TEST_F(BatchTest, TarLinksAreFollowedThroughLinks) {
    const Bytes image = BuildDisk(Disk8("T"));
    const std::string tar = Put("links.Tar.Gz", Gzip(Tar({{"a.d88", '0', "", image},
                                                          {"b.d88", '1', "a.d88", {}},
                                                          {"c.d88", '1', "b.d88", {}},
                                                          {"d.d88", '1', "./a.d88", {}},
                                                          {"e.d88", '1', "gone.d88", {}},
                                                          {"f.d88", '0', "", image}})));
    const auto result = Batch({tar});
    EXPECT_EQ(result.status, 2);
    const std::string read = ": 1 disk (d88ext8), 2 files written, 0 warnings\n";
    EXPECT_EQ(result.out, tar + "/a.d88" + read + tar + "/b.d88" + read + tar + "/c.d88" + read +
                              tar + "/d.d88" + read + tar + "/e.d88: not read\n" + tar +
                              "/f.d88" + read);
    EXPECT_EQ(result.err, "d88ext: " + tar + "/e.d88: cannot be read: a hard link to \"gone.d88\","
                          " which the archive does not hold before it\n"
                          "d88ext: 1 image could not be read\n");
    const Tree alone = Alone(kExt8, image);
    Tree expected;
    for (const char* stem : {"a", "b", "c", "d", "f"}) {
        const Tree one = Under(std::string("links/") + stem + "/", alone);
        expected.insert(one.begin(), one.end());
    }
    EXPECT_EQ(FilesBelow(work), expected);
}

// Status 2 is always explained by the last line, which counts every cause:
// here an image of 65 disks (the 65th is not read) and, after it, an image
// whose warning would otherwise be the last line.
TEST_F(BatchTest, TheLastLineCountsEveryLoss) {
    const std::string many =
        Put("d65.d88", BuildImage(std::vector<Disk>(65, StandardDisk(2, "D"))));
    Disk damaged = Disk8("W");
    RemoveRecord(damaged, 1, 5);  // the second sector of B
    const std::string warn = Put("warn.d88", BuildDisk(damaged));
    const auto result = Batch({many, warn});
    EXPECT_EQ(result.status, 2);
    EXPECT_THAT(result.err, ::testing::EndsWith(
                                "\"BW\": sectors missing or short after 512 of 1024 bytes;"
                                " written with the missing bytes as zeros\n"
                                "d88ext: 1 image has disks past the 64th (not read)\n"));
    // Alone, damage is a warning and the status 0.
    FreshWork();
    const auto alone = Batch({warn});
    EXPECT_EQ(alone.status, 0) << alone.err;
}

// Descriptors stay bounded by the workers, whatever the number of
// archives: 300 zips of one image each, read with 64 descriptors at most.
TEST_F(BatchTest, ManyArchivesNeedFewDescriptors) {
    if (OnWindows()) GTEST_SKIP() << "descriptor limits are POSIX's";
    const Bytes zip = Zip({{"one.d88", BuildDisk(Disk8("Z")), false}});
    for (int i = 0; i < 300; i++) Put("zips/" + std::to_string(1000 + i) + ".zip", zip);
    testimg::RunOptions limited;
    limited.openFileLimit = 64;
    for (const char* jobs : {"1", "2"}) {
        FreshWork();
        const auto result =
            Batch({"-j", jobs, "-o", "out", (root.path() / "zips").string()}, limited);
        EXPECT_EQ(result.status, 0) << jobs << ": " << result.err.substr(0, 400);
        EXPECT_EQ(result.err, "") << jobs;
        std::size_t folders = 0;
        for (const auto& item : fs::directory_iterator(work / "out")) {
            folders++;
            EXPECT_EQ(testimg::FilesIn(item.path() / "one").size(), 2u) << item.path();
        }
        EXPECT_EQ(folders, 300u) << jobs;
    }
}

// Images of one name each get the next number without trying every
// number before it again: a run over n such images tries n names, not
// n * n / 2 (counted where folders are made).
TEST_F(BatchTest, NumberedFoldersAreNotRetriedFromOne) {
    if (OnWindows()) GTEST_SKIP() << "the count is made by a Linux shim";
    const Bytes image = BuildDisk(Disk8("N"));
    const int count = 300;
    for (int i = 0; i < count; i++) Put("same/" + std::to_string(1000 + i) + "/disk.d88", image);
    // An image that cannot be read frees its number for the next one.
    Put("same/0999/disk.d88", Bytes{'n', 'o'});
    const std::string log = root.File("taken");
    testimg::RunOptions shim;
    shim.environment = {"LD_PRELOAD=" D88_SYSTEM_SHIM, "ASAN_OPTIONS=verify_asan_link_order=0",
                        "D88_TEST_MKDIR_TAKEN=" + log};
    const auto result = Batch({"-j", "2", "-o", "out", (root.path() / "same").string()}, shim);
    EXPECT_EQ(result.status, 2);
    EXPECT_EQ(testimg::FilesIn(work / "out" / "disk").size(), 2u);
    EXPECT_EQ(testimg::FilesIn(work / "out" / ("disk (" + std::to_string(count) + ")")).size(),
              2u);
    EXPECT_FALSE(fs::exists(work / "out" / ("disk (" + std::to_string(count + 1) + ")")));
    const auto tries = fs::exists(log) ? fs::file_size(log) : 0;
    EXPECT_LT(tries, static_cast<std::uintmax_t>(count)) << "names tried and found taken";
}

// Two entries of one disk with one name: d88ext keeps both, the later as
// "NAME (2)" (a third as "NAME (3)"), says so, and counts the files on
// disk.
TEST_F(BatchTest, EntriesOfOneNameAreBothKept) {
    Disk disk = StandardDisk(4, "SAME");
    WriteDirectory(disk, 11, {{"SAME", 10, 1}, {"SAME", 11, 1}, {"SAME", 13, 1}});
    const std::string image = Put("same.d88", BuildDisk(disk));
    const auto result = Batch({image});
    EXPECT_EQ(result.status, 0) << result.err;
    const std::string prefix = "d88ext: " + image + ": disk 0: ";
    EXPECT_EQ(result.err,
              prefix + "\"SAME\": an earlier entry wrote \"SAME\"; written as \"SAME (2)\"\n" +
                  prefix + "\"SAME\": an earlier entry wrote \"SAME\"; written as \"SAME (3)\"\n");
    EXPECT_EQ(result.out, image + ": 1 disk (d88ext8), 3 files written, 2 warnings\n");
    EXPECT_EQ(FilesBelow(work), (Tree{{"same/SAME", SectorRun(10, 1)},
                                      {"same/SAME (2)", SectorRun(11, 1)},
                                      {"same/SAME (3)", SectorRun(13, 1)}}));
    // Disks of one image have folders of their own: no name meets another.
    FreshWork();
    Disk other = StandardDisk(4, "OTHER");
    WriteDirectory(other, 11, {{"SAME", 20, 1}});
    const std::string two = Put("two.d88", BuildImage({other, other}));
    const auto apart = Batch({two});
    EXPECT_EQ(apart.err, "");
    EXPECT_EQ(FilesBelow(work).size(), 2u);
}

// Archives as Japanese DOS and Windows tools write them. LHA names are code
// page 932 (level 0 and level 2 headers; 表's second byte is a "\\"); a
// name that is not is told of, and the members after it are still read.
// A zip member flagged UTF-8 whose name is not UTF-8 is named by its place
// and counted; the members around it are read.
TEST_F(BatchTest, JapaneseArchiveNamesAreReadAndNoMemberVanishes) {
    const Bytes image = BuildDisk(Disk8("J"));
    const Tree alone = Alone(kExt8, image);
    const std::string aiu = "\x83\x41\x83\x43\x83\x45";     // アイウ in code page 932
    const std::string hyou = "\x95\x5C";                      // 表
    const std::string aiuUtf8 = "\xE3\x82\xA2\xE3\x82\xA4\xE3\x82\xA6";
    const std::string hyouUtf8 = "\xE8\xA1\xA8";
    for (const int level : {0, 2}) {
        FreshWork();
        const std::string name = "set" + std::to_string(level);
        const std::string lzh = Put(name + ".lzh", Lzh({{aiu + ".d88", image},
                                                        {"\x81.d88", image},
                                                        {hyou + ".d88", image}},
                                                       level));
        const auto result = Batch({lzh});
        EXPECT_EQ(result.status, 2) << level;
        EXPECT_EQ(result.out, lzh + "/" + aiuUtf8 + ".d88: 1 disk (d88ext8), 2 files written, 0 warnings\n" +
                                  lzh + "/member 2: not read\n" + lzh + "/" + hyouUtf8 +
                                  ".d88: 1 disk (d88ext8), 2 files written, 0 warnings\n")
            << level;
        EXPECT_THAT(result.err, ::testing::StartsWith("d88ext: " + lzh + "/member 2: its name"))
            << level;
        EXPECT_THAT(result.err, ::testing::EndsWith("d88ext: 1 image could not be read\n")) << level;
        Tree expected = Under(name + "/" + aiuUtf8 + "/", alone);
        const Tree second = Under(name + "/" + hyouUtf8 + "/", alone);
        expected.insert(second.begin(), second.end());
        EXPECT_EQ(FilesBelow(work), expected) << level;
    }

    FreshWork();
    const std::string zip = Put("flagged.zip", Zip({{"a.d88", image, true},
                                                    {"\x83\x5C\x83\x74\x83\x67.d88", image, true},
                                                    {"b.d88", image, true}}));
    const auto result = Batch({zip});
    EXPECT_EQ(result.status, 2);
    EXPECT_EQ(result.out, zip + "/a.d88: 1 disk (d88ext8), 2 files written, 0 warnings\n" + zip +
                              "/member 2: not read\n" + zip +
                              "/b.d88: 1 disk (d88ext8), 2 files written, 0 warnings\n");
    EXPECT_THAT(result.err, ::testing::StartsWith("d88ext: " + zip + "/member 2: its name"));
    Tree expected = Under("flagged/a/", alone);
    const Tree b = Under("flagged/b/", alone);
    expected.insert(b.begin(), b.end());
    EXPECT_EQ(FilesBelow(work), expected);
}

// A zip made on Windows or DOS ("made by" MS-DOS, no UTF-8 flag) of names in
// code page 932 whose characters end in 0x5C (ソ, 表, 能, 十, 申): the
// archive library takes that byte for a DOS path separator; every member is
// read, under its own name, on every system.
TEST_F(BatchTest, DosZipNamesKeepTheirShiftJisCharacters) {
    const Bytes image = BuildDisk(Disk8("Z"));
    struct Name {
        std::string stored;  // code page 932
        std::string utf8;
    };
    const std::vector<Name> names = {
        {"\x83\x5C\x83\x74\x83\x67", "\xE3\x82\xBD\xE3\x83\x95\xE3\x83\x88"},            // ソフト
        {"\x95\x5C", "\xE8\xA1\xA8"},                                                    // 表
        {"\x94\x5C\x97\xCD", "\xE8\x83\xBD\xE5\x8A\x9B"},                                // 能力
        {"\x8F\x5C\x90\x5C \xCE\xDF", "\xE5\x8D\x81\xE7\x94\xB3 \xEF\xBE\x8E\xEF\xBE\x9F"}, // 十申 ﾎﾟ
    };
    std::vector<std::tuple<std::string, Bytes, bool>> members;
    for (const Name& name : names) members.push_back({name.stored + ".d88", image, false});
    const std::string zip = Put("dos.zip", Zip(members));
    const auto result = Batch({zip});
    EXPECT_EQ(result.status, 0) << result.err;
    EXPECT_EQ(result.err, "");
    std::string out;
    const Tree alone = Alone(kExt8, image);
    Tree expected;
    for (const Name& name : names) {
        out += zip + "/" + name.utf8 + ".d88: 1 disk (d88ext8), 2 files written, 0 warnings\n";
        const Tree one = Under("dos/" + name.utf8 + "/", alone);
        expected.insert(one.begin(), one.end());
    }
    EXPECT_EQ(result.out, out);
    EXPECT_EQ(FilesBelow(work), expected);
}

// Files found in a folder whose names Windows takes for a device (CON.d88,
// nul.x.d88, "AUX .d88", COM1.tar.d88, COM¹.d88, LPT³.zip) cannot be opened
// there: each is named and counted, status 2, and the others are read.
// Elsewhere they are ordinary files, read as any other.
TEST_F(BatchTest, DeviceNamesFoundInAFolderAreNamed) {
    const Bytes image = BuildDisk(Disk8("V"));
    // In the byte order a search takes them in.
    const std::vector<std::string> devices = {"AUX .d88", "COM1.tar.d88", "COM\xC2\xB9.d88",
                                              "CON.d88", "LPT\xC2\xB3.zip", "nul.x.d88"};
    for (const std::string& name : devices) {
        Put("set/" + name, name == "LPT\xC2\xB3.zip" ? Zip({{"in.d88", image, false}}) : image);
    }
    Put("set/good.d88", image);
    const std::string folder = (root.path() / "set").string();
    const auto result = Batch({"-o", "out", folder});
    const std::string base = Found(folder) + (OnWindows() ? "\\" : "/");
    if (!OnWindows()) {
        EXPECT_EQ(result.status, 0) << result.err;
        EXPECT_EQ(result.err, "");
        return;
    }
    EXPECT_EQ(result.status, 2);
    std::string err;
    for (const std::string& name : devices) {
        err += "d88ext: " + base + name + ": cannot be opened on Windows: a device name\n";
    }
    err += "d88ext: 1 archive could not be read, 5 images could not be read\n";
    EXPECT_EQ(result.err, err);
    EXPECT_EQ(result.out, base + "good.d88: 1 disk (d88ext8), 2 files written, 0 warnings\n");
}

// On Windows, entries whose names are one file name there alone (readme and
// README, Ａ and ａ, ≒ written two ways) are both kept, the later as
// "NAME (2)"; elsewhere they are distinct names already.
TEST_F(BatchTest, NamesThatMeetOnWindowsAloneAreBothKept) {
    Disk disk = StandardDisk(4, "CASE");
    WriteDirectory(disk, 11, {{"readme", 10, 1}, {"README", 11, 1}, {"\x82\x60", 12, 1},
                              {"\x82\x81", 13, 1}, {"\x81\xE0", 14, 1}, {"\x87\x90", 15, 1}});
    const std::string image = Put("case.d88", BuildDisk(disk));
    const auto result = Batch({image});
    EXPECT_EQ(result.status, 0) << result.err;
    EXPECT_EQ(result.out, image + ": 1 disk (d88ext8), 6 files written, " +
                              (OnWindows() ? "3 warnings\n" : "0 warnings\n"));
    const Tree files = FilesBelow(work);
    EXPECT_EQ(files.size(), 6u);
    if (!OnWindows()) return;
    const std::string prefix = "d88ext: " + image + ": disk 0: ";
    EXPECT_EQ(result.err,
              prefix + "\"README\": an earlier entry wrote \"README\"; written as \"README (2)\"\n" +
                  prefix + "\"\\x82\\x81\": an earlier entry wrote \"\\x82\\x81\"; written as \"\\x82\\x81 (2)\"\n" +
                  prefix + "\"\\x87\\x90\": an earlier entry wrote \"\\x87\\x90\"; written as \"\\x87\\x90 (2)\"\n");
    EXPECT_EQ(files.at("case/README (2)"), SectorRun(11, 1));
    // (Names in code page 932, as the folder gives them back: ≒ as 81 E0.)
    EXPECT_EQ(files.at("case/\x82\x81 (2)"), SectorRun(13, 1));  // ａ (2)
    EXPECT_EQ(files.at("case/\x81\xE0 (2)"), SectorRun(15, 1));  // ≒ (2)
}

// Names whose end Windows would change: an image "foo .d88" and an archive
// "ゲーム集 .zip" get folders "foo_" and "ゲーム集_" there, not ones ending in a space
// Windows would drop ("foo " would be "foo", which the run did not make);
// an output folder "out " is the folder Windows makes of it. Elsewhere the
// names are kept as they are.
TEST_F(BatchTest, NamesEndingInASpaceGetFoldersWindowsKeeps) {
    const Bytes image = BuildDisk(Disk8("S"));
    const std::string spaced = Put("foo .d88", image);
    const std::string games = "\xE3\x82\xB2\xE3\x83\xBC\xE3\x83\xA0\xE9\x9B\x86";  // ゲーム集
    const std::string zip = Put(games + " .zip", Zip({{"in.d88", image, false}}));
    const auto result = Batch({"-o", "out ", spaced, zip});
    EXPECT_EQ(result.status, 0) << result.err;
    EXPECT_EQ(result.err, "");
    const Tree alone = Alone(kExt8, image);
    // Windows takes the folder "out " as "out"; elsewhere it is "out ".
    const std::string out = OnWindows() ? "out/" : "out /";
    Tree expected = Under(out + (OnWindows() ? "foo_/" : "foo /"), alone);
    const Tree member = Under(out + games + (OnWindows() ? "_/in/" : " /in/"), alone);
    expected.insert(member.begin(), member.end());
    EXPECT_EQ(FilesBelow(work), expected);
}

// No output folder in the Windows folder or below it, however spelled:
// refused before anything is made or read, status 2.
TEST_F(BatchTest, NothingIsWrittenInTheWindowsFolder) {
    if (!OnWindows()) GTEST_SKIP() << "the Windows folder";
    const std::string image = Put("one.d88", BuildDisk(Disk8("A")));
    const std::string name = "d88test-" + std::to_string(getpid());
    const struct {
        std::string output;
        std::string shown;
    } cases[] = {
        {"C:\\windows\\" + name, "C:\\windows\\" + name},
        {"c:/WINDOWS/System32/../temp/" + name + "/out", "c:\\WINDOWS\\temp\\" + name + "\\out"},
    };
    for (const auto& c : cases) {
        const auto result = Batch({"-o", c.output, image});
        EXPECT_EQ(result.status, 2) << c.output;
        EXPECT_EQ(result.out, "");
        EXPECT_EQ(result.err, "d88ext: " + c.shown +
                                  ": is in the Windows folder; nothing is written there (run the "
                                  "program in a folder of your own)\n");
    }
    const fs::path windows = fs::path(std::getenv("WINEPREFIX")) / "drive_c" / "windows";
    EXPECT_FALSE(fs::exists(windows / name));
    EXPECT_FALSE(fs::exists(windows / "temp" / name));
}

// An output folder named with a trailing separator, inside a folder
// searched, is passed over all the same: a second run does not read what
// the first wrote (here a file named like an image, from the disk).
TEST_F(BatchTest, TheOutputFolderIsPassedOverHoweverItIsSpelled) {
    Disk disk = StandardDisk(4, "OUT");
    WriteDirectory(disk, 11, {{"IN.D88", 10, 1}});
    Put("coll/a.d88", BuildDisk(disk));
    const std::string coll = (root.path() / "coll").string();
    const std::string output = (root.path() / "coll" / "out").string() + (OnWindows() ? "\\" : "/");
    for (int run = 0; run < 2; run++) {
        const auto result = Batch({"-o", output, coll});
        EXPECT_EQ(result.status, 0) << run << ": " << result.err;
        EXPECT_EQ(std::count(result.out.begin(), result.out.end(), '\n'), 1) << run << result.out;
    }
}

// A member name holding C1 control characters (U+009B starts an escape
// sequence on some terminals; a name misread as Latin-1 is full of them)
// is printed with them escaped as the C0 ones are.
TEST_F(BatchTest, C1ControlCharactersArePrintedEscaped) {
    const Bytes image = BuildDisk(Disk8("C"));
    const std::string tar =
        Put("c1.tar", Tar({{"a\xC2\x9B" "2J\xC2\x85.d88", '0', "", image}}));
    const auto result = Batch({tar});
    EXPECT_EQ(result.status, 0) << result.err;
    EXPECT_EQ(result.out, tar + "/a\\x9B2J\\x85.d88: 1 disk (d88ext8), 2 files written, 0 warnings\n");
}

// A worker killed or faulting in the middle of its job: its image is
// "ended abnormally" (or by its signal), counted, and the run goes on to its
// end with the other images, on Windows too. A watchdog ends a run that
// hangs. (Under Wine a SIGSEGV sent from outside lands in Wine's own code,
// mostly inside a system call, which then fails or stalls; it is no
// likeness of a fault in the worker's code, so Windows gets the kill alone.)
TEST_F(BatchTest, AWorkerKilledMidJobIsSaidAndTheRunGoesOn) {
    std::vector<int> signals = {SIGKILL};
    if (!OnWindows()) signals.push_back(SIGSEGV);
    for (const int signal : signals) {
        SCOPED_TRACE(strsignal(signal));
        const fs::path out = work / ("out-" + std::to_string(signal));
        const std::string setting = "D88_TEST_RUN=" + work.filename().string() + "-kill-" +
                                    std::to_string(signal) + "-" + std::to_string(getpid());
        std::vector<std::string> args = {"-j", "2", "-o", out.string()};
        const auto images = LargeImages(
            [&](const std::string& n, const Bytes& b) { return Put(std::to_string(signal) + n, b); }, 4, 64);
        args.insert(args.end(), images.begin(), images.end());
        testimg::RunOptions options;
        options.environment = {setting};
        testimg::Started run(kBatch, args, work, options);
        // Hit once the workers are writing files.
        const auto until = std::chrono::steady_clock::now() + std::chrono::seconds(60);
        std::vector<int> workers;
        while (workers.empty() && std::chrono::steady_clock::now() < until) {
            if (Writing(out)) {
                for (const int pid : PidsWith(setting)) {
                    if (pid != run.Pid()) workers.push_back(pid);
                }
            }
            std::this_thread::sleep_for(std::chrono::milliseconds(2));
        }
        ASSERT_FALSE(workers.empty()) << "no worker seen";
        ASSERT_EQ(kill(workers.front(), signal), 0);
        std::atomic<bool> done{false};
        std::thread watchdog([&] {
            for (int i = 0; i < 1200 && !done; i++) std::this_thread::sleep_for(std::chrono::milliseconds(100));
            if (!done) kill(run.Pid(), SIGKILL);
        });
        const auto result = run.Wait();
        done = true;
        watchdog.join();
        ASSERT_NE(result.signal, SIGKILL) << "the run did not end after its worker was hit";
        EXPECT_EQ(result.status, 2) << result.err.substr(0, 500);
        EXPECT_THAT(result.err, ::testing::HasSubstr(": its extraction ended ")) << result.err.substr(0, 500);
        EXPECT_THAT(result.err, ::testing::EndsWith("d88ext: 1 image could not be read\n"));
        EXPECT_EQ(std::count(result.out.begin(), result.out.end(), '\n'), 4) << result.out;
    }
}

// Ctrl+C (SIGINT; under Wine a console Ctrl+C) ends the run as a failure,
// never with status 0 (Wine's default ended it with 0), and leaves no
// temporary.
TEST_F(BatchTest, AnInterruptionIsAFailure) {
    const auto images = LargeImages([&](const std::string& n, const Bytes& b) { return Put(n, b); }, 6, 64);
    std::vector<std::string> args = {"-j", "1", "-o", (work / "out").string()};
    args.insert(args.end(), images.begin(), images.end());
    testimg::Started run(kBatch, args, work, {});
    // Interrupted once it is writing files.
    const auto until = std::chrono::steady_clock::now() + std::chrono::seconds(60);
    while (!Writing(work / "out") && std::chrono::steady_clock::now() < until) {
        std::this_thread::sleep_for(std::chrono::milliseconds(2));
    }
    ASSERT_TRUE(Writing(work / "out"));
    ASSERT_EQ(kill(run.Pid(), SIGINT), 0);
    const auto result = run.Wait();
    if (OnWindows()) {
        EXPECT_NE(result.status, 0) << "an interrupted run ended with status 0";
    } else {
        EXPECT_EQ(result.signal, SIGINT);
    }
    EXPECT_LT(std::count(result.out.begin(), result.out.end(), '\n'), 6)
        << "the run ended before it was interrupted";
    // (On Windows a temporary goes with its handle, except one caught
    // between its making and its mark for deletion, which Wine cannot make
    // one step: not asserted there, as for SIGTERM.)
    if (OnWindows()) return;
    for (const auto& item : fs::recursive_directory_iterator(work)) {
        EXPECT_EQ(item.path().filename().string().find(".d88ext-"), std::string::npos) << item.path();
    }
}

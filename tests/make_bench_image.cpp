// Writes large images for measuring a run:
//   make_bench_image large FILE    64 full 720 KiB disks, 232 files each
//   make_bench_image hostile FILE  8 disks whose every track states 1,024
//                                  records, the sectors wanted last, and
//                                  232 files of 255 sectors each
//   make_bench_image small FILE    one disk of 20 files of 1 to 11 sectors
//   make_bench_image shared FILE   64 disks whose 164 track-table entries
//                                  all point at one track of 1,017 records
//                                  (the sectors of slots 0 to 112), and 232
//                                  files of 255 sectors each, named apart
//                                  from disk to disk
//   make_bench_image overlap FILE  64 disks of one track of 1,017 records,
//                                  slot k's entry pointing at record k of it,
//                                  so that the 164 slots' walks overlap; the
//                                  large image's kind of files
//   make_bench_image overlap1 FILE one disk of the overlap image (537 KB):
//                                  merged slot by slot, its walks would
//                                  make tens of megabytes
//   make_bench_image stride FILE   one disk of 720 records that each state
//                                  65,535 bytes of data, slot k's walk from
//                                  record 4k on: 47 MB, as large is, with
//                                  record headers 64 KiB apart; 232 files
//                                  of 50 sectors
//   make_bench_image chains FILE   64 disks of 8 KiB, 163 slots of one
//                                  record each, whose data length carries
//                                  the walk to the same slot 7 disks on,
//                                  and from the last disks into a tail
//                                  past them of 514 records stating 65,535
//                                  bytes and 65,535 sectors: every walk
//                                  runs about 500 records through the
//                                  shared tail (34 MB); each disk's
//                                  directory names one one-sector file per
//                                  slot, sector 1 of it, so that d88ext8
//                                  walks every slot of every disk
//   make_bench_image pc98 FILE     one PC-98 2HD disk, 77 x 2 x 8 x 1024,
//                                  unnamed (for d88conv to HFE and to raw)
#include <cstdio>
#include <cstring>
#include <string>

#include "image_builder.h"

using namespace testimg;

namespace {

// `files` files of 1 to 11 sectors, one after another from logical sector
// 6, starting again there past `sectors`; named PREFIX INDEX _ N.
void WriteFiles(Disk& disk, int index, int files, int sectors, const std::string& prefix) {
    std::vector<Entry> entries;
    int lsn = 6;
    for (int i = 0; i < files; i++) {
        const int count = 1 + (i * 7 + index) % 11;
        if (lsn + count > sectors) lsn = 6;
        entries.push_back({prefix + std::to_string(index) + "_" + std::to_string(i),
                           static_cast<std::uint16_t>(lsn), static_cast<std::uint8_t>(count)});
        lsn += count;
    }
    WriteDirectory(disk, 11, entries, {});
}

Disk LargeDisk(int index, int files) {
    Disk disk = StandardDisk(160, "BENCH " + std::to_string(index));
    WriteFiles(disk, index, files, 1440, "F");
    return disk;
}

Disk HostileDisk(int index) {
    Disk disk = StandardDisk(164, "HOSTILE " + std::to_string(index));
    std::vector<Entry> entries;
    for (int i = 0; i < 232; i++) {
        // Named apart from disk to disk, so that no file replaces another.
        entries.push_back({"H" + std::to_string(index) + "_" + std::to_string(i),
                           static_cast<std::uint16_t>(9 + (i * 5) % 1200), 255});
    }
    WriteDirectory(disk, 11, entries, {});
    for (auto& [slot, track] : disk.tracks) {
        Record filler;
        filler.c = 0xEE;
        filler.count = 0xFFFF;
        std::vector<Record> records(1024 - track.records.size(), filler);
        for (Record& rec : track.records) rec.count = 0xFFFF;
        records.insert(records.end(), track.records.begin(), track.records.end());
        track.records = records;
    }
    return disk;
}

Disk SharedDisk(int index) {
    // A standard disk of 113 slots, its directory written as usual, then
    // every record moved into slot 0's track.
    Disk disk = StandardDisk(113, "SHARED " + std::to_string(index));
    std::vector<Entry> entries;
    for (int i = 0; i < 232; i++) {
        entries.push_back({"S" + std::to_string(index) + "_" + std::to_string(i),
                           static_cast<std::uint16_t>(7 + (i * 3) % 750), 255});
    }
    WriteDirectory(disk, 11, entries, {});
    Track all;
    for (auto& [slot, track] : disk.tracks) {
        all.records.insert(all.records.end(), track.records.begin(), track.records.end());
    }
    for (Record& rec : all.records) rec.count = static_cast<std::uint16_t>(all.records.size());
    disk.tracks.clear();
    disk.tracks[0] = all;
    // Slot 0's track is stored right after the header.
    for (int slot = 1; slot < 164; slot++) disk.tableOverride[slot] = 688;
    return disk;
}

// 64 disks each of one track of 1,017 records (the sectors of slots 0 to
// 112, in order), with each slot k's entry pointing at record k of it, so
// that the 164 slots' walks overlap; a record stating 0 sectors ends every
// walk at the track's end (the others state 65,535, so that none ends a
// walk by its index). The files are those of the large image, as sectors
// 6 to 1,016 hold them.
Disk OverlapDisk(int index) {
    Disk disk = StandardDisk(113, "OVERLAP " + std::to_string(index));
    WriteFiles(disk, index, 232, 1017, "O");
    Track all;
    for (auto& [slot, track] : disk.tracks) {
        all.records.insert(all.records.end(), track.records.begin(), track.records.end());
    }
    for (Record& rec : all.records) rec.count = 0xFFFF;
    Record end;
    end.count = 0;
    all.records.push_back(end);
    disk.tracks.clear();
    disk.tracks[0] = all;
    for (int slot = 1; slot < 164; slot++) {
        disk.tableOverride[slot] = static_cast<std::uint32_t>(688 + slot * (16 + 512));
    }
    return disk;
}

// One disk of 720 records whose data length fields all say 65,535 (the
// data zeros), stored back to back, so that record headers lie 65,551
// bytes apart; each record states 65,535 sectors, so that no walk ends by
// its index, and slot k's walk starts at record 4k: 47 MB, as large is.
Bytes StrideImage() {
    constexpr std::uint32_t kRecords = 720;
    constexpr std::uint32_t kStride = 16 + 65535;
    Bytes image(688 + static_cast<std::size_t>(kRecords) * kStride, 0);
    auto put32 = [&](std::size_t at, std::uint32_t value) {
        for (std::size_t i = 0; i < 4; i++) image[at + i] = static_cast<std::uint8_t>(value >> (8 * i));
    };
    std::memcpy(image.data(), "STRIDE", 6);
    put32(0x1C, static_cast<std::uint32_t>(image.size()));
    for (std::uint32_t slot = 0; slot < 164; slot++) put32(0x20 + 4 * slot, 688 + 4 * slot * kStride);
    for (std::uint32_t i = 0; i < kRecords; i++) {
        std::uint8_t* header = image.data() + 688 + static_cast<std::size_t>(i) * kStride;
        header[0] = static_cast<std::uint8_t>(i / 18);  // C
        header[1] = static_cast<std::uint8_t>(i / 9 % 2);  // H
        header[2] = static_cast<std::uint8_t>(i % 9 + 1);  // R
        header[3] = 2;  // N
        header[4] = header[5] = 0xFF;  // sectors in the track
        header[14] = header[15] = 0xFF;  // data length
    }
    // A directory in the first 512 bytes of sectors 2 to 6 of slot 0
    // (records 1 to 5): 232 files of 50 sectors each.
    Bytes area(2560, 0xFF);
    for (int i = 0; i < 232; i++) {
        const std::string name = "W" + std::to_string(i);
        const auto lsn = static_cast<std::uint16_t>(9 + (i * 3) % 600);
        std::uint8_t* entry = area.data() + 1 + i * 11;
        std::memset(entry, ' ', 8);
        std::memcpy(entry, name.data(), name.size());
        entry[8] = static_cast<std::uint8_t>(lsn & 0xFF);
        entry[9] = static_cast<std::uint8_t>(lsn >> 8);
        entry[10] = 50;
    }
    for (std::size_t sector = 0; sector < 5; sector++) {
        std::memcpy(image.data() + 688 + (1 + sector) * kStride + 16, area.data() + sector * 512, 512);
    }
    return image;
}

}  // namespace

int main(int argc, char** argv) {
    if (argc != 3) {
        std::fprintf(stderr, "usage: %s large|small|hostile|shared|overlap|overlap1|stride|chains|pc98 FILE\n",
                     argv[0]);
        return 1;
    }
    const std::string kind = argv[1];
    std::vector<Disk> disks;
    if (kind == "stride" || kind == "pc98" || kind == "chains") {
        Disk pc98 = FullDisk(77, 2, 8, 3, 0x20);
        pc98.name = "";
        ChainShape chains;
        chains.diskSize = 8192;
        chains.files = true;
        const Bytes image = kind == "stride"   ? StrideImage()
                            : kind == "chains" ? ChainImage(chains)
                                               : BuildDisk(pc98);
        if (!WriteFile(argv[2], image)) {
            std::perror(argv[2]);
            return 1;
        }
        return 0;
    }
    const int count = kind == "hostile" ? 8 : kind == "small" || kind == "overlap1" ? 1 : 64;
    for (int i = 0; i < count; i++) {
        disks.push_back(kind == "large" || kind == "small" ? LargeDisk(i, kind == "small" ? 20 : 232)
                        : kind == "shared"  ? SharedDisk(i)
                        : kind == "overlap" || kind == "overlap1" ? OverlapDisk(i)
                                            : HostileDisk(i));
    }
    if (!WriteFile(argv[2], BuildImage(disks))) {
        std::perror(argv[2]);
        return 1;
    }
    return 0;
}

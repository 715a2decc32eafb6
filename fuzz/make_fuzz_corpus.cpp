// Writes a seed corpus for the fuzz targets: small valid disks in both
// layouts, several disks, one change per kind of damage, and the shapes of
// crafted tables that cost time: slots whose walks overlap, records that
// lie far apart, walks of many disks that meet in records past them.
#include <cstdio>
#include <memory>
#include <string>
#include <vector>

#include "d88/d88image.h"
#include "d88/hfe.h"
#include "image_builder.h"
#include "samples.h"

using namespace testimg;

namespace {

Disk Small(int entrySize) {
    Disk disk = StandardDisk(3, "SEED");
    WriteDirectory(disk, entrySize,
                   {{"FILE", 9, 2}, {"COMX", 11, 1}, {"CROSS", 17, 3}, {"A/B", 12, 1}});
    return disk;
}

// An HFE of `disk`, as d88conv writes it; empty when it cannot be.
Bytes HfeOf(const Disk& disk) {
    const Bytes d88 = BuildDisk(disk);
    auto image = std::make_unique<d88::D88Image>();
    d88::HfeWritten hfe;
    if (!image->OpenMemory(d88.data(), d88.size()) || !image->SelectDisk(0) ||
        d88::EncodeHfe(*image, d88::HfeOptions{}, &hfe) != d88::HfeEncodeError::None) {
        return {};
    }
    return hfe.bytes;
}

}  // namespace

int main(int argc, char** argv) {
    if (argc != 2) {
        std::fprintf(stderr, "usage: %s FOLDER\n", argv[0]);
        return 1;
    }
    const std::string folder = argv[1];
    std::vector<std::pair<std::string, Bytes>> seeds;
    for (int size : {11, 9}) {
        const std::string tag = std::to_string(size);
        Disk disk = Small(size);
        seeds.push_back({"valid" + tag, BuildDisk(disk)});
        seeds.push_back({"two" + tag, BuildImage({disk, Small(size)})});
        Disk missing = disk;
        RemoveRecord(missing, 1, 2);
        seeds.push_back({"missing" + tag, BuildDisk(missing)});
        Disk shortRecord = disk;
        RecordAt(shortRecord, 0, 4).data.resize(100);
        seeds.push_back({"shortdir" + tag, BuildDisk(shortRecord)});
        Disk counts = disk;
        RecordAt(counts, 1, 1).count = 1;
        seeds.push_back({"counts" + tag, BuildDisk(counts)});
        Disk table = disk;
        table.tableOverride[1] = 0x80000000u;
        table.sizeOverride = 100;
        seeds.push_back({"table" + tag, BuildDisk(table)});
        Bytes cut = BuildDisk(disk);
        cut.resize(cut.size() - 700);
        seeds.push_back({"cut" + tag, cut});
        // Slots 1 to 8 start a record further each into slot 0's track,
        // which a record stating 0 sectors ends: walks that overlap.
        Disk overlap = disk;
        Record end;
        end.count = 0;
        overlap.tracks[0].records.push_back(end);
        for (Record& record : overlap.tracks[0].records) {
            if (record.count != 0) record.count = 0xFFFF;
        }
        for (int slot = 1; slot < 9; slot++) {
            overlap.tableOverride[slot] = static_cast<std::uint32_t>(688 + slot * (16 + 512));
        }
        seeds.push_back({"overlap" + tag, BuildDisk(overlap)});
        // Records that state 65,535 bytes of data: the next header lies
        // 64 KiB on, past the end of this small file.
        Disk stride = disk;
        for (Record& record : stride.tracks[1].records) record.length = 0xFFFF;
        seeds.push_back({"stride" + tag, BuildDisk(stride)});
    }
    // Walks that meet: 12 disks of 4 slots, each slot's record carrying
    // the walk to the same slot 3 disks on, and from the last into a tail
    // past them of records stating 65,535 bytes (the last header cut
    // short), which every walk runs through.
    ChainShape chains;
    chains.disks = 12;
    chains.slots = 4;
    chains.hop = 3;
    chains.diskSize = 1024;
    chains.tailRecords = 3;
    seeds.push_back({"chains", ChainImage(chains)});
    seeds.push_back({"sample6", Sample6()});
    // HFE: two cylinders, cylinder 0 side 0 FM, a deleted mark, CRC errors
    // of data and ID, an ID with no data.
    Disk cells = StandardDisk(4, "");
    for (Record& record : cells.tracks[0].records) {
        record.density = 0x40;
        record.n = 0;
        record.data.resize(128);
    }
    RecordAt(cells, 1, 2).deleted = 0x10;
    RecordAt(cells, 1, 2).status = 0x10;
    RecordAt(cells, 1, 3).status = 0xB0;
    RecordAt(cells, 2, 4).status = 0xA0;
    RecordAt(cells, 3, 5).status = 0xF0;
    RecordAt(cells, 3, 5).data.clear();
    seeds.push_back({"hfe", HfeOf(cells)});
    for (const auto& [name, bytes] : seeds) {
        if (!WriteFile(folder + "/" + name, bytes)) {
            std::perror(name.c_str());
            return 1;
        }
    }
    return 0;
}

#include "catalog.h"

#include <map>

#include "diskfs/stem.h"
#include "inspect/report.h"
#include "diskfs/shift_jis.h"
#include "platform/standard_streams.h"

namespace info {

namespace {

std::string Xml(const std::string& text) {
    std::string out;
    for (const char c : text) {
        switch (c) {
            case '&': out += "&amp;"; break;
            case '<': out += "&lt;"; break;
            case '>': out += "&gt;"; break;
            case '"': out += "&quot;"; break;
            case '\'': out += "&apos;"; break;
            // A reader turns a tab or a line end in an attribute into a
            // space: written as references, they are read back as they are.
            case '\t': out += "&#9;"; break;
            case '\n': out += "&#10;"; break;
            case '\r': out += "&#13;"; break;
            default:
                // Other control characters are not allowed in XML 1.0.
                if (static_cast<unsigned char>(c) < 0x20) {
                    out += "\xEF\xBF\xBD";
                } else {
                    out += c;
                }
        }
    }
    return out;
}

}  // namespace

void CatalogReport::BeginImage(const char* path, std::int64_t fileSize,
                               const inspect::DigestSet* hashes) {
    image_.path = path;
    image_.fileSize = fileSize;
    if (hashes != nullptr) image_.hashes = *hashes;
}

void CatalogReport::BeginDisk(const inspect::DiskFacts& facts) {
    disk_ = facts.index;
    image_.disks.push_back({facts.index, facts.name, facts.dataSha1 != nullptr ? *facts.dataSha1 : ""});
}

void CatalogReport::Entry(const inspect::DirectoryLine& line) {
    if (line.hashes == nullptr) return;
    image_.files.push_back({disk_, line.entry->name,
                            line.fileName != nullptr ? line.fileName : "", *line.hashes});
}

void WriteManifest(std::FILE* out, const CatalogImage& image, const std::string& algorithm,
                   bool batchTree) {
    std::vector<std::string> order;
    std::map<std::string, const inspect::DigestSet*> last;
    if (!batchTree) {
        // The extractors: the last entry of each name is the file left in
        // the folder; listed in the order the names first appear.
        for (const CatalogImage::File& file : image.files) {
            if (file.fileName.empty()) continue;
            if (last.count(file.fileName) == 0) order.push_back(file.fileName);
            last[file.fileName] = &file.hashes;
        }
    } else {
        // d88ext (which alone salvages): the image's folder holds a folder
        // diskN for each disk when there are several; the inspection has
        // named each file as d88ext keeps it ("NAME (2)", ...).
        const bool folders = image.disks.size() > 1;
        for (const CatalogImage::File& file : image.files) {
            if (file.fileName.empty()) continue;
            const std::string path =
                folders ? "disk" + std::to_string(file.disk) + "/" + file.fileName : file.fileName;
            order.push_back(path);
            last[path] = &file.hashes;
        }
    }
    for (const std::string& name : order) {
        const inspect::DigestSet& h = *last.at(name);
        const std::string& hash = algorithm == "md5" ? h.md5 : algorithm == "sha1" ? h.sha1 : h.sha256;
        // A name "-" would be read by the checksum tools as standard input.
        std::string shown = name == "-" ? "./" : "";
        bool escaped = false;
        for (const char c : name) {
            if (c == '\\') {
                shown += "\\\\";
                escaped = true;
            } else if (c == '\n') {
                shown += "\\n";
                escaped = true;
            } else if (c == '\r') {
                shown += "\\r";
                escaped = true;
            } else {
                shown += c;
            }
        }
        std::fprintf(out, "%s%s  %s\n", escaped ? "\\" : "", hash.c_str(), shown.c_str());
    }
}

void WriteDat(std::FILE* out, const std::vector<CatalogImage>& images, bool windowsRules) {
    // No DOCTYPE: a reader would fetch the DTD from the network to use it;
    // the managers read DATs without one.
    std::fputs("<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n"
               "<datafile>\n"
               "\t<header>\n"
               "\t\t<name>d88info</name>\n"
               "\t\t<description>D88 floppy-disk images</description>\n"
               "\t\t<version>1.0</version>\n"
               "\t\t<author>d88info</author>\n"
               "\t</header>\n",
               out);
    diskfs::StemSet stems(windowsRules);
    for (const CatalogImage& image : images) {
        const std::string file = diskfs::BaseName(image.path, windowsRules);
        // Unique as the reader sees them: two stems that differ only in
        // bytes that decode alike (x\xff and x\xfe both give x and U+FFFD)
        // are numbered as d88ext numbers its folders.
        const std::string stem =
            Xml(stems.Take(diskfs::NameAsUtf8(diskfs::Stem(file, windowsRules))));
        std::fprintf(out, "\t<game name=\"%s\">\n\t\t<description>%s</description>\n", stem.c_str(),
                     stem.c_str());
        std::fprintf(out, "\t\t<rom name=\"%s\" size=\"%lld\" crc=\"%s\" md5=\"%s\" sha1=\"%s\"/>\n",
                     Xml(diskfs::NameAsUtf8(file)).c_str(), static_cast<long long>(image.fileSize),
                     image.hashes.crc32.c_str(), image.hashes.md5.c_str(),
                     image.hashes.sha1.c_str());
        std::fputs("\t</game>\n", out);
    }
    std::fputs("</datafile>\n", out);
}

void WriteDuplicates(std::FILE* out, const std::vector<CatalogImage>& images, bool json) {
    struct Place {
        const CatalogImage* image;
        std::int32_t disk;
        const std::string* name;
    };
    // Groups in the order their first member appears.
    auto group = [](std::vector<std::string>& order, std::map<std::string, std::vector<Place>>& by,
                    const std::string& key, Place place) {
        if (key.empty()) return;
        if (by.count(key) == 0) order.push_back(key);
        by[key].push_back(place);
    };
    std::vector<std::string> diskOrder;
    std::vector<std::string> fileOrder;
    std::map<std::string, std::vector<Place>> disks;
    std::map<std::string, std::vector<Place>> files;
    // A disk with no sector record at all (blank, or not a disk) hashes to
    // the SHA-1 of nothing, as every other such disk does: that says nothing
    // of their being the same, so they are left out and only counted.
    static const std::string kNothing = "da39a3ee5e6b4b0d3255bfef95601890afd80709";
    std::int32_t withoutData = 0;
    for (const CatalogImage& image : images) {
        for (const CatalogImage::Disk& disk : image.disks) {
            if (disk.dataSha1 == kNothing) {
                withoutData++;
                continue;
            }
            group(diskOrder, disks, disk.dataSha1, {&image, disk.index, &disk.name});
        }
        for (const CatalogImage::File& file : image.files) {
            group(fileOrder, files, file.hashes.sha1, {&image, file.disk, &file.entryName});
        }
    }
    auto write = [&](const char* what, const char* key, const char* members,
                     const std::vector<std::string>& order,
                     const std::map<std::string, std::vector<Place>>& by, bool first) {
        if (json) std::fprintf(out, "%s\"%s\":[", first ? "{" : ",", what);
        bool firstGroup = true;
        for (const std::string& hash : order) {
            const std::vector<Place>& places = by.at(hash);
            if (places.size() < 2) continue;
            if (json) {
                std::fprintf(out, "%s{\"%s\":\"%s\",\"%s\":[", firstGroup ? "" : ",", key,
                             hash.c_str(), members);
                for (std::size_t i = 0; i < places.size(); i++) {
                    std::fputs(i == 0 ? "{" : ",{", out);
                    inspect::JsonPathFields(out, "image", places[i].image->path.c_str());
                    std::fprintf(out, ",\"disk\":%d,", places[i].disk);
                    inspect::JsonNameFields(out, "name", places[i].name->c_str());
                    std::fputc('}', out);
                }
                std::fputs("]}", out);
            } else {
                std::fprintf(out, "%s %s %s:", key, hash.c_str(), members);
                for (std::size_t i = 0; i < places.size(); i++) {
                    std::fprintf(out, "%s %s disk %d \"%s\"", i == 0 ? "" : ",",
                                 platform::Printable(places[i].image->path).c_str(),
                                 places[i].disk,
                                 platform::Printable(diskfs::NameAsUtf8(*places[i].name)).c_str());
                }
                std::fputc('\n', out);
            }
            firstGroup = false;
        }
        if (json) std::fputc(']', out);
    };
    write("disk_groups", "data_sha1", "disks", diskOrder, disks, true);
    write("file_groups", "sha1", "files", fileOrder, files, false);
    if (json) {
        std::fprintf(out, ",\"disks_without_data\":%d}\n", withoutData);
    } else if (withoutData > 0) {
        std::fprintf(out, "%d %s no sector data, left out\n", withoutData,
                     withoutData == 1 ? "disk holds" : "disks hold");
    }
}

}  // namespace info

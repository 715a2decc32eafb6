// The programs' own code for the web page, compiled to WebAssembly. The page
// puts the image at /image.d88 in Emscripten's file system, with what a call
// needs beside it in small files, and calls these; their output lands in
// files there, which the page reads. The user's file is first mounted at
// /in/image.d88 (WORKERFS: read where it lies, only the bytes asked for), and
// d88_verdict tells from its headers whether it is a D88 image at all; only
// then is it loaded whole, so that a file that is none is told at once.
//
// The page does what d88ext.exe does on a Japanese Windows: the Windows name
// rules, each disk read with its own layout, an image of several disks
// extracted into one folder per disk, the warnings and listing of `d88ext -v`.
//
// Files the page writes before a call:
//   /image.d88  the image (loaded, or a link to /in/image.d88)
//   /layouts    one signed byte per disk: 11 or 9 (the entry size to read its
//               directory with), 0 (not read), -1 (the layout d88ext's
//               --layout auto chooses, and its warning); disks past the
//               file's end count as -1 for d88_walk and 0 for d88_inspect
//   /display    the image's name as the programs print it (Shift_JIS bytes)
//   /name       the image's name as UTF-8 text, for d88info's report
//   /images     for d88_folders: each image's archive name (empty for a file
//               given alone) and its name (a member's path in its archive),
//               UTF-8, each followed by a zero byte
//   /names      for d88_name_kinds: names, UTF-8, each followed by a zero byte
//
// An archive is mounted at /in/archive (WORKERFS too): d88_archive_list
// lists it as d88ext does, and d88_archive_member reads one member's bytes
// when its image's turn comes, which the page then gives as an image.
//
// A disk is downloaded on its own as d88conv writes it: as a D88 file of
// its own, as a raw image where one holds it whole, or as HFE where one
// holds it (d88_flat says which).
#include <emscripten/emscripten.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdarg>
#include <cstdint>
#include <cstdio>

#include <map>
#include <string>
#include <vector>

#include "diskfs/stem.h"
#include "d88/d88image.h"
#include "d88/d88writer.h"
#include "d88/flat_image.h"
#include "d88/hfe.h"
#include "diskfs/directory.h"
#include "platform/input_file.h"
#include "walk/extractor.h"
#include "collect/archive.h"
#include "collect/image_job.h"
#include "inspect/inspect.h"
#include "inspect/report.h"

namespace {

constexpr char kImage[] = "/image.d88";

// The one reader of every call (its buffers are megabytes).
d88::D88Image Image;

// The bytes of one of the small files, with a zero after them; empty when
// it is missing.
template <std::size_t N>
std::int32_t ReadSmallFile(const char* path, char (&buffer)[N]) {
    std::size_t got = 0;
    if (std::FILE* file = std::fopen(path, "rb")) {
        got = std::fread(buffer, 1, N - 1, file);
        std::fclose(file);
    }
    buffer[got] = '\0';
    return static_cast<std::int32_t>(got);
}

struct Layouts {
    char codes[d88::kMaxDisks + 1];
    std::int32_t count;

    Layouts() : codes{}, count(ReadSmallFile("/layouts", codes)) {}

    // The code for `disk`: 11, 9, 0 or -1.
    int Code(std::int32_t disk, int past) const {
        return disk < count ? static_cast<signed char>(codes[disk]) : past;
    }
};

const diskfs::DirectoryLayout* FixedLayout(int code) {
    if (code == 11) return &diskfs::Layout11;
    if (code == 9) return &diskfs::Layout9;
    return nullptr;
}

// How the page asks for a disk to be read, as the collection core takes it.
collect::LayoutChoice Choice(int code) {
    switch (code) {
        case 11: return collect::LayoutChoice::Fixed11;
        case 9: return collect::LayoutChoice::Fixed9;
        case -1: return collect::LayoutChoice::Auto;
        default: return collect::LayoutChoice::Skip;
    }
}

// A sink that writes each disk's lines to a file of its own, /listing-N or
// /warnings-N; lines that come after the last disk (the image holds more
// than 64) go to the last disk's.
class DiskFiles : public walk::TextSink {
public:
    explicit DiskFiles(const char* base) : base_(base) {}
    ~DiskFiles() override { Close(); }

    void Start(std::int32_t disk) {
        Close();
        char path[32];
        std::snprintf(path, sizeof path, "/%s-%d", base_, static_cast<int>(disk));
        file_ = std::fopen(path, "wb");
    }
    void PrintList(const char* format, std::va_list args) override {
        if (file_ != nullptr) std::vfprintf(file_, format, args);
    }

private:
    void Close() {
        if (file_ != nullptr) std::fclose(file_);
        file_ = nullptr;
    }

    const char* base_;
    std::FILE* file_ = nullptr;
};

// Each disk's lines in files of its own and, for an image of several
// disks, its files in /out/diskN. The page's folders are Emscripten's
// memory, made new for every walk.
class PageFolders : public collect::DiskFolders {
public:
    PageFolders(DiskFiles& listing, DiskFiles& shown, DiskFiles& warnings)
        : listing_(listing), shown_(shown), warnings_(warnings) {}

    void Begin(std::int32_t disk) override {
        listing_.Start(disk);
        shown_.Start(disk);
        warnings_.Start(disk);
    }
    platform::Status Enter(std::int32_t disk, std::string* path) override {
        *path = "/out/disk" + std::to_string(disk);
        mkdir(path->c_str(), 0755);
        if (chdir(path->c_str()) == 0) return platform::Status();
        return platform::Status::Fixed("cannot open its folder");
    }
    void Leave() override { chdir("/out"); }

private:
    DiskFiles& listing_;
    DiskFiles& shown_;
    DiskFiles& warnings_;
};

// Why an HFE cannot hold the selected disk of Image as d88conv writes it
// without --lossy (the first kind of loss it refuses), empty when it can.
std::string WhyNotHfe() {
    d88::HfeOptions options;
    options.planOnly = true;
    d88::HfeWritten hfe;
    if (d88::EncodeHfe(Image, options, &hfe) != d88::HfeEncodeError::None) return "it holds no track";
    for (const d88::HfeLoss& loss : hfe.losses) {
        if (d88::HfeHandling(loss.feature) == d88::Handling::Refused) return d88::HfeLossText(loss);
    }
    return "";
}

}  // namespace

// The archive the worker has mounted at /archive-N/archive (N its number,
// new for each archive it mounts), which stays mounted while its members are
// read: one reader goes through it in order, as d88ext reads it, so that a
// tar.gz or a solid 7z is decompressed once, not once per member.
namespace {
std::string ArchivePath(int archive) { return "/archive-" + std::to_string(archive) + "/archive"; }
collect::MemberReader memberReader;
}  // namespace

extern "C" {

// d88ext's walk of the image (as `d88ext -v` on Windows does it, with
// --salvage when `salvage` is not 0) into /out,
// each disk's listing in /listing-N (and as a terminal shows it, control
// bytes in names as "?", in /shown-N) and warnings in /warnings-N. The counts
// and each disk's layout go to /walk.json. Returns the exit status: 1 when
// the image cannot be opened, 2 when something with data was not written or
// disks past the 64th are there, else 0. Names in /out are the files' names
// as bytes in hexadecimal (see output_file.cpp).
EMSCRIPTEN_KEEPALIVE int d88_walk(int salvage) {
    d88::D88Image& image = Image;
    if (!image.Open(kImage)) return 1;
    char display[1024];
    ReadSmallFile("/display", display);
    char prefix[sizeof display + 16];
    std::snprintf(prefix, sizeof prefix, "d88ext: %s", display);
    const Layouts layouts;
    std::vector<collect::LayoutChoice> choices;
    for (std::int32_t disk = 0; disk < layouts.count; disk++) {
        choices.push_back(Choice(layouts.Code(disk, -1)));
    }
    DiskFiles listing("listing");
    DiskFiles shown("shown");
    DiskFiles warnings("warnings");
    PageFolders folders(listing, shown, warnings);
    const walk::WalkSettings settings{prefix, true,  &listing,     &warnings, false,
                                      display, salvage != 0, &shown,  true};
    // A one-disk image's files go straight into /out.
    chdir("/out");
    const collect::ImageRead read =
        collect::ReadImage(image, settings, choices, collect::LayoutChoice::Auto, folders);
    const walk::WalkResult& result = read.walk;
    chdir("/");
    char name[1024];
    ReadSmallFile("/name", name);
    image.Close();
    if (std::FILE* json = std::fopen("/walk.json", "wb")) {
        std::fprintf(json,
                     "{\"disks\":%d,\"files_written\":%d,\"warnings\":%d,\"not_written\":%d,"
                     "\"disks_left_out\":%s,\"layouts\":[",
                     static_cast<int>(result.disks), static_cast<int>(result.filesWritten),
                     static_cast<int>(result.warnings), static_cast<int>(result.notWritten),
                     result.disksLeftOut ? "true" : "false");
        for (std::size_t disk = 0; disk < read.kinds.size(); disk++) {
            const collect::DiskKind kind = read.kinds[disk];
            const int size = kind == collect::DiskKind::Ext8   ? 11
                             : kind == collect::DiskKind::Ext6 ? 9
                                                               : 0;
            std::fprintf(json, "%s%d", disk == 0 ? "" : ",", size);
        }
        // The line d88ext gives the image, for the page to show as it is.
        // And the last line d88ext would end with, for this image alone.
        collect::Losses losses;
        losses.disksNotRead = read.disksNotRead;
        losses.filesNotWritten = result.notWritten;
        losses.imagesWithDisksLeftOut = result.disksLeftOut ? 1 : 0;
        std::fprintf(json, "],\"summary\":%s,\"last_line\":%s}",
                     diskfs::JsonString(collect::SummaryLine(name, "", read, true)).c_str(),
                     diskfs::JsonString(collect::LossLine(losses)).c_str());
        std::fclose(json);
    }
    return result.notWritten > 0 || result.disksLeftOut ? 2 : 0;
}

// d88info on the image, each disk's directory read with its code in
// /layouts (11, 9; anything else: not read), and with each track's records
// when `tracks` is not 0, each file as salvage reads it when `salvage` is
// not 0 (d88info --salvage): the text report (names decoded to UTF-8) goes to
// /report.txt, the JSON document to /report.json. Returns d88info's exit
// status: 0, 2 when anomalies were found, 1 when the image cannot be opened.
EMSCRIPTEN_KEEPALIVE int d88_inspect(int tracks, int salvage) {
    if (!Image.Open(kImage)) return 1;
    char name[1024];
    ReadSmallFile("/name", name);
    const Layouts layouts;
    const diskfs::DirectoryLayout* directories[d88::kMaxDisks] = {};
    for (std::int32_t disk = 0; disk < d88::kMaxDisks; disk++) {
        directories[disk] = FixedLayout(layouts.Code(disk, 0));
    }
    inspect::Options options;
    options.diskDirectories = directories;
    options.diskDirectoryCount = d88::kMaxDisks;
    options.windowsNames = true;
    options.salvage = salvage != 0;
    // The page writes what d88ext.exe writes.
    options.keepBoth = true;
    std::int32_t anomalies = 0;
    if (std::FILE* text = std::fopen("/report.txt", "wb")) {
        inspect::TextReport report(text, inspect::NameStyle::Utf8);
        anomalies = inspect::Inspect(Image, name, options, report);
        report.EndImage(anomalies);
        std::fclose(text);
    }
    options.tracks = tracks != 0;
    if (std::FILE* json = std::fopen("/report.json", "wb")) {
        inspect::JsonReport report(json, false, true);
        report.EndImage(inspect::Inspect(Image, name, options, report));
        std::fclose(json);
    }
    Image.Close();
    return anomalies > 0 ? 2 : 0;
}

// Whether /in/image.d88 looks like a D88 image, by d88info's test (its
// first disk's header and a readable record): 1, else 0.
EMSCRIPTEN_KEEPALIVE int d88_verdict() {
    if (!Image.Open("/in/image.d88")) return 0;
    const bool looks = inspect::NotD88Reason(Image) == nullptr;
    Image.Close();
    return looks ? 1 : 0;
}

// Whether a raw image holds each disk of /image.d88 whole: /flat, one line
// per disk, empty when it does, else why not, as d88conv says it (the first
// kind of loss); and whether an HFE does: /hfe, the same way. Returns 0, or
// 1 when the image cannot be opened.
EMSCRIPTEN_KEEPALIVE int d88_flat() {
    if (!Image.Open(kImage)) return 1;
    std::FILE* out = std::fopen("/flat", "wb");
    std::FILE* hfe = std::fopen("/hfe", "wb");
    if (out == nullptr || hfe == nullptr) {
        if (out != nullptr) std::fclose(out);
        if (hfe != nullptr) std::fclose(hfe);
        Image.Close();
        return 1;
    }
    for (std::int32_t disk = 0; disk < Image.DiskCount(); disk++) {
        Image.SelectDisk(disk);
        d88::FlatDisk flat;
        std::string why;
        if (d88::FlattenDisk(Image, &flat, &why)) {
            if (!flat.mixedFormats.empty()) {
                why = "its tracks are not all of one format: " + flat.mixedFormats;
            } else if (!flat.losses.empty()) {
                why = d88::LossText(flat.losses.front());
                if (flat.losses.size() > 1) why += "; and more";
            }
        }
        std::fprintf(out, "%s\n", why.c_str());
        std::fprintf(hfe, "%s\n", WhyNotHfe().c_str());
    }
    std::fclose(out);
    std::fclose(hfe);
    Image.Close();
    return 0;
}

// Disk `disk` of /image.d88 as a file of its own, in /converted: as D88
// (`form` 0), its bytes exactly; as a raw image (`form` 1), only when one
// holds it whole; as HFE (`form` 2), only when one holds it. Its name (from
// /name) goes to /converted-name. Returns 0, or 2 when it cannot be written.
EMSCRIPTEN_KEEPALIVE int d88_convert(int disk, int form) {
    if (!Image.Open(kImage) || disk < 0 || disk >= Image.DiskCount()) {
        Image.Close();
        return 2;
    }
    std::vector<std::uint8_t> bytes;
    bool written = false;
    if (form == 0) {
        written = d88::ReadDiskBytes(Image, disk, &bytes);
    } else if (form == 2) {
        Image.SelectDisk(disk);
        d88::HfeWritten hfe;
        written = d88::EncodeHfe(Image, d88::HfeOptions{}, &hfe) == d88::HfeEncodeError::None && !hfe.refused;
        bytes = std::move(hfe.bytes);
    } else {
        Image.SelectDisk(disk);
        d88::FlatDisk flat;
        std::string why;
        written = d88::FlattenDisk(Image, &flat, &why) && flat.losses.empty() &&
                  flat.mixedFormats.empty();
        bytes = std::move(flat.bytes);
    }
    Image.Close();
    if (!written) return 2;
    char name[1024];
    ReadSmallFile("/name", name);
    const std::string file = diskfs::DiskFileName(name, disk, form == 0 ? "d88" : form == 2 ? "hfe" : "img", true);
    std::FILE* out = std::fopen("/converted", "wb");
    std::FILE* named = std::fopen("/converted-name", "wb");
    const bool ok = out != nullptr && named != nullptr &&
                    std::fwrite(bytes.data(), 1, bytes.size(), out) == bytes.size() &&
                    std::fwrite(file.data(), 1, file.size(), named) == file.size();
    if (out != nullptr) std::fclose(out);
    if (named != nullptr) std::fclose(named);
    return ok ? 0 : 2;
}

// The folders d88ext (on Windows) gives the images of /images, in their
// order: a file's stem, made unique among the others; an archive's stem,
// and in it each member's stem, unique within the archive. /images holds
// three fields per image, each followed by a zero byte: which archive it
// comes from (a key the page gives each archive file, empty for none), the
// archive's name and the image's name. Written to /folders, each followed by
// a zero byte. Returns 0, or 1 when /images cannot be read.
EMSCRIPTEN_KEEPALIVE int d88_folders() {
    std::FILE* in = std::fopen("/images", "rb");
    if (in == nullptr) return 1;
    std::vector<std::string> fields(1);
    for (int c; (c = std::fgetc(in)) != EOF;) {
        if (c == 0) {
            fields.emplace_back();
        } else {
            fields.back() += static_cast<char>(c);
        }
    }
    std::fclose(in);
    diskfs::StemSet stems(true);
    std::map<std::string, std::string> archiveFolders;
    std::map<std::string, diskfs::StemSet> memberStems;
    std::FILE* out = std::fopen("/folders", "wb");
    if (out == nullptr) return 1;
    for (std::size_t i = 0; i + 2 < fields.size(); i += 3) {
        const std::string& key = fields[i];
        const std::string& archive = fields[i + 1];
        const std::string& name = fields[i + 2];
        std::string folder;
        if (key.empty()) {
            folder = stems.Take(diskfs::Stem(diskfs::BaseName(name, true), true));
        } else {
            auto found = archiveFolders.find(key);
            if (found == archiveFolders.end()) {
                const std::string stem = diskfs::Stem(diskfs::BaseName(archive, true), true);
                found = archiveFolders.emplace(key, stems.Take(stem)).first;
                memberStems.emplace(key, diskfs::StemSet(true));
            }
            // Member names use "/" on every system.
            const std::string stem = diskfs::Stem(diskfs::BaseName(name, false), true);
            folder = found->second + "/" + memberStems.at(key).Take(stem);
        }
        std::fwrite(folder.c_str(), 1, folder.size() + 1, out);
    }
    std::fclose(out);
    return 0;
}

// Which names are images' and which archives', by d88ext's rule: /names
// holds UTF-8 names, each followed by a zero byte; /name-kinds gets one
// byte per name, 'i' (an image), 'a' (an archive) or '-' (neither).
// Returns 0, or 1 when /names cannot be read.
EMSCRIPTEN_KEEPALIVE int d88_name_kinds() {
    std::FILE* in = std::fopen("/names", "rb");
    if (in == nullptr) return 1;
    std::string kinds;
    std::string name;
    for (int c; (c = std::fgetc(in)) != EOF;) {
        if (c != 0) {
            name += static_cast<char>(c);
            continue;
        }
        kinds += diskfs::IsImageName(name) ? 'i' : diskfs::IsArchiveName(name) ? 'a' : '-';
        name.clear();
    }
    std::fclose(in);
    std::FILE* out = std::fopen("/name-kinds", "wb");
    if (out == nullptr) return 1;
    const bool ok = std::fwrite(kinds.data(), 1, kinds.size(), out) == kinds.size();
    return std::fclose(out) == 0 && ok ? 0 : 1;
}

// Lets the archive go before the worker takes it away.
EMSCRIPTEN_KEEPALIVE void d88_archive_close() { memberReader.Close(); }

// Archive N (see ArchivePath) as d88ext lists it (the Windows name rules):
// /archive.json gets {"images":[{"name","position","stem","refused"}],
// "notes":[{"name","text"}],"error":TEXT}, names UTF-8; "error" is why the
// archive could not be read to its end ("" when it was). Returns 0, or 1
// when it cannot be opened (the reason in /archive-error).
EMSCRIPTEN_KEEPALIVE int d88_archive_list(int archive) {
    platform::UseUtf8Names();
    collect::ArchiveListing listing;
    if (const platform::Status opened = collect::ListArchive(ArchivePath(archive), true, &listing);
        !opened.ok()) {
        if (std::FILE* out = std::fopen("/archive-error", "wb")) {
            std::fputs(opened.Reason().c_str(), out);
            std::fclose(out);
        }
        return 1;
    }
    std::string json = "{\"images\":[";
    for (std::size_t i = 0; i < listing.images.size(); i++) {
        const collect::ArchiveImage& image = listing.images[i];
        json += (i == 0 ? "{\"name\":" : ",{\"name\":") + diskfs::JsonString(image.name) +
                ",\"position\":" + std::to_string(image.position) +
                ",\"stem\":" + diskfs::JsonString(image.stem) +
                ",\"refused\":" + diskfs::JsonString(image.refused) + "}";
    }
    json += "],\"notes\":[";
    for (std::size_t i = 0; i < listing.notes.size(); i++) {
        json += (i == 0 ? "{\"name\":" : ",{\"name\":") + diskfs::JsonString(listing.notes[i].name) +
                ",\"text\":" + diskfs::JsonString(listing.notes[i].text) + "}";
    }
    json += "],\"error\":" + diskfs::JsonString(listing.end.Reason()) + "}";
    std::FILE* out = std::fopen("/archive.json", "wb");
    if (out == nullptr) return 1;
    const bool ok = std::fwrite(json.data(), 1, json.size(), out) == json.size();
    return std::fclose(out) == 0 && ok ? 0 : 1;
}

// The bytes of member `position` (from 1) of archive N into /member, read
// on from the member read before when it comes after it. Returns 0, or 2
// with the reason in /archive-error, as d88ext words it.
EMSCRIPTEN_KEEPALIVE int d88_archive_member(int archive, int position) {
    platform::UseUtf8Names();
    std::vector<std::uint8_t> bytes;
    const platform::Status read =
        position >= 1 ? memberReader.Read(ArchivePath(archive), static_cast<std::size_t>(position), &bytes)
                      : platform::Status::Fixed("the member is no longer in the archive");
    const bool found = read.ok();
    std::FILE* out = std::fopen(found ? "/member" : "/archive-error", "wb");
    if (out == nullptr) return 2;
    bool ok = true;
    if (found) {
        ok = std::fwrite(bytes.data(), 1, bytes.size(), out) == bytes.size();
    } else {
        std::fputs(("cannot be read: " + read.Reason()).c_str(), out);
    }
    return std::fclose(out) == 0 && ok && found ? 0 : 2;
}

// d88ext's last line for what the page could not do, as the collection
// core words it, into /loss-line ("" when nothing was lost): archives and
// images not read, images holding disks past the 64th; or that nothing
// given was an image (noImage not 0). Returns 0, or 1 when the line cannot
// be written.
EMSCRIPTEN_KEEPALIVE int d88_loss_line(int archives, int images, int leftOut, int noImage) {
    collect::Losses losses;
    losses.noImage = noImage != 0;
    losses.archivesNotRead = archives;
    losses.imagesNotRead = images;
    losses.imagesWithDisksLeftOut = leftOut;
    const std::string line = collect::LossLine(losses);
    std::FILE* out = std::fopen("/loss-line", "wb");
    if (out == nullptr) return 1;
    const bool ok = std::fwrite(line.data(), 1, line.size(), out) == line.size();
    return std::fclose(out) == 0 && ok ? 0 : 1;
}

}

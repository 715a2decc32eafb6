// d88conv: takes one disk out of a set, joins disks into one file, converts
// between D88 and the flat images floppy emulators take (raw sector images
// and FDI), and mends headers older tools wrote wrongly. Every byte is
// copied exactly; what a form cannot hold is refused with a line for each
// kind of loss (or, with --lossy, written and said), never dropped quietly.
#include <CLI/CLI.hpp>

#include <cerrno>
#include <cstdio>
#include <algorithm>
#include <cstring>
#include <string>
#include <vector>

#include "d88/d88image.h"
#include "d88/d88writer.h"
#include "d88/flat_image.h"
#include "diskfs/file_name.h"
#include "diskfs/shift_jis.h"
#include "diskfs/stem.h"
#include "platform/command_line.h"
#include "platform/file_identity.h"
#include "platform/input_file.h"
#include "platform/output_file.h"
#include "platform/standard_streams.h"

#include "platform/entry_point.h"

namespace {

constexpr char kProgram[] = "d88conv";

constexpr char kDescription[] =
    "Converts floppy-disk images: D88 to D88 (one disk out of a set, a header changed or\n"
    "mended), D88 to raw sector images and FDI for floppy emulators and back; splits a\n"
    "D88 file's disks into files of their own, joins several into one. Formats come from\n"
    "the names: D88 (.d88 .d77 .d68 .d98 .88d), raw (.img .ima .dsk .hdm .xdf .2d .2dd\n"
    ".2hd .tfd), FDI (.fdi). What a raw image cannot hold (a missing sector, a CRC error\n"
    "from the dump, a deleted-data mark, a second record of one ID, other numbering or\n"
    "sizes) is refused with a line for each kind; --lossy writes it anyway.\n"
    "\n"
    "Exit status: 0 written; 1 a usage error or an input that cannot be opened; 2 not\n"
    "written (the last line says why).";

constexpr char kUsage[] =
    "Usage: d88conv [OPTIONS] IN OUT\n"
    "       d88conv --split [-o DIR] IN\n"
    "       d88conv --join -o OUT IN...\n"
    "Run with --help for more information.\n";

// Larger inputs are no floppy image: 64 disks of the largest D88 disk a
// 2HD dump gives are far below this.
constexpr std::uint64_t kMaxInput = 1ull << 31;

enum class Format { Unknown, D88, Raw, Fdi };

Format FormatOfName(const std::string& name) {
    if (diskfs::IsImageName(name)) return Format::D88;
    if (diskfs::IsRawImageName(name)) return Format::Raw;
    if (diskfs::IsFdiName(name)) return Format::Fdi;
    return Format::Unknown;
}

Format FormatOfOption(const std::string& option) {
    if (option == "d88") return Format::D88;
    if (option == "raw") return Format::Raw;
    if (option == "fdi") return Format::Fdi;
    return Format::Unknown;
}

std::string Shown(const std::string& path) { return diskfs::Printable(path); }

void Say(const std::string& line) { std::fprintf(stderr, "%s: %s\n", kProgram, line.c_str()); }

// What the options ask of a D88 disk's header.
struct HeaderChanges {
    bool name = false;
    std::uint8_t nameBytes[d88::kDiskNameSize + 1] = {};
    int protect = -1;  // 0x00 or 0x10
    int media = -1;
    bool fix = false;
};

// Where a file goes: its folder (made by the user) and its name.
struct Destination {
    std::string folder;
    std::string name;
};

Destination Split(const std::string& path) {
    const std::size_t slash = path.find_last_of(diskfs::kWindowsNames ? "/\\" : "/");
    if (slash == std::string::npos) return {"", path};
    return {slash == 0 ? path.substr(0, 1) : path.substr(0, slash), path.substr(slash + 1)};
}

// Inputs whose files no output may replace.
std::vector<d88::FileIdentity> Inputs;

// The D88 input being read (one at a time).
d88::D88Image Image;

// Writes `bytes` to `path` whole or not at all. False after saying why.
// A buffer as one piece.
class Buffer : public platform::ByteSource {
public:
    explicit Buffer(const std::vector<std::uint8_t>& bytes) : bytes_(bytes) {}
    bool Next(const std::uint8_t** data, std::int32_t* size) override {
        if (given_ || bytes_.size() > static_cast<std::size_t>(INT32_MAX)) return false;
        given_ = true;
        *data = bytes_.data();
        *size = static_cast<std::int32_t>(bytes_.size());
        return true;
    }
    int Error() const override { return bytes_.size() > static_cast<std::size_t>(INT32_MAX) ? EFBIG : 0; }
    void Restart() override { given_ = false; }

private:
    const std::vector<std::uint8_t>& bytes_;
    bool given_ = false;
};

bool WriteOut(const std::string& path, platform::ByteSource& source, bool force) {
    d88::FileIdentity identity{};
    if (platform::PathIdentity(path, &identity)) {
        for (const auto& input : Inputs) {
            if (input.volume == identity.volume && input.index == identity.index) {
                Say(Shown(path) + ": is an input; not written");
                return false;
            }
        }
        if (!force) {
            Say(Shown(path) + " exists (--force replaces it)");
            return false;
        }
    }
    const Destination to = Split(path);
    if (to.name.empty()) {
        Say(Shown(path) + ": names a folder, not a file; not written");
        return false;
    }
    if (const int error = platform::SetOutputFolder(to.folder.c_str())) {
        Say(Shown(to.folder) + ": cannot open the folder: " + std::strerror(error));
        return false;
    }
    const platform::WriteResult result = platform::WriteOutputFileFrom(to.name.c_str(), source);
    if (result.status == platform::WriteStatus::IsImage) {
        Say(Shown(path) + ": is an input; not written");
        return false;
    }
    if (result.status != platform::WriteStatus::Written) {
        Say(Shown(path) + ": " + result.what + ": " + std::strerror(result.error));
        return false;
    }
    return true;
}

bool WriteOut(const std::string& path, const std::vector<std::uint8_t>& bytes, bool force) {
    Buffer buffer(bytes);
    return WriteOut(path, buffer, force);
}

// A D88 input, opened; false after saying why.
bool OpenD88(d88::D88Image& image, const std::string& path) {
    std::string reason;
    if (!platform::IsPlainFile(path, &reason) || !image.Open(path.c_str())) {
        Say(Shown(path) + ": cannot be opened: " + (reason.empty() ? "not readable" : reason));
        return false;
    }
    d88::FileIdentity identity{};
    if (image.Identity(&identity)) {
        Inputs.push_back(identity);
        platform::ProtectFile(identity);
    }
    if (image.DiskCount() == 0) {
        Say(Shown(path) + ": holds no D88 disk (fewer than 688 bytes)");
        return false;
    }
    return true;
}

// Applies the header changes to one disk's bytes, saying each.
void ChangeDisk(std::vector<std::uint8_t>* disk, std::int32_t index, bool last,
                const HeaderChanges& changes, bool say = true) {
    std::vector<std::uint8_t>& bytes = *disk;
    const std::string where = "disk " + std::to_string(index) + ": ";
    if (changes.fix) {
        std::vector<d88::Mend> mends;
        d88::MendDisk(disk, last, &mends);
        if (say) {
            for (const auto& mend : mends) Say(where + mend.what);
        }
    }
    if (changes.name) std::memcpy(bytes.data() + d88::kDiskNameOffset, changes.nameBytes, d88::kDiskNameSize + 1);
    if (changes.protect >= 0) bytes[d88::kWriteProtectOffset] = static_cast<std::uint8_t>(changes.protect);
    if (changes.media >= 0) bytes[d88::kMediaTypeOffset] = static_cast<std::uint8_t>(changes.media);
}

std::string DiskList(d88::D88Image& image) {
    std::string list;
    constexpr std::int32_t kListed = 8;
    for (std::int32_t i = 0; i < image.DiskCount() && i < kListed; i++) {
        image.SelectDisk(i);
        list += (i == 0 ? "" : ", ") + std::to_string(i) + " \"" +
                diskfs::Printable(diskfs::NameAsUtf8(image.DiskName())) + "\"";
    }
    if (image.DiskCount() > kListed) list += ", ...";
    return list;
}

// One loss line: "disk 0: missing: 3 places: slot 3 (C1 H1) sector 6, ...".
void SayLoss(std::int32_t disk, const d88::FlatLoss& loss) {
    Say("disk " + std::to_string(disk) + ": " + d88::LossText(loss));
}

struct Settings {
    Format from = Format::Unknown;
    Format to = Format::Unknown;
    int disk = -1;
    HeaderChanges changes;
    bool lossy = false;
    bool force = false;
    std::string geometry;
};

// D88 to raw or FDI. Status 0, 1 or 2.
int D88ToFlat(const std::string& in, const std::string& out, const Settings& s) {
    d88::D88Image& image = Image;
    if (!OpenD88(image, in)) return 1;
    if (image.DiskCount() > 1 && s.disk < 0) {
        Say(Shown(in) + " holds " + std::to_string(image.DiskCount()) +
            " disks; a flat image holds one: say which with --disk N (" + DiskList(image) + ")");
        return 1;
    }
    const std::int32_t index = s.disk < 0 ? 0 : s.disk;
    if (index >= image.DiskCount()) {
        Say("--disk " + std::to_string(index) + ": " + Shown(in) + " holds disks 0 to " +
            std::to_string(image.DiskCount() - 1));
        return 1;
    }
    image.SelectDisk(index);
    d88::FlatDisk flat;
    std::string reason;
    if (!d88::FlattenDisk(image, &flat, &reason)) {
        Say(Shown(in) + ": disk " + std::to_string(index) + ": " + reason);
        Say(Shown(out) + " not written");
        return 2;
    }
    const std::string where = "disk " + std::to_string(index) + ": ";
    bool lost = !flat.mixedFormats.empty() || !flat.losses.empty();
    if (!flat.mixedFormats.empty()) {
        Say(where + "its tracks are not all of one format: " + flat.mixedFormats +
            (s.lossy ? " (the first is used)" : ""));
    }
    for (const auto& loss : flat.losses) SayLoss(index, loss);
    if (lost && !s.lossy) {
        Say(Shown(out) + " not written: a flat image cannot hold what is said above (--lossy "
                         "writes it anyway, missing sectors as 0xE5)");
        return 2;
    }
    if (flat.filledCount > 0) {
        Say(where + "cylinders " + std::to_string(flat.filledFrom) + " to " +
            std::to_string(flat.filledFrom + flat.filledCount - 1) +
            " are not in the image (after its last track); filled with 0xE5 to the full " +
            flat.geometry.Text() + "");
    }
    std::vector<std::uint8_t> bytes;
    if (s.to == Format::Fdi) {
        std::uint8_t header[d88::kFdiHeaderSize];
        d88::EncodeFdiHeader(flat.geometry, header);
        bytes.assign(header, header + sizeof header);
    }
    bytes.insert(bytes.end(), flat.bytes.begin(), flat.bytes.end());
    return WriteOut(out, bytes, s.force) ? 0 : 2;
}

// Raw or FDI to D88, raw or FDI.
int FlatToAny(const std::string& in, const std::string& out, const Settings& s) {
    std::vector<std::uint8_t> file;
    std::string reason;
    if (!platform::ReadPlainFile(in, kMaxInput, &file, &reason)) {
        Say(Shown(in) + ": cannot be opened: " + reason);
        return 1;
    }
    d88::FileIdentity identity{};
    if (platform::PathIdentity(in, &identity)) {
        Inputs.push_back(identity);
        platform::ProtectFile(identity);
    }
    d88::Geometry geometry;
    std::size_t start = 0;
    if (s.from == Format::Fdi) {
        if (!d88::DecodeFdiHeader(file.data(), static_cast<std::int64_t>(file.size()), &geometry, &reason)) {
            Say(Shown(in) + ": " + reason);
            return 1;
        }
        start = file.size() - static_cast<std::size_t>(geometry.Bytes());
        if (!s.geometry.empty()) {
            Say("--geometry: " + Shown(in) + " is FDI, whose header gives its geometry (" +
                geometry.Text() + ")");
            return 1;
        }
    } else if (!s.geometry.empty()) {
        if (!d88::ParseGeometry(s.geometry, &geometry, &reason)) {
            Say("--geometry " + Shown(s.geometry) + ": " + reason);
            return 1;
        }
        if (geometry.Bytes() != static_cast<std::int64_t>(file.size())) {
            Say(Shown(in) + ": " + std::to_string(file.size()) + " bytes, not the " +
                std::to_string(geometry.Bytes()) + " of " + geometry.Text());
            return 1;
        }
    } else {
        const auto candidates = d88::GeometriesOfSize(static_cast<std::int64_t>(file.size()));
        if (candidates.size() != 1) {
            std::string line = Shown(in) + ": " + std::to_string(file.size()) + " bytes ";
            if (candidates.empty()) {
                line += "is no common geometry's size";
            } else {
                line += "may be";
                for (std::size_t i = 0; i < candidates.size(); i++) {
                    line += (i == 0 ? " " : i + 1 == candidates.size() ? " or " : ", ") + candidates[i].Text();
                }
            }
            Say(line + "; say which with --geometry CxHxSxBYTES (such as 80x2x9x512)");
            return 1;
        }
        geometry = candidates.front();
    }
    const std::uint8_t* raw = file.data() + start;
    std::vector<std::uint8_t> bytes;
    if (s.to == Format::D88) {
        const std::uint8_t media = s.changes.media >= 0 ? static_cast<std::uint8_t>(s.changes.media)
                                                        : d88::MediaOfGeometry(geometry);
        bytes = d88::BuildDiskFromFlat(raw, geometry, s.changes.nameBytes, media);
        if (s.changes.protect >= 0) bytes[d88::kWriteProtectOffset] = static_cast<std::uint8_t>(s.changes.protect);
    } else {
        if (s.to == Format::Fdi) {
            std::uint8_t header[d88::kFdiHeaderSize];
            d88::EncodeFdiHeader(geometry, header);
            bytes.assign(header, header + sizeof header);
        }
        bytes.insert(bytes.end(), raw, raw + geometry.Bytes());
    }
    return WriteOut(out, bytes, s.force) ? 0 : 2;
}

// D88 to D88: every disk (or the one --disk names), byte for byte but for
// what the options change.
// Disks of D88 inputs written one after another into one file, each read
// when its turn comes (an input is open at a time, a disk is in memory at
// a time) and changed as the options ask.
class DiskStream : public platform::ByteSource {
public:
    struct Part {
        std::string in;
        std::int32_t disk;   // in its input
        std::int32_t shown;  // the number its lines give it
        bool last;           // no disk follows that its size field places
    };
    DiskStream(std::vector<Part> parts, const HeaderChanges& changes)
        : parts_(std::move(parts)), changes_(changes) {}

    bool Next(const std::uint8_t** data, std::int32_t* size) override {
        if (next_ >= parts_.size() || error_ != 0) return false;
        const Part& part = parts_[next_];
        if (part.in != open_) {
            open_.clear();
            if (!Image.Open(part.in.c_str())) return Fail();
            open_ = part.in;
        }
        if (!d88::ReadDiskBytes(Image, part.disk, &buffer_) ||
            buffer_.size() > static_cast<std::size_t>(INT32_MAX)) {
            return Fail();
        }
        // Said once, should the bytes be written a second time.
        ChangeDisk(&buffer_, part.shown, part.last, changes_, next_ >= said_);
        said_ = std::max(said_, next_ + 1);
        next_++;
        *data = buffer_.data();
        *size = static_cast<std::int32_t>(buffer_.size());
        return true;
    }
    int Error() const override { return error_; }
    void Restart() override {
        next_ = 0;
        error_ = 0;
    }
    // The disk that could not be read, when Error() is not 0.
    const Part& Failed() const { return parts_[next_]; }

private:
    bool Fail() {
        error_ = EIO;
        return false;
    }

    std::vector<Part> parts_;
    HeaderChanges changes_;
    std::size_t next_ = 0;
    std::size_t said_ = 0;
    int error_ = 0;
    std::string open_;
    std::vector<std::uint8_t> buffer_;
};

// Writes the stream; says which disk could not be read when one could not.
int WriteDisks(DiskStream& stream, const std::string& out, bool force) {
    if (WriteOut(out, stream, force)) return 0;
    if (stream.Error() != 0) {
        Say(Shown(stream.Failed().in) + ": disk " + std::to_string(stream.Failed().disk) +
            ": cannot be read; " + Shown(out) + " not written");
    }
    return 2;
}

int D88ToD88(const std::string& in, const std::string& out, const Settings& s) {
    d88::D88Image& image = Image;
    if (!OpenD88(image, in)) return 1;
    if (s.disk >= image.DiskCount()) {
        Say("--disk " + std::to_string(s.disk) + ": " + Shown(in) + " holds disks 0 to " +
            std::to_string(image.DiskCount() - 1));
        return 1;
    }
    std::vector<DiskStream::Part> parts;
    for (std::int32_t i = 0; i < image.DiskCount(); i++) {
        if (s.disk >= 0 && i != s.disk) continue;
        parts.push_back({in, i, i, s.disk >= 0 || i + 1 == image.DiskCount()});
    }
    DiskStream stream(std::move(parts), s.changes);
    return WriteDisks(stream, out, s.force);
}

int SplitImage(const std::string& in, const std::string& folder, const Settings& s) {
    d88::D88Image& image = Image;
    if (!OpenD88(image, in)) return 1;
    std::string reason;
    if (!folder.empty() && !platform::MakeFolders(folder, &reason)) {
        Say(Shown(folder) + ": cannot make the folder: " + reason);
        Say("no disk written");
        return 2;
    }
    int failed = 0;
    std::vector<std::uint8_t> disk;
    for (std::int32_t i = 0; i < image.DiskCount(); i++) {
        const std::string name = diskfs::DiskFileName(in, i, "d88", diskfs::kWindowsNames);
        const std::string path = folder.empty() ? name : folder + (diskfs::kWindowsNames ? "\\" : "/") + name;
        if (!d88::ReadDiskBytes(image, i, &disk)) {
            Say(Shown(in) + ": disk " + std::to_string(i) + ": cannot be read");
            failed++;
            continue;
        }
        ChangeDisk(&disk, i, true, s.changes);
        if (!WriteOut(path, disk, s.force)) failed++;
    }
    if (failed > 0) {
        Say(std::to_string(failed) + (failed == 1 ? " disk" : " disks") + " of " +
            std::to_string(image.DiskCount()) + " not written");
        return 2;
    }
    return 0;
}

int JoinImages(const std::vector<std::string>& ins, const std::string& out, const Settings& s) {
    // The disks and their size fields first, from their headers alone.
    struct Seen {
        DiskStream::Part part;
        std::uint32_t field;
        std::int64_t bytes;
    };
    std::vector<Seen> disks;
    for (const auto& in : ins) {
        if (!OpenD88(Image, in)) return 1;
        for (std::int32_t i = 0; i < Image.DiskCount(); i++) {
            if (disks.size() == static_cast<std::size_t>(d88::kMaxDisks)) {
                Say(Shown(out) + " not written: a D88 file holds at most 64 disks");
                return 2;
            }
            Image.SelectDisk(i);
            const std::int64_t end =
                i + 1 < Image.DiskCount() ? Image.DiskOffset(i + 1) : Image.FileSize();
            const auto n = static_cast<std::int32_t>(disks.size());
            disks.push_back({{in, i, n, true}, Image.DiskSize(), end - Image.DiskOffset(i)});
        }
    }
    std::vector<DiskStream::Part> parts;
    for (std::size_t n = 0; n < disks.size(); n++) {
        const Seen& disk = disks[n];
        // Joined, a disk's size field places the next one: a field that
        // disagrees with the disk's bytes would misplace every disk after it.
        if (n + 1 < disks.size() && disk.field != disk.bytes && !s.changes.fix) {
            Say(Shown(disk.part.in) + ": disk " + std::to_string(disk.part.disk) +
                ": its size field (" + std::to_string(disk.field) + ") is not its " +
                std::to_string(disk.bytes) + " bytes, and would misplace the disks after it (--fix mends it)");
            Say(Shown(out) + " not written");
            return 2;
        }
        parts.push_back(disk.part);
    }
    DiskStream stream(std::move(parts), s.changes);
    return WriteDisks(stream, out, s.force);
}

int Run(int argc, char** argv) {
    platform::GuardStandardDescriptors();
    platform::RemovePartialFilesOnInterrupt();
    CLI::App app(kDescription, kProgram);
    app.set_version_flag("--version", "d88conv 1.0");
    app.allow_windows_style_options(false);
    bool split = false, join = false;
    std::string output, from, to, name, protect, media;
    Settings settings;
    std::vector<std::string> files;
    app.add_flag("--split", split, "every disk of IN into its own D88 file, STEM-diskN.d88");
    app.add_flag("--join", join, "the disks of the INs, in the order given, into one D88 file");
    app.add_option("-o,--output", output, "--split: the folder (made by you; default: the working "
                                          "folder); --join: the file");
    app.add_option("--from", from, "the input's format, whatever its name: d88, raw or fdi")
        ->check(CLI::IsMember({"d88", "raw", "fdi"}));
    app.add_option("--to", to, "the output's format, whatever its name: d88, raw or fdi")
        ->check(CLI::IsMember({"d88", "raw", "fdi"}));
    app.add_option("--disk", settings.disk, "which disk of a multi-disk image (0 first)")
        ->check(CLI::Range(0, 63));
    app.add_option("--name", name, "the disk name (16 bytes of Shift_JIS at most)");
    app.add_option("--protect", protect, "the write-protect flag")->check(CLI::IsMember({"on", "off"}));
    app.add_option("--media", media, "the media byte")->check(CLI::IsMember({"2d", "2dd", "2hd", "1d", "1dd"}));
    app.add_flag("--fix", settings.changes.fix,
                 "mend the header: the last disk's size field, a 160-entry table, entries\n"
                 "pointing outside the disk, record counts written big-endian");
    app.add_flag("--lossy", settings.lossy, "write a raw image even when it cannot hold every sector");
    app.add_flag("--force", settings.force, "replace an existing output");
    app.add_option("--geometry", settings.geometry, "a raw input's geometry, CxHxSxBYTES (80x2x9x512)");
    app.add_option("files", files, "IN OUT; IN with --split; IN... with --join")->required();
    int status = 0;
    if (!platform::ParseCommandLine(app, argc, argv, kProgram, kUsage, &status)) return status;
    auto usage = [](const std::string& line) {
        std::fprintf(stderr, "%s: %s\n%s", kProgram, line.c_str(), kUsage);
        return 1;
    };
    for (const auto& file : files) {
        if (file == "-") return usage("-: d88conv reads and writes files, not standard input or output");
    }
    if (!name.empty() || app.count("--name") > 0) {
        std::string bytes;
        if (!diskfs::Utf8AsCp932(name, &bytes)) {
            return usage("--name " + Shown(name) + ": has a character with no Shift_JIS form");
        }
        if (bytes.size() > static_cast<std::size_t>(d88::kDiskNameSize)) {
            return usage("--name " + Shown(name) + ": " + std::to_string(bytes.size()) +
                         " bytes in Shift_JIS; a disk name holds 16");
        }
        settings.changes.name = true;
        std::memcpy(settings.changes.nameBytes, bytes.data(), bytes.size());
    }
    if (!protect.empty()) settings.changes.protect = protect == "on" ? 0x10 : 0x00;
    if (!media.empty()) settings.changes.media = d88::MediaByte(media);

    if (split && join) return usage("--split and --join: one or the other");
    if (split) {
        if (files.size() != 1) return usage("--split takes one IN");
        if (app.count("--disk") > 0) return usage("--split writes every disk; --disk takes one");
        return SplitImage(files[0], output, settings);
    }
    if (join) {
        if (output.empty()) return usage("--join needs -o OUT");
        if (app.count("--disk") > 0) return usage("--join takes every disk of each IN");
        for (const auto& file : files) {
            if (FormatOfName(file) != Format::D88 && from.empty()) {
                return usage(Shown(file) + ": --join joins D88 images");
            }
        }
        return JoinImages(files, output, settings);
    }
    if (!output.empty()) return usage("-o is for --split and --join; convert with IN OUT");
    if (files.size() != 2) return usage("convert takes IN and OUT");
    settings.from = !from.empty() ? FormatOfOption(from) : FormatOfName(files[0]);
    settings.to = !to.empty() ? FormatOfOption(to) : FormatOfName(files[1]);
    if (settings.from == Format::Unknown) {
        return usage(Shown(files[0]) + ": the format cannot be told from the name (--from d88|raw|fdi)");
    }
    if (settings.to == Format::Unknown) {
        return usage(Shown(files[1]) + ": the format cannot be told from the name (--to d88|raw|fdi)");
    }
    if (settings.from != Format::D88 && (app.count("--disk") > 0 || settings.changes.fix)) {
        return usage("--disk and --fix are for a D88 input");
    }
    if (settings.to != Format::D88 &&
        (settings.changes.name || settings.changes.protect >= 0 || settings.changes.media >= 0)) {
        return usage("--name, --protect and --media are for a D88 output");
    }
    if (!settings.geometry.empty() && settings.from != Format::Raw) {
        return usage("--geometry is for a raw input");
    }
    if (settings.from == Format::D88) {
        return settings.to == Format::D88 ? D88ToD88(files[0], files[1], settings)
                                          : D88ToFlat(files[0], files[1], settings);
    }
    return FlatToAny(files[0], files[1], settings);
}

}  // namespace

D88_ENTRY_POINT(Run)

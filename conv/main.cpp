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
#include <memory>
#include <string>
#include <vector>

#include "d88/d88image.h"
#include "d88/d88writer.h"
#include "d88/dumps.h"
#include "d88/flat_image.h"
#include "d88/hfe.h"
#include "d88/holdings.h"
#include "diskfs/file_name.h"
#include "diskfs/shift_jis.h"
#include "diskfs/stem.h"
#include "inspect/report.h"
#include "platform/command_line.h"
#include "platform/file_identity.h"
#include "platform/input_file.h"
#include "platform/messages.h"
#include "platform/output_name.h"
#include "platform/output_file.h"
#include "platform/standard_streams.h"

#include "platform/entry_point.h"
#include "platform/system.h"

namespace {

// Every line this program writes to standard error starts with this name and a colon: Say and the
// usage lambda in Run both print it, and CLI11 gets it as the app's name.
constexpr char kProgram[] = "d88conv";

// CLI::App prints this for --help. The exit statuses it lists are the ones the code returns: 1
// from a usage error or from an input that OpenD88, ReadPlainFile or FDI decoding refuses, and 2
// whenever an output is not written.
constexpr char kDescription[] =
    "Converts floppy-disk images: D88 to D88 (one disk out of a set, a header changed or\n"
    "mended), D88 to raw sector images, FDI and HFE for floppy emulators and back; splits\n"
    "a D88 file's disks into files of their own, joins several into one. Formats come from\n"
    "the names: D88 (.d88 .d77 .d68 .d98 .88d), raw (.img .ima .dsk .hdm .xdf .2d .2dd\n"
    ".2hd .tfd), FDI (.fdi), HFE (.hfe: every sector kept, marks and CRC errors too;\n"
    "--rpm, --rate and --double-step for the machines that need them; a track longer than\n"
    "a turn is refused). What a raw image cannot hold (a missing sector, a CRC error\n"
    "from the dump, a deleted-data mark, a second record of one ID, other numbering or\n"
    "sizes) is refused with a line for each kind; --lossy writes it anyway. --merge makes\n"
    "one image of several dumps of one disk set, each sector from the dumps that read it\n"
    "best, and reports what it could not recover.\n"
    "\n"
    "Exit status: 0 written; 1 a usage error or an input that cannot be opened; 2 not\n"
    "written (the last line says why).";

// Printed after each usage error by the usage lambda in Run, and given to ParseCommandLine for the
// errors CLI11 finds.
constexpr char kUsage[] =
    "Usage: d88conv [OPTIONS] IN OUT\n"
    "       d88conv --split [-o DIR] IN\n"
    "       d88conv --join -o OUT IN...\n"
    "       d88conv --merge -o OUT DUMP DUMP...\n"
    "Run with --help for more information.\n";

// Larger inputs are no floppy image: 64 disks of the largest D88 disk a
// 2HD dump gives are far below this.
constexpr std::uint64_t kMaxInput = 1ull << 31;

// Unknown when neither --from/--to nor the file's name gives a format; Run turns that into a usage
// error (status 1) before any file is opened.
enum class Format { Unknown, D88, Raw, Fdi, Hfe };

// The tests run in this order, so a name that two of them accept gets the earlier format.
Format FormatOfName(const std::string& name) {
    if (diskfs::IsImageName(name)) return Format::D88;
    if (diskfs::IsRawImageName(name)) return Format::Raw;
    if (diskfs::IsFdiName(name)) return Format::Fdi;
    if (diskfs::IsHfeName(name)) return Format::Hfe;
    return Format::Unknown;
}

// The four strings are the ones CLI::IsMember lets through for --from and --to, so Unknown never
// comes from a checked option.
Format FormatOfOption(const std::string& option) {
    if (option == "d88") return Format::D88;
    if (option == "raw") return Format::Raw;
    if (option == "fdi") return Format::Fdi;
    if (option == "hfe") return Format::Hfe;
    return Format::Unknown;
}

// Each path and each text the user gave goes through platform::Printable before it is put in a
// message.
std::string Shown(const std::string& path) { return platform::Printable(path); }

// All messages go to standard error as "d88conv: LINE"; standard output is not written.
void Say(const std::string& line) { std::fprintf(stderr, "%s: %s\n", kProgram, line.c_str()); }

// What the options ask of a D88 disk's header.
struct HeaderChanges {
    // True when --name was given, even as --name "" (which then writes a name of zero bytes).
    bool name = false;
    // The name bytes are zero-filled, with room for one byte more than the name field, so a
    // 16-byte name still ends in a zero. FlatToAny and HfeToAny pass these bytes on even when no
    // --name was given; they are then all zero.
    std::uint8_t nameBytes[d88::kDiskNameSize + 1] = {};
    // -1 leaves the disk's flag as it is; Run sets 0x10 for "on" and 0x00 for "off".
    int protect = -1;  // 0x00 or 0x10
    // -1 leaves the media byte as it is; otherwise it holds what d88::MediaByte gives for the
    // --media word.
    int media = -1;
    // Set by --fix. ChangeDisk then runs MendDisk, and the D88 paths let a disk's bytes reach past
    // a size field that is too small (DiskEndPastSizeField).
    bool fix = false;
};

// Inputs whose files no output may replace.
std::vector<platform::FileIdentity> Inputs;

// The D88 input being read (one at a time).
d88::D88Image Image;

// Writes `bytes` to `path` whole or not at all. False after saying why.
// A buffer as one piece.
class Buffer : public platform::ByteSource {
public:
    // Only a reference is kept, so the vector must outlive the Buffer; each caller keeps both on
    // its own stack for the length of the write.
    explicit Buffer(const std::vector<std::uint8_t>& bytes) : bytes_(bytes) {}
    // The whole vector is handed over as one piece on the first call, and each later call ends the
    // source. A vector larger than INT32_MAX gives nothing, and Error then says EFBIG.
    bool Next(const std::uint8_t** data, std::int32_t* size) override {
        if (given_ || bytes_.size() > static_cast<std::size_t>(INT32_MAX)) return false;
        given_ = true;
        *data = bytes_.data();
        *size = static_cast<std::int32_t>(bytes_.size());
        return true;
    }
    // The one failure a Buffer can have is a size that does not fit the int32 that Next reports.
    platform::Status Error() const override {
        return bytes_.size() > static_cast<std::size_t>(INT32_MAX) ? platform::Status::SystemError(EFBIG)
                                                                   : platform::Status();
    }
    // Lets the writer read the same bytes again from the start.
    void Restart() override { given_ = false; }

private:
    const std::vector<std::uint8_t>& bytes_;
    bool given_ = false;
};

// Places `path` as an output of this run (platform/output_name.h: where it
// goes, and whether it may be written at all). False after saying why.
bool Place(const std::string& path, bool force, platform::OutputPlace* place) {
    // --force replaces a file, never a folder.
    if (platform::IsFolder(path)) {
        // Checked before PlaceOutput, so --force can never replace a folder.
        Say(Shown(path) + ": is a folder, not a file; not written");
        return false;
    }
    // PlaceOutput names what it refused here; the switch below turns each kind into its own
    // message.
    platform::Refusal refusal = platform::Refusal::None;
    // Inputs holds every input opened so far. That is how an output naming an input's file (under
    // any path) is refused as Input, and how a second output of the same run reaching an earlier
    // one is refused as EarlierOutput.
    const platform::Status placed = platform::PlaceOutput(path, force, Inputs, place, &refusal);
    // Every kind but None says one line and returns false. Device and BadName print PlaceOutput's
    // own reason after the path.
    switch (refusal) {
        case platform::Refusal::None: return true;
        case platform::Refusal::Input: Say(Shown(path) + ": is an input; not written"); break;
        case platform::Refusal::Exists: Say(Shown(path) + " exists (--force replaces it)"); break;
        case platform::Refusal::NamesFolder: Say(Shown(path) + ": names a folder, not a file; not written"); break;
        // For this kind, the reason PlaceOutput gives is the path that is inside the Windows
        // folder, and that path is shown in place of the one given.
        case platform::Refusal::WindowsFolder: Say(placed.Reason() + ": " + platform::kWindowsFolder); break;
        case platform::Refusal::EarlierOutput:
            // Here the reason names the earlier output that this path reaches, such as "is the
            // file a.d88 too".
            Say(Shown(path) + ": is the file " + placed.Reason() + " too, an output of this run; nothing written");
            break;
        case platform::Refusal::Device:
        case platform::Refusal::BadName: Say(Shown(path) + ": " + placed.Reason()); break;
    }
    // Reached only after one of the refusals above has been said.
    return false;
}

// Writes `source` to the placed output whole or not at all. False after
// saying why.
bool WriteAt(const platform::OutputPlace& place, platform::ByteSource& source) {
    // The path as given is used only in messages; the write goes through place.folder and
    // place.name.
    const std::string& path = place.given;
    // The folder is set first, and the file is then written by its bare name within it
    // (place.name).
    if (const platform::Status folder = platform::SetOutputFolder(place.folder.c_str()); !folder.ok()) {
        Say(Shown(place.folder) + ": cannot open the folder: " + folder.Reason());
        return false;
    }
    // The file is written whole or not at all, as WriteOutputFileFrom is told to do.
    const platform::Status result =
        platform::WriteOutputFileFrom(place.name.c_str(), source, platform::NameOrigin::Argument);
    // The file written to turned out to be a file ProtectFile guards (an input), though Place did
    // not catch it; it is said in the same words Place uses.
    if (result.kind() == platform::Status::Kind::Protected) {
        Say(Shown(path) + ": is an input; not written");
        return false;
    }
    // When the source itself failed, the caller says why from source.Error() (WriteDisks,
    // MergeDumps), so that the disk or dump at fault can be named.
    if (!result.ok()) {
        // A source that failed is the caller's to explain.
        if (source.Error().ok()) Say(Shown(path) + ": " + result.Reason());
        return false;
    }
    return true;
}

// Placed and then written; if placing fails, nothing is written.
bool WriteOut(const std::string& path, platform::ByteSource& source, bool force) {
    platform::OutputPlace place;
    return Place(path, force, &place) && WriteAt(place, source);
}

// The bytes are wrapped in a Buffer on this stack frame, which lives as long as the write.
bool WriteOut(const std::string& path, const std::vector<std::uint8_t>& bytes, bool force) {
    Buffer buffer(bytes);
    return WriteOut(path, buffer, force);
}

// A D88 input, opened; false after saying why.
bool OpenD88(d88::D88Image& image, const std::string& path) {
    // IsPlainFile runs first, so that a folder or device is refused with its own reason; a plain
    // file that Open still rejects is said as "not readable".
    const platform::Status plain = platform::IsPlainFile(path);
    if (!plain.ok() || !image.Open(path.c_str())) {
        Say(Shown(path) + ": cannot be opened: " + (plain.ok() ? "not readable" : plain.Reason()));
        return false;
    }
    // Recorded before the disk count is checked, so that even an input refused below stays out of
    // reach of any output, both through Inputs (for Place) and through ProtectFile.
    platform::FileIdentity identity{};
    if (image.Identity(&identity)) {
        Inputs.push_back(identity);
        platform::ProtectFile(identity);
    }
    // Said with status 1 by the callers, as an input that cannot be opened.
    if (image.DiskCount() == 0) {
        Say(Shown(path) + ": holds no D88 disk (fewer than 688 bytes)");
        return false;
    }
    return true;
}

// Applies the header changes to one disk's bytes, saying each.
void ChangeDisk(std::vector<std::uint8_t>* disk, std::int32_t index, bool last,
                const HeaderChanges& changes, bool say = true) {
    // The order is mend, then name, then protect, then media, so the user's own values win over
    // anything that mending wrote to the header. The disk must hold at least a header, because the
    // fields are written with no size check.
    std::vector<std::uint8_t>& bytes = *disk;
    // `index` is the number the disk's lines give it (Part::shown), not always its place in its
    // input's table.
    const std::string where = "disk " + std::to_string(index) + ": ";
    if (changes.fix) {
        std::vector<d88::Mend> mends;
        // `last` goes through to MendDisk. Split, WriteFlat and HfeToAny pass true, since each of
        // their disks ends its file.
        d88::MendDisk(disk, last, &mends);
        // HfeToAny passes say=false, and DiskSource passes false when a disk is made a second
        // time, so a mend is said once at most.
        if (say) {
            for (const auto& mend : mends) Say(where + mend.what);
        }
    }
    // Copies the name field and the byte after it: 17 bytes from nameBytes, whose last byte is
    // always zero.
    if (changes.name) std::memcpy(bytes.data() + d88::kDiskNameOffset, changes.nameBytes, d88::kDiskNameSize + 1);
    // Run gives 0x10 or 0x00 only; -1 means no --protect.
    if (changes.protect >= 0) bytes[d88::kWriteProtectOffset] = static_cast<std::uint8_t>(changes.protect);
    if (changes.media >= 0) bytes[d88::kMediaTypeOffset] = static_cast<std::uint8_t>(changes.media);
}

// Used in the message asking for --disk. It selects each disk in turn, so it leaves the image's
// selected disk changed; OpenOneDisk calls it only on the way to returning -1.
std::string DiskList(d88::D88Image& image) {
    std::string list;
    // At most eight disks are named. Ten disks, for example, give "0 NAME, 1 NAME, ..., 7 NAME,
    // ...".
    constexpr std::int32_t kListed = 8;
    for (std::int32_t i = 0; i < image.DiskCount() && i < kListed; i++) {
        image.SelectDisk(i);
        // As d88info shows a disk name: bytes with no character as \xNN.
        list += (i == 0 ? "" : ", ") + std::to_string(i) + " " +
                platform::Printable(inspect::ShownName(image.DiskName(), inspect::NameStyle::Utf8));
    }
    // The count is of the table's disks only; disks past the 64th never appear in the list.
    if (image.DiskCount() > kListed) list += ", ...";
    return list;
}

// One loss line: "disk 0: missing: 3 places: slot 3 (C1 H1) sector 6, ...".
void SayLoss(std::int32_t disk, const d88::FlatLoss& loss) {
    // The text after "disk N: " is d88::LossText's, which gives the loss's kind, its count and its
    // places.
    Say("disk " + std::to_string(disk) + ": " + d88::LossText(loss));
}

// The conversion's options once Run has checked them. `disk` stays -1 without --disk; `geometry`
// is the --geometry text before it is parsed; `hfe.lossy` is copied from `lossy` just before a
// conversion runs.
struct Settings {
    Format from = Format::Unknown;
    Format to = Format::Unknown;
    int disk = -1;
    HeaderChanges changes;
    bool lossy = false;
    bool force = false;
    std::string geometry;
    d88::HfeOptions hfe;
};

// Every disk of a D88 file: those of its table and those past the 64th.
std::int32_t AllDisks(d88::D88Image& image) { return image.DiskCount() + image.DisksPastTable(); }

// Says that disks follow the 64th where the output cannot reach them;
// true when the output refuses them.
bool SayDisksPast64(d88::D88Image& image, const std::string& in, d88::Output output) {
    // These are disks that the size fields find after the table's 64 entries, which no flat or HFE
    // output can hold.
    const std::int32_t past = image.DisksPastTable();
    // Nothing is said when there are no such disks, or when the output's table (d88/holdings.h)
    // keeps them.
    if (past == 0 || d88::HoldingOf(d88::Feature::DiskPast64, output) == d88::Holding::Kept) return false;
    // For example, two disks past a table that ends at 23,000,000: "2 disks follow the 64th (the
    // 65th at offset 23000000)".
    Say(Shown(in) + ": " + std::to_string(past) + (past == 1 ? " disk follows" : " disks follow") +
        " the 64th (the 65th at offset " + std::to_string(image.TableEndOffset()) +
        "); --disk takes one of the first 64 (--split writes each)");
    // The disks are said for any holding but Kept; only Refused stops the write.
    return d88::HoldingOf(d88::Feature::DiskPast64, output) == d88::Holding::Refused;
}

// A mended copy of one disk, read from memory.
d88::D88Image Mended;

// Opens a D88 input and selects the one disk an output of one disk takes
// (`form`: "a flat image"); the disk's index, or -1 after saying why
// (status 1).
std::int32_t OpenOneDisk(d88::D88Image& image, const std::string& in, const Settings& s, const char* form) {
    // Status 1 comes from every failure here, as they are faults of the input or of the options.
    if (!OpenD88(image, in)) return -1;
    // Disks past the table count too, so a file of one table disk with more after the 64th still
    // needs --disk.
    if (AllDisks(image) > 1 && s.disk < 0) {
        Say(Shown(in) + " holds " + std::to_string(AllDisks(image)) + " disks; " + form +
            " holds one: say which with --disk N (" + DiskList(image) + ")");
        return -1;
    }
    // With a single disk and no --disk, disk 0 is taken.
    const std::int32_t index = s.disk < 0 ? 0 : s.disk;
    // Checked against the table's disks only, so --disk cannot reach a disk past the 64th (CLI
    // also limits it to 0..63). The message "disks 0 to N" uses that count.
    if (index >= image.DiskCount()) {
        Say("--disk " + std::to_string(index) + ": " + Shown(in) + " holds disks 0 to " +
            std::to_string(image.DiskCount() - 1));
        return -1;
    }
    // EncodeHfe and WriteFlat read the image's selected disk, so it must be selected before
    // returning.
    image.SelectDisk(index);
    return index;
}

// The selected disk `index` of `image` (read from `in`) to raw or FDI.
int WriteFlat(d88::D88Image& image, std::int32_t index, const std::string& in, const std::string& out,
              const Settings& s) {
    // WriteFlat is called only for raw or FDI outputs (HfeUsage refuses HFE from anything but
    // D88), so every output that is not FDI is raw here.
    const d88::Output output = s.to == Format::Fdi ? d88::Output::Fdi : d88::Output::Raw;
    // `lost` collects every reason the output table gives for refusing; with --lossy all of them
    // are said and the image is still written.
    bool lost = SayDisksPast64(image, in, output);
    // With --fix the disk is mended first (a size field too small made to
    // cover its tracks) and laid flat from the mended bytes.
    d88::D88Image* source = &image;
    std::vector<std::uint8_t> mended;
    // --fix reads the disk's bytes up to where its tracks end rather than where its size field
    // ends, mends the copy, and lays out that copy.
    if (s.changes.fix) {
        std::int32_t covered = 0;
        bool refind = false;
        // `covered` and `refind` matter only when a whole file is laid out disk by disk (PartsOf);
        // here only the end is used.
        const std::int64_t end = d88::DiskEndPastSizeField(image, index, &covered, &refind);
        if (!d88::ReadDiskBytes(image, index, &mended, end)) {
            Say(Shown(in) + ": disk " + std::to_string(index) + ": cannot be read; " + Shown(out) + " not written");
            return 2;
        }
        // last=true because the mended copy is a file of one disk.
        ChangeDisk(&mended, index, true, s.changes);
        // Mended is opened on the mended copy, which holds one disk, so that copy is always disk 0
        // below.
        Mended.OpenMemory(mended.data(), mended.size());
        source = &Mended;
    }
    // The copy holds only this disk, so it is selected as 0; the image is selected by the caller's
    // index.
    source->SelectDisk(source == &image ? index : 0);
    d88::FlatDisk flat;
    std::string reason;
    // FlattenDisk's reason says why the disk can have no flat form at all, which is refused even
    // with --lossy.
    if (!d88::FlattenDisk(*source, &flat, &reason)) {
        Say(Shown(in) + ": disk " + std::to_string(index) + ": " + reason);
        Say(Shown(out) + " not written");
        return 2;
    }
    const std::string where = "disk " + std::to_string(index) + ": ";
    // Tracks of more than one format are said in every case. Whether they stop the write depends
    // on the table's holding for MixedTrack; with --lossy the first format is used.
    if (!flat.mixedFormats.empty()) {
        lost = lost || d88::HoldingOf(d88::Feature::MixedTrack, output) == d88::Holding::Refused;
        Say(where + "its tracks are not all of one format: " + flat.mixedFormats +
            (s.lossy ? " (the first is used)" : ""));
    }
    // Each loss said; the table tells which the output refuses.
    for (const auto& loss : flat.losses) {
        const d88::Holding holding = d88::HoldingOf(loss.feature, output);
        if (holding == d88::Holding::Kept) continue;
        SayLoss(index, loss);
        lost = lost || holding == d88::Holding::Refused;
    }
    // Status 2, with nothing written, once anything refused has been said and --lossy was not
    // given.
    if (lost && !s.lossy) {
        Say(Shown(out) + " not written: a flat image cannot hold what is said above (--lossy "
                         "writes it anyway, missing sectors as 0xE5)");
        return 2;
    }
    // Said but never refused. A geometry of 80 cylinders whose image ends after 77 (filledFrom 77,
    // filledCount 3) gives "cylinders 77 to 79 ... filled with 0xE5".
    if (flat.filledCount > 0) {
        Say(where + "cylinders " + std::to_string(flat.filledFrom) + " to " +
            std::to_string(flat.filledFrom + flat.filledCount - 1) +
            " are not in the image (after its last track); filled with 0xE5 to the full " +
            flat.geometry.Text() + "");
    }
    std::vector<std::uint8_t> bytes;
    // An FDI image is its header followed by the same bytes a raw image holds.
    if (s.to == Format::Fdi) {
        std::uint8_t header[d88::kFdiHeaderSize];
        d88::EncodeFdiHeader(flat.geometry, header);
        bytes.assign(header, header + sizeof header);
    }
    bytes.insert(bytes.end(), flat.bytes.begin(), flat.bytes.end());
    // WriteOut says why when it fails, so status 2 needs no line here.
    return WriteOut(out, bytes, s.force) ? 0 : 2;
}

// D88 to raw or FDI. Status 0, 1 or 2.
int D88ToFlat(const std::string& in, const std::string& out, const Settings& s) {
    // A refusal from OpenOneDisk is status 1; anything that fails after it is WriteFlat's 0 or 2.
    const std::int32_t index = OpenOneDisk(Image, in, s, "a flat image");
    return index < 0 ? 1 : WriteFlat(Image, index, in, out, s);
}

// D88 to HFE: the cells of each track, every sector as recorded; what an
// HFE cannot hold is said, and refused unless --lossy.
int D88ToHfe(const std::string& in, const std::string& out, const Settings& s) {
    // The selected disk is the one that EncodeHfe reads from Image.
    const std::int32_t index = OpenOneDisk(Image, in, s, "an HFE image");
    if (index < 0) return 1;
    const std::string where = "disk " + std::to_string(index) + ": ";
    d88::HfeWritten hfe;
    // The rate and rpm in the BadRate message are the ones EncodeHfe left in `hfe` (the defaults
    // or --rate and --rpm).
    switch (d88::EncodeHfe(Image, s.hfe, &hfe)) {
        case d88::HfeEncodeError::None: break;
        case d88::HfeEncodeError::NoTrack:
            Say(where + "holds no track; " + Shown(out) + " not written");
            return 2;
        case d88::HfeEncodeError::BadRate:
            Say(where + "a turn at " + std::to_string(hfe.rateKbps) + " kbit/s and " + std::to_string(hfe.rpm) +
                " rpm does not fit an HFE track; " + Shown(out) + " not written");
            return 2;
    }
    for (const d88::HfeLoss& loss : hfe.losses) {
        // A lost disk name is worded here so that its text is shown; every other loss uses
        // HfeLossText.
        if (loss.feature == d88::HfeFeature::DiskName) {
            Say(where + "its name \"" + platform::Printable(diskfs::NameAsUtf8(Image.DiskName())) +
                "\" is not kept (an HFE has no field for it)");
        } else {
            Say(where + d88::HfeLossText(loss));
        }
    }
    // EncodeHfe decides `refused` itself, using s.hfe.lossy. The losses above are said either way.
    if (hfe.refused) {
        Say(Shown(out) + " not written: an HFE cannot hold what is said above (--lossy writes it anyway)");
        return 2;
    }
    return WriteOut(out, hfe.bytes, s.force) ? 0 : 2;
}

// HFE to D88, or to raw or FDI through the D88 its sectors make.
int HfeToAny(const std::string& in, const std::string& out, const Settings& s) {
    // Read whole, with kMaxInput as the limit, because DecodeHfe works on bytes in memory.
    std::vector<std::uint8_t> file;
    if (const platform::Status read = platform::ReadPlainFile(in, kMaxInput, &file); !read.ok()) {
        Say(Shown(in) + ": cannot be opened: " + read.Reason());
        return 1;
    }
    platform::FileIdentity identity{};
    // No D88Image opened this file, so its identity is taken from the path to keep outputs off it.
    if (platform::PathIdentity(in, &identity)) {
        Inputs.push_back(identity);
        platform::ProtectFile(identity);
    }
    d88::HfeRead hfe;
    // The name bytes go into the D88 disk that is built (all zero without --name).
    const d88::HfeReadError error = d88::DecodeHfe(file.data(), file.size(), s.changes.nameBytes, &hfe);
    if (error != d88::HfeReadError::None) {
        // These three errors belong to one track, so the message puts its cylinder first.
        const bool track = error == d88::HfeReadError::TrackPastFile || error == d88::HfeReadError::TrackTooLong ||
                           error == d88::HfeReadError::TrackOverlaps;
        Say(Shown(in) + ": " + (track ? "cylinder " + std::to_string(hfe.badCylinder) + ": " : "") +
            d88::HfeReadErrorText(error) + "; " + Shown(out) + " not written");
        return 2;
    }
    // A file that decodes with no sectors is refused rather than written as an empty disk.
    if (hfe.sectors == 0) {
        Say(Shown(in) + ": no sector found in any track (neither IBM MFM nor FM); " + Shown(out) + " not written");
        return 2;
    }
    // --fix is refused for an HFE input in Run, so this applies only name, protect and media, and
    // says nothing.
    ChangeDisk(&hfe.disk, 0, true, s.changes, false);
    // A D88 output is the disk as built; any other output goes on through Image.
    if (s.to == Format::D88) return WriteOut(out, hfe.disk, s.force) ? 0 : 2;
    // The built disk is opened from memory as a one-disk image, so WriteFlat lays it out as disk 0
    // and its lines say "disk 0".
    if (!Image.OpenMemory(hfe.disk.data(), hfe.disk.size()) || !Image.SelectDisk(0)) {
        Say(Shown(in) + ": its sectors make no D88 disk; " + Shown(out) + " not written");
        return 2;
    }
    return WriteFlat(Image, 0, in, out, s);
}

// Raw or FDI to D88, raw or FDI.
int FlatToAny(const std::string& in, const std::string& out, const Settings& s) {
    // Flat images are read whole with the same limit as HFE, because the geometry is found from
    // the file's size.
    std::vector<std::uint8_t> file;
    if (const platform::Status read = platform::ReadPlainFile(in, kMaxInput, &file); !read.ok()) {
        Say(Shown(in) + ": cannot be opened: " + read.Reason());
        return 1;
    }
    std::string reason;
    platform::FileIdentity identity{};
    if (platform::PathIdentity(in, &identity)) {
        Inputs.push_back(identity);
        platform::ProtectFile(identity);
    }
    d88::Geometry geometry;
    std::size_t start = 0;
    // An FDI's header gives its geometry, and its sector bytes are the last Bytes() bytes of the
    // file.
    if (s.from == Format::Fdi) {
        if (!d88::DecodeFdiHeader(file.data(), static_cast<std::int64_t>(file.size()), &geometry, &reason)) {
            Say(Shown(in) + ": " + reason);
            return 1;
        }
        // For example, a file of 1,265,664 bytes whose geometry holds 1,261,568 starts its sectors
        // at 4,096.
        start = file.size() - static_cast<std::size_t>(geometry.Bytes());
        if (!s.geometry.empty()) {
            Say("--geometry: " + Shown(in) + " is FDI, whose header gives its geometry (" +
                geometry.Text() + ")");
            return 1;
        }
    } else if (!s.geometry.empty()) {
        // A raw file must be exactly the size the geometry gives; a file too short or too long is
        // status 1 and nothing is written.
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
        // With no --geometry, the size must match exactly one known geometry; none, or two or
        // more, asks for --geometry.
        const auto candidates = d88::GeometriesOfSize(static_cast<std::int64_t>(file.size()));
        if (candidates.size() != 1) {
            std::string line = Shown(in) + ": " + std::to_string(file.size()) + " bytes ";
            if (candidates.empty()) {
                line += "is no common geometry's size";
            } else {
                line += "may be";
                for (std::size_t i = 0; i < candidates.size(); i++) {
                    // The first candidate follows a space, the last follows " or ", and the rest
                    // follow commas: "may be A, B or C".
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
        // --media wins; otherwise the media byte comes from the geometry.
        const std::uint8_t media = s.changes.media >= 0 ? static_cast<std::uint8_t>(s.changes.media)
                                                        : d88::MediaOfGeometry(geometry);
        // The name is the --name bytes, or all zero.
        bytes = d88::BuildDiskFromFlat(raw, geometry, s.changes.nameBytes, media);
        // Set after building, so that --protect overrides whatever BuildDiskFromFlat wrote.
        if (s.changes.protect >= 0) bytes[d88::kWriteProtectOffset] = static_cast<std::uint8_t>(s.changes.protect);
    } else {
        if (s.to == Format::Fdi) {
            std::uint8_t header[d88::kFdiHeaderSize];
            d88::EncodeFdiHeader(geometry, header);
            bytes.assign(header, header + sizeof header);
        }
        // Copies exactly Bytes() bytes from the start, which for a raw input is the whole file
        // (its size was checked to match).
        bytes.insert(bytes.end(), raw, raw + geometry.Bytes());
    }
    return WriteOut(out, bytes, s.force) ? 0 : 2;
}

// Disks given one after another as one file, each made when its turn comes
// (a disk in memory at a time). Should the file be written a second time,
// the disks are made again and their lines are not said again.
class DiskSource : public platform::ByteSource {
public:
    // `disks` is how many times Next gives a piece before Finish is asked.
    explicit DiskSource(std::size_t disks) : disks_(disks) {}

    // Gives one made disk for each call, in order, and false once a failure is set or every disk
    // has been given.
    bool Next(const std::uint8_t** data, std::int32_t* size) override {
        // Once failed, the source stays failed until Restart.
        if (error_ != 0) return false;
        // Once every disk has been given, Finish may still fail the stream; the writer, which
        // writes whole or not at all, then writes nothing. MergeStream uses this to refuse after
        // seeing every disk.
        if (next_ >= disks_) {
            error_ = Finish();
            return false;
        }
        // `said_` counts disks whose lines have already been said. If the writer restarts after
        // three disks, disks 0 to 2 are made again in silence and disk 3 speaks.
        if (!Make(next_, &buffer_, next_ >= said_)) {
            // A Make that fails without calling Fail is said as EIO.
            if (error_ == 0) error_ = EIO;
            return false;
        }
        // A single disk larger than INT32_MAX cannot be given as one piece.
        if (buffer_.size() > static_cast<std::size_t>(INT32_MAX)) {
            error_ = EFBIG;
            return false;
        }
        // Raised only after a successful Make, so a disk that failed is still said if it is made
        // again.
        said_ = std::max(said_, next_ + 1);
        next_++;
        *data = buffer_.data();
        *size = static_cast<std::int32_t>(buffer_.size());
        return true;
    }
    // A failure code as a Status; 0 means either still going or all given.
    platform::Status Error() const override {
        return error_ != 0 ? platform::Status::SystemError(error_) : platform::Status();
    }
    // `said_` and `buffer_` are kept, so lines are not said a second time after a restart.
    void Restart() override {
        next_ = 0;
        error_ = 0;
    }

protected:
    // Makes disk `disk` into `bytes`, saying its lines when `say`; false
    // when it cannot (with Fail for a reason other than EIO).
    virtual bool Make(std::size_t disk, std::vector<std::uint8_t>* bytes, bool say) = 0;
    // Once every disk is made: 0, or why the file must not be written.
    virtual int Finish() { return 0; }
    // Lets Make give a reason other than EIO, such as MergeStream's EFBIG.
    void Fail(int error) { error_ = error; }
    // The disk being made, or that could not be.
    std::size_t Current() const { return next_; }

private:
    // The number of disks, the next one to make, and how many have spoken so far.
    std::size_t disks_;
    std::size_t next_ = 0;
    std::size_t said_ = 0;
    int error_ = 0;
    // Holds the one disk being given; reused from disk to disk, and valid until the next call to
    // Next.
    std::vector<std::uint8_t> buffer_;
};

// D88 to D88: disks of D88 inputs, each read when its turn comes (an input
// open at a time) and changed as the options ask.
class DiskStream : public DiskSource {
public:
    // One disk to write: where it is in which input, and what number and end it takes in the
    // output.
    struct Part {
        std::string in;
        std::int32_t disk;   // in its input's table
        std::int32_t shown;  // the number its lines give it
        bool last;           // no disk follows that its size field places
        std::int64_t table = 0;      // where the input's table of it starts (D88Image::TableFrom)
        std::int32_t tableFirst = 0;  // the number in the file of that table's disk 0
        std::int64_t end = -1;        // where its bytes end, when not at the next disk
    };
    // The base is built before parts_, so parts.size() is read before parts is moved.
    DiskStream(std::vector<Part> parts, const HeaderChanges& changes)
        : DiskSource(parts.size()), parts_(std::move(parts)), changes_(changes) {}

    // The disk that could not be read, when Error() is a failure.
    const Part& Failed() const { return parts_[Current()]; }

private:
    // Reads the disk through the global Image, reopening only when the input changes and moving to
    // the part's table only when Image is at another one.
    bool Make(std::size_t disk, std::vector<std::uint8_t>* bytes, bool say) override {
        const Part& part = parts_[disk];
        // open_ is cleared before Open, so that a failed Open leaves no name that claims the input
        // is open; the next disk then tries again.
        if (part.in != open_) {
            open_.clear();
            if (!Image.Open(part.in.c_str())) return false;
            open_ = part.in;
        }
        // Disks past the 64th sit in later tables, and each part records where its table starts
        // and the number of that table's first disk.
        if (Image.TableStart() != part.table && !Image.TableFrom(part.table, part.tableFirst)) return false;
        // `end` is -1 (the disk ends where its size field or the next disk puts it) unless --fix
        // found its tracks reaching further.
        if (!d88::ReadDiskBytes(Image, part.disk, bytes, part.end)) return false;
        // The disk's lines use its output number, `shown`.
        ChangeDisk(bytes, part.shown, part.last, changes_, say);
        return true;
    }

    // Parts in output order, made one at a time.
    std::vector<Part> parts_;
    HeaderChanges changes_;
    // The path Image is open on, so that disks of one input follow each other without reopening
    // it.
    std::string open_;
};

// Writes the stream; says which disk could not be read when one could not.
int WriteDisks(DiskStream& stream, const std::string& out, bool force) {
    // When WriteOut fails with the stream still good, it has already said why (placement or
    // writing).
    if (WriteOut(out, stream, force)) return 0;
    // A stream failure is a disk that could not be made. Current() has not moved past it, so
    // Failed() names that disk.
    if (stream.Error().error() != 0) {
        Say(Shown(stream.Failed().in) + ": disk " + std::to_string(stream.Failed().disk) +
            ": cannot be read; " + Shown(out) + " not written");
    }
    return 2;
}

// A disk taken out alone whose size field is too small would lose the
// tracks past it: said with its places; true when the output refuses it.
bool SaySizeFieldShort(d88::D88Image& image, std::int32_t index, std::int32_t shown) {
    // Selects the disk, which leaves Image there.
    image.SelectDisk(index);
    const d88::SizeFieldShortfall shortfall = image.TracksPastSizeField();
    // No slot's track lies past the size field, so nothing is lost.
    if (shortfall.slots == 0) return false;
    const d88::Holding holding = d88::HoldingOf(d88::Feature::SizeField, d88::Output::OneDisk);
    if (holding == d88::Holding::Kept) return false;
    // For example, a size field of 348,160 with tracks needing 354,816 gives "too small by 6656
    // bytes".
    Say("disk " + std::to_string(shown) + ": its size field (" + std::to_string(image.DiskSize()) +
        ") is too small by " + std::to_string(shortfall.needed - image.DiskSize()) +
        " bytes: the tracks of slots " + std::to_string(shortfall.firstSlot) + " to " +
        std::to_string(shortfall.lastSlot) + " lie past it (--fix sets it to cover them)");
    // Refused only when the table refuses a short size field for a one-disk output; other holdings
    // are said and allowed.
    return holding == d88::Holding::Refused;
}

// The disks of a D88 input as parts to write: every disk of every table
// (past the 64th too), or the one `only` asks for. With --fix, a disk
// whose size field is too small reaches over the "disks" its records
// were taken for.
std::vector<DiskStream::Part> PartsOf(d88::D88Image& image, const std::string& in, std::int32_t only,
                                      bool fix) {
    // The parts follow file order, numbered across tables, so a disk's number is its place among
    // all disks written.
    std::vector<DiskStream::Part> parts;
    // Each pass takes the table Image is on; a pass ends in a new table found again past a grown
    // disk, in the next table past the 64th, or in nothing.
    bool more = true;
    while (more) {
        const std::int64_t table = image.TableStart();
        const std::int32_t first = image.FirstDiskNumber();
        more = false;
        for (std::int32_t i = 0; i < image.DiskCount(); i++) {
            // The count before this disk is pushed, that is, its number in the output when every
            // disk is written.
            const auto number = static_cast<std::int32_t>(parts.size());
            // With --disk, only that one of the first table is kept (`only` stops any second
            // pass).
            if (only >= 0 && i != only) continue;
            std::int32_t covered = 0;
            bool refind = false;
            // Without --fix, end is -1 and covered and refind stay 0 and false, so every disk is
            // taken as its size field places it.
            const std::int64_t end = fix ? d88::DiskEndPastSizeField(image, i, &covered, &refind) : -1;
            // The disk ends the file when, with the entries its tracks cover, it reaches the
            // table's last entry and no disk follows the table. Disk 2 of 4 covering one: 2+1+1 =
            // 4.
            const bool lastOfFile = !refind && i + covered + 1 == image.DiskCount() && image.DisksPastTable() == 0;
            // A disk grown over the "disks" its records were taken for
            // ends where the next disk starts: its size field is its bytes.
            const bool grown = refind || covered > 0;
            // `shown` is the --disk number when one disk is taken, and otherwise the disk's number
            // in the output.
            parts.push_back({in, i, only >= 0 ? only : number, only >= 0 || lastOfFile || grown, table, first, end});
            // The disk's tracks end where no table entry starts, so the disks after it are looked
            // for from `end`, numbered from this one's number plus one.
            if (refind && only < 0) {
                // The disks after it found again from where its tracks end.
                more = image.TableFrom(end, number + 1);
                break;
            }
            // The entries this disk's tracks cover are not disks of their own and are passed over.
            i += covered;
        }
        // Moves on to the disks past the 64th only when every disk is being written.
        if (only < 0 && !more) more = image.NextTable();
    }
    return parts;
}

int D88ToD88(const std::string& in, const std::string& out, const Settings& s) {
    // Image is the global reader, which DiskStream reuses (reopening it) when it writes.
    d88::D88Image& image = Image;
    if (!OpenD88(image, in)) return 1;
    // s.disk is -1 without --disk, so the check passes.
    if (s.disk >= image.DiskCount()) {
        Say("--disk " + std::to_string(s.disk) + ": " + Shown(in) + " holds disks 0 to " +
            std::to_string(image.DiskCount() - 1));
        return 1;
    }
    // A disk taken out alone without --fix keeps only what its size field covers; with --fix its
    // part's end reaches its last track, so nothing is lost.
    if (s.disk >= 0 && !s.changes.fix && SaySizeFieldShort(image, s.disk, s.disk) && !s.lossy) {
        Say(Shown(out) + " not written: the disk alone would lose those tracks (--lossy writes it "
                         "as its size field has it)");
        return 2;
    }
    // Writes the disks one at a time; with no --disk that is every disk of every table.
    DiskStream stream(PartsOf(image, in, s.disk, s.changes.fix), s.changes);
    return WriteDisks(stream, out, s.force);
}

int SplitImage(const std::string& in, const std::string& folder, const Settings& s) {
    // Refused before the folder is made.
    if (char shown[1024]; platform::InWindowsFolder(folder.c_str(), shown)) {
        Say(Shown(shown) + ": " + platform::kWindowsFolder);
        return 2;
    }
    d88::D88Image& image = Image;
    if (!OpenD88(image, in)) return 1;
    // With no -o, the files go into the working folder and no folder is made.
    const platform::Status made = folder.empty() ? platform::Status() : platform::MakeFolders(folder);
    if (!made.ok()) {
        Say(Shown(folder) + ": cannot make the folder: " + made.Reason());
        Say("no disk written");
        return 2;
    }
    // Every disk the size fields find, past the 64th too, a file each.
    const std::vector<DiskStream::Part> parts = PartsOf(image, in, -1, s.changes.fix);
    // PartsOf leaves Image on its last table; reopened, each part's table is found from the start.
    image.Open(in.c_str());
    int failed = 0;
    std::vector<std::uint8_t> disk;
    for (const DiskStream::Part& part : parts) {
        if (image.TableStart() != part.table) image.TableFrom(part.table, part.tableFirst);
        const std::int32_t i = part.shown;
        // The name comes from the input's stem and the disk's output number, as in
        // "STEM-disk3.d88".
        const std::string name = diskfs::DiskFileName(in, i, "d88", platform::kWindowsNames);
        // The separator is the platform's own (backslash when kWindowsNames).
        const std::string path = folder.empty() ? name : folder + (platform::kWindowsNames ? "\\" : "/") + name;
        // A disk that cannot be written is counted and passed over, and the disks after it are
        // still written.
        if (!s.changes.fix && SaySizeFieldShort(image, part.disk, i) && !s.lossy) {
            Say(Shown(path) + " not written: the disk alone would lose those tracks (--lossy writes it "
                              "as its size field has it)");
            failed++;
            continue;
        }
        if (!d88::ReadDiskBytes(image, part.disk, &disk, part.end)) {
            Say(Shown(in) + ": disk " + std::to_string(i) + ": cannot be read");
            failed++;
            continue;
        }
        // last=true: each file holds one disk, so MendDisk may treat it as the file's last.
        ChangeDisk(&disk, i, true, s.changes);
        if (!WriteOut(path, disk, s.force)) failed++;
    }
    // Status 2 if any disk failed, even though the others were written: "2 disks of 5 not
    // written".
    if (failed > 0) {
        Say(std::to_string(failed) + (failed == 1 ? " disk" : " disks") + " of " +
            std::to_string(parts.size()) + " not written");
        return 2;
    }
    return 0;
}

// Every input is opened and its disks are counted before any byte is written, so a refusal leaves
// no output.
int JoinImages(const std::vector<std::string>& ins, const std::string& out, const Settings& s) {
    // The disks and their size fields first, from their headers alone.
    struct Seen {
        DiskStream::Part part;
        std::uint32_t field;
        std::int64_t bytes;
    };
    std::vector<Seen> disks;
    for (const auto& in : ins) {
        // Each input opened here is recorded as an input, so the output can never be one of them.
        if (!OpenD88(Image, in)) return 1;
        for (std::int32_t i = 0; i < AllDisks(Image); i++) {
            // Refused when a 65th disk would be added, since the joined file has a single table.
            if (disks.size() == static_cast<std::size_t>(d88::kMaxDisks)) {
                Say(Shown(out) + " not written: a D88 file holds at most 64 disks");
                return 2;
            }
            Image.SelectDisk(i);
            Seen seen;
            seen.part.in = in;
            seen.part.disk = i;
            seen.part.shown = static_cast<std::int32_t>(disks.size());
            seen.part.last = true;
            seen.field = Image.DiskSize();
            // The bytes from the disk's start to where d88::DiskEnd finds it ends.
            seen.bytes = d88::DiskEnd(Image, i) - Image.DiskOffset(i);
            disks.push_back(seen);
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
        // Output numbers were given in join order while the disks were counted.
        parts.push_back(disk.part);
    }
    DiskStream stream(std::move(parts), s.changes);
    return WriteDisks(stream, out, s.force);
}

// --merge: several dumps of one disk set made one image, each sector from
// the dumps that read it best (see d88/dumps.h for how copies are judged).
struct MergeSettings {
    // --unrelated, --quiet and --report, which Run allows only with --merge.
    bool unrelated = false;
    bool quiet = false;
    std::string report;
};

// What the merge of one sector says on its line.
std::string SectorLine(const d88::MergedSector& sector, const std::vector<std::string>& names) {
    // Empty when no dump gave the sector (`from` is -1).
    const std::string from = sector.from >= 0 ? names[static_cast<std::size_t>(sector.from)] : "";
    switch (sector.outcome) {
        case d88::MergeOutcome::Conflict: {
            // The wording says whether the good copies differ only in the deleted mark, only in
            // density, or in their data.
            const std::string differ = sector.markOnly      ? "good copies differ in the deleted mark alone"
                                       : sector.densityOnly ? "good copies differ in the density alone (FM and MFM)"
                                                            : "good copies differ";
            // On a tie the first dump's copy is kept; otherwise the majority's. For example:
            // "conflict: good copies differ; 2 of 3 agree, theirs kept (from b.d88): one of the
            // dumps was altered".
            return sector.tie ? "conflict: " + differ + ", as many each way; the first dump's (" + from +
                                    ") kept: one of the dumps was altered"
                              : "conflict: " + differ + "; " + std::to_string(sector.agreeing) + " of " +
                                    std::to_string(sector.good) + " agree, theirs kept (from " + from +
                                    "): one of the dumps was altered";
        }
        // No copy read good, so each byte is the one most copies hold.
        case d88::MergeOutcome::Voted:
            return "voted: no good copy of " + std::to_string(sector.copies) +
                   "; each byte as most copies hold it, status " + d88::HexByte(sector.status) + " kept";
        case d88::MergeOutcome::StillBad:
            return "still bad: no good copy of " + std::to_string(sector.copies) + "; " + from + "'s kept (status " +
                   d88::HexByte(sector.status) + ")";
        case d88::MergeOutcome::Missing:
            return "missing: in no dump";
        // Repaired and Good sectors give an empty line, and Report then says nothing for them.
        case d88::MergeOutcome::Repaired:
        case d88::MergeOutcome::Good:
            break;
    }
    return "";
}

// The merged image, a disk at a time: each disk's dumps read, merged and
// given; the report's lines said the first time only.
//
// Dumps that are not of one disk set are refused, not mixed: of the sectors
// good in both the first dump and another, at least half must agree. That
// is known once every disk is merged: the stream then fails, so that
// nothing is written, and the report's lines wait until then.
class MergeStream : public DiskSource {
public:
    // `images` open on the dumps, in their order.
    MergeStream(const std::vector<std::string>& paths, std::vector<std::unique_ptr<d88::D88Image>>& images,
                std::int32_t disks, const MergeSettings& settings)
        : DiskSource(static_cast<std::size_t>(disks)), paths_(paths), images_(images), settings_(settings),
          agree_(paths.size(), 0), both_(paths.size(), 0), buffers_(paths.size()), read_(paths.size()) {
        // Names are made printable once here, for every line that names a dump.
        for (const auto& path : paths) names_.push_back(Shown(path));
        // A second reader per dump, which DiskDump::Read uses beside the dump's own open image.
        for (std::size_t d = 0; d < paths.size(); d++) scratch_.push_back(std::make_unique<d88::D88Image>());
    }

    // The disk being made when the stream failed, as Current() stays on it.
    std::int32_t FailedDisk() const { return static_cast<std::int32_t>(Current()); }
    // Set by Make to the dump whose disk could not be read.
    const std::string& FailedDump() const { return paths_[failedDump_]; }
    // The first dump whose sectors mostly disagree with the first's, 0 if
    // none.
    std::size_t Unrelated() const {
        // Dump 0 is the one every other is compared with, so 0 means no dump is unrelated. A dump
        // with 40 agreeing of 100 good in both is unrelated (80 < 100); 50 of 100 is not. A dump
        // sharing no good sector is never called unrelated.
        for (std::size_t d = 1; d < paths_.size(); d++) {
            if (both_[d] > 0 && agree_[d] * 2 < both_[d]) return d;
        }
        return 0;
    }
    // Summed over the disks the first pass made.
    std::int64_t Agree(std::size_t d) const { return agree_[d]; }
    std::int64_t Both(std::size_t d) const { return both_[d]; }
    // The report's lines, said once the image is written.
    void SayReport() const {
        // Said only after the image is written, so that a refused merge says no sector lines.
        for (const std::string& line : lines_) Say(line);
    }
    // Voted, still bad and missing sectors over every disk.
    std::int64_t StillBad() const { return stillBad_; }
    std::int64_t MissingTracks() const { return missingTracks_; }
    // Why a disk could not be made (EFBIG): its tracks overlap in a dump
    // (merged, it would pass the `Budget()` bytes its dumps hold), or it
    // would pass kMaxMergedDisk.
    bool Overlapping() const { return overlapping_; }
    // The sum of the dumps' disk bytes for the disk that failed.
    std::int64_t Budget() const { return budget_; }
    // One JSON object: the dumps' names and one entry for each disk, ending with a line end.
    std::string Json() const { return "{\"dumps\":[" + dumpList_ + "],\"disks\":[" + json_ + "]}\n"; }

private:
    // Reads this disk from each dump, merges the copies into `bytes`, and on the first pass adds
    // its counts and lines.
    bool Make(std::size_t disk, std::vector<std::uint8_t>* bytes, bool say) override {
        // Each dump's disk read once into a buffer kept from disk to disk.
        std::vector<const d88::DiskDump*> dumps;
        for (std::size_t d = 0; d < paths_.size(); d++) {
            // Each dump's buffer is reused from disk to disk, so one disk per dump is in memory.
            if (!read_[d].Read(*images_[d], static_cast<std::int32_t>(disk), &buffers_[d], *scratch_[d])) {
                failedDump_ = d;
                return false;
            }
            dumps.push_back(&read_[d]);
        }
        const d88::MergedDisk merged = d88::MergeDisk(dumps, bytes);
        // Either is said as EFBIG through Fail (not EIO), and MergeDumps tells them apart with
        // Overlapping().
        if (merged.tooLarge || merged.overlapping) {
            overlapping_ = merged.overlapping;
            budget_ = 0;
            // The sum is the limit named in the overlap message.
            for (const d88::DiskDump* dump : dumps) budget_ += dump->Bytes();
            Fail(EFBIG);
            return false;
        }
        // Counts and lines come only from the first pass, so a restarted write does not count a
        // disk twice.
        if (say) {
            // Starts at 1: each count compares a dump with dump 0.
            for (std::size_t d = 1; d < dumps.size(); d++) {
                agree_[d] += merged.agreeing[d];
                both_[d] += merged.bothHeld[d];
            }
            Report(static_cast<std::int32_t>(disk), merged);
        }
        return true;
    }
    // Fails the stream after the last disk, so nothing is written, when a dump is unrelated and
    // --unrelated was not given.
    int Finish() override { return !settings_.unrelated && Unrelated() != 0 ? ECANCELED : 0; }

    void Report(std::int32_t disk, const d88::MergedDisk& merged) {
        const std::string where = "disk " + std::to_string(disk);
        // One count per MergeOutcome; SectorLine's switch names six outcomes.
        std::int64_t counts[6] = {};
        std::string sectorsJson;
        for (const d88::MergedSector& sector : merged.sectors) {
            // A track in no dump gets one line and one JSON entry, is counted under missingTracks,
            // and has no per-outcome count.
            if (sector.wholeTrack) {
                if (!settings_.quiet) {
                    lines_.push_back(where + " slot " + std::to_string(sector.slot) +
                                     ": missing: no dump holds the track");
                }
                sectorsJson += std::string(sectorsJson.empty() ? "" : ",") + "{\"slot\":" +
                               std::to_string(sector.slot) + ",\"outcome\":\"missing track\"}";
                continue;
            }
            counts[static_cast<int>(sector.outcome)]++;
            const std::string place = d88::RecordPlace(sector.slot, sector.id, sector.copy);
            const std::string line = SectorLine(sector, names_);
            // --quiet drops the sector lines only; the disk's summary line below is always kept.
            if (!line.empty() && !settings_.quiet) lines_.push_back(where + " " + place + ": " + line);
            // Conflicts are not counted here: each one kept a good copy.
            if (sector.outcome == d88::MergeOutcome::StillBad || sector.outcome == d88::MergeOutcome::Voted ||
                sector.outcome == d88::MergeOutcome::Missing) {
                stillBad_++;
            }
            // One JSON entry for each sector reported, with `copy` counted from 1. Conflicts carry
            // agreeing, tie and mark_only.
            sectorsJson += std::string(sectorsJson.empty() ? "" : ",") + "{\"slot\":" + std::to_string(sector.slot) +
                           ",\"c\":" + std::to_string(sector.id.c) + ",\"h\":" + std::to_string(sector.id.h) +
                           ",\"r\":" + std::to_string(sector.id.r) + ",\"n\":" + std::to_string(sector.id.n) +
                           ",\"copy\":" + std::to_string(sector.copy + 1) + ",\"outcome\":" +
                           diskfs::JsonString(d88::MergeOutcomeName(sector.outcome)) + ",\"from\":" +
                           (sector.from >= 0 ? std::to_string(sector.from) : "null") +
                           ",\"copies\":" + std::to_string(sector.copies) + ",\"good\":" +
                           std::to_string(sector.good) + ",\"status\":" + std::to_string(sector.status) +
                           (sector.outcome == d88::MergeOutcome::Conflict
                                ? ",\"agreeing\":" + std::to_string(sector.agreeing) +
                                      ",\"tie\":" + (sector.tie ? "true" : "false") +
                                      ",\"mark_only\":" + (sector.markOnly ? "true" : "false")
                                : "") +
                           "}";
        }
        std::string from;
        std::string fromJson;
        // How many sectors each dump gave, such as "9 from a.d88, 1 from b.d88"; dumps that gave
        // none are left out of the text but not out of the JSON.
        for (std::size_t d = 0; d < names_.size(); d++) {
            const std::int64_t n = merged.fromDump[d];
            fromJson += (d == 0 ? "" : ",") + std::to_string(n);
            if (n > 0) from += (from.empty() ? "" : ", ") + std::to_string(n) + " from " + names_[d];
        }
        auto n = [&](d88::MergeOutcome outcome) { return counts[static_cast<int>(outcome)]; };
        const std::int64_t conflicts = n(d88::MergeOutcome::Conflict);
        // For example: "disk 0: 2 sectors: 1 from a.d88, 1 from b.d88; 1 repaired, 0 voted, 0
        // conflicts, 0 still bad, 0 missing".
        lines_.push_back(where + ": " + std::to_string(merged.total) + (merged.total == 1 ? " sector" : " sectors") +
            (from.empty() ? "" : ": " + from) + "; " + std::to_string(n(d88::MergeOutcome::Repaired)) +
            " repaired, " + std::to_string(n(d88::MergeOutcome::Voted)) + " voted, " + std::to_string(conflicts) +
            (conflicts == 1 ? " conflict, " : " conflicts, ") + std::to_string(n(d88::MergeOutcome::StillBad)) +
            " still bad, " + std::to_string(n(d88::MergeOutcome::Missing)) + " missing" +
            (merged.missingTracks == 0 ? std::string()
                                       : ", " + std::to_string(merged.missingTracks) +
                                             (merged.missingTracks == 1 ? " track" : " tracks") + " missing"));
        // Summed for the closing line that MergeDumps says.
        missingTracks_ += merged.missingTracks;
        // Built on the first disk reported; an image of no disks leaves the JSON's dump list
        // empty.
        if (dumpList_.empty()) {
            for (std::size_t d = 0; d < paths_.size(); d++) {
                dumpList_ += (d == 0 ? "" : ",") + diskfs::JsonString(diskfs::NameAsUtf8(paths_[d]));
            }
        }
        json_ += std::string(json_.empty() ? "" : ",") + "{\"disk\":" + std::to_string(disk) +
                 ",\"sectors\":" + std::to_string(merged.total) + ",\"from_dump\":[" + fromJson +
                 "],\"repaired\":" + std::to_string(n(d88::MergeOutcome::Repaired)) +
                 ",\"voted\":" + std::to_string(n(d88::MergeOutcome::Voted)) + ",\"conflicts\":" +
                 std::to_string(conflicts) + ",\"still_bad\":" + std::to_string(n(d88::MergeOutcome::StillBad)) +
                 ",\"missing\":" + std::to_string(n(d88::MergeOutcome::Missing)) +
                 ",\"missing_tracks\":" + std::to_string(merged.missingTracks) + ",\"not_good_everywhere\":[" +
                 sectorsJson + "]}";
    }

    std::vector<std::string> paths_;
    // A reference to MergeDumps' readers, which outlive the stream.
    std::vector<std::unique_ptr<d88::D88Image>>& images_;
    std::vector<std::string> names_;
    MergeSettings settings_;
    std::vector<std::int64_t> agree_;
    std::vector<std::int64_t> both_;
    // One buffer per dump, kept between disks.
    std::vector<std::vector<std::uint8_t>> buffers_;
    std::vector<std::unique_ptr<d88::D88Image>> scratch_;
    // Each dump's current disk, as MergeDisk takes it.
    std::vector<d88::DiskDump> read_;
    // Held until SayReport, so they are said only once the image is written.
    std::vector<std::string> lines_;
    std::size_t failedDump_ = 0;
    std::int64_t stillBad_ = 0;
    std::int64_t missingTracks_ = 0;
    bool overlapping_ = false;
    std::int64_t budget_ = 0;
    std::string json_;
    std::string dumpList_;
};

int MergeDumps(const std::vector<std::string>& ins, const std::string& out, const Settings& s,
               const MergeSettings& merge) {
    // Every dump opened (and known as an input) before anything is
    // written; their disks counted. A reader each, so that each is read
    // once, a disk at a time.
    std::vector<std::unique_ptr<d88::D88Image>> images;
    std::vector<std::int32_t> counts;
    // Every dump is opened, and so protected as an input, before anything else; a dump that cannot
    // be opened is status 1.
    for (const auto& in : ins) {
        images.push_back(std::make_unique<d88::D88Image>());
        if (!OpenD88(*images.back(), in)) return 1;
        counts.push_back(images.back()->DiskCount());
    }
    // Only the table's disks are compared; differing counts mean the dumps are of different disk
    // sets.
    for (std::size_t d = 1; d < ins.size(); d++) {
        if (counts[d] != counts[0]) {
            Say(Shown(ins[d]) + " holds " + std::to_string(counts[d]) + (counts[d] == 1 ? " disk" : " disks") +
                " and " + Shown(ins[0]) + " " + std::to_string(counts[0]) +
                ": not dumps of one disk set; nothing written");
            return 2;
        }
    }
    // Disks past the 64th are said and left out, but do not stop the merge.
    for (std::size_t d = 0; d < ins.size(); d++) {
        if (images[d]->TableEndReason() == d88::TableEnd::MaxDisks) {
            Say(Shown(ins[d]) + ": holds more than " + std::to_string(d88::kMaxDisks) + " disks; the " +
                std::to_string(d88::kMaxDisks + 1) + "th (offset " + std::to_string(images[d]->TableEndOffset()) +
                ") and later are not merged");
        }
    }
    // The disk count is dump 0's, which the check above made every dump's.
    MergeStream stream(ins, images, counts[0], merge);
    // Both outputs placed before either is written: two that are one file
    // are refused with nothing written.
    platform::OutputPlace imagePlace, reportPlace;
    // The image and the report are placed before either is written, so one path given for both is
    // refused and nothing is written.
    if (!Place(out, s.force, &imagePlace) ||
        (!merge.report.empty() && !Place(merge.report, s.force, &reportPlace))) {
        return 2;
    }
    // The stream is written directly, whole or not at all, at the place found above.
    if (!WriteAt(imagePlace, stream)) {
        // ECANCELED comes only from Finish, when a dump is unrelated.
        if (const std::size_t d = stream.Unrelated(); stream.Error().error() == ECANCELED && d != 0) {
            Say(Shown(ins[d]) + " is not a dump of the disks in " + Shown(ins[0]) + " (" +
                std::to_string(stream.Agree(d)) + " of " + std::to_string(stream.Both(d)) +
                " sectors agree); nothing written (--unrelated merges anyway)");
        } else if (stream.Error().error() == EFBIG && stream.Overlapping()) {
            Say("disk " + std::to_string(stream.FailedDisk()) + ": merged it would take more than the " +
                std::to_string(stream.Budget()) + " bytes its dumps hold together: a dump's track table makes "
                "tracks overlap, each of which would be written whole; " + Shown(out) + " not written");
        } else if (stream.Error().error() == EFBIG) {
            // kMaxMergedDisk shown in MiB (shifted right by 20).
            Say("disk " + std::to_string(stream.FailedDisk()) + ": merged it would take more than " +
                std::to_string(d88::kMaxMergedDisk >> 20) + " MiB, far more than a floppy disk holds; " +
                Shown(out) + " not written");
        } else if (stream.Error().error() != 0) {
            Say(Shown(stream.FailedDump()) + ": disk " + std::to_string(stream.FailedDisk()) +
                ": cannot be read; " + Shown(out) + " not written");
        }
        return 2;
    }
    // The lines wait until the image exists.
    stream.SayReport();
    if (!merge.report.empty()) {
        const std::string json = stream.Json();
        const std::vector<std::uint8_t> report(json.begin(), json.end());
        // A failed report is status 2 even though the image has been written.
        Buffer bytes(report);
        if (!WriteAt(reportPlace, bytes)) return 2;
    }
    std::string notGood;
    // Sectors still not good do not change the status (0); they are only said.
    if (stream.StillBad() > 0) {
        notGood = std::to_string(stream.StillBad()) + (stream.StillBad() == 1 ? " sector is" : " sectors are") +
                  " still not good (voted, still bad or missing)";
    }
    if (stream.MissingTracks() > 0) {
        notGood += (notGood.empty() ? "" : "; ") + std::to_string(stream.MissingTracks()) +
                   (stream.MissingTracks() == 1 ? " track is" : " tracks are") + " in no dump";
    }
    if (!notGood.empty()) Say(Shown(out) + " written; " + notGood);
    return 0;
}

// What is wrong with the HFE options asked; empty when nothing is.
std::string HfeUsage(const CLI::App& app, const Settings& s) {
    // --rpm and --rate are known by their count, since they have defaults; --double-step by its
    // flag.
    const bool asked = app.count("--rpm") > 0 || app.count("--rate") > 0 || s.hfe.doubleStep;
    if (asked && s.to != Format::Hfe) return "--rpm, --rate and --double-step are for an HFE output";
    // An HFE is encoded from a D88 disk only.
    if (s.to == Format::Hfe && s.from != Format::D88) return "an HFE is made from a D88 image (convert to D88 first)";
    return "";
}

int Run(int argc, char** argv) {
    // Done first, before CLI11 or any message touches the standard streams.
    platform::GuardStandardDescriptors();
    platform::RemovePartialFilesOnInterrupt();
    CLI::App app(kDescription, kProgram);
    app.set_version_flag("--version", "d88conv 1.0");
    // Turned off, so that a path starting with "/" is not taken for an option.
    app.allow_windows_style_options(false);
    bool split = false, join = false, mergeDumps = false;
    MergeSettings merge;
    std::string output, from, to, name, protect, media;
    Settings settings;
    std::vector<std::string> files;
    app.add_flag("--split", split, "every disk of IN into its own D88 file, STEM-diskN.d88");
    app.add_flag("--join", join, "the disks of the INs, in the order given, into one D88 file");
    app.add_flag("--merge", mergeDumps,
                 "several dumps of one disk set into one image, each sector from the dumps\n"
                 "that read it best (a report on standard error)");
    app.add_flag("--unrelated", merge.unrelated, "--merge: merge dumps even when their sectors mostly disagree");
    app.add_option("--report", merge.report, "--merge: the report as JSON, into this file");
    app.add_flag("-q,--quiet", merge.quiet, "--merge: the counts only, not a line per doubtful sector");
    app.add_option("-o,--output", output, "--split: the folder (made by you; default: the working "
                                          "folder); --join and --merge: the file");
    app.add_option("--from", from, "the input's format, whatever its name: d88, raw, fdi or hfe")
        ->check(CLI::IsMember({"d88", "raw", "fdi", "hfe"}));
    app.add_option("--to", to, "the output's format, whatever its name: d88, raw, fdi or hfe")
        ->check(CLI::IsMember({"d88", "raw", "fdi", "hfe"}));
    // Two rotations only; the default is chosen by the encoder, as the help says.
    app.add_option("--rpm", settings.hfe.rpm, "HFE output: the rotation (default: 360 for a 2HD disk\n"
                                               "other than 1.44 MB, else 300)")
        ->check(CLI::IsMember({300, 360}));
    app.add_option("--rate", settings.hfe.rateKbps, "HFE output: the bit rate in kbit/s (default: 500 for 2HD, else 250)")
        ->check(CLI::Range(100, 1000));
    app.add_flag("--double-step", settings.hfe.doubleStep,
                 "HFE output: a 40-cylinder disk read in an 80-track drive");
    // 0 to 63: the table's disks.
    app.add_option("--disk", settings.disk, "which disk of a multi-disk image (0 first)")
        ->check(CLI::Range(0, 63));
    app.add_option("--name", name, "the disk name (16 bytes of Shift_JIS at most)");
    app.add_option("--protect", protect, "the write-protect flag")->check(CLI::IsMember({"on", "off"}));
    app.add_option("--media", media, "the media byte")->check(CLI::IsMember({"2d", "2dd", "2hd", "1d", "1dd"}));
    app.add_flag("--fix", settings.changes.fix,
                 "mend the header: the last disk's size field, a 160-entry table, entries\n"
                 "pointing outside the disk, record counts written big-endian");
    app.add_flag("--lossy", settings.lossy, "write a raw or HFE image even when it cannot hold every sector");
    app.add_flag("--force", settings.force, "replace an existing output");
    app.add_option("--geometry", settings.geometry, "a raw input's geometry, CxHxSxBYTES (80x2x9x512)");
    app.add_option("files", files, "IN OUT; IN with --split; IN... with --join; DUMP... with --merge")->required();
    int status = 0;
    // False when parsing ended the run (help, version or a CLI error); `status` then holds its
    // exit status.
    if (!platform::ParseCommandLine(app, argc, argv, kProgram, kUsage, &status)) return status;
    // Each usage error says its line and the usage, and gives status 1.
    auto usage = [](const std::string& line) {
        std::fprintf(stderr, "%s: %s\n%s", kProgram, line.c_str(), kUsage);
        return 1;
    };
    for (const auto& file : files) {
        // Files only: "-" as any IN or OUT is refused.
        if (file == "-") return usage("-: d88conv reads and writes files, not standard input or output");
    }
    // The count catches --name "", which sets an empty name (all zero bytes).
    if (!name.empty() || app.count("--name") > 0) {
        std::string bytes;
        for (const char c : name) {
            const auto byte = static_cast<unsigned char>(c);
            // Control bytes (below 0x20, and 0x7F) are refused before conversion.
            if (byte < 0x20 || byte == 0x7F) {
                return usage("--name " + Shown(name) + ": has a control character");
            }
        }
        if (!diskfs::Utf8AsCp932(name, &bytes)) {
            return usage("--name " + Shown(name) + ": has a character with no Shift_JIS form");
        }
        // The limit is 16 bytes, not characters: nine two-byte Shift_JIS characters make 18 and
        // are refused.
        if (bytes.size() > static_cast<std::size_t>(d88::kDiskNameSize)) {
            return usage("--name " + Shown(name) + ": " + std::to_string(bytes.size()) +
                         " bytes in Shift_JIS; a disk name holds 16");
        }
        settings.changes.name = true;
        // nameBytes stays zero past the name, which pads it and ends it.
        std::memcpy(settings.changes.nameBytes, bytes.data(), bytes.size());
    }
    if (!protect.empty()) settings.changes.protect = protect == "on" ? 0x10 : 0x00;
    // CLI allowed only the five media words.
    if (!media.empty()) settings.changes.media = d88::MediaByte(media);

    // The flags summed as integers: more than one mode is refused.
    if (split + join + mergeDumps > 1) return usage("--split, --join and --merge: one of them");
    if (!mergeDumps && (merge.unrelated || merge.quiet || !merge.report.empty())) {
        return usage("--unrelated, --report and -q are for --merge");
    }
    if (mergeDumps) {
        if (output.empty()) return usage("--merge needs -o OUT");
        if (files.size() < 2) return usage("--merge takes two dumps or more");
        // --merge writes each disk as merged; header options and --disk are refused.
        if (app.count("--disk") > 0 || !name.empty() || !protect.empty() || !media.empty() ||
            settings.changes.fix) {
            return usage("--merge takes every disk of each dump as it is");
        }
        return MergeDumps(files, output, settings, merge);
    }
    if (split) {
        if (files.size() != 1) return usage("--split takes one IN");
        // --split writes every disk, and -o names its folder.
        if (app.count("--disk") > 0) return usage("--split writes every disk; --disk takes one");
        return SplitImage(files[0], output, settings);
    }
    if (join) {
        if (output.empty()) return usage("--join needs -o OUT");
        if (app.count("--disk") > 0) return usage("--join takes every disk of each IN");
        for (const auto& file : files) {
            // Each IN must have a D88 name unless --from was given, which passes all of them
            // whatever its value.
            if (FormatOfName(file) != Format::D88 && from.empty()) {
                return usage(Shown(file) + ": --join joins D88 images");
            }
        }
        return JoinImages(files, output, settings);
    }
    // -o belongs to the modes above; a plain conversion takes OUT as its second file.
    if (!output.empty()) return usage("-o is for --split and --join; convert with IN OUT");
    if (files.size() != 2) return usage("convert takes IN and OUT");
    // --from and --to win over the names.
    settings.from = !from.empty() ? FormatOfOption(from) : FormatOfName(files[0]);
    settings.to = !to.empty() ? FormatOfOption(to) : FormatOfName(files[1]);
    if (settings.from == Format::Unknown) {
        return usage(Shown(files[0]) + ": the format cannot be told from the name (--from d88|raw|fdi|hfe)");
    }
    if (settings.to == Format::Unknown) {
        return usage(Shown(files[1]) + ": the format cannot be told from the name (--to d88|raw|fdi|hfe)");
    }
    // --disk and --fix work on D88 tables only.
    if (settings.from != Format::D88 && (app.count("--disk") > 0 || settings.changes.fix)) {
        return usage("--disk and --fix are for a D88 input");
    }
    // The other outputs have no D88 header to take these fields.
    if (settings.to != Format::D88 &&
        (settings.changes.name || settings.changes.protect >= 0 || settings.changes.media >= 0)) {
        return usage("--name, --protect and --media are for a D88 output");
    }
    // This also refuses --geometry for an FDI, whose header gives its geometry.
    if (!settings.geometry.empty() && settings.from != Format::Raw) {
        return usage("--geometry is for a raw input");
    }
    if (const std::string hfeUsage = HfeUsage(app, settings); !hfeUsage.empty()) return usage(hfeUsage);
    // EncodeHfe decides a refusal by itself, so it needs --lossy too.
    settings.hfe.lossy = settings.lossy;
    // HFE inputs go first, since they can become any output but HFE.
    if (settings.from == Format::Hfe) return HfeToAny(files[0], files[1], settings);
    if (settings.from == Format::D88) {
        return settings.to == Format::D88   ? D88ToD88(files[0], files[1], settings)
               : settings.to == Format::Hfe ? D88ToHfe(files[0], files[1], settings)
                                            : D88ToFlat(files[0], files[1], settings);
    }
    // What is left is a raw or FDI input.
    return FlatToAny(files[0], files[1], settings);
}

}  // namespace

D88_ENTRY_POINT(Run)

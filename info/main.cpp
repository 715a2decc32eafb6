// d88info: tells what is in a D88 image and what is damaged, disk by disk.
#include <cerrno>
#include <clocale>
#include <cstdio>
#include <cstring>
#include <algorithm>
#include <string>
#include <vector>

#include "d88/d88image.h"
#include "platform/input_file.h"
#include "platform/messages.h"
#include "platform/standard_streams.h"
#include "inspect/inspect.h"
#include "inspect/report.h"
#include "diskfs/stem.h"
#include "catalog.h"
#include "digest.h"
#include "diskfs/shift_jis.h"

#include "platform/entry_point.h"
#include "platform/system.h"

namespace {

constexpr char kUsage[] =
    "Usage: d88info [--dir 11|9 [--salvage]] [--tracks] [--json] [--hashes] IMAGE...\n"
    "       d88info --dir 11|9 [--salvage] --manifest sha256|sha1|md5 IMAGE\n"
    "       d88info --dat IMAGE...\n"
    "       d88info [--dir 11|9 [--salvage]] [--json] --duplicates IMAGE...\n";

constexpr char kHelp[] =
    "Usage: d88info [--dir 11|9 [--salvage]] [--tracks] [--json] [--hashes] IMAGE...\n"
    "       d88info --dir 11|9 [--salvage] --manifest sha256|sha1|md5 IMAGE\n"
    "       d88info --dat IMAGE...\n"
    "       d88info [--dir 11|9 [--salvage]] [--json] --duplicates IMAGE...\n"
    "Tells what each disk of a D88 image holds and what is damaged, and which\n"
    "program reads its directory: d88ext8 (11-byte entries), d88ext6 (9-byte\n"
    "entries), either, or neither. A layout reads well when some entries with\n"
    "readable names are skipped or have their data found, and at least half of\n"
    "its names are readable Shift_JIS; of two that read well, the one with\n"
    "more such entries fits.\n"
    "\n"
    "  --dir 11    read each disk's directory with d88ext8's 11-byte entries\n"
    "  --dir 9     read each disk's directory with d88ext6's 9-byte entries\n"
    "              and tell for each entry what the extractor will write:\n"
    "              ok, short (with the bytes read) or missing\n"
    "  --salvage   with --dir: read each file sector by sector, as\n"
    "              d88ext --salvage does, and tell what it writes of a\n"
    "              damaged file: salvaged, with the bytes read and where\n"
    "              the zeros and the doubtful bytes are\n"
    "  --tracks    list every track's sector IDs (C/H/R/N) in storage order\n"
    "  --json      print the same facts as one JSON document; names are given\n"
    "              decoded from Shift_JIS (KEY), as hexadecimal bytes\n"
    "              (KEY_bytes) and whether they decoded whole (KEY_decoded);\n"
    "              with several images, one JSON object per image per line\n"
    "  --hashes    CRC32, MD5, SHA-1 and SHA-256 of the image file, of each\n"
    "              disk as stored and (with --dir) of each file as the\n"
    "              extractor writes it; and each disk's data_sha1, over its\n"
    "              sector records alone, the same for two dumps of one disk\n"
    "              whatever their headers say\n"
    "  --manifest ALGORITHM\n"
    "              instead of the report, the files the extractor leaves, in\n"
    "              the format of sha256sum, sha1sum or md5sum (for -c)\n"
    "  --dat       instead of the report, a Logiqx XML DAT of the images\n"
    "  --duplicates\n"
    "              instead of the report, the groups of disks with the same\n"
    "              data_sha1 and (with --dir) of files with the same SHA-1\n"
    "  --help      print this help\n"
    "  --          end of options: what follows is the image (-x.d88)\n"
    "\n"
    "Exit status: 1 for a usage error, or when some image cannot be opened (the\n"
    "others are reported), or the report cannot be written; else 2 when\n"
    "anomalies were found; else 0.\n";

d88::D88Image Image;

// With digests every byte of the image is read, and most of them more than
// once (the image's digests, its disk's, data_sha1, the files'): an image
// up to this size is read into memory in one go and everything is taken
// from there, where a walk through the file would cost a seek and a read
// for each sector. A larger one is read through the file.
constexpr std::int64_t kInMemory = std::int64_t{1} << 30;
platform::WholeFileMemory ImageBytes;

// Reads the open image whole into memory and reopens it from there; when
// it cannot (too large, no memory), the image stays open from its file,
// which gives the same results. False, with `*read` the bytes that came,
// when the file held fewer bytes than it had when opened: it changed while
// it was read, and no report of it would hold together (its size one
// file's, its digests another's).
bool TakeIntoMemory(std::int64_t* read) {
    const std::int64_t size = Image.FileSize();
    *read = 0;
    if (size <= 0 || size > kInMemory) return true;
    if (!ImageBytes.Allocate(static_cast<std::uint64_t>(size))) return true;
    for (std::int64_t at = 0; at < size;) {
        const std::int64_t want = std::min<std::int64_t>(size - at, std::int64_t{1} << 24);
        const std::int32_t got =
            Image.ReadBytes(at, ImageBytes.data() + at, static_cast<std::int32_t>(want));
        if (got <= 0) {
            ImageBytes.Release();
            *read = at;
            return false;
        }
        at += got;
    }
    Image.OpenMemory(ImageBytes.data(), static_cast<std::size_t>(size));
    return true;
}


// Standard output checked when the run ends: a report that did not arrive
// whole (a full disk, a closed descriptor) is a failure, status 1.
int Finish(int status) {
    platform::OutputCheck check(stdout);
    if (const platform::Status written = check.Finish(true); !written.ok()) {
        std::fprintf(stderr, "d88info: standard output: write error: %s\n",
                     written.Reason().c_str());
        return 1;
    }
    return status;
}

int Run(int argc, char** argv) {
    platform::GuardStandardDescriptors();
    inspect::Options options;
    bool json = false;
    bool optionsEnded = false;
    std::vector<const char*> paths;
    std::string manifest;
    bool dat = false;
    bool duplicates = false;
    for (int i = 1; i < argc; i++) {
        const char* arg = argv[i];
        if (optionsEnded || arg[0] != '-') {
            paths.push_back(arg);
        } else if (std::strcmp(arg, "--") == 0) {
            optionsEnded = true;
        } else if (std::strcmp(arg, "--help") == 0) {
            std::fputs(kHelp, stdout);
            return Finish(0);
        } else if (std::strcmp(arg, "--tracks") == 0) {
            options.tracks = true;
        } else if (std::strcmp(arg, "--json") == 0) {
            json = true;
        } else if (std::strcmp(arg, "--hashes") == 0) {
            options.digests = info::MakeDigester;
            options.rangeDigests = info::DigestRanges;
        } else if (std::strcmp(arg, "--manifest") == 0 && i + 1 < argc &&
                   (std::strcmp(argv[i + 1], "sha256") == 0 ||
                    std::strcmp(argv[i + 1], "sha1") == 0 || std::strcmp(argv[i + 1], "md5") == 0)) {
            manifest = argv[++i];
        } else if (std::strcmp(arg, "--salvage") == 0) {
            options.salvage = true;
        } else if (std::strcmp(arg, "--dat") == 0) {
            dat = true;
        } else if (std::strcmp(arg, "--duplicates") == 0) {
            duplicates = true;
        } else if (std::strcmp(arg, "--dir") == 0 && i + 1 < argc &&
                   std::strcmp(argv[i + 1], "11") == 0) {
            options.directory = &diskfs::Layout11;
            i++;
        } else if (std::strcmp(arg, "--dir") == 0 && i + 1 < argc &&
                   std::strcmp(argv[i + 1], "9") == 0) {
            options.directory = &diskfs::Layout9;
            i++;
        } else {
            std::fputs(kUsage, stderr);
            return 1;
        }
    }
    // The catalogues replace the report and exclude one another; only the
    // duplicates come as JSON too; a manifest is of one image's files.
    const int catalogues = (manifest.empty() ? 0 : 1) + (dat ? 1 : 0) + (duplicates ? 1 : 0);
    const bool wrong = catalogues > 1 || (json && (dat || !manifest.empty())) ||
                       (!manifest.empty() && (options.directory == nullptr || paths.size() != 1)) ||
                       (options.salvage && options.directory == nullptr);
    if (paths.empty() || wrong) {
        std::fputs(kUsage, stderr);
        return 1;
    }
    if (catalogues > 0) {
        options.digests = info::MakeDigester;
        options.rangeDigests = info::DigestRanges;
    }
    if (options.digests != nullptr && !info::DigestsAvailable()) {
        std::fputs("d88info: cannot compute digests: the system's hash library gives no MD5, "
                   "SHA-1 or SHA-256\n",
                   stderr);
        return Finish(2);
    }
    // Only d88ext salvages, and it keeps both files of two entries of one
    // name: with --salvage, each entry is told as d88ext writes it.
    options.keepBoth = options.salvage;
    // The DAT gives the image's hashes alone.
    if (dat) options.dataSha1 = false;
    std::vector<info::CatalogImage> catalog;
    const inspect::NameStyle style = inspect::StandardOutputNameStyle();
    bool converterTold = false;
    bool unopened = false;
    bool anomalous = false;
    for (const char* path : paths) {
        errno = 0;
        if (!Image.Open(path)) {
            // Said as d88ext says it: the path and the reason, readable on
            // any terminal (the extractors' Shift_JIS line is theirs alone).
            const int error = errno != 0 ? errno : EIO;
            if (Image.Unpositionable()) {
                std::fprintf(stderr, "d88info: %s: %s\n", platform::Printable(path).c_str(),
                             platform::kUnpositionable);
            } else {
                std::fprintf(stderr, "d88info: %s: cannot be read: %s\n",
                             platform::Printable(path).c_str(), std::strerror(error));
            }
            unopened = true;
            continue;
        }
        if (std::int64_t read = 0; options.digests != nullptr && !TakeIntoMemory(&read)) {
            std::fprintf(stderr,
                         "d88info: %s: cannot be read: the file changed while it was read (%lld of %lld "
                         "bytes)\n",
                         platform::Printable(path).c_str(), static_cast<long long>(read),
                         static_cast<long long>(Image.FileSize()));
            Image.Close();
            anomalous = true;
            continue;
        }
        // Without the converter, names still show: ASCII decoded, the rest
        // as bytes; the fit verdicts then count such names as unreadable.
        if (!converterTold && !diskfs::ConverterAvailable()) {
            std::fputs("d88info: no code page 932 converter (iconv CP932); non-ASCII names are"
                       " shown as bytes\n",
                       stderr);
            converterTold = true;
        }
        inspect::TextReport text(stdout, style);
        // Several images in JSON: one compact object a line (JSON Lines).
        inspect::JsonReport document(stdout, paths.size() > 1);
        inspect::Report& report = json ? static_cast<inspect::Report&>(document) : text;
        std::int32_t anomalies = 0;
        if (catalogues > 0) {
            catalog.emplace_back();
            info::CatalogReport gather(catalog.back());
            anomalies = inspect::Inspect(Image, path, options, gather);
        } else {
            anomalies = inspect::Inspect(Image, path, options, report);
            report.EndImage(anomalies);
        }
        // A file that is no D88 image at all is a finding, as an anomaly is.
        anomalous = anomalous || anomalies > 0 || inspect::NotD88Reason(Image) != nullptr;
        Image.Close();
        ImageBytes.Release();
    }
    if (!manifest.empty() && !catalog.empty()) info::WriteManifest(stdout, catalog[0], manifest, options.salvage);
    if (dat) info::WriteDat(stdout, catalog, platform::kWindowsNames);
    if (duplicates) info::WriteDuplicates(stdout, catalog, json);
    return Finish(unopened ? 1 : anomalous ? 2 : 0);
}

}  // namespace

D88_ENTRY_POINT(Run)

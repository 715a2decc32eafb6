// d88ext: extracts whole collections: image files, folders of them and
// archives, each image into a folder of its own, each disk read with the
// directory layout that fits it.
#include <CLI/CLI.hpp>

#include <cerrno>
#include <clocale>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <thread>
#include <vector>

#include "diskfs/file_name.h"
#include "platform/command_line.h"
#include "platform/file_identity.h"
#include "platform/input_file.h"
#include "platform/messages.h"
#include "platform/output_file.h"
#include "platform/standard_streams.h"
#include "platform/folders.h"
#include "inputs.h"
#include "diskfs/stem.h"
#include "run.h"
#include "workers.h"

#include "platform/entry_point.h"
#include "platform/system.h"

namespace {

// The --help text; the exit statuses it gives are the ones returned at the end of Run.
constexpr char kDescription[] =
    "Extracts D88 floppy-disk images into folders: each IMAGE into a new folder\n"
    "OUTPUT/STEM (its name without the extension; STEM (2), STEM (3), ... when the name\n"
    "is taken), an image of several disks into OUTPUT/STEM/disk0, disk1, ...; a FOLDER\n"
    "is searched for images (.d88 .d77 .d68 .d98 .88d) and archives (.zip .7z .lzh .lha\n"
    ".rar .tar .tgz .tar.gz .tbz2 .tar.bz2 .txz .tar.xz); an ARCHIVE's images go to\n"
    "OUTPUT/ARCHIVE-STEM/MEMBER-STEM. Each disk is read with the directory layout that\n"
    "fits it: 11-byte entries (d88ext8) or 9-byte entries (d88ext6).\n"
    "\n"
    "Exit status: 0 when every image was read and every file written; 1 for a usage\n"
    "error or when no image could be read; 2 when some folder, archive, image, disk or\n"
    "file could not be searched, read or written (the last line counts them).";

constexpr char kUsage[] =
    "Usage: d88ext [-o DIR] [--layout auto|11|9] [-j N] [-v] [--salvage] [--]"
    " IMAGE|FOLDER|ARCHIVE...\n"
    "(a name that begins with '-' goes after '--': d88ext -- -x.d88)\n"
    "Run with --help for more information.\n";

int Run(int argc, char** argv) {
    // A worker call is checked before anything else, so a Windows worker started with only its one
    // option never reaches the command-line parser.
    if (batch::IsWorkerCall(argc, argv)) return batch::RunWorker();
    platform::GuardStandardDescriptors();
    platform::RemovePartialFilesOnInterrupt();
    platform::UseUtf8Names();

    CLI::App app(kDescription, "d88ext");
    app.set_version_flag("--version", "d88ext 1.0");
    // On Windows CLI11 would take "/path" for an option "/name".
    app.allow_windows_style_options(false);
    std::string output = ".";
    std::string layout = "auto";
    // hardware_concurrency gives 0 when the count is unknown; one job is then the default.
    const unsigned cores = std::thread::hardware_concurrency();
    // -j is kept as text and checked below, so that a bad value gets d88ext's own message and
    // status 1.
    std::string jobsText = std::to_string(cores > 0 ? cores : 1);
    bool verbose = false;
    std::vector<std::string> inputs;
    app.add_option("-o,--output", output, "the folder the images' folders go in (made when missing)")
        ->capture_default_str();
    app.add_option("--layout", layout,
                   "auto: each disk as d88info finds it fits; 11 or 9: every disk so")
        ->check(CLI::IsMember({"auto", "11", "9"}))
        ->capture_default_str();
    app.add_option("-j,--jobs", jobsText, "images extracted at the same time (1 to 256)")
        ->capture_default_str();
    app.add_flag("-v,--verbose", verbose, "list each disk's entries, as d88ext8 and d88ext6 do");
    bool salvage = false;
    app.add_flag("--salvage", salvage,
                 "read a damaged file sector by sector: every sector that is there is used,\n"
                 "zeros stand for the rest, and one warning says where the damage is");
    app.add_option("inputs", inputs, "images, folders and archives (after --, names that begin with -)")
        ->required();
    int status = 0;
    // False means the run ends here (help, version or a usage error), with the status to return
    // already set.
    if (!platform::ParseCommandLine(app, argc, argv, "d88ext", kUsage, &status)) return status;
    int jobs = 0;
    {
        char* end = nullptr;
        errno = 0;
        const long value = std::strtol(jobsText.c_str(), &end, 10);
        // Refused: an empty value, trailing characters ("4x"), an overflow (errno), and anything
        // outside 1 to 256. "8" gives 8; "0" and "300" are refused.
        if (jobsText.empty() || *end != '\0' || errno != 0 || value < 1 || value > 256) {
            std::fprintf(stderr, "d88ext: -j: '%s' is not a number of workers (1 to 256)\n",
                         platform::Printable(jobsText).c_str());
            return 1;
        }
        jobs = static_cast<int>(value);
    }

    // Started from Explorer (images dropped on it: a console of its own)
    // with no -o, the images' folders go beside the images, not into
    // whatever folder Explorer gave (all the items of a drop share one
    // folder).
    if (app.count("--output") == 0 && platform::ConsoleIsOwn()) {
        // inputs is required, so front() exists; the output becomes the first input's parent
        // folder.
        output = platform::FromPath(platform::ToPath(platform::AsTheSystemTakesIt(inputs.front())).parent_path());
    }
    // The output folder is the user's: made when missing (with its
    // parents), before the search, so that the search can pass over it;
    // named as the system takes it ("out " is "out" on Windows).
    output = platform::AsTheSystemTakesIt(output);
    static char windowsFolder[1024];
    // An output inside the Windows folder is refused with status 2, before anything is made.
    if (platform::InWindowsFolder(output.c_str(), windowsFolder)) {
        std::fprintf(stderr, "d88ext: %s: %s\n", platform::Printable(windowsFolder).c_str(),
                     platform::kWindowsFolder);
        return 2;
    }
    platform::Folder outputFolder;
    // The folder is opened only when it could be made; either failure ends the run with status 1.
    platform::Status opened = platform::MakeFolders(output);
    if (opened.ok()) opened = platform::OpenUserFolder(output, &outputFolder);
    if (!opened.ok()) {
        std::fprintf(stderr, "d88ext: cannot make the folder %s: %s\n",
                     platform::Printable(output).c_str(), opened.Reason().c_str());
        return 1;
    }

    // The output's name is passed so that the search can leave it out.
    const batch::Collection collection = batch::Collect(inputs, output, platform::kWindowsNames);
    std::fputs(collection.messages.c_str(), stderr);
    // With nothing to extract, the loss line says that no image was found, and the status is 1.
    if (collection.jobs.empty()) {
        collect::Losses nothing;
        nothing.noImage = true;
        std::fprintf(stderr, "%s\n", collect::LossLine(nothing).c_str());
        return 1;
    }

    batch::RunOptions options;
    // IsMember has already refused other values, so anything but "11" or "9" is "auto".
    options.layout = layout == "11"  ? batch::LayoutChoice::Fixed11
                     : layout == "9" ? batch::LayoutChoice::Fixed9
                                     : batch::LayoutChoice::Auto;
    options.jobs = jobs;
    options.verbose = verbose;
    options.salvage = salvage;
    options.listingToTerminal = platform::IsTerminal(stdout);
    // A progress line only when standard error is a terminal and there is more than one image.
    options.progress = platform::IsTerminal(stderr) && collection.jobs.size() > 1;
    const batch::RunTotals totals = batch::RunJobs(collection, outputFolder, options);
    batch::CloseFolder(&outputFolder);

    if (!totals.output.ok()) {
        std::fprintf(stderr, "d88ext: standard output: write error: %s\n",
                     totals.output.Reason().c_str());
    }
    // Every loss is counted on the last line, which explains status 2.
    collect::Losses losses;
    losses.foldersNotSearched = collection.foldersNotSearched;
    losses.archivesNotRead = collection.archivesNotRead;
    // Images refused while the list was made, plus those whose extraction failed.
    losses.imagesNotRead = collection.imagesNotRead + totals.notRead;
    losses.disksNotRead = totals.disksNotRead;
    losses.filesNotWritten = totals.notWritten;
    losses.imagesWithDisksLeftOut = totals.disksLeftOut;
    losses.outputFailed = !totals.output.ok();
    const std::string line = collect::LossLine(losses);
    if (!line.empty()) std::fprintf(stderr, "%s\n", line.c_str());
    // No image read gives 1 even when other losses were counted; otherwise any loss or output
    // error gives 2. For example, three images with one not read: imagesRead is 2 and the line is
    // not empty, so 2.
    if (totals.imagesRead == 0) return 1;
    if (!line.empty() || !totals.output.ok()) return 2;
    return 0;
}

}  // namespace

D88_ENTRY_POINT(Run)

/*
 * Extracts one image into the folder made for it and gathers what happened to it. The image is
 * opened from its file, or from a member's bytes, into one shared reader. A one-disk image writes
 * into the image's folder; an image of several disks gets one diskN folder per disk through
 * BatchFolders. The walk's listing and warnings are formatted into the Outcome's two strings
 * through StringSinks, and the summary line is added last. NotRead builds the Outcome for an image
 * that could not be opened.
 */
#include "job.h"

#include <cstdarg>
#include <cstdio>

#include "diskfs/file_name.h"
#include "platform/output_file.h"
#include "platform/standard_streams.h"
#include "walk/extractor.h"
#include "platform/system.h"

namespace batch {

using platform::UseWorkingFolder;

namespace {

// Appends each formatted message to a string the caller owns; that string must outlive the sink.
class StringSink : public walk::TextSink {
public:
    explicit StringSink(std::string& text) : text_(text) {}
    void PrintList(const char* format, std::va_list args) override {
        std::va_list again;
        va_copy(again, args);
        // The length is measured on a copy because vsnprintf uses up the va_list it is given.
        const int length = std::vsnprintf(nullptr, 0, format, again);
        va_end(again);
        // An empty message or an encoding error adds nothing.
        if (length <= 0) return;
        const std::size_t at = text_.size();
        // One byte more for the NUL that vsnprintf writes, then cut off: "ab%d" with 7 gives
        // length 3, the string grows by 4 and then shrinks back by 1.
        text_.resize(at + static_cast<std::size_t>(length) + 1);
        std::vsnprintf(&text_[at], static_cast<std::size_t>(length) + 1, format, args);
        text_.resize(at + static_cast<std::size_t>(length));
    }

private:
    std::string& text_;
};

// The folders of the disks of an image of several: diskN in the image's
// folder, made new by the run.
class BatchFolders : public collect::DiskFolders {
public:
    explicit BatchFolders(const Folder& image) : image_(image) {}
    // Leaving on destruction means a disk folder still in use is closed and, when empty, removed.
    ~BatchFolders() override { Leave(); }

    platform::Status Enter(std::int32_t disk, std::string* path) override {
        const std::string name = "disk" + std::to_string(disk);
        *path = image_.path + "/" + name;
        platform::Status made = MakeNewFolder(image_, name, false, &disk_);
        if (!made.ok()) return made;
        platform::Status used = UseForOutput(disk_);
        // A folder that cannot take the output is given up at once, and removed when empty.
        if (!used.ok()) Leave();
        return used;
    }

    void Leave() override {
        // An empty name means no disk folder is in use, so a second Leave, or one with no Enter,
        // does nothing.
        if (disk_.name.empty()) return;
        UseWorkingFolder();
        CloseFolder(&disk_);
        RemoveIfEmpty(image_, disk_.name);
        disk_ = Folder();
    }

private:
    // A reference: the image's folder must outlive these folders.
    const Folder& image_;
    Folder disk_;
};

}  // namespace

Outcome NotRead(const Job& job, const std::string& reason) {
    Outcome outcome;
    outcome.notRead = true;
    outcome.err = "d88ext: " + job.display + ": " + reason + "\n";
    outcome.out = collect::NotReadLine(job.display) + "\n";
    return outcome;
}

Outcome ExtractOne(const WorkerJob& work) {
    const Job& job = work.job;
    const Folder& folder = work.folder;
    const RunOptions& options = work.options;
    // Only a member passes bytes; with nullptr the image is read from job.path.
    const std::vector<std::uint8_t>* bytes = job.inArchive ? &work.member : nullptr;
    // One reader for the process (its buffers are megabytes): an image at a
    // time, in a worker or in the run itself.
    static d88::D88Image image;
    const platform::Status opened = collect::OpenImage(image, job.path, bytes);
    if (!opened.ok()) return NotRead(job, opened.Reason());
    // Several disks write into their own diskN folders, so only a single disk needs the image's
    // folder as the output.
    if (image.DiskCount() == 1) {
        if (const platform::Status used = UseForOutput(folder); !used.ok()) {
            image.Close();
            return NotRead(job, "cannot open the folder " + platform::Printable(folder.path) + ": " +
                                    used.Reason());
        }
    }
    Outcome outcome;
    StringSink listing(outcome.out);
    StringSink warnings(outcome.err);
    const std::string prefix = "d88ext: " + job.display;
    // The listing sink is given only with -v; warnings are always collected.
    const walk::WalkSettings settings{prefix.c_str(),
                                      platform::kWindowsNames,
                                      options.verbose ? &listing : nullptr,
                                      &warnings,
                                      options.listingToTerminal,
                                      options.verbose ? job.display.c_str() : nullptr,
                                      options.salvage,
                                      nullptr,
                                      true};
    BatchFolders disks(folder);
    const collect::ImageRead read =
        collect::ReadImage(image, settings, {}, options.layout, disks);
    // Output goes back to the working folder before the reader is closed, whatever ReadImage
    // returned.
    UseWorkingFolder();
    image.Close();
    // The summary follows the listing, so an image's lines stay together in out.
    outcome.out += collect::SummaryLine(job.display, work.renamed, read) + "\n";
    outcome.filesWritten = read.walk.filesWritten;
    outcome.notWritten = read.walk.notWritten;
    outcome.disksNotRead = read.disksNotRead;
    outcome.disksLeftOut = read.walk.disksLeftOut;
    return outcome;
}

}  // namespace batch

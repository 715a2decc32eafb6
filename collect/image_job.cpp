/*
 * Reads the D88 images it is given into files. OpenImage opens an image from a path or from bytes
 * in memory. ReadImage then walks the image's disks with JobPolicy, which picks each disk's layout
 * and, when the image has more than one disk, enters that disk's folder. What each disk was read
 * as, and what could not be read, gathers in an ImageRead; SummaryLine and LossLine turn that into
 * the text the user is told.
 */
#include "image_job.h"

#include <algorithm>
#include <cerrno>

#include "fit.h"
#include "platform/messages.h"
#include "platform/standard_streams.h"

namespace collect {

namespace {

// Each disk's layout, and, for an image of several disks, its own folder.
// A disk's folder is made when the disk is read, and left when the next
// disk starts or the walk ends.
class JobPolicy : public walk::DiskPolicy {
public:
    // The vectors, folders and ImageRead are held by reference, not copied, so they must outlive
    // the policy, as they do inside ReadImage.
    JobPolicy(const std::vector<LayoutChoice>& layouts, LayoutChoice others, DiskFolders& folders,
              bool severalDisks, ImageRead& read)
        : layouts_(layouts), others_(others), folders_(folders), several_(severalDisks),
          read_(read) {}

    walk::DiskChoice ChooseDisk(d88::D88Image& image, std::int32_t disk) override {
        // Leaves the previous disk's folder before this disk begins, so at most one disk folder is
        // entered at a time.
        Finish();
        folders_.Begin(disk);
        // A disk past the end of `layouts` takes `others`: with layouts {Fixed11, Fixed9}, disk 2
        // gets `others`.
        const LayoutChoice choice = static_cast<std::size_t>(disk) < layouts_.size()
                                        ? layouts_[static_cast<std::size_t>(disk)]
                                        : others_;
        // Stays empty for Skip, and ChooseLayout can also give no layout along with its reason;
        // both cases count the disk as Skipped below.
        walk::DiskChoice chosen{nullptr, nullptr};
        switch (choice) {
            case LayoutChoice::Fixed11: chosen = {&diskfs::Layout11, nullptr}; break;
            case LayoutChoice::Fixed9: chosen = {&diskfs::Layout9, nullptr}; break;
            case LayoutChoice::Auto: chosen = ChooseLayout(image); break;
            case LayoutChoice::Skip: break;
        }
        if (chosen.layout == nullptr) {
            read_.kinds.push_back(DiskKind::Skipped);
            return chosen;
        }
        if (several_) {
            std::string path;
            const platform::Status entered = folders_.Enter(disk, &path);
            if (!entered.ok()) {
                // The warning is kept in a member so the returned char pointer stays valid after
                // this call, until the next disk's warning replaces it.
                warning_ = "cannot make the folder " + platform::Printable(path) + ": " +
                           entered.Reason() + "; not read";
                read_.disksNotRead++;
                read_.kinds.push_back(DiskKind::NotRead);
                return {nullptr, warning_.c_str()};
            }
            // Set only after Enter succeeds, so Finish never leaves a folder that was not made.
            entered_ = true;
        }
        // A layout with 11-byte entries counts as d88ext8, and any other chosen layout counts as
        // d88ext6.
        read_.kinds.push_back(chosen.layout->entrySize == 11 ? DiskKind::Ext8 : DiskKind::Ext6);
        return chosen;
    }

    // The last disk's folder, once the walk is over.
    void Finish() {
        if (!entered_) return;
        folders_.Leave();
        entered_ = false;
    }

private:
    const std::vector<LayoutChoice>& layouts_;
    LayoutChoice others_;
    DiskFolders& folders_;
    bool several_;
    ImageRead& read_;
    bool entered_ = false;
    std::string warning_;
};

}  // namespace

const char* DiskKindName(DiskKind kind) {
    switch (kind) {
        case DiskKind::Ext8: return "d88ext8";
        case DiskKind::Ext6: return "d88ext6";
        case DiskKind::Skipped: return "skipped";
        case DiskKind::NotRead: return "not read";
    }
    return "not read";
}

platform::Status OpenImage(d88::D88Image& image, const std::string& path,
                           const std::vector<std::uint8_t>* bytes) {
    // errno is cleared before the open and saved right after it, so a failure reports that open's
    // own error; EIO is used when the open set none.
    errno = 0;
    // An empty vector's data() may be null, so a one-byte array supplies a non-null pointer while
    // the size passed stays 0.
    static const std::uint8_t kNoBytes[1] = {0};
    const bool opened =
        bytes != nullptr ? image.OpenMemory(bytes->empty() ? kNoBytes : bytes->data(), bytes->size())
                         : image.Open(path.c_str());
    const int openError = errno;
    if (!opened) {
        if (image.Unpositionable()) return platform::Status::Unpositionable(platform::kUnpositionable);
        return platform::Status::SystemError(openError != 0 ? openError : EIO, "cannot be read");
    }
    // An image with no disks is closed again, so a failure never leaves the image open.
    if (image.DiskCount() == 0) {
        image.Close();
        return platform::Status::Fixed("not a D88 image: fewer than 688 bytes");
    }
    return platform::Status();
}

ImageRead ReadImage(d88::D88Image& image, const walk::WalkSettings& settings,
                    const std::vector<LayoutChoice>& layouts, LayoutChoice others,
                    DiskFolders& folders) {
    ImageRead read;
    // Folders per disk are used only when the image holds more than one disk.
    JobPolicy policy(layouts, others, folders, image.DiskCount() > 1, read);
    read.walk = walk::WalkImage(image, settings, policy);
    // ChooseDisk leaves a folder only when another disk starts, so the last disk's folder is left
    // here.
    policy.Finish();
    return read;
}

std::string Plural(int count, const char* one, const char* many, bool grouped) {
    std::string digits = std::to_string(count);
    if (grouped) {
        // A comma between groups of three digits, from the right.
        const std::size_t first = digits[0] == '-' ? 1 : 0;
        // Inserts commas from the right: "1234567" becomes "1234,567", then "1,234,567". With
        // "-1234", `first` is 1, so the result is "-1,234" and no comma follows the sign.
        for (std::size_t at = digits.size(); at > first + 3;) {
            at -= 3;
            digits.insert(at, 1, ',');
        }
    }
    // Only a count of exactly 1 takes the singular; 0 takes the plural ("0 disks").
    return digits + " " + (count == 1 ? one : many);
}

std::string DiskKinds(const std::vector<DiskKind>& kinds) {
    std::string text;
    // Up to four disks are named one by one, in order. More are counted per kind in a fixed order;
    // six disks might read "4 d88ext8, 2 skipped".
    if (kinds.size() <= 4) {
        for (const DiskKind kind : kinds) {
            text += (text.empty() ? "" : ", ") + std::string(DiskKindName(kind));
        }
        return text;
    }
    for (const DiskKind kind : {DiskKind::Ext8, DiskKind::Ext6, DiskKind::Skipped,
                                DiskKind::NotRead}) {
        const auto count = std::count(kinds.begin(), kinds.end(), kind);
        if (count > 0) {
            text += (text.empty() ? "" : ", ") + std::to_string(count) + " " + DiskKindName(kind);
        }
    }
    return text;
}

std::string SummaryLine(const std::string& display, const std::string& renamed,
                        const ImageRead& read, bool grouped) {
    return display + (renamed.empty() ? "" : " -> " + platform::Printable(renamed)) + ": " +
           Plural(read.walk.disks, "disk", "disks", grouped) + " (" + DiskKinds(read.kinds) +
           "), " + Plural(read.walk.filesWritten, "file written", "files written", grouped) +
           ", " + Plural(read.walk.warnings, "warning", "warnings", grouped);
}

std::string NotReadLine(const std::string& display) { return display + ": not read"; }

std::string LossLine(const Losses& losses) {
    // Having no image at all replaces every other loss on the line.
    if (losses.noImage) return "d88ext: no image to read";
    std::string line;
    auto add = [&line](const std::string& text) {
        line += (line.empty() ? "d88ext: " : ", ") + text;
    };
    // Zero counts are left out. The first part added carries the "d88ext: " prefix, so a line with
    // no losses stays empty.
    auto part = [&add](int count, const char* one, const char* many, const char* what) {
        if (count == 0) return;
        add(Plural(count, one, many) + " could not be " + what);
    };
    part(losses.foldersNotSearched, "folder", "folders", "searched");
    part(losses.archivesNotRead, "archive", "archives", "read");
    part(losses.imagesNotRead, "image", "images", "read");
    part(losses.disksNotRead, "disk", "disks", "read");
    part(losses.filesNotWritten, "file", "files", "written");
    // Worded apart from the other counts because it names images whose disks were left out, not
    // things that failed.
    if (losses.imagesWithDisksLeftOut > 0) {
        add(std::to_string(losses.imagesWithDisksLeftOut) +
            (losses.imagesWithDisksLeftOut == 1 ? " image has" : " images have") +
            " disks past the 64th (not read)");
    }
    // Its own line says why; said again when other losses follow it.
    if (losses.outputFailed && !line.empty()) add("standard output could not be written");
    return line;
}

}  // namespace collect

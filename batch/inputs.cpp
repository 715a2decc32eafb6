#include "inputs.h"

#include <algorithm>
#include <map>
#include <set>
#include <system_error>

#include "collect/archive.h"
#include "platform/file_identity.h"
#include "platform/folders.h"
#include "platform/messages.h"
#include "platform/output_name.h"
#include "diskfs/file_name.h"
#include "diskfs/stem.h"
#include "platform/standard_streams.h"


namespace batch {

namespace fs = std::filesystem;

namespace {

// Tells whether a folder met in a search is the output folder, however it
// is reached (another path, a bind mount, a trailing separator): by the
// identity the system gives it.
class OutputFolder {
public:
    explicit OutputFolder(const std::string& path) : known_(platform::PathIdentity(path, &id_)) {}

    bool Is(const fs::path& folder) const {
        platform::FileIdentity other{};
        return known_ && platform::PathIdentity(platform::FromPath(folder), &other) &&
               other.volume == id_.volume && other.index == id_.index;
    }

private:
    platform::FileIdentity id_{};
    bool known_;
};

class Collector {
public:
    Collector(const std::string& outputFolder, bool windowsRules)
        : output_(outputFolder), windows_(windowsRules) {}

    void Argument(const std::string& argument) {
        std::error_code error;
        const fs::path path = platform::ToPath(argument);
        const fs::file_status status = fs::status(path, error);
        const bool archive = diskfs::IsArchiveName(argument);
        if (error) {
            CannotRead(argument, error.message(), archive);
            return;
        }
        if (fs::is_directory(status)) {
            Folder(argument);
            return;
        }
        // Images and archives are read at any position, an archive more
        // than once: a FIFO would make the run wait for a writer forever,
        // a device read from its front would look like a short file.
        if (!fs::is_regular_file(status) && !fs::is_block_file(status)) {
            NotRead(argument, archive ? platform::kUnpositionableArchive : platform::kUnpositionable,
                    archive);
            return;
        }
        if (archive) {
            Archive(argument);
        } else {
            // A file named on the command line is taken as an image,
            // whatever its name.
            Image(argument);
        }
    }

    Collection Done() { return std::move(collection_); }

private:
    void NotRead(const std::string& what, const std::string& reason, bool archive) {
        collection_.messages += "d88ext: " + platform::Printable(what) + ": " + reason + "\n";
        (archive ? collection_.archivesNotRead : collection_.imagesNotRead)++;
    }

    void CannotRead(const std::string& what, const std::string& reason, bool archive) {
        NotRead(what, "cannot be read: " + reason, archive);
    }

    void Image(const std::string& path) {
        Job job;
        job.display = platform::Printable(path);
        job.path = path;
        job.stem = diskfs::Stem(diskfs::BaseName(path, windows_), windows_);
        collection_.jobs.push_back(job);
    }

    // Images and archives below a folder, in byte order of their paths. A
    // link to a folder is not followed; a folder that cannot be searched
    // is told of and counted, and the search goes on with the others; the
    // output folder is passed over.
    void Folder(const std::string& top) {
        std::vector<std::string> found;
        // Names Windows takes for a device (CON.d88): such a file cannot be
        // opened there; named and counted in its place, not passed over.
        std::set<std::string> devices;
        // The paths found are shown with the system's own separator
        // throughout: a folder given as corpus/stems on Windows is searched
        // as corpus\stems, not shown as corpus/stems\GAME.d88.
        std::vector<fs::path> pending = {platform::ToPath(top).make_preferred()};
        while (!pending.empty()) {
            const fs::path folder = pending.back();
            pending.pop_back();
            std::error_code error;
            fs::directory_iterator it(folder, error);
            for (; !error && it != fs::directory_iterator(); it.increment(error)) {
                const std::string entryName = platform::FromPath(it->path().filename());
                if (windows_ && platform::IsWindowsDevice(entryName.c_str()) &&
                    (diskfs::IsImageName(entryName) || diskfs::IsArchiveName(entryName))) {
                    found.push_back(platform::FromPath(it->path()));
                    devices.insert(found.back());
                    continue;
                }
                std::error_code kindError;
                if (it->is_symlink(kindError)) {
                    // A link to a file is read as the file; one to a
                    // folder is not followed.
                    if (!it->is_regular_file(kindError)) continue;
                } else if (it->is_directory(kindError)) {
                    if (!output_.Is(it->path())) pending.push_back(it->path());
                    continue;
                } else if (!it->is_regular_file(kindError)) {
                    continue;
                }
                const std::string name = platform::FromPath(it->path().filename());
                if (diskfs::IsImageName(name) || diskfs::IsArchiveName(name)) found.push_back(platform::FromPath(it->path()));
            }
            if (error) {
                collection_.messages += "d88ext: " + platform::Printable(platform::FromPath(folder)) +
                                        ": cannot be searched: " + error.message() + "\n";
                collection_.foldersNotSearched++;
            }
        }
        std::sort(found.begin(), found.end());
        for (const std::string& path : found) {
            if (devices.count(path) != 0) {
                NotRead(path, platform::kDeviceInput, diskfs::IsArchiveName(path));
            } else if (diskfs::IsArchiveName(path)) {
                Archive(path);
            } else {
                Image(path);
            }
        }
    }

    void Archive(const std::string& path) {
        collect::ArchiveListing listing;
        if (const platform::Status opened = collect::ListArchive(path, windows_, &listing);
            !opened.ok()) {
            CannotRead(path, opened.Reason(), true);
            return;
        }
        for (const collect::ArchiveNote& note : listing.notes) {
            collection_.messages +=
                "d88ext: " + platform::Printable(path + "/" + note.name) + ": " + note.text + "\n";
        }
        // The archive's folder, made with its first image's.
        int index = -1;
        for (const collect::ArchiveImage& image : listing.images) {
            if (index < 0) {
                index = static_cast<int>(collection_.archives.size());
                collection_.archives.push_back(
                    {diskfs::Stem(diskfs::BaseName(path, windows_), windows_)});
            }
            Job job;
            job.display = platform::Printable(path + "/" + image.name);
            job.path = path;
            job.inArchive = true;
            job.memberPosition = image.position;
            job.stem = image.stem;
            job.archive = index;
            job.refused = image.refused;
            collection_.jobs.push_back(job);
        }
        if (!listing.end.ok()) CannotRead(path, listing.end.Reason(), true);
    }

    OutputFolder output_;
    bool windows_;
    Collection collection_;
};

}  // namespace

Collection Collect(const std::vector<std::string>& arguments, const std::string& outputFolder,
                   bool windowsRules) {
    Collector collector(outputFolder, windowsRules);
    for (const std::string& argument : arguments) collector.Argument(argument);
    return collector.Done();
}

}  // namespace batch

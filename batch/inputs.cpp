#include "inputs.h"

#include <algorithm>
#include <map>
#include <set>
#include <system_error>

#include "archive.h"
#include "platform/file_identity.h"
#include "platform/folders.h"
#include "platform/messages.h"
#include "diskfs/file_name.h"
#include "diskfs/stem.h"
#include "platform/standard_streams.h"


namespace batch {

namespace fs = std::filesystem;

namespace {

// A member's name as links name it: "./a.d88", "a.d88" and ".//a.d88" are
// one member.
std::string MemberKey(const std::string& name) {
    std::string key;
    std::size_t at = 0;
    while (at < name.size()) {
        std::size_t end = name.find('/', at);
        if (end == std::string::npos) end = name.size();
        const std::string part = name.substr(at, end - at);
        if (!part.empty() && part != ".") key += (key.empty() ? "" : "/") + part;
        at = end + 1;
    }
    return key;
}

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
                if (windows_ && diskfs::IsWindowsDevice(entryName.c_str()) &&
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
                NotRead(path, "cannot be opened on Windows: a device name", diskfs::IsArchiveName(path));
            } else if (diskfs::IsArchiveName(path)) {
                Archive(path);
            } else {
                Image(path);
            }
        }
    }

    void Archive(const std::string& path) {
        ArchiveReader reader;
        std::string error;
        if (!reader.Open(path, &error)) {
            CannotRead(path, error, true);
            return;
        }
        int index = -1;
        // The archive's folder, made with its first image's.
        auto archiveIndex = [&]() {
            if (index < 0) {
                index = static_cast<int>(collection_.archives.size());
                collection_.archives.push_back(
                    {diskfs::Stem(diskfs::BaseName(path, windows_), windows_)});
            }
            return index;
        };
        // Members with data, by name: regular members, and hard links
        // already resolved to the regular member whose data they share, so
        // that a link to a link reaches the data too.
        std::map<std::string, std::pair<std::size_t, std::int64_t>> withData;
        Member member;
        while (reader.Next(&member, &error)) {
            if (!member.nameProblem.empty()) {
                // Not passed over without a word: named by its place, and
                // counted as an image that could not be read.
                if (member.kind != MemberKind::Regular && member.kind != MemberKind::HardLink) {
                    continue;
                }
                Job job;
                job.display =
                    platform::Printable(path + "/member " + std::to_string(reader.Position()));
                job.path = path;
                job.inArchive = true;
                job.memberPosition = reader.Position();
                job.stem = "member " + std::to_string(reader.Position());
                job.archive = archiveIndex();
                job.refused = "its name cannot be read (" + platform::Printable(member.nameProblem) +
                              "); not read";
                collection_.jobs.push_back(job);
                continue;
            }
            const std::string display = path + "/" + member.name;
            // Member names use "/" on every system.
            const std::string base = diskfs::BaseName(member.name, false);
            std::size_t position = reader.Position();
            std::int64_t size = member.size;
            std::string refused;
            if (member.kind == MemberKind::Regular) {
                withData[MemberKey(member.name)] = {position, size};
            } else if (member.kind == MemberKind::HardLink) {
                // The same data as a member before it: read from there.
                const auto target = withData.find(MemberKey(member.linkTarget));
                if (target == withData.end()) {
                    refused = "cannot be read: a hard link to \"" +
                              platform::Printable(member.linkTarget) +
                              "\", which the archive does not hold before it";
                } else {
                    position = target->second.first;
                    size = target->second.second;
                    withData[MemberKey(member.name)] = target->second;
                }
            } else {
                if (member.kind == MemberKind::SymbolicLink && diskfs::IsImageName(base)) {
                    collection_.messages += "d88ext: " + platform::Printable(display) +
                                            ": a symbolic link in the archive; not read\n";
                }
                continue;
            }
            if (diskfs::IsArchiveName(base)) {
                collection_.messages += "d88ext: " + platform::Printable(display) +
                                        ": an archive inside an archive; not opened\n";
            } else if (diskfs::IsImageName(base)) {
                if (refused.empty() && size > kMaxMemberSize) {
                    refused = "cannot be read: larger than 256 MiB";
                }
                Job job;
                job.display = platform::Printable(display);
                job.path = path;
                job.inArchive = true;
                job.memberPosition = position;
                job.stem = diskfs::Stem(base, windows_);
                job.archive = archiveIndex();
                job.refused = refused;
                collection_.jobs.push_back(job);
            }
        }
        if (!error.empty()) CannotRead(path, error, true);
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

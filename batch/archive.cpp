/*
 * Reads an archive file's members one by one through libarchive, or, in a build without it,
 * refuses every archive with a reason. Open checks the file and starts the reader, each Next moves
 * to the following header and fills a Member, and ReadData then takes that member's bytes whole
 * into memory. The descriptor and reader live together in Handle, so dropping handle_ after any
 * failure releases both.
 */
#include "archive.h"

#ifdef D88_HAVE_LIBARCHIVE
#include <archive.h>
#include <archive_entry.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

#include "info/shift_jis.h"
#endif

namespace batch {

#ifdef D88_HAVE_LIBARCHIVE

// Owns the descriptor and the reader built on it; the reader is freed before the descriptor it
// reads from is closed.
struct ArchiveReader::Handle {
    archive* reader = nullptr;
    int fd = -1;
    ~Handle() {
        if (reader != nullptr) archive_read_free(reader);
        if (fd >= 0) close(fd);
    }
};

bool ArchivesSupported() { return true; }

ArchiveReader::ArchiveReader() = default;
ArchiveReader::~ArchiveReader() = default;

bool ArchiveReader::Open(const std::string& path, std::string* error) {
    // Each Open starts from a fresh Handle, so an earlier archive's reader and descriptor are
    // released and Position counts from zero again.
    handle_ = std::make_unique<Handle>();
    path_ = path;
    position_ = 0;
    // Opened without waiting, and refused unless it can be read at any
    // position: a FIFO would hold the run forever.
    handle_->fd = open(path.c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC);
    struct stat info;
    if (handle_->fd < 0 || fstat(handle_->fd, &info) != 0) {
        *error = std::strerror(errno);
        handle_.reset();
        return false;
    }
    if (!S_ISREG(info.st_mode) && !S_ISBLK(info.st_mode)) {
        *error = S_ISDIR(info.st_mode) ? std::strerror(EISDIR)
                                       : "cannot be positioned (a pipe?); an archive must be a file";
        handle_.reset();
        return false;
    }
    // Non-blocking mode was needed only for the open itself; it is cleared so that later reads
    // wait for their data.
    const int flags = fcntl(handle_->fd, F_GETFL);
    if (flags >= 0) fcntl(handle_->fd, F_SETFL, flags & ~O_NONBLOCK);
    handle_->reader = archive_read_new();
    archive* reader = handle_->reader;
    // The formats collections come in, by name: "all" would take any text
    // file for an mtree description and an empty file for an empty archive.
    archive_read_support_filter_gzip(reader);
    archive_read_support_filter_bzip2(reader);
    archive_read_support_filter_xz(reader);
    archive_read_support_format_zip(reader);
    archive_read_support_format_7zip(reader);
    archive_read_support_format_lha(reader);
    archive_read_support_format_rar(reader);
    archive_read_support_format_rar5(reader);
    archive_read_support_format_tar(reader);
    // No character set is set for names: libarchive then gives each name's
    // bytes as stored (or as UTF-8 where the archive marks them so, or
    // holds an Info-ZIP Unicode Path field), and they are decoded here.
    if (archive_read_open_fd(reader, handle_->fd, 65536) != ARCHIVE_OK) {
        // The stream is read in 64 KiB blocks. A file that none of the registered formats matches
        // fails here, with libarchive's text, or a fixed text when it gives none.
        const char* text = archive_error_string(reader);
        *error = std::string("not an archive (") +
                 (text != nullptr ? text : "a format this build does not read") + ")";
        handle_.reset();
        return false;
    }
    return true;
}

bool ArchiveReader::Next(Member* member, std::string* error) {
    error->clear();
    if (!handle_) return false;
    archive_entry* entry = nullptr;
    const int result = archive_read_next_header(handle_->reader, &entry);
    if (result == ARCHIVE_EOF) return false;
    // ARCHIVE_WARN still yields a member; only the worse codes end the listing with the reader's
    // error.
    if (result < ARCHIVE_WARN) {
        const char* text = archive_error_string(handle_->reader);
        *error = text != nullptr ? text : "the archive cannot be read";
        return false;
    }
    position_++;
    const char* name = archive_entry_pathname(entry);
    member->name = info::NameAsUtf8(name != nullptr ? name : "");
    const char* target = archive_entry_hardlink(entry);
    member->linkTarget = target != nullptr ? info::NameAsUtf8(target) : "";
    member->size = archive_entry_size_is_set(entry) ? archive_entry_size(entry) : -1;
    const auto type = archive_entry_filetype(entry);
    // A hard-link target wins over the file type. Directories, devices and every other type fall
    // to Other.
    member->kind = target != nullptr      ? MemberKind::HardLink
                   : type == AE_IFREG     ? MemberKind::Regular
                   : type == AE_IFLNK     ? MemberKind::SymbolicLink
                                          : MemberKind::Other;
    return true;
}

// Reads the member the last successful Next gave. handle_ is used unchecked, so Open must have
// succeeded.
bool ArchiveReader::ReadData(std::vector<std::uint8_t>* bytes, std::string* error) {
    bytes->clear();
    std::uint8_t chunk[65536];
    for (;;) {
        const la_ssize_t got = archive_read_data(handle_->reader, chunk, sizeof chunk);
        if (got == 0) return true;
        if (got < 0) {
            const char* text = archive_error_string(handle_->reader);
            *error = text != nullptr ? text : "the member cannot be read";
            return false;
        }
        // The check runs before the append, so the buffer never passes kMaxMemberSize: a member of
        // exactly 256 MiB is read, and one byte more fails.
        if (static_cast<std::int64_t>(bytes->size()) + got > kMaxMemberSize) {
            *error = "larger than 256 MiB";
            return false;
        }
        bytes->insert(bytes->end(), chunk, chunk + got);
    }
}

#else

struct ArchiveReader::Handle {};

bool ArchivesSupported() { return false; }

ArchiveReader::ArchiveReader() = default;
ArchiveReader::~ArchiveReader() = default;

bool ArchiveReader::Open(const std::string& path, std::string* error) {
    path_ = path;
    *error = "this build reads no archives (it was made without libarchive)";
    return false;
}

// With nothing open there is no member. False with an empty error reads as the end, not as a
// failure.
bool ArchiveReader::Next(Member*, std::string* error) {
    error->clear();
    return false;
}

bool ArchiveReader::ReadData(std::vector<std::uint8_t>*, std::string* error) {
    *error = "this build reads no archives";
    return false;
}

#endif

}  // namespace batch

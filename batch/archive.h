// Images inside archives (.zip, .7z, .lzh, .rar, .tar, ...), read with
// libarchive, never unpacked to disk: each member is read whole into
// memory and opened there.
#ifndef BATCH_ARCHIVE_H
#define BATCH_ARCHIVE_H

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

namespace batch {

// The largest member read into memory; a larger one is not read.
constexpr std::int64_t kMaxMemberSize = 256ll << 20;

enum class MemberKind { Regular, HardLink, SymbolicLink, Other };

struct Member {
    // Its path in the archive as UTF-8: the stored bytes when the archive
    // marks them UTF-8 or they are well-formed UTF-8, else read as code
    // page 932 (these sets come from Japanese machines); an LHA archive's
    // names (written by DOS and Windows tools) always as code page 932.
    std::string name;
    std::string linkTarget;  // a hard link's member, named as `name` is
    std::int64_t size;
    MemberKind kind;
    // Why the name could not be had, when it could not (a zip name marked
    // UTF-8 that is not, an LHA name that is not code page 932): such a
    // member is named by its place, and not read.
    std::string nameProblem;
};

// Reads an archive's members in stored order.
class ArchiveReader {
public:
    ArchiveReader();
    ~ArchiveReader();
    ArchiveReader(const ArchiveReader&) = delete;
    ArchiveReader& operator=(const ArchiveReader&) = delete;

    // False, with the reason in `error`, when the archive cannot be opened
    // or is none of the formats read: zip, 7z, lha, rar, tar (plain, or
    // compressed with gzip, bzip2 or xz).
    bool Open(const std::string& path, std::string* error);
    // The next member; false at the end, or on a failure (then `error` is
    // not empty).
    bool Next(Member* member, std::string* error);
    // The current member's bytes; false, with the reason, when they cannot
    // be read.
    bool ReadData(std::vector<std::uint8_t>* bytes, std::string* error);
    // How many members Next has given.
    std::size_t Position() const { return position_; }
    const std::string& Path() const { return path_; }

private:
    struct Handle;
    std::unique_ptr<Handle> handle_;
    std::string path_;
    std::size_t position_ = 0;
};

}  // namespace batch

#endif

// Images inside archives (.zip, .7z, .lzh, .rar, .tar, ...), read with
// libarchive, never unpacked to disk: each member is read whole into
// memory and opened there. Which members are images, how each is named and
// which are refused is decided here, for d88ext and the page alike.
#ifndef COLLECT_ARCHIVE_H
#define COLLECT_ARCHIVE_H

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "platform/status.h"

namespace collect {

// The largest member read into memory; a larger one is not read.
constexpr std::int64_t kMaxMemberSize = 256ll << 20;

// Damaged: a header the format could not make sense of (a tar header
// whose checksum fails, one with no name or no type); libarchive goes on
// from the next header it finds.
enum class MemberKind { Regular, HardLink, SymbolicLink, Other, Damaged };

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

    // Fails when the archive cannot be opened or is none of the formats
    // read: zip, 7z, lha, rar, tar (plain, or compressed with gzip, bzip2 or
    // xz).
    platform::Status Open(const std::string& path);
    // The next member, with `*more` true; at the archive's end `*more` is
    // false. A failure: the archive cannot be read further.
    platform::Status Next(Member* member, bool* more);
    // The current member's bytes.
    platform::Status ReadData(std::vector<std::uint8_t>* bytes);
    // Lets the archive go (its file closed); Open starts again.
    void Close();
    // How many members Next has given.
    std::size_t Position() const { return position_; }
    const std::string& Path() const { return path_; }

private:
    struct Handle;
    std::unique_ptr<Handle> handle_;
    std::string path_;
    std::size_t position_ = 0;
};

// Members' bytes by their place, read in order as they are asked for: the
// archive is opened again only for another archive or an earlier member.
class MemberReader {
public:
    // The bytes of member `position` (from 1) of the archive at `path`.
    platform::Status Read(const std::string& path, std::size_t position,
                          std::vector<std::uint8_t>* bytes);
    // Lets the archive go (its file closed), before it is taken away.
    void Close();

private:
    ArchiveReader reader_;
    bool open_ = false;
};

// An image of an archive, in the archive's order: a member named as an
// image (a hard link to one included).
struct ArchiveImage {
    std::string name;       // its path in the archive, UTF-8; "member N" when unreadable
    std::size_t position;   // the member whose data it is (a hard link's target), from 1
    std::string stem;       // its folder's name, before any number is added
    std::string refused;    // why it is not read (then it is told and counted); empty: read it
};

// A member that is no image but is told of: an archive inside the archive
// ("an archive inside an archive; not opened"), a symbolic link named as an
// image ("a symbolic link in the archive; not read").
struct ArchiveNote {
    std::string name;  // its path in the archive, UTF-8
    std::string text;
};

struct ArchiveListing {
    std::vector<ArchiveImage> images;
    std::vector<ArchiveNote> notes;
    // Why the archive could not be read to its end (what was listed before
    // stands): also when damaged headers were passed over, or when the
    // compressed stream the archive is (a .tar.gz) fails its check, in
    // which case every image of it is refused. Success when it was read
    // whole.
    platform::Status end;
};

// Lists the archive at `path` with the names rules chosen; fails when it
// cannot be opened. A damaged header is a note ("member N: a damaged
// header; skipped"), one for headers damaged one after another.
platform::Status ListArchive(const std::string& path, bool windowsRules, ArchiveListing* listing);

// What libarchive says of a failure, as one line: some of its messages end
// with a line end of their own ("ZIP uncompressed data is wrong size
// (...)\n"), which a message of ours would carry into a line of its own.
// `otherwise` when it says nothing.
std::string LibarchiveWords(const char* text, const char* otherwise);

}  // namespace collect

#endif

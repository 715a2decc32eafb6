#include "archive.h"

#ifdef D88_HAVE_LIBARCHIVE
#include <archive.h>
#include <archive_entry.h>

#include "diskfs/shift_jis.h"
#include "platform/cp932.h"
#include "platform/input_file.h"
#endif

#include <map>
#include <utility>

#include "diskfs/stem.h"
#include "stream_check.h"
#include "platform/standard_streams.h"

namespace collect {

#ifdef D88_HAVE_LIBARCHIVE

struct ArchiveReader::Handle {
    archive* reader = nullptr;
    int fd = -1;
    ~Handle() {
        if (reader != nullptr) archive_read_free(reader);
        platform::CloseDescriptor(fd);
    }
};

namespace {

// A member's name (or link target) as UTF-8. No character set is set for
// names, so libarchive gives the bytes as stored, except where the archive
// says what they are (a zip's UTF-8 flag or Info-ZIP Unicode Path field,
// 7z's and RAR 5's Unicode names): those it gives as UTF-8 on POSIX
// systems (the locale's character set is UTF-8) and as UTF-16 on Windows.
// Bytes as stored are UTF-8 when they are well-formed UTF-8, else code page
// 932. `narrow` is libarchive's byte form, `wide` its UTF-16 form.
std::string NameOf(archive* reader, const char* narrow, const wchar_t* (*wide)(archive_entry*),
                   archive_entry* entry) {
    // A "\\" that libarchive made a "/" inside a Shift_JIS character (a zip
    // made by DOS, where the wide form is the bytes as Latin-1) is put back.
    const std::string bytes =
        diskfs::RestoreShiftJisBackslashes(narrow != nullptr ? narrow : "", false);
    // Where the C library's locale gives wide names for bytes (Windows, the
    // web page: every byte a character, as in Latin-1), the byte form
    // exists for names stored as bytes, and for Unicode names of characters
    // up to U+00FF alone, which are not told apart from them. Formats whose
    // names are always Unicode (7z, RAR 5) are taken in their wide form
    // whatever; otherwise bytes that read as neither UTF-8 nor code page
    // 932 (é before '.', say) are such a Unicode name. (With a UTF-8 locale
    // the wide form of bytes that are not UTF-8 does not exist, and the
    // bytes are kept.)
    const int format = archive_format(reader) & ARCHIVE_FORMAT_BASE_MASK;
    const bool unicode = format == ARCHIVE_FORMAT_7ZIP || format == ARCHIVE_FORMAT_RAR_V5;
    if (narrow != nullptr && !unicode &&
        (diskfs::WellFormedUtf8(bytes) || platform::WholeCp932(bytes))) {
        return diskfs::NameAsUtf8(bytes);
    }
    const wchar_t* text = wide(entry);
    return text != nullptr ? platform::WideAsUtf8(text) : diskfs::NameAsUtf8(bytes);
}

// What libarchive says of its failure, or `otherwise` when it says nothing.
platform::Status Failure(archive* reader, const char* otherwise) {
    const char* text = archive_error_string(reader);
    return text != nullptr ? platform::Status::Because(LibarchiveWords(text, otherwise))
                           : platform::Status::Fixed(otherwise);
}

// An LHA member's name. Its bytes are given to libarchive as ISO-8859-1,
// which converts every byte (with code page 932 a name that does not
// convert would end the archive), so the UTF-16 form is the bytes; but
// libarchive rewrites each "\\" of a level-0 name (a DOS path) as "/",
// which splits a Shift_JIS character whose second byte is 0x5C (ソ, 表): a
// "/" in a second byte's place is put back as the "\\" it was. Then the
// bytes are read as code page 932; false when they do not decode.
bool LhaName(const wchar_t* wide, std::string* name) {
    std::string bytes;
    for (const wchar_t* p = wide; *p != L'\0'; p++) {
        if (static_cast<unsigned long>(*p) > 0xFF) return false;
        bytes += static_cast<char>(static_cast<unsigned char>(*p));
    }
    return diskfs::Cp932AsUtf8(diskfs::RestoreShiftJisBackslashes(bytes, true), name);
}

}  // namespace

ArchiveReader::ArchiveReader() = default;
ArchiveReader::~ArchiveReader() = default;

void ArchiveReader::Close() {
    handle_.reset();
    path_.clear();
    position_ = 0;
}

platform::Status ArchiveReader::Open(const std::string& path) {
    handle_ = std::make_unique<Handle>();
    path_ = path;
    position_ = 0;
    platform::Status opened = platform::OpenArchiveDescriptor(path, &handle_->fd);
    if (!opened.ok()) {
        handle_.reset();
        return opened;
    }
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
    // No character set is set for names but LHA's: see NameOf and LhaName.
    archive_read_set_format_option(reader, "lha", "hdrcharset", "ISO-8859-1");
    if (archive_read_open_fd(reader, handle_->fd, 65536) != ARCHIVE_OK) {
        // A compressed stream damaged before its first header: an archive
        // whose data is damaged, not something that is no archive.
        std::string compression;
        if (platform::Status stream = CheckStream(path, &compression);
            !stream.ok() && !compression.empty()) {
            handle_.reset();
            return stream;
        }
        platform::Status refused = platform::Status::Because(
            "not an archive (" +
            LibarchiveWords(archive_error_string(reader), "a format this build does not read") + ")");
        handle_.reset();
        return refused;
    }
    return platform::Status();
}

platform::Status ArchiveReader::Next(Member* member, bool* more) {
    *more = false;
    if (!handle_) return platform::Status();
    archive_entry* entry = nullptr;
    const int result = archive_read_next_header(handle_->reader, &entry);
    if (result == ARCHIVE_EOF) return platform::Status();
    if (result < ARCHIVE_WARN) return Failure(handle_->reader, "the archive cannot be read");
    *more = true;
    position_++;
    member->nameProblem.clear();
    if (result == ARCHIVE_RETRY) {
        // A header that does not hold together (a tar header whose checksum
        // fails); the next call looks for the next one.
        member->name.clear();
        member->linkTarget.clear();
        member->size = -1;
        member->kind = MemberKind::Damaged;
        return platform::Status();
    }
    const int format = archive_format(handle_->reader) & ARCHIVE_FORMAT_BASE_MASK;
    const char* narrow = archive_entry_pathname(entry);
    const wchar_t* wide = archive_entry_pathname_w(entry);
    if (format == ARCHIVE_FORMAT_LHA && wide != nullptr) {
        if (!LhaName(wide, &member->name)) member->nameProblem = "not code page 932";
    } else if (narrow == nullptr && wide == nullptr) {
        // libarchive could not make a name of the bytes (a zip name marked
        // UTF-8 that is not).
        member->name.clear();
        member->nameProblem = LibarchiveWords(archive_error_string(handle_->reader), "not readable");
    } else {
        member->name = NameOf(handle_->reader, narrow, archive_entry_pathname_w, entry);
    }
    const char* target = archive_entry_hardlink(entry);
    const bool linked = target != nullptr || archive_entry_hardlink_w(entry) != nullptr;
    member->linkTarget =
        linked ? NameOf(handle_->reader, target, archive_entry_hardlink_w, entry) : "";
    member->size = archive_entry_size_is_set(entry) ? archive_entry_size(entry) : -1;
    const auto type = archive_entry_filetype(entry);
    member->kind = linked                 ? MemberKind::HardLink
                   : type == AE_IFREG     ? MemberKind::Regular
                   : type == AE_IFLNK     ? MemberKind::SymbolicLink
                                          : MemberKind::Other;
    // Every member has a name and a type: one without is what is left of a
    // damaged header.
    const bool nameless = member->nameProblem.empty() && member->name.empty();
    if (nameless || (type == 0 && !linked)) member->kind = MemberKind::Damaged;
    return platform::Status();
}

platform::Status ArchiveReader::ReadData(std::vector<std::uint8_t>* bytes) {
    bytes->clear();
    if (!handle_) return platform::Status::Fixed("the member cannot be read");
    std::uint8_t chunk[65536];
    for (;;) {
        const la_ssize_t got = archive_read_data(handle_->reader, chunk, sizeof chunk);
        if (got == 0) return platform::Status();
        if (got < 0) return Failure(handle_->reader, "the member cannot be read");
        if (static_cast<std::int64_t>(bytes->size()) + got > kMaxMemberSize) {
            return platform::Status::Fixed("larger than 256 MiB");
        }
        bytes->insert(bytes->end(), chunk, chunk + got);
    }
}

#else

struct ArchiveReader::Handle {};

ArchiveReader::ArchiveReader() = default;
ArchiveReader::~ArchiveReader() = default;

void ArchiveReader::Close() {
    handle_.reset();
    path_.clear();
    position_ = 0;
}

platform::Status ArchiveReader::Open(const std::string& path) {
    path_ = path;
    return platform::Status::Fixed("this build reads no archives (it was made without libarchive)");
}

platform::Status ArchiveReader::Next(Member*, bool* more) {
    *more = false;
    return platform::Status();
}

platform::Status ArchiveReader::ReadData(std::vector<std::uint8_t>*) {
    return platform::Status::Fixed("this build reads no archives");
}

#endif

void MemberReader::Close() {
    reader_.Close();
    open_ = false;
}

platform::Status MemberReader::Read(const std::string& path, std::size_t position,
                                    std::vector<std::uint8_t>* bytes) {
    if (!open_ || reader_.Path() != path || reader_.Position() >= position) {
        platform::Status opened = reader_.Open(path);
        open_ = opened.ok();
        if (!open_) return opened;
    }
    Member member;
    while (reader_.Position() < position) {
        bool more = false;
        platform::Status next = reader_.Next(&member, &more);
        if (!next.ok() || !more) {
            open_ = false;
            if (next.ok()) return platform::Status::Fixed("the member is no longer in the archive");
            return next;
        }
    }
    return reader_.ReadData(bytes);
}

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

}  // namespace

std::string LibarchiveWords(const char* text, const char* otherwise) {
    std::string words = text != nullptr ? text : "";
    while (!words.empty() && (words.back() == '\n' || words.back() == '\r' || words.back() == ' ')) {
        words.pop_back();
    }
    return words.empty() ? otherwise : words;
}

platform::Status ListArchive(const std::string& path, bool windowsRules, ArchiveListing* listing) {
    ArchiveReader reader;
    platform::Status opened = reader.Open(path);
    if (!opened.ok()) return opened;
    // Members with data, by name: regular members, and hard links already
    // resolved to the regular member whose data they share, so that a link
    // to a link reaches the data too.
    std::map<std::string, std::pair<std::size_t, std::int64_t>> withData;
    Member member;
    // Damaged headers passed over, a run of them one after another counted
    // once (a tar member whose header is damaged has its data blocks tried
    // as headers one by one).
    int damaged = 0;
    std::size_t lastDamaged = 0;
    for (;;) {
        bool more = false;
        listing->end = reader.Next(&member, &more);
        if (!more) break;
        if (member.kind == MemberKind::Damaged) {
            if (lastDamaged == 0 || lastDamaged + 1 != reader.Position()) {
                damaged++;
                listing->notes.push_back({"member " + std::to_string(reader.Position()),
                                          "a damaged header; skipped"});
            }
            lastDamaged = reader.Position();
            continue;
        }
        if (!member.nameProblem.empty()) {
            // Not passed over without a word: named by its place, and
            // counted as an image that could not be read.
            if (member.kind != MemberKind::Regular && member.kind != MemberKind::HardLink) continue;
            const std::string place = "member " + std::to_string(reader.Position());
            listing->images.push_back({place, reader.Position(), place,
                                       "its name cannot be read (" +
                                           platform::Printable(member.nameProblem) +
                                           "); not read"});
            continue;
        }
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
                listing->notes.push_back({member.name, "a symbolic link in the archive; not read"});
            }
            continue;
        }
        if (diskfs::IsArchiveName(base)) {
            listing->notes.push_back({member.name, "an archive inside an archive; not opened"});
        } else if (diskfs::IsImageName(base)) {
            if (refused.empty() && size > kMaxMemberSize) {
                refused = "cannot be read: larger than 256 MiB";
            }
            listing->images.push_back(
                {member.name, position, diskfs::Stem(base, windowsRules), refused});
        }
    }
    if (listing->end.ok() && damaged > 0) {
        listing->end = platform::Status::Because(
            damaged == 1 ? std::string("a damaged header was skipped")
                         : std::to_string(damaged) + " damaged headers were skipped");
    }
    // A compressed stream's check, known only at its end: until it holds,
    // no member read from the stream is taken as good.
    std::string compression;
    if (platform::Status stream = CheckStream(path, &compression); !stream.ok()) {
        for (ArchiveImage& image : listing->images) {
            if (image.refused.empty()) image.refused = "cannot be read: " + stream.Reason();
        }
        listing->end = stream;
    }
    return platform::Status();
}

}  // namespace collect

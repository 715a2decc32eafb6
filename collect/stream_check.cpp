#include "stream_check.h"

#ifdef D88_HAVE_LIBARCHIVE
#include <archive.h>
#include <archive_entry.h>
#include <zlib.h>

#include <cstdint>
#include <cstdio>
#include <cstring>
#include <vector>

#include "archive.h"
#include "platform/input_file.h"
#include "platform/standard_streams.h"
#endif

namespace collect {

#ifdef D88_HAVE_LIBARCHIVE

namespace {

constexpr std::size_t kChunk = 65536;

// gzip's members, decompressed into nothing with their CRC-32 and length
// checked (zlib checks both when told the data is gzip). A file may hold
// several members one after another; bytes after a member that do not
// start another are not read, as libarchive does not read them either.
class GzipCheck {
public:
    GzipCheck() : sink_(kChunk) { ready_ = inflateInit2(&z_, 15 + 16) == Z_OK; }
    ~GzipCheck() {
        if (ready_) inflateEnd(&z_);
    }
    GzipCheck(const GzipCheck&) = delete;
    GzipCheck& operator=(const GzipCheck&) = delete;

    void Feed(const std::uint8_t* data, std::size_t size) {
        if (!ready_ && problem_.empty()) problem_ = "zlib cannot start";
        while (size > 0 && !finished_ && problem_.empty()) {
            if (between_) {
                // Another member, when gzip's two magic bytes come next.
                while (size > 0 && magic_.size() < 2) {
                    magic_.push_back(*data++);
                    size--;
                }
                if (magic_.size() < 2) return;
                if (magic_[0] != 0x1F || magic_[1] != 0x8B) {
                    finished_ = true;
                    return;
                }
                inflateReset(&z_);
                between_ = false;
                Inflate(magic_.data(), magic_.size());
                magic_.clear();
                continue;
            }
            const std::size_t used = Inflate(data, size);
            data += used;
            size -= used;
        }
    }

    // After the file's last byte.
    platform::Status End() const {
        if (!problem_.empty()) return platform::Status::Because(problem_);
        if (!between_ && !finished_) return platform::Status::Fixed("it ends early");
        return platform::Status();
    }

private:
    // Gives zlib `size` bytes; returns how many it took (fewer when a
    // member ended among them).
    std::size_t Inflate(const std::uint8_t* data, std::size_t size) {
        z_.next_in = const_cast<Bytef*>(data);
        z_.avail_in = static_cast<uInt>(size);
        for (;;) {
            z_.next_out = sink_.data();
            z_.avail_out = static_cast<uInt>(sink_.size());
            const int result = inflate(&z_, Z_NO_FLUSH);
            if (result == Z_STREAM_END) {
                between_ = true;
                break;
            }
            if (result != Z_OK && result != Z_BUF_ERROR) {
                problem_ = z_.msg != nullptr ? z_.msg : "not gzip's format";
                break;
            }
            if (z_.avail_in == 0 && z_.avail_out > 0) break;
        }
        return size - z_.avail_in;
    }

    z_stream z_{};
    std::vector<std::uint8_t> sink_;
    std::vector<std::uint8_t> magic_;
    bool ready_ = false;
    bool between_ = false;   // a member has ended; another may follow
    bool finished_ = false;  // what follows is no member
    std::string problem_;
};

struct RawReader {
    archive* reader = archive_read_new();
    int fd = -1;
    ~RawReader() {
        archive_read_free(reader);
        platform::CloseDescriptor(fd);
    }
};

// The compressed stream a file starts as, by its signature: gzip 1F 8B,
// bzip2 "BZh", xz FD "7zXZ" 00; "" for none (or a file that cannot be
// read).
std::string StreamSignature(const std::string& path) {
    std::FILE* file = nullptr;
    if (!platform::OpenForReading(path.c_str(), &file).ok()) return "";
    unsigned char head[6] = {};
    const std::size_t got = std::fread(head, 1, sizeof head, file);
    std::fclose(file);
    if (got >= 2 && head[0] == 0x1F && head[1] == 0x8B) return "gzip";
    if (got >= 3 && head[0] == 'B' && head[1] == 'Z' && head[2] == 'h') return "bzip2";
    static const unsigned char kXz[6] = {0xFD, '7', 'z', 'X', 'Z', 0x00};
    if (got == sizeof head && std::memcmp(head, kXz, sizeof head) == 0) return "xz";
    return "";
}

}  // namespace

platform::Status CheckStream(const std::string& path, std::string* compression) {
    compression->clear();
    // The file as one member: its bytes as they are, or as bzip2 or xz
    // decompress them (these two check their data themselves as they go,
    // and fail at a block whose check does not hold). gzip's filter does
    // not check, so a gzip stream is read as it is stored and given to
    // zlib.
    RawReader raw;
    if (platform::Status opened = platform::OpenArchiveDescriptor(path, &raw.fd); !opened.ok()) {
        return opened;
    }
    archive_read_support_filter_bzip2(raw.reader);
    archive_read_support_filter_xz(raw.reader);
    archive_read_support_format_raw(raw.reader);
    archive_entry* entry = nullptr;
    if (archive_read_open_fd(raw.reader, raw.fd, kChunk) != ARCHIVE_OK ||
        archive_read_next_header(raw.reader, &entry) != ARCHIVE_OK) {
        const std::string words =
            platform::Printable(LibarchiveWords(archive_error_string(raw.reader), "unreadable"));
        // libarchive decompresses ahead as it opens, so a stream damaged
        // near its start fails here: known by its signature, it is an
        // archive whose data is damaged.
        *compression = StreamSignature(path);
        if (compression->empty()) return platform::Status::Because(words);
        return platform::Status::Because("the " + *compression + " data is damaged (" + words + ")");
    }
    const int filter = archive_filter_code(raw.reader, 0);
    if (filter == ARCHIVE_FILTER_BZIP2) *compression = "bzip2";
    if (filter == ARCHIVE_FILTER_XZ) *compression = "xz";
    GzipCheck gzip;
    std::vector<std::uint8_t> chunk(kChunk);
    bool first = true;
    // A gzip stream inside a bzip2 or xz one (a .tar.gz compressed again):
    // libarchive reads through both, and checks neither the gzip CRC, so
    // the inner stream is checked as well.
    bool gzipInside = false;
    for (;;) {
        const la_ssize_t got = archive_read_data(raw.reader, chunk.data(), chunk.size());
        if (got < 0) {
            return platform::Status::Because(
                "the " + *compression + " data is damaged (" +
                platform::Printable(LibarchiveWords(archive_error_string(raw.reader),
                                                    "it cannot be decompressed")) +
                ")");
        }
        if (first) {
            first = false;
            if (compression->empty()) {
                // Nothing else to check in what is neither compressed
                // stream.
                if (got < 2 || chunk[0] != 0x1F || chunk[1] != 0x8B) return platform::Status();
                *compression = "gzip";
            } else {
                gzipInside = got >= 2 && chunk[0] == 0x1F && chunk[1] == 0x8B;
            }
        }
        if (got == 0) break;
        if (*compression == "gzip" || gzipInside) gzip.Feed(chunk.data(), static_cast<std::size_t>(got));
    }
    if (*compression != "gzip" && !gzipInside) return platform::Status();
    const platform::Status checked = gzip.End();
    if (checked.ok()) return checked;
    return platform::Status::Because("the gzip data is damaged (" +
                                     platform::Printable(checked.Reason()) + ")");
}

#else

platform::Status CheckStream(const std::string&, std::string* compression) {
    compression->clear();
    return platform::Status();
}

#endif

}  // namespace collect

/*
 * Turns a job and a worker's result into length-prefixed frames and back. Writer appends each
 * field as its decimal length, a newline and the raw bytes. Reader walks the same fields from the
 * front, and the first short or malformed one sticks, so later reads do nothing and Finish reports
 * it. Each Unframe function must read exactly the fields its Frame function writes, in the same
 * order.
 */
#include "framing.h"

#include <cstdint>
#include <limits>

namespace batch {

namespace {

// No field is larger: a member is at most 256 MiB, a listing far less.
constexpr std::size_t kMaxField = std::size_t{1} << 30;
// "1073741824\n" and no more.
constexpr std::size_t kMaxLengthDigits = 10;

// Builds one frame in memory. Done moves it out, so it is called once, after the last field.
class Writer {
public:
    void Field(const std::string& bytes) { Field(bytes.data(), bytes.size()); }
    void Field(const void* data, std::size_t size) {
        // For example, abc becomes 3, a newline and abc; an empty field is just 0 and a newline.
        frame_ += std::to_string(size);
        frame_ += '\n';
        frame_.append(static_cast<const char*>(data), size);
    }
    void Number(long long value) { Field(std::to_string(value)); }
    void Flag(bool value) { Field(value ? "1" : "0"); }
    std::string Done() { return std::move(frame_); }

private:
    std::string frame_;
};

// Takes fields from the front of the bytes, in order; the first field that
// is short or bad decides the frame's state.
class Reader {
public:
    explicit Reader(const std::string& bytes) : bytes_(bytes) {}

    // The next field's place and size.
    bool Field(std::size_t* at, std::size_t* size) {
        if (state_ != FrameState::Whole) return false;
        std::size_t length = 0;
        std::size_t i = at_;
        for (; i < bytes_.size() && bytes_[i] != '\n'; i++) {
            const char c = bytes_[i];
            // A non-digit fails at once, even before the newline arrives. An eleventh digit fails
            // too, so a run of digits cannot stay Short forever.
            if (c < '0' || c > '9' || i - at_ >= kMaxLengthDigits) return Fail(FrameState::Bad);
            length = length * 10 + static_cast<std::size_t>(c - '0');
        }
        if (i >= bytes_.size()) return Fail(FrameState::Short);
        // An empty length is Bad. Leading zeros are accepted, so 007 means seven.
        if (i == at_ || length > kMaxField) return Fail(FrameState::Bad);
        // Subtracting from the size cannot wrap. With 3, a newline and ab present, two bytes
        // remain for a length of three, so the frame is Short.
        if (bytes_.size() - (i + 1) < length) return Fail(FrameState::Short);
        *at = i + 1;
        *size = length;
        at_ = i + 1 + length;
        return true;
    }

    void Text(std::string* text) {
        std::size_t at = 0;
        std::size_t size = 0;
        // On failure the target keeps its old value.
        if (Field(&at, &size)) text->assign(bytes_, at, size);
    }

    void Bytes(std::vector<std::uint8_t>* into) {
        std::size_t at = 0;
        std::size_t size = 0;
        if (!Field(&at, &size)) return;
        const auto* first = reinterpret_cast<const std::uint8_t*>(bytes_.data()) + at;
        into->assign(first, first + size);
    }

    // A count: decimal digits, no larger than an int holds.
    void Number(int* value) {
        std::string text;
        Text(&text);
        if (state_ != FrameState::Whole) return;
        long long n = 0;
        for (const char c : text) {
            // Testing against INT_MAX / 10 before multiplying keeps n in range. 2147483648 passes
            // this test at its last digit and is caught below. No sign is read, so a negative
            // value is Bad.
            if (c < '0' || c > '9' || n > std::numeric_limits<int>::max() / 10) {
                Fail(FrameState::Bad);
                return;
            }
            n = n * 10 + (c - '0');
        }
        if (text.empty() || n > std::numeric_limits<int>::max()) {
            Fail(FrameState::Bad);
            return;
        }
        *value = static_cast<int>(n);
    }

    void Flag(bool* value) {
        int n = 0;
        Number(&n);
        // Only 0 and 1 are flags. After any failure n stays 0, so the flag becomes false.
        if (state_ == FrameState::Whole && n > 1) Fail(FrameState::Bad);
        *value = n == 1;
    }

    FrameState Finish(std::size_t* used) const {
        // *used is set only for a Whole frame.
        if (state_ == FrameState::Whole) *used = at_;
        return state_;
    }

private:
    bool Fail(FrameState state) {
        state_ = state;
        return false;
    }

    const std::string& bytes_;
    std::size_t at_ = 0;
    FrameState state_ = FrameState::Whole;
};

}  // namespace

std::string FrameOutcome(const Outcome& o) {
    Writer w;
    w.Flag(o.notRead);
    w.Flag(o.disksLeftOut);
    w.Number(o.filesWritten);
    w.Number(o.notWritten);
    w.Number(o.disksNotRead);
    w.Field(o.out);
    w.Field(o.err);
    return w.Done();
}

FrameState UnframeOutcome(const std::string& bytes, Outcome* o, std::size_t* used) {
    Reader r(bytes);
    r.Flag(&o->notRead);
    r.Flag(&o->disksLeftOut);
    r.Number(&o->filesWritten);
    r.Number(&o->notWritten);
    r.Number(&o->disksNotRead);
    r.Text(&o->out);
    r.Text(&o->err);
    return r.Finish(used);
}

std::string FrameJob(const WorkerJob& work) {
    Writer w;
    w.Field(work.job.display);
    w.Field(work.job.path);
    w.Flag(work.job.inArchive);
    w.Field(work.folder.path);
    w.Field(work.folder.name);
    w.Field(work.renamed);
    w.Number(static_cast<int>(work.options.layout));
    w.Flag(work.options.verbose);
    w.Flag(work.options.listingToTerminal);
    w.Flag(work.options.salvage);
    w.Field(work.member.data(), work.member.size());
    return w.Done();
}

FrameState UnframeJob(const std::string& bytes, WorkerJob* work, std::size_t* used) {
    Reader r(bytes);
    r.Text(&work->job.display);
    r.Text(&work->job.path);
    r.Flag(&work->job.inArchive);
    r.Text(&work->folder.path);
    r.Text(&work->folder.name);
    r.Text(&work->renamed);
    int layout = 0;
    r.Number(&layout);
    r.Flag(&work->options.verbose);
    r.Flag(&work->options.listingToTerminal);
    r.Flag(&work->options.salvage);
    r.Bytes(&work->member);
    const FrameState state = r.Finish(used);
    if (state != FrameState::Whole) return state;
    // The layout is checked only once the whole frame is in, so an unknown value is Bad, not
    // Short.
    switch (layout) {
        case static_cast<int>(LayoutChoice::Auto): work->options.layout = LayoutChoice::Auto; break;
        case static_cast<int>(LayoutChoice::Fixed11): work->options.layout = LayoutChoice::Fixed11; break;
        case static_cast<int>(LayoutChoice::Fixed9): work->options.layout = LayoutChoice::Fixed9; break;
        default: return FrameState::Bad;  // d88ext never skips a disk
    }
    return state;
}

}  // namespace batch

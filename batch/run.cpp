#include "run.h"

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cstdarg>
#include <cstdio>
#include <cstring>
#include <system_error>

#include "archive.h"
#include "extract/extractor.h"
#include "folders.h"
#include "stem.h"
#include "extract/file_name.h"
#include "extract/messages.h"
#include "extract/output_file.h"
#include "extract/standard_streams.h"
#include "info/inspect.h"

#ifndef _WIN32
#include <poll.h>
#include <sys/wait.h>
#include <unistd.h>

#include <csignal>
#ifdef __linux__
#include <sys/prctl.h>
#endif
#endif

namespace batch {

namespace {

namespace fs = std::filesystem;

// What became of one image: its lines, and the counts the last line and
// the exit status need.
struct Outcome {
    std::string out;  // the listing (with -v) and the summary line
    std::string err;  // its warnings
    int filesWritten = 0;
    int notWritten = 0;
    int disksNotRead = 0;
    bool notRead = false;
    bool lost = false;
};

class StringSink : public extract::TextSink {
public:
    explicit StringSink(std::string& text) : text_(text) {}
    void PrintList(const char* format, std::va_list args) override {
        std::va_list again;
        va_copy(again, args);
        const int length = std::vsnprintf(nullptr, 0, format, again);
        va_end(again);
        if (length <= 0) return;
        const std::size_t at = text_.size();
        text_.resize(at + static_cast<std::size_t>(length) + 1);
        std::vsnprintf(&text_[at], static_cast<std::size_t>(length) + 1, format, args);
        text_.resize(at + static_cast<std::size_t>(length));
    }

private:
    std::string& text_;
};

std::string Plural(int count, const char* one, const char* many) {
    return std::to_string(count) + " " + (count == 1 ? one : many);
}

// Each disk's layout, and, for an image of several disks, its own folder,
// so that no disk's file replaces another's. A disk's folder is made when
// the disk is read, and removed again when no file went into it: a skipped
// disk, or one without files, leaves no empty folder.
class BatchPolicy : public extract::DiskPolicy {
public:
    BatchPolicy(const Folder& image, LayoutChoice layout, int disks)
        : image_(image), layout_(layout), disks_(disks) {}

    extract::DiskChoice ChooseDisk(d88::D88Image& image, std::int32_t disk) override {
        FinishDisk();
        extract::DiskChoice choice{nullptr, nullptr};
        if (layout_ == LayoutChoice::Fixed11) {
            choice = {&extract::Layout11, nullptr};
        } else if (layout_ == LayoutChoice::Fixed9) {
            choice = {&extract::Layout9, nullptr};
        } else {
            choice = info::ChooseLayout(image);
        }
        if (choice.layout == nullptr) {
            kinds.push_back(kSkipped);
            return choice;
        }
        if (disks_ > 1) {
            std::string reason;
            int error = 0;
            const std::string name = "disk" + std::to_string(disk);
            if (!MakeNewFolder(image_, name, false, &disk_, &reason) ||
                (error = UseForOutput(disk_)) != 0) {
                if (error != 0) reason = std::strerror(error);
                warning_ = "cannot make the folder " + Printable(image_.path + "/" + name) + ": " +
                           reason + "; not read";
                FinishDisk();
                disksNotRead++;
                kinds.push_back(kNotRead);
                return {nullptr, warning_.c_str()};
            }
        }
        kinds.push_back(choice.layout->entrySize == 11 ? kExt8 : kExt6);
        return choice;
    }

    // The last disk's folder, once the walk is over.
    void FinishDisk() {
        if (disk_.name.empty()) return;
        extract::SetOutputFolder(nullptr);
        CloseFolder(&disk_);
        RemoveIfEmpty(image_, disk_.name);
        disk_ = Folder();
    }

    static constexpr const char* kExt8 = "d88ext8";
    static constexpr const char* kExt6 = "d88ext6";
    static constexpr const char* kSkipped = "skipped";
    static constexpr const char* kNotRead = "not read";

    std::vector<const char*> kinds;
    int disksNotRead = 0;

private:
    const Folder& image_;
    LayoutChoice layout_;
    int disks_;
    Folder disk_;
    std::string warning_;
};

// What the summary says of the disks: each disk's kind, in order; past four
// disks, how many of each kind.
std::string DiskKinds(const std::vector<const char*>& kinds) {
    std::string text;
    if (kinds.size() <= 4) {
        for (const char* kind : kinds) text += (text.empty() ? "" : ", ") + std::string(kind);
        return text;
    }
    for (const char* kind : {BatchPolicy::kExt8, BatchPolicy::kExt6, BatchPolicy::kSkipped,
                             BatchPolicy::kNotRead}) {
        const auto count = std::count(kinds.begin(), kinds.end(), kind);
        if (count > 0) text += (text.empty() ? "" : ", ") + std::to_string(count) + " " + kind;
    }
    return text;
}

Outcome NotRead(const Job& job, const std::string& reason) {
    Outcome outcome;
    outcome.notRead = true;
    outcome.err = "d88ext: " + job.display + ": " + reason + "\n";
    outcome.out = job.display + ": not read\n";
    return outcome;
}

// Extracts one image, from its file or from `bytes` (an archive's member),
// into `folder`, which the run made for it. `renamed`, when not empty, is
// the folder's name where it is not the image's stem.
Outcome ExtractOne(const Job& job, const std::vector<std::uint8_t>* bytes, const Folder& folder,
                   const std::string& renamed, const RunOptions& options) {
    d88::D88Image& image = extract::WalkedImage();
    errno = 0;
    // An empty member is an image of no bytes, not a failure to read.
    static const std::uint8_t kNoBytes[1] = {0};
    const bool opened =
        bytes != nullptr ? image.OpenMemory(bytes->empty() ? kNoBytes : bytes->data(), bytes->size())
                         : image.Open(job.path.c_str());
    const int openError = errno;
    if (!opened) {
        if (image.Unpositionable()) {
            return NotRead(job, extract::kUnpositionable);
        }
        return NotRead(job, std::string("cannot be read: ") +
                                std::strerror(openError != 0 ? openError : EIO));
    }
    const std::int32_t disks = image.DiskCount();
    if (disks == 0) {
        image.Close();
        return NotRead(job, "not a D88 image: fewer than 688 bytes");
    }
    if (disks == 1) {
        if (const int error = UseForOutput(folder)) {
            image.Close();
            return NotRead(job, "cannot open the folder " + Printable(folder.path) + ": " +
                                    std::strerror(error));
        }
    }
    Outcome outcome;
    StringSink listing(outcome.out);
    StringSink warnings(outcome.err);
    const std::string prefix = "d88ext: " + job.display;
    const extract::WalkSettings settings{prefix.c_str(),
                                         extract::kWindowsNames,
                                         options.verbose ? &listing : nullptr,
                                         &warnings,
                                         options.listingToTerminal,
                                         options.verbose ? job.display.c_str() : nullptr};
    BatchPolicy policy(folder, options.layout, disks);
    const extract::WalkResult result = extract::WalkImage(settings, policy);
    policy.FinishDisk();
    extract::SetOutputFolder(nullptr);
    image.Close();

    outcome.out += job.display + (renamed.empty() ? "" : " -> " + Printable(renamed)) + ": " +
                   Plural(result.disks, "disk", "disks") + " (" + DiskKinds(policy.kinds) + "), " +
                   Plural(result.filesWritten, "file written", "files written") + ", " +
                   Plural(result.warnings, "warning", "warnings") + "\n";
    outcome.filesWritten = result.filesWritten;
    outcome.notWritten = result.notWritten;
    outcome.disksNotRead = policy.disksNotRead;
    outcome.lost = result.disksLeftOut;
    return outcome;
}

// The folders of a run: every image's is made by the run, in the order of
// the list, just before the image is read (so that numbers never depend on
// which worker finishes first), and removed again when the image could not
// be read. An archive's folder is made with its first image's.
class FolderPlan {
public:
    FolderPlan(const Folder& output, const Collection& collection)
        : output_(output), archives_(collection.archives.size()) {
        for (std::size_t i = 0; i < archives_.size(); i++) {
            archives_[i].stem = collection.archives[i].stem;
        }
    }

    ~FolderPlan() {
        for (ArchiveState& archive : archives_) {
            CloseFolder(&archive.folder);
            if (archive.made && archive.read == 0) RemoveIfEmpty(output_, archive.folder.name);
        }
    }

    // Makes `job`'s folder; false, with the reason, when it cannot be made.
    // `renamed` is its name when it is not the stem as given.
    bool Make(const Job& job, Folder* folder, std::string* renamed, std::string* reason) {
        const Folder* parent = &output_;
        std::string expected = job.stem;
        if (job.archive >= 0) {
            ArchiveState& archive = archives_[static_cast<std::size_t>(job.archive)];
            if (!archive.tried) {
                archive.tried = true;
                archive.made = MakeNewFolder(output_, archive.stem, true, &archive.folder,
                                             &archive.reason);
            }
            if (!archive.made) {
                *reason = archive.reason;
                return false;
            }
            parent = &archive.folder;
            expected = archive.stem + "/" + job.stem;
        }
        if (!MakeNewFolder(*parent, job.stem, true, folder, reason)) return false;
        const std::string shown =
            job.archive >= 0 ? parent->name + "/" + folder->name : folder->name;
        *renamed = shown == expected ? "" : shown;
        return true;
    }

    // After the image was read or not: an image not read leaves no folder.
    void Done(const Job& job, Folder* folder, bool read) {
        CloseFolder(folder);
        if (folder->name.empty()) return;
        const Folder& parent =
            job.archive >= 0 ? archives_[static_cast<std::size_t>(job.archive)].folder : output_;
        if (!read) {
            RemoveIfEmpty(parent, folder->name);
        } else if (job.archive >= 0) {
            archives_[static_cast<std::size_t>(job.archive)].read++;
        }
    }

private:
    struct ArchiveState {
        std::string stem;
        bool tried = false;
        bool made = false;
        std::string reason;
        Folder folder;
        int read = 0;
    };
    const Folder& output_;
    std::vector<ArchiveState> archives_;
};

Outcome CannotMakeFolder(const Job& job, const std::string& reason) {
    return NotRead(job, "cannot make its folder: " + reason);
}

// An archive's members, read in order as the jobs ask for them; the
// archive is opened again only when a job asks for an earlier member.
class MemberSource {
public:
    bool Read(const Job& job, std::vector<std::uint8_t>* bytes, std::string* error) {
        if (!open_ || reader_.Path() != job.path || reader_.Position() >= job.memberPosition) {
            open_ = reader_.Open(job.path, error);
            if (!open_) return false;
        }
        Member member;
        while (reader_.Position() < job.memberPosition) {
            if (!reader_.Next(&member, error)) {
                open_ = false;
                if (error->empty()) *error = "the member is no longer in the archive";
                return false;
            }
        }
        return reader_.ReadData(bytes, error);
    }

private:
    ArchiveReader reader_;
    bool open_ = false;
};

// Images done of all, files written, time spent and left, on one line of
// standard error, redrawn in place.
class Progress {
public:
    Progress(bool enabled, std::size_t total)
        : enabled_(enabled), total_(total), start_(std::chrono::steady_clock::now()) {}

    void Draw(std::size_t done, int files) {
        if (!enabled_) return;
        const double elapsed = Seconds();
        std::string left;
        if (done > 0 && done < total_) {
            left = ", about " + Clock(elapsed / static_cast<double>(done) *
                                      static_cast<double>(total_ - done)) + " left";
        }
        std::fprintf(stderr, "\r\033[Kd88ext: %zu of %zu images, %s, %s elapsed%s", done, total_,
                     Plural(files, "file written", "files written").c_str(),
                     Clock(elapsed).c_str(), left.c_str());
        std::fflush(stderr);
        shown_ = true;
        last_ = elapsed;
    }

    bool Due() const { return enabled_ && Seconds() - last_ >= 0.5; }

    void Clear() {
        if (!shown_) return;
        std::fputs("\r\033[K", stderr);
        std::fflush(stderr);
        shown_ = false;
    }

private:
    double Seconds() const {
        return std::chrono::duration<double>(std::chrono::steady_clock::now() - start_).count();
    }

    static std::string Clock(double seconds) {
        const long whole = static_cast<long>(seconds + 0.5);
        char text[32];
        std::snprintf(text, sizeof text, "%ld:%02ld", whole / 60, whole % 60);
        return text;
    }

    bool enabled_;
    std::size_t total_;
    std::chrono::steady_clock::time_point start_;
    bool shown_ = false;
    double last_ = 0;
};

// Prints each image's lines, in the order of the list.
class Emitter {
public:
    Emitter(RunTotals& totals, Progress& progress)
        : totals_(totals), progress_(progress), check_(stdout) {}

    void Emit(const Outcome& outcome) {
        progress_.Clear();
        std::fputs(outcome.err.c_str(), stderr);
        std::fflush(stderr);
        check_.Note(std::fputs(outcome.out.c_str(), stdout));
        check_.Note(std::fflush(stdout));
        if (outcome.notRead) {
            totals_.notRead++;
        } else {
            totals_.imagesRead++;
        }
        totals_.filesWritten += outcome.filesWritten;
        totals_.notWritten += outcome.notWritten;
        totals_.disksNotRead += outcome.disksNotRead;
        totals_.lost = totals_.lost || outcome.lost;
        done_++;
        progress_.Draw(done_, totals_.filesWritten);
    }

    void Finish() {
        progress_.Clear();
        totals_.outputError = check_.Finish(false);
    }

private:
    RunTotals& totals_;
    Progress& progress_;
    extract::OutputCheck check_;
    std::size_t done_ = 0;
};

#ifndef _WIN32

// A worker's result, sent through a pipe: the counts on one line, then the
// two texts, whose lengths the line gives.
std::string Frame(const Outcome& o) {
    char head[128];
    std::snprintf(head, sizeof head, "%d %d %d %d %d %zu %zu\n", o.notRead ? 1 : 0,
                  o.lost ? 1 : 0, o.filesWritten, o.notWritten, o.disksNotRead, o.out.size(),
                  o.err.size());
    return head + o.out + o.err;
}

bool Unframe(const std::string& frame, Outcome* o) {
    const std::size_t end = frame.find('\n');
    if (end == std::string::npos) return false;
    int notRead = 0;
    int lost = 0;
    std::size_t outSize = 0;
    std::size_t errSize = 0;
    if (std::sscanf(frame.c_str(), "%d %d %d %d %d %zu %zu", &notRead, &lost, &o->filesWritten,
                    &o->notWritten, &o->disksNotRead, &outSize, &errSize) != 7 ||
        frame.size() != end + 1 + outSize + errSize) {
        return false;
    }
    o->notRead = notRead != 0;
    o->lost = lost != 0;
    o->out = frame.substr(end + 1, outSize);
    o->err = frame.substr(end + 1 + outSize, errSize);
    return true;
}

struct Worker {
    pid_t pid;
    int fd;
    std::size_t index;
    std::string frame;
    Folder folder;
};

// The workers running, for the signal handler: an interruption of the run
// (SIGINT, SIGTERM, SIGHUP) is passed on to each, and the run ends only
// once they have ended, their temporaries removed.
constexpr std::size_t kMaxWorkers = 256;
volatile std::sig_atomic_t WorkerPids[kMaxWorkers];

void ForwardAndEnd(int signal) {
    const int saved = errno;
    for (std::size_t i = 0; i < kMaxWorkers; i++) {
        if (WorkerPids[i] > 0) kill(static_cast<pid_t>(WorkerPids[i]), signal);
    }
    for (std::size_t i = 0; i < kMaxWorkers; i++) {
        if (WorkerPids[i] > 0) waitpid(static_cast<pid_t>(WorkerPids[i]), nullptr, 0);
    }
    errno = saved;
    // Installed with SA_RESETHAND: the signal's own action is back.
    raise(signal);
}

void ForwardInterruptions() {
    struct sigaction action {};
    action.sa_handler = ForwardAndEnd;
    action.sa_flags = static_cast<int>(SA_RESETHAND);
    sigemptyset(&action.sa_mask);
    for (const int signal : {SIGINT, SIGTERM, SIGHUP}) {
        struct sigaction old {};
        // A signal ignored by whoever started the run (nohup) stays ignored.
        if (sigaction(signal, nullptr, &old) == 0 && old.sa_handler == SIG_IGN) continue;
        sigaction(signal, &action, nullptr);
    }
}

void NoteWorker(std::size_t slot, pid_t pid) {
    WorkerPids[slot] = static_cast<std::sig_atomic_t>(pid);
}

// In a worker, just after the fork: its own interrupt handling (which
// removes its temporary), and an end when the parent ends, however it ends
// (a SIGKILL included), so that no worker writes on alone.
void BecomeWorker(pid_t parent) {
    extract::RemovePartialFilesOnInterrupt();
#ifdef __linux__
    prctl(PR_SET_PDEATHSIG, SIGTERM);
#endif
    if (getppid() != parent) _exit(1);
}

// Each image is extracted by a process of its own, at most `jobs` at once:
// the reader, its buffers and the output state are then each worker's own.
RunTotals RunInWorkers(const Collection& collection, const Folder& output,
                       const RunOptions& options) {
    const std::vector<Job>& jobs = collection.jobs;
    RunTotals totals;
    Progress progress(options.progress, jobs.size());
    Emitter emitter(totals, progress);
    FolderPlan folders(output, collection);
    ForwardInterruptions();
    const pid_t self = getpid();
    progress.Draw(0, 0);
    std::vector<std::unique_ptr<Outcome>> results(jobs.size());
    std::vector<Worker> running;
    MemberSource members;
    std::size_t next = 0;
    std::size_t emitted = 0;
    auto free_slot = []() -> std::size_t {
        for (std::size_t i = 0; i < kMaxWorkers; i++) {
            if (WorkerPids[i] == 0) return i;
        }
        return kMaxWorkers;
    };
    while (emitted < jobs.size()) {
        while (running.size() < static_cast<std::size_t>(options.jobs) && next < jobs.size()) {
            const std::size_t index = next++;
            const Job& job = jobs[index];
            std::vector<std::uint8_t> bytes;
            if (job.inArchive) {
                std::string error;
                if (!members.Read(job, &bytes, &error)) {
                    results[index] = std::make_unique<Outcome>(NotRead(job, "cannot be read: " + error));
                    continue;
                }
            }
            Folder folder;
            std::string renamed;
            std::string reason;
            if (!folders.Make(job, &folder, &renamed, &reason)) {
                results[index] = std::make_unique<Outcome>(CannotMakeFolder(job, reason));
                continue;
            }
            int fds[2];
            if (pipe(fds) != 0) {
                results[index] = std::make_unique<Outcome>(
                    NotRead(job, std::string("cannot start a worker: ") + std::strerror(errno)));
                folders.Done(job, &folder, false);
                continue;
            }
            std::fflush(stdout);
            std::fflush(stderr);
            const std::size_t slot = free_slot();
            const pid_t pid = fork();
            if (pid == 0) {
                BecomeWorker(self);
                close(fds[0]);
                const Outcome outcome =
                    ExtractOne(job, job.inArchive ? &bytes : nullptr, folder, renamed, options);
                const std::string frame = Frame(outcome);
                std::size_t done = 0;
                while (done < frame.size()) {
                    const ssize_t wrote = write(fds[1], frame.data() + done, frame.size() - done);
                    if (wrote < 0 && errno == EINTR) continue;
                    if (wrote <= 0) _exit(1);
                    done += static_cast<std::size_t>(wrote);
                }
                _exit(0);
            }
            close(fds[1]);
            if (pid < 0) {
                close(fds[0]);
                results[index] = std::make_unique<Outcome>(
                    NotRead(job, std::string("cannot start a worker: ") + std::strerror(errno)));
                folders.Done(job, &folder, false);
                continue;
            }
            if (slot < kMaxWorkers) NoteWorker(slot, pid);
            // The worker has the folder open; the parent needs only its name.
            CloseFolder(&folder);
            running.push_back({pid, fds[0], index, {}, folder});
        }
        if (!running.empty()) {
            std::vector<pollfd> fds;
            for (const Worker& worker : running) fds.push_back({worker.fd, POLLIN, 0});
            const int ready = poll(fds.data(), fds.size(), 500);
            if (ready < 0 && errno != EINTR) break;
            for (std::size_t i = running.size(); i-- > 0;) {
                if (ready <= 0 || fds[i].revents == 0) continue;
                Worker& worker = running[i];
                char chunk[65536];
                const ssize_t got = read(worker.fd, chunk, sizeof chunk);
                if (got > 0) {
                    worker.frame.append(chunk, static_cast<std::size_t>(got));
                    continue;
                }
                if (got < 0 && errno == EINTR) continue;
                close(worker.fd);
                int status = 0;
                waitpid(worker.pid, &status, 0);
                for (std::size_t k = 0; k < kMaxWorkers; k++) {
                    if (WorkerPids[k] == static_cast<std::sig_atomic_t>(worker.pid)) NoteWorker(k, 0);
                }
                auto outcome = std::make_unique<Outcome>();
                if (!WIFEXITED(status) || WEXITSTATUS(status) != 0 ||
                    !Unframe(worker.frame, outcome.get())) {
                    const std::string how = WIFSIGNALED(status)
                                                ? "by signal " + std::to_string(WTERMSIG(status))
                                                : "abnormally";
                    *outcome = NotRead(jobs[worker.index], "its extraction ended " + how);
                }
                folders.Done(jobs[worker.index], &worker.folder, !outcome->notRead);
                results[worker.index] = std::move(outcome);
                running.erase(running.begin() + static_cast<std::ptrdiff_t>(i));
            }
        }
        while (emitted < jobs.size() && results[emitted]) {
            emitter.Emit(*results[emitted]);
            results[emitted].reset();
            emitted++;
        }
        if (progress.Due()) progress.Draw(emitted, totals.filesWritten);
    }
    emitter.Finish();
    return totals;
}

#else

// Windows: one image after another, in this process.
RunTotals RunInOrder(const Collection& collection, const Folder& output,
                     const RunOptions& options) {
    RunTotals totals;
    Progress progress(options.progress, collection.jobs.size());
    Emitter emitter(totals, progress);
    FolderPlan folders(output, collection);
    progress.Draw(0, 0);
    for (const Job& job : collection.jobs) {
        Folder folder;
        std::string renamed;
        std::string reason;
        if (!folders.Make(job, &folder, &renamed, &reason)) {
            emitter.Emit(CannotMakeFolder(job, reason));
            continue;
        }
        const Outcome outcome = ExtractOne(job, nullptr, folder, renamed, options);
        folders.Done(job, &folder, !outcome.notRead);
        emitter.Emit(outcome);
    }
    emitter.Finish();
    return totals;
}

#endif

}  // namespace

RunTotals RunJobs(const Collection& collection, const Folder& output, const RunOptions& options) {
#ifndef _WIN32
    return RunInWorkers(collection, output, options);
#else
    return RunInOrder(collection, output, options);
#endif
}

}  // namespace batch

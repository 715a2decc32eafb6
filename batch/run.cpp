#include "run.h"

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cstdarg>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <map>
#include <set>
#include <system_error>

#include "archive.h"
#include "walk/extractor.h"
#include "folders.h"
#include "diskfs/stem.h"
#include "diskfs/file_name.h"
#include "platform/messages.h"
#include "platform/output_file.h"
#include "platform/standard_streams.h"
#include "collect/image_job.h"

#ifdef _WIN32
#include <windows.h>

#include <condition_variable>
#include <mutex>
#include <thread>
#else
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
    bool disksLeftOut = false;  // the image holds more than 64 disks
};

class StringSink : public walk::TextSink {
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

// The folders of the disks of an image of several: diskN in the image's
// folder, made new by the run.
class BatchFolders : public collect::DiskFolders {
public:
    explicit BatchFolders(const Folder& image) : image_(image) {}
    ~BatchFolders() override { Leave(); }

    bool Enter(std::int32_t disk, std::string* path, std::string* reason) override {
        const std::string name = "disk" + std::to_string(disk);
        *path = image_.path + "/" + name;
        if (!MakeNewFolder(image_, name, false, &disk_, reason)) return false;
        if (const int error = UseForOutput(disk_)) {
            *reason = std::strerror(error);
            Leave();
            return false;
        }
        return true;
    }

    void Leave() override {
        if (disk_.name.empty()) return;
        platform::SetOutputFolder(nullptr);
        CloseFolder(&disk_);
        RemoveIfEmpty(image_, disk_.name);
        disk_ = Folder();
    }

private:
    const Folder& image_;
    Folder disk_;
};

Outcome NotRead(const Job& job, const std::string& reason) {
    Outcome outcome;
    outcome.notRead = true;
    outcome.err = "d88ext: " + job.display + ": " + reason + "\n";
    outcome.out = collect::NotReadLine(job.display) + "\n";
    return outcome;
}

// Extracts one image, from its file or from `bytes` (an archive's member),
// into `folder`, which the run made for it. `renamed`, when not empty, is
// the folder's name where it is not the image's stem.
Outcome ExtractOne(const Job& job, const std::vector<std::uint8_t>* bytes, const Folder& folder,
                   const std::string& renamed, const RunOptions& options) {
    // One reader for the process (its buffers are megabytes): an image at a
    // time, in a worker or in the run itself.
    static d88::D88Image image;
    std::string reason;
    if (!collect::OpenImage(image, job.path, bytes, &reason)) return NotRead(job, reason);
    if (image.DiskCount() == 1) {
        if (const int error = UseForOutput(folder)) {
            image.Close();
            return NotRead(job, "cannot open the folder " + platform::Printable(folder.path) + ": " +
                                    std::strerror(error));
        }
    }
    Outcome outcome;
    StringSink listing(outcome.out);
    StringSink warnings(outcome.err);
    const std::string prefix = "d88ext: " + job.display;
    const walk::WalkSettings settings{prefix.c_str(),
                                      diskfs::kWindowsNames,
                                      options.verbose ? &listing : nullptr,
                                      &warnings,
                                      options.listingToTerminal,
                                      options.verbose ? job.display.c_str() : nullptr,
                                      options.salvage,
                                      nullptr,
                                      true};
    BatchFolders disks(folder);
    const collect::ImageRead read =
        collect::ReadImage(image, settings, {}, options.layout, disks);
    platform::SetOutputFolder(nullptr);
    image.Close();
    outcome.out += collect::SummaryLine(job.display, renamed, read) + "\n";
    outcome.filesWritten = read.walk.filesWritten;
    outcome.notWritten = read.walk.notWritten;
    outcome.disksNotRead = read.disksNotRead;
    outcome.disksLeftOut = read.walk.disksLeftOut;
    return outcome;
}

// The folders of a run: every image's is made by the run, in the order of
// the list, just before the image is read (so that numbers never depend on
// which worker finishes first), and removed again when the image could not
// be read. An archive's folder is made with its first image's, and closed
// (removed when none of its images was read) once its last image is done:
// the folders open at any moment are those of the images being read, so
// that a collection of thousands of archives needs no more descriptors
// than one of a few.
class FolderPlan {
public:
    FolderPlan(const Folder& output, const Collection& collection)
        : output_(output), archives_(collection.archives.size()) {
        for (std::size_t i = 0; i < archives_.size(); i++) {
            archives_[i].stem = collection.archives[i].stem;
        }
        for (const Job& job : collection.jobs) {
            if (job.archive >= 0) archives_[static_cast<std::size_t>(job.archive)].left++;
        }
    }

    ~FolderPlan() {
        for (ArchiveState& archive : archives_) CloseArchive(&archive);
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
                archive.made = MakeNumbered(-1, output_, archive.stem, &archive.folder,
                                            &archive.reason);
            }
            if (!archive.made) {
                *reason = archive.reason;
                return false;
            }
            parent = &archive.folder;
            expected = archive.stem + "/" + job.stem;
        }
        if (!MakeNumbered(job.archive, *parent, job.stem, folder, reason)) return false;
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
            // The number may be free again.
            int& next = next_[{job.archive, job.stem}];
            next = std::min(next, folder->number);
        } else if (job.archive >= 0) {
            archives_[static_cast<std::size_t>(job.archive)].read++;
        }
    }

    // Every job ends here, whatever became of it.
    void Finished(const Job& job) {
        if (job.archive < 0) return;
        ArchiveState& archive = archives_[static_cast<std::size_t>(job.archive)];
        if (--archive.left == 0) CloseArchive(&archive);
    }

private:
    struct ArchiveState {
        std::string stem;
        bool tried = false;
        bool made = false;
        std::string reason;
        Folder folder;
        int read = 0;
        int left = 0;  // its images not done yet
    };

    // A numbered folder, tried from the first number not known to be
    // taken in that folder (`archive` -1 for the output folder).
    bool MakeNumbered(int archive, const Folder& parent, const std::string& stem, Folder* made,
                      std::string* reason) {
        int& next = next_.emplace(std::make_pair(archive, stem), 1).first->second;
        if (!MakeNewFolder(parent, stem, true, made, reason, next)) return false;
        next = made->number + 1;
        return true;
    }

    void CloseArchive(ArchiveState* archive) {
        if (archive->folder.name.empty()) return;
        CloseFolder(&archive->folder);
        if (archive->made && archive->read == 0) {
            RemoveIfEmpty(output_, archive->folder.name);
            int& next = next_[{-1, archive->stem}];
            next = std::min(next, archive->folder.number);
        }
        archive->folder = Folder();
    }

    const Folder& output_;
    std::vector<ArchiveState> archives_;
    std::map<std::pair<int, std::string>, int> next_;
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
                     collect::Plural(files, "file written", "files written").c_str(),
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
        if (outcome.disksLeftOut) totals_.disksLeftOut++;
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
    platform::OutputCheck check_;
    std::size_t done_ = 0;
};

// A worker's result, sent through a pipe: the counts on one line, then the
// two texts, whose lengths the line gives.
std::string Frame(const Outcome& o) {
    char head[128];
    std::snprintf(head, sizeof head, "%d %d %d %d %d %zu %zu\n", o.notRead ? 1 : 0,
                  o.disksLeftOut ? 1 : 0, o.filesWritten, o.notWritten, o.disksNotRead, o.out.size(),
                  o.err.size());
    return head + o.out + o.err;
}

// A frame's first line: the counts into `o`, and the two texts' lengths.
bool UnframeHead(const char* head, Outcome* o, std::size_t* outSize, std::size_t* errSize) {
    int notRead = 0;
    int leftOut = 0;
    if (std::sscanf(head, "%d %d %d %d %d %zu %zu", &notRead, &leftOut, &o->filesWritten,
                    &o->notWritten, &o->disksNotRead, outSize, errSize) != 7 ||
        *outSize > (1u << 30) || *errSize > (1u << 30)) {
        return false;
    }
    o->notRead = notRead != 0;
    o->disksLeftOut = leftOut != 0;
    return true;
}

#ifndef _WIN32
// A whole frame, as a forked worker's pipe gives it at its end.
bool Unframe(const std::string& frame, Outcome* o) {
    const std::size_t end = frame.find('\n');
    std::size_t outSize = 0;
    std::size_t errSize = 0;
    if (end == std::string::npos || !UnframeHead(frame.c_str(), o, &outSize, &errSize) ||
        frame.size() != end + 1 + outSize + errSize) {
        return false;
    }
    o->out = frame.substr(end + 1, outSize);
    o->err = frame.substr(end + 1 + outSize, errSize);
    return true;
}
#endif

// What the workers' parent does for every job, on either system: the jobs
// handed out in order (each one's member read and folder made first), and
// the results printed in the order of the list, whatever order they come
// back in.
class Dispatch {
public:
    Dispatch(const Collection& collection, const Folder& output, const RunOptions& options,
             RunTotals& totals)
        : jobs_(collection.jobs),
          progress_(options.progress, jobs_.size()),
          emitter_(totals, progress_),
          folders_(output, collection),
          results_(jobs_.size()),
          totals_(totals) {
        progress_.Draw(0, 0);
    }

    bool Finished() const { return emitted_ >= jobs_.size(); }
    bool Left() const { return next_ < jobs_.size(); }

    // The next job that can be started, its member's bytes read and its
    // folder made: its index, or false when none is left. A job that
    // cannot get so far has its result at once.
    bool Next(std::size_t* index, std::vector<std::uint8_t>* bytes, Folder* folder,
              std::string* renamed) {
        while (next_ < jobs_.size()) {
            const std::size_t at = next_++;
            const Job& job = jobs_[at];
            bytes->clear();
            std::string error;
            if (!job.refused.empty()) {
                Put(at, NotRead(job, job.refused));
                continue;
            }
            if (job.inArchive && !members_.Read(job, bytes, &error)) {
                Put(at, NotRead(job, "cannot be read: " + error));
                continue;
            }
            if (!folders_.Make(job, folder, renamed, &error)) {
                Put(at, CannotMakeFolder(job, error));
                continue;
            }
            *index = at;
            return true;
        }
        return false;
    }

    const Job& JobAt(std::size_t index) const { return jobs_[index]; }

    // A job's result; its folder is closed, and removed when nothing was
    // read into it.
    void Done(std::size_t index, Folder* folder, Outcome outcome) {
        folders_.Done(jobs_[index], folder, !outcome.notRead);
        Put(index, std::move(outcome));
    }

    // Prints the results that are next in the list.
    void Flush() {
        while (emitted_ < jobs_.size() && results_[emitted_]) {
            emitter_.Emit(*results_[emitted_]);
            results_[emitted_].reset();
            emitted_++;
        }
        if (progress_.Due()) progress_.Draw(emitted_, totals_.filesWritten);
    }

    void Finish() { emitter_.Finish(); }

private:
    void Put(std::size_t index, Outcome outcome) {
        folders_.Finished(jobs_[index]);
        results_[index] = std::make_unique<Outcome>(std::move(outcome));
    }

    const std::vector<Job>& jobs_;
    Progress progress_;
    Emitter emitter_;
    FolderPlan folders_;
    MemberSource members_;
    std::vector<std::unique_ptr<Outcome>> results_;
    RunTotals& totals_;
    std::size_t next_ = 0;
    std::size_t emitted_ = 0;
};

#ifndef _WIN32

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
    platform::RemovePartialFilesOnInterrupt();
#ifdef __linux__
    prctl(PR_SET_PDEATHSIG, SIGTERM);
#endif
    if (getppid() != parent) _exit(1);
}

// Each image is extracted by a process of its own, at most `jobs` at once:
// the reader, its buffers and the output state are then each worker's own.
RunTotals RunInWorkers(const Collection& collection, const Folder& output,
                       const RunOptions& options) {
    RunTotals totals;
    ForwardInterruptions();
    Dispatch dispatch(collection, output, options, totals);
    const pid_t self = getpid();
    std::vector<Worker> running;
    auto free_slot = []() -> std::size_t {
        for (std::size_t i = 0; i < kMaxWorkers; i++) {
            if (WorkerPids[i] == 0) return i;
        }
        return kMaxWorkers;
    };
    while (!dispatch.Finished()) {
        std::size_t index = 0;
        std::vector<std::uint8_t> bytes;
        Folder folder;
        std::string renamed;
        while (running.size() < static_cast<std::size_t>(options.jobs) &&
               dispatch.Next(&index, &bytes, &folder, &renamed)) {
            const Job& job = dispatch.JobAt(index);
            int fds[2];
            if (pipe(fds) != 0) {
                dispatch.Done(index, &folder,
                              NotRead(job, std::string("cannot start a worker: ") + std::strerror(errno)));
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
                dispatch.Done(index, &folder,
                              NotRead(job, std::string("cannot start a worker: ") + std::strerror(errno)));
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
                Outcome outcome;
                if (!WIFEXITED(status) || WEXITSTATUS(status) != 0 ||
                    !Unframe(worker.frame, &outcome)) {
                    const std::string how = WIFSIGNALED(status)
                                                ? "by signal " + std::to_string(WTERMSIG(status))
                                                : "abnormally";
                    outcome = NotRead(dispatch.JobAt(worker.index), "its extraction ended " + how);
                }
                dispatch.Done(worker.index, &worker.folder, std::move(outcome));
                running.erase(running.begin() + static_cast<std::ptrdiff_t>(i));
            }
        }
        dispatch.Flush();
    }
    dispatch.Finish();
    return totals;
}

#else

// Windows: a worker is a process of its own, and a job's trip to one and
// back costs more than a small image's work. Measured under Wine, 100
// one-disk images of 720 KiB took 1.27 times as long with -j 2 as with -j 1;
// three 64-disk images of 46 MiB, 0.79 times. Unless -j says how many,
// workers are started when the images average 4 MiB or more (members of an
// archive sharing its size); below that, one after another in this
// process, as with -j 1.
constexpr std::uintmax_t kWorthAWorker = 4u << 20;

bool WorkersPayOff(const Collection& collection) {
    std::uintmax_t bytes = 0;
    std::size_t images = 0;
    std::set<std::string> archives;
    for (const Job& job : collection.jobs) {
        if (!job.refused.empty()) continue;
        images++;
        if (job.inArchive && !archives.insert(job.path).second) continue;
        std::error_code error;
        const std::uintmax_t size = std::filesystem::file_size(ToPath(job.path), error);
        if (!error) bytes += size;
    }
    return images > 0 && bytes / images >= kWorthAWorker;
}

// Windows: with -j 1 (or images too small for workers), one image after
// another in this process.
RunTotals RunInOrder(const Collection& collection, const Folder& output,
                     const RunOptions& options) {
    RunTotals totals;
    Dispatch dispatch(collection, output, options, totals);
    std::size_t index = 0;
    std::vector<std::uint8_t> bytes;
    Folder folder;
    std::string renamed;
    while (dispatch.Next(&index, &bytes, &folder, &renamed)) {
        const Job& job = dispatch.JobAt(index);
        dispatch.Done(index, &folder,
                      ExtractOne(job, job.inArchive ? &bytes : nullptr, folder, renamed, options));
        dispatch.Flush();
    }
    dispatch.Flush();
    dispatch.Finish();
    return totals;
}

// With more jobs, each image is extracted by a process of its own (the
// reader's buffers are one set per process), as on POSIX systems. Windows
// has no fork: the program starts itself with kWorkerOption; the parent
// writes the job to the worker's standard input (a member's bytes after
// it), and the worker writes its framed result to its standard output.

// A job on the way to a worker: fields of "LENGTH\n" and the bytes, then
// the member's length; its bytes follow.
void AddField(std::string* frame, const std::string& field) {
    *frame += std::to_string(field.size()) + "\n" + field;
}

bool TakeField(const std::vector<std::uint8_t>& frame, std::size_t* at, std::string* field) {
    std::size_t length = 0;
    std::size_t i = *at;
    while (i < frame.size() && frame[i] >= '0' && frame[i] <= '9' && length < (1u << 30)) {
        length = length * 10 + (frame[i++] - '0');
    }
    if (i == *at || i >= frame.size() || frame[i] != '\n' || frame.size() - i - 1 < length) {
        return false;
    }
    field->assign(frame.begin() + static_cast<std::ptrdiff_t>(i + 1),
                  frame.begin() + static_cast<std::ptrdiff_t>(i + 1 + length));
    *at = i + 1 + length;
    return true;
}

std::string JobFrame(const Job& job, const Folder& folder, const std::string& renamed,
                     const RunOptions& options, std::size_t memberSize) {
    std::string frame;
    AddField(&frame, job.display);
    AddField(&frame, job.path);
    AddField(&frame, job.inArchive ? "1" : "0");
    AddField(&frame, folder.path);
    AddField(&frame, folder.name);
    AddField(&frame, renamed);
    AddField(&frame, std::to_string(static_cast<int>(options.layout)));
    AddField(&frame, options.verbose ? "1" : "0");
    AddField(&frame, options.listingToTerminal ? "1" : "0");
    AddField(&frame, options.salvage ? "1" : "0");
    AddField(&frame, std::to_string(memberSize));
    return frame;
}

bool WriteAll(HANDLE handle, const void* data, std::size_t size) {
    const auto* bytes = static_cast<const char*>(data);
    while (size > 0) {
        const DWORD part = static_cast<DWORD>(std::min<std::size_t>(size, 1u << 20));
        DWORD wrote = 0;
        if (!WriteFile(handle, bytes, part, &wrote, nullptr) || wrote == 0) return false;
        bytes += wrote;
        size -= wrote;
    }
    return true;
}


// Exactly `size` bytes; false when the pipe ends or fails first.
// Exactly `size` bytes; false when the pipe ends or fails first.
bool ReadExactly(HANDLE handle, std::uint8_t* into, std::size_t size) {
    while (size > 0) {
        const DWORD part = static_cast<DWORD>(std::min<std::size_t>(size, 1u << 20));
        DWORD got = 0;
        if (!ReadFile(handle, into, part, &got, nullptr) || got == 0) return false;
        into += got;
        size -= got;
    }
    return true;
}

// A line of at most 100 bytes (a length, a result's counts), without its
// line feed; false at the pipe's end.
bool ReadLine(HANDLE handle, std::string* line) {
    line->clear();
    for (;;) {
        std::uint8_t byte = 0;
        if (!ReadExactly(handle, &byte, 1)) return false;
        if (byte == '\n') return true;
        if (line->size() >= 100) return false;
        line->push_back(static_cast<char>(byte));
    }
}

// One framed result (see Frame); false when the worker ended before it.
bool ReadResult(HANDLE handle, Outcome* outcome) {
    std::string head;
    std::size_t outSize = 0;
    std::size_t errSize = 0;
    if (!ReadLine(handle, &head) || !UnframeHead(head.c_str(), outcome, &outSize, &errSize)) {
        return false;
    }
    std::vector<std::uint8_t> texts(outSize + errSize);
    if (!ReadExactly(handle, texts.data(), texts.size())) return false;
    outcome->out.assign(texts.begin(), texts.begin() + static_cast<std::ptrdiff_t>(outSize));
    outcome->err.assign(texts.begin() + static_cast<std::ptrdiff_t>(outSize), texts.end());
    return true;
}

std::wstring QuotedSelf() {
    std::wstring self(32768, L'\0');
    const DWORD length = GetModuleFileNameW(nullptr, &self[0], static_cast<DWORD>(self.size()));
    self.resize(length);
    // A path holds no quote, so quoting it is enough.
    return L"\"" + self + L"\"";
}

// The workers run in a job object that ends them when the run's handle to
// it closes: when the run ends, however it ends (Ctrl-C, Ctrl-Break, its
// console closed, the process ended), no worker goes on writing. A worker
// ended so loses only its temporary, which Windows deletes on close.
HANDLE WorkersJob() {
    HANDLE job = CreateJobObjectW(nullptr, nullptr);
    if (job == nullptr) return nullptr;
    JOBOBJECT_EXTENDED_LIMIT_INFORMATION limits{};
    limits.BasicLimitInformation.LimitFlags = JOB_OBJECT_LIMIT_KILL_ON_JOB_CLOSE;
    if (!SetInformationJobObject(job, JobObjectExtendedLimitInformation, &limits,
                                 sizeof limits)) {
        CloseHandle(job);
        return nullptr;
    }
    return job;
}

// What a worker is started with: only its two pipe ends to inherit, and
// the job to be in from its first instant (Windows 10 on); a worker added
// to the job after it starts could outlive a run ended in between.
class WorkerAttributes {
public:
    WorkerAttributes(HANDLE job, HANDLE input, HANDLE output) : handles_{input, output}, job_(job) {
        SIZE_T size = 0;
        InitializeProcThreadAttributeList(nullptr, 2, 0, &size);
        storage_.resize(size);
        list_ = reinterpret_cast<LPPROC_THREAD_ATTRIBUTE_LIST>(storage_.data());
        if (size == 0 || !InitializeProcThreadAttributeList(list_, 2, 0, &size)) {
            list_ = nullptr;
            return;
        }
        UpdateProcThreadAttribute(list_, 0, PROC_THREAD_ATTRIBUTE_HANDLE_LIST, handles_,
                                  sizeof handles_, nullptr, nullptr);
        if (job_ != nullptr) {
            UpdateProcThreadAttribute(list_, 0, PROC_THREAD_ATTRIBUTE_JOB_LIST, &job_,
                                      sizeof job_, nullptr, nullptr);
        }
    }
    ~WorkerAttributes() {
        if (list_ != nullptr) DeleteProcThreadAttributeList(list_);
    }
    WorkerAttributes(const WorkerAttributes&) = delete;
    WorkerAttributes& operator=(const WorkerAttributes&) = delete;
    LPPROC_THREAD_ATTRIBUTE_LIST List() const { return list_; }

private:
    HANDLE handles_[2];
    HANDLE job_;
    std::vector<std::uint8_t> storage_;
    LPPROC_THREAD_ATTRIBUTE_LIST list_ = nullptr;
};

// A worker process, kept for job after job: starting a process costs far
// more on Windows (and under Wine) than extracting a small image. Its jobs
// go one at a time: "LENGTH\n" and that many bytes (the job's fields, then
// the member's bytes), and one framed result comes back for each.
struct PoolWorker {
    HANDLE process = nullptr;
    HANDLE toWorker = nullptr;
    HANDLE fromWorker = nullptr;
    bool busy = false;
    std::size_t index = 0;  // the job it has
    Folder folder;
    std::thread io;  // sends the job, reads its result
    bool answered = false;
    Outcome outcome;
};

// Starts a worker whose standard input and output are the two pipes'
// other ends (inheritable only while it starts, and workers start one at a
// time, from this thread). False with the reason.
bool StartWorker(const std::wstring& command, HANDLE job, HANDLE* process, HANDLE* toWorker,
                 HANDLE* fromWorker, std::string* reason) {
    HANDLE jobRead = nullptr;
    HANDLE resultWrite = nullptr;
    *toWorker = *fromWorker = nullptr;
    auto fail = [&](DWORD error) {
        for (HANDLE h : {jobRead, resultWrite, *toWorker, *fromWorker}) {
            if (h != nullptr) CloseHandle(h);
        }
        *toWorker = *fromWorker = nullptr;
        *reason = "Windows error " + std::to_string(error);
        return false;
    };
    if (!CreatePipe(&jobRead, toWorker, nullptr, 0)) return fail(GetLastError());
    if (!CreatePipe(fromWorker, &resultWrite, nullptr, 0)) return fail(GetLastError());
    SetHandleInformation(jobRead, HANDLE_FLAG_INHERIT, HANDLE_FLAG_INHERIT);
    SetHandleInformation(resultWrite, HANDLE_FLAG_INHERIT, HANDLE_FLAG_INHERIT);
    const WorkerAttributes attributes(job, jobRead, resultWrite);
    STARTUPINFOEXW startup{};
    startup.StartupInfo.cb = sizeof startup;
    startup.StartupInfo.dwFlags = STARTF_USESTDHANDLES;
    startup.StartupInfo.hStdInput = jobRead;
    startup.StartupInfo.hStdOutput = resultWrite;
    startup.StartupInfo.hStdError = nullptr;  // a worker's warnings come back in its result
    startup.lpAttributeList = attributes.List();
    PROCESS_INFORMATION started{};
    std::wstring line = command;
    // Suspended until it is surely in the job.
    const DWORD flags =
        CREATE_SUSPENDED | (attributes.List() != nullptr ? EXTENDED_STARTUPINFO_PRESENT : 0);
    if (!CreateProcessW(nullptr, &line[0], nullptr, nullptr, TRUE, flags, nullptr, nullptr,
                        &startup.StartupInfo, &started)) {
        return fail(GetLastError());
    }
    CloseHandle(jobRead);
    CloseHandle(resultWrite);
    jobRead = resultWrite = nullptr;
    // Where the system took no job list, the worker joins before it runs.
    BOOL inJob = FALSE;
    if (job != nullptr && (!IsProcessInJob(started.hProcess, job, &inJob) || !inJob)) {
        AssignProcessToJobObject(job, started.hProcess);
    }
    ResumeThread(started.hThread);
    CloseHandle(started.hThread);
    *process = started.hProcess;
    return true;
}

RunTotals RunInWorkers(const Collection& collection, const Folder& output,
                       const RunOptions& options) {
    RunTotals totals;
    Dispatch dispatch(collection, output, options, totals);
    const HANDLE job = WorkersJob();
    const std::wstring command =
        QuotedSelf() + L" " + std::wstring(kWorkerOption, kWorkerOption + std::strlen(kWorkerOption));
    std::vector<std::unique_ptr<PoolWorker>> pool(static_cast<std::size_t>(options.jobs));
    std::mutex lock;
    std::condition_variable changed;
    std::size_t busy = 0;
    // Ends a worker (its input closed, one between jobs ends at once) and
    // gives its exit code; a worker that ended is replaced for the next job.
    auto end_worker = [](PoolWorker& worker) {
        DWORD code = 0;
        if (worker.toWorker != nullptr) CloseHandle(worker.toWorker);
        if (worker.fromWorker != nullptr) CloseHandle(worker.fromWorker);
        if (worker.process != nullptr) {
            WaitForSingleObject(worker.process, 5000);
            GetExitCodeProcess(worker.process, &code);
            CloseHandle(worker.process);
        }
        worker.toWorker = worker.fromWorker = worker.process = nullptr;
        return code;
    };
    while (!dispatch.Finished()) {
        std::size_t index = 0;
        auto bytes = std::make_shared<std::vector<std::uint8_t>>();
        Folder folder;
        std::string renamed;
        while (busy < pool.size() && dispatch.Next(&index, bytes.get(), &folder, &renamed)) {
            const Job& item = dispatch.JobAt(index);
            // A worker whose last job is done and taken back.
            auto slot = std::find_if(pool.begin(), pool.end(),
                                     [](const auto& w) { return !w || !w->io.joinable(); });
            if (!*slot) *slot = std::make_unique<PoolWorker>();
            PoolWorker& worker = **slot;
            if (worker.process == nullptr) {
                std::string reason;
                if (!StartWorker(command, job, &worker.process, &worker.toWorker,
                                 &worker.fromWorker, &reason)) {
                    dispatch.Done(index, &folder, NotRead(item, "cannot start a worker: " + reason));
                    continue;
                }
            }
            worker.busy = true;
            worker.answered = false;
            worker.index = index;
            worker.folder = folder;
            busy++;
            const std::string fields = JobFrame(item, folder, renamed, options, bytes->size());
            const std::string head = std::to_string(fields.size() + bytes->size()) + "\n" + fields;
            PoolWorker* w = &worker;
            w->io = std::thread([=, &lock, &changed]() {
                // A worker that ends early breaks the pipe: the job is told so.
                Outcome outcome;
                const bool ok = WriteAll(w->toWorker, head.data(), head.size()) &&
                                WriteAll(w->toWorker, bytes->data(), bytes->size()) &&
                                ReadResult(w->fromWorker, &outcome);
                std::lock_guard<std::mutex> hold(lock);
                w->outcome = std::move(outcome);
                w->answered = ok;
                w->busy = false;
                changed.notify_one();
            });
            bytes = std::make_shared<std::vector<std::uint8_t>>();
        }
        if (busy > 0) {
            std::unique_lock<std::mutex> hold(lock);
            changed.wait_for(hold, std::chrono::milliseconds(500), [&] {
                return std::any_of(pool.begin(), pool.end(), [](const auto& w) {
                    return w && !w->busy && w->io.joinable();
                });
            });
        }
        for (auto& slot : pool) {
            if (!slot || slot->io.get_id() == std::thread::id()) continue;
            {
                std::lock_guard<std::mutex> hold(lock);
                if (slot->busy) continue;
            }
            PoolWorker& worker = *slot;
            worker.io.join();
            busy--;
            Outcome outcome = std::move(worker.outcome);
            if (!worker.answered) {
                // The worker ended in the middle of the job: how it ended.
                const DWORD code = end_worker(worker);
                char how[64];
                std::snprintf(how, sizeof how, "abnormally (0x%lX)", static_cast<unsigned long>(code));
                outcome = NotRead(dispatch.JobAt(worker.index), std::string("its extraction ended ") + how);
            }
            dispatch.Done(worker.index, &worker.folder, std::move(outcome));
        }
        dispatch.Flush();
    }
    for (auto& slot : pool) {
        if (slot) end_worker(*slot);
    }
    dispatch.Finish();
    if (job != nullptr) CloseHandle(job);
    return totals;
}

#endif

}  // namespace

#ifdef _WIN32
namespace {

// A fault in a worker ends it at once, with the fault's code as its status:
// the parent sees its pipe close and says the image "ended abnormally".
// Left to the system, a faulting process is held for a debugger (Wine starts
// winedbg, Windows its error report) with its pipe open, and the run would
// wait for it forever.
LONG WINAPI EndOnFault(EXCEPTION_POINTERS* fault) {
    TerminateProcess(GetCurrentProcess(), fault->ExceptionRecord->ExceptionCode);
    return EXCEPTION_EXECUTE_HANDLER;
}

}  // namespace

int RunWorker() {
    SetErrorMode(SEM_FAILCRITICALERRORS | SEM_NOGPFAULTERRORBOX);
    SetUnhandledExceptionFilter(EndOnFault);
    const HANDLE in = GetStdHandle(STD_INPUT_HANDLE);
    const HANDLE out = GetStdHandle(STD_OUTPUT_HANDLE);
    // Jobs until the parent closes the pipe: each "LENGTH\n", then the job's
    // fields and the member's bytes.
    for (;;) {
        std::string line;
        if (!ReadLine(in, &line)) return 0;
        char* end = nullptr;
        const unsigned long long length = std::strtoull(line.c_str(), &end, 10);
        if (line.empty() || *end != '\0' || length > kMaxMemberSize + (1u << 20)) return 1;
        std::vector<std::uint8_t> input(static_cast<std::size_t>(length));
        if (!ReadExactly(in, input.data(), input.size())) return 1;
        std::size_t at = 0;
        Job job;
        Folder folder;
        std::string renamed, inArchive, layout, verbose, terminal, salvage, memberSize;
        if (!TakeField(input, &at, &job.display) || !TakeField(input, &at, &job.path) ||
            !TakeField(input, &at, &inArchive) || !TakeField(input, &at, &folder.path) ||
            !TakeField(input, &at, &folder.name) || !TakeField(input, &at, &renamed) ||
            !TakeField(input, &at, &layout) || !TakeField(input, &at, &verbose) ||
            !TakeField(input, &at, &terminal) || !TakeField(input, &at, &salvage) ||
            !TakeField(input, &at, &memberSize) ||
            memberSize != std::to_string(input.size() - at)) {
            return 1;
        }
        job.inArchive = inArchive == "1";
        RunOptions options;
        options.layout = layout == "1"   ? LayoutChoice::Fixed11
                         : layout == "2" ? LayoutChoice::Fixed9
                                         : LayoutChoice::Auto;
        options.verbose = verbose == "1";
        options.listingToTerminal = terminal == "1";
        options.salvage = salvage == "1";
        input.erase(input.begin(), input.begin() + static_cast<std::ptrdiff_t>(at));
        const Outcome outcome =
            ExtractOne(job, job.inArchive ? &input : nullptr, folder, renamed, options);
        const std::string frame = Frame(outcome);
        if (!WriteAll(out, frame.data(), frame.size())) return 1;
    }
}
#endif

RunTotals RunJobs(const Collection& collection, const Folder& output, const RunOptions& options) {
#ifndef _WIN32
    return RunInWorkers(collection, output, options);
#else
    const bool workers = options.jobs > 1 && (options.jobsGiven || WorkersPayOff(collection));
    return workers ? RunInWorkers(collection, output, options) : RunInOrder(collection, output, options);
#endif
}

}  // namespace batch

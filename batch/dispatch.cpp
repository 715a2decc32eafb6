#include "dispatch.h"

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <map>
#include <string>
#include <utility>
#include <vector>

#include "collect/archive.h"
#include "platform/output_file.h"

namespace batch {

namespace {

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

    // Makes `job`'s folder. `renamed` is its name when it is not the stem
    // as given.
    platform::Status Make(const Job& job, Folder* folder, std::string* renamed) {
        const Folder* parent = &output_;
        std::string expected = job.stem;
        if (job.archive >= 0) {
            ArchiveState& archive = archives_[static_cast<std::size_t>(job.archive)];
            if (!archive.tried) {
                archive.tried = true;
                archive.made = MakeNumbered(-1, output_, archive.stem, &archive.folder);
            }
            if (!archive.made.ok()) return archive.made;
            parent = &archive.folder;
            expected = archive.stem + "/" + job.stem;
        }
        platform::Status made = MakeNumbered(job.archive, *parent, job.stem, folder);
        if (!made.ok()) return made;
        const std::string shown =
            job.archive >= 0 ? parent->name + "/" + folder->name : folder->name;
        *renamed = shown == expected ? "" : shown;
        return made;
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
        platform::Status made;  // its folder made, or why not (once tried)
        Folder folder;
        int read = 0;
        int left = 0;  // its images not done yet
    };

    // A numbered folder, tried from the first number not known to be
    // taken in that folder (`archive` -1 for the output folder).
    platform::Status MakeNumbered(int archive, const Folder& parent, const std::string& stem,
                                  Folder* made) {
        int& next = next_.emplace(std::make_pair(archive, stem), 1).first->second;
        platform::Status status = MakeNewFolder(parent, stem, true, made, next);
        if (status.ok()) next = made->number + 1;
        return status;
    }

    void CloseArchive(ArchiveState* archive) {
        if (archive->folder.name.empty()) return;
        CloseFolder(&archive->folder);
        if (archive->made.ok() && archive->read == 0) {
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
        totals_.output = check_.Finish(false);
    }

private:
    RunTotals& totals_;
    Progress& progress_;
    platform::OutputCheck check_;
    std::size_t done_ = 0;
};

}  // namespace

struct Dispatch::State {
    State(const Collection& collection, const Folder& output, const RunOptions& runOptions)
        : jobs(collection.jobs),
          options(runOptions),
          progress(runOptions.progress, jobs.size()),
          emitter(totals, progress),
          folders(output, collection),
          results(jobs.size()) {}

    void Put(std::size_t index, Outcome outcome) {
        folders.Finished(jobs[index]);
        results[index] = std::make_unique<Outcome>(std::move(outcome));
    }

    const std::vector<Job>& jobs;
    const RunOptions options;
    RunTotals totals;
    Progress progress;
    Emitter emitter;
    FolderPlan folders;
    collect::MemberReader members;
    std::vector<std::unique_ptr<Outcome>> results;
    std::size_t next = 0;
    std::size_t emitted = 0;
};

Dispatch::Dispatch(const Collection& collection, const Folder& output, const RunOptions& options)
    : state_(std::make_unique<State>(collection, output, options)) {
    state_->progress.Draw(0, 0);
}

Dispatch::~Dispatch() = default;

bool Dispatch::Finished() const { return state_->emitted >= state_->jobs.size(); }

bool Dispatch::Next(std::size_t* index, WorkerJob* work) {
    State& s = *state_;
    while (s.next < s.jobs.size()) {
        const std::size_t at = s.next++;
        const Job& job = s.jobs[at];
        work->member.clear();
        if (!job.refused.empty()) {
            s.Put(at, NotRead(job, job.refused));
            continue;
        }
        if (job.inArchive) {
            const platform::Status read = s.members.Read(job.path, job.memberPosition, &work->member);
            if (!read.ok()) {
                s.Put(at, NotRead(job, "cannot be read: " + read.Reason()));
                continue;
            }
        }
        if (const platform::Status made = s.folders.Make(job, &work->folder, &work->renamed);
            !made.ok()) {
            s.Put(at, CannotMakeFolder(job, made.Reason()));
            continue;
        }
        work->job = job;
        work->options = s.options;
        *index = at;
        return true;
    }
    return false;
}

const Job& Dispatch::JobAt(std::size_t index) const { return state_->jobs[index]; }

void Dispatch::Done(std::size_t index, Folder* folder, Outcome outcome) {
    state_->folders.Done(state_->jobs[index], folder, !outcome.notRead);
    state_->Put(index, std::move(outcome));
}

void Dispatch::Flush() {
    State& s = *state_;
    while (s.emitted < s.jobs.size() && s.results[s.emitted]) {
        s.emitter.Emit(*s.results[s.emitted]);
        s.results[s.emitted].reset();
        s.emitted++;
    }
    if (s.progress.Due()) s.progress.Draw(s.emitted, s.totals.filesWritten);
}

RunTotals Dispatch::Finish() {
    Flush();
    state_->emitter.Finish();
    return state_->totals;
}

}  // namespace batch

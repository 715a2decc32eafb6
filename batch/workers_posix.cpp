// The workers on POSIX systems (see workers.h): a process forked for each
// image, its result read from a pipe, an interruption of the run passed on.
#include "workers.h"

#include <poll.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <csignal>
#include <cstdio>
#include <cstring>
#include <string>
#include <vector>
#ifdef __linux__
#include <sys/prctl.h>
#endif

#include "framing.h"
#include "platform/output_file.h"

namespace batch {

namespace {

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

// Writes the whole frame to the pipe; false when it cannot.
bool WriteFrame(int fd, const std::string& frame) {
    std::size_t done = 0;
    while (done < frame.size()) {
        const ssize_t wrote = write(fd, frame.data() + done, frame.size() - done);
        if (wrote < 0 && errno == EINTR) continue;
        if (wrote <= 0) return false;
        done += static_cast<std::size_t>(wrote);
    }
    return true;
}

}  // namespace

void RunInWorkers(Dispatch& dispatch, int jobs) {
    ForwardInterruptions();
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
        WorkerJob work;
        while (running.size() < static_cast<std::size_t>(jobs) && dispatch.Next(&index, &work)) {
            const Job& job = dispatch.JobAt(index);
            int fds[2];
            if (pipe(fds) != 0) {
                dispatch.Done(index, &work.folder,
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
                _exit(WriteFrame(fds[1], FrameOutcome(ExtractOne(work))) ? 0 : 1);
            }
            close(fds[1]);
            if (pid < 0) {
                close(fds[0]);
                dispatch.Done(index, &work.folder,
                              NotRead(job, std::string("cannot start a worker: ") + std::strerror(errno)));
                continue;
            }
            if (slot < kMaxWorkers) NoteWorker(slot, pid);
            // The worker has the folder open; the parent needs only its name.
            CloseFolder(&work.folder);
            running.push_back({pid, fds[0], index, {}, work.folder});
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
                // The whole result and nothing more, from a worker that ended well.
                Outcome outcome;
                std::size_t used = 0;
                if (!WIFEXITED(status) || WEXITSTATUS(status) != 0 ||
                    UnframeOutcome(worker.frame, &outcome, &used) != FrameState::Whole ||
                    used != worker.frame.size()) {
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
}

bool IsWorkerCall(int, char**) { return false; }

// Never called: a forked worker goes straight to its job.
int RunWorker() { return 1; }

}  // namespace batch

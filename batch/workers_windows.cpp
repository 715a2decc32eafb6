// The workers on Windows (see workers.h): the program started again as a
// worker, kept for job after job, in a job object that ends it with the run.
#include "workers.h"

#include <windows.h>

#include <algorithm>
#include <chrono>
#include <condition_variable>
#include <cstdio>
#include <cstring>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "framing.h"

namespace batch {

namespace {

// The one argument a worker is started with (not shown in --help).
constexpr char kWorkerOption[] = "--be-a-worker";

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

// Reads from the pipe until `buffer` holds a whole frame, which `unframe`
// takes; false when the pipe ends or fails first, or the bytes are no frame.
// The other side sends one frame and waits for the answer, so nothing
// follows it.
template <typename Unframe>
bool ReadFrame(HANDLE handle, std::string* buffer, Unframe unframe) {
    for (;;) {
        std::size_t used = 0;
        switch (unframe(*buffer, &used)) {
            case FrameState::Whole: return used == buffer->size();
            case FrameState::Bad: return false;
            case FrameState::Short: break;
        }
        char chunk[65536];
        DWORD got = 0;
        if (!ReadFile(handle, chunk, sizeof chunk, &got, nullptr) || got == 0) return false;
        buffer->append(chunk, got);
    }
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
// time, from this thread).
platform::Status StartWorker(const std::wstring& command, HANDLE job, HANDLE* process,
                             HANDLE* toWorker, HANDLE* fromWorker) {
    HANDLE jobRead = nullptr;
    HANDLE resultWrite = nullptr;
    *toWorker = *fromWorker = nullptr;
    auto fail = [&](DWORD error) {
        for (HANDLE h : {jobRead, resultWrite, *toWorker, *fromWorker}) {
            if (h != nullptr) CloseHandle(h);
        }
        *toWorker = *fromWorker = nullptr;
        return platform::Status::WindowsError(error);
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
    return platform::Status();
}

}  // namespace

void RunInWorkers(Dispatch& dispatch, int jobs) {
    const HANDLE job = WorkersJob();
    const std::wstring command =
        QuotedSelf() + L" " + std::wstring(kWorkerOption, kWorkerOption + std::strlen(kWorkerOption));
    std::vector<std::unique_ptr<PoolWorker>> pool(static_cast<std::size_t>(jobs));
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
        WorkerJob work;
        while (busy < pool.size() && dispatch.Next(&index, &work)) {
            const Job& item = dispatch.JobAt(index);
            // A worker whose last job is done and taken back.
            auto slot = std::find_if(pool.begin(), pool.end(),
                                     [](const auto& w) { return !w || !w->io.joinable(); });
            if (!*slot) *slot = std::make_unique<PoolWorker>();
            PoolWorker& worker = **slot;
            if (worker.process == nullptr) {
                const platform::Status started = StartWorker(
                    command, job, &worker.process, &worker.toWorker, &worker.fromWorker);
                if (!started.ok()) {
                    dispatch.Done(index, &work.folder,
                                  NotRead(item, "cannot start a worker: " + started.Reason()));
                    continue;
                }
            }
            worker.busy = true;
            worker.answered = false;
            worker.index = index;
            worker.folder = work.folder;
            busy++;
            auto frame = std::make_shared<std::string>(FrameJob(work));
            PoolWorker* w = &worker;
            w->io = std::thread([=, &lock, &changed]() {
                // A worker that ends early breaks the pipe: the job is told so.
                Outcome outcome;
                std::string result;
                const bool ok = WriteAll(w->toWorker, frame->data(), frame->size()) &&
                                ReadFrame(w->fromWorker, &result,
                                          [&](const std::string& bytes, std::size_t* used) {
                                              return UnframeOutcome(bytes, &outcome, used);
                                          });
                std::lock_guard<std::mutex> hold(lock);
                w->outcome = std::move(outcome);
                w->answered = ok;
                w->busy = false;
                changed.notify_one();
            });
            work = WorkerJob();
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
    if (job != nullptr) CloseHandle(job);
}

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
    // Jobs until the parent closes the pipe, one frame each.
    std::string buffer;
    for (;;) {
        WorkerJob work;
        buffer.clear();
        const bool got = ReadFrame(in, &buffer, [&](const std::string& bytes, std::size_t* used) {
            return UnframeJob(bytes, &work, used);
        });
        // The pipe closed between jobs: the run is over.
        if (!got) return buffer.empty() ? 0 : 1;
        buffer = std::string();
        const std::string frame = FrameOutcome(ExtractOne(work));
        if (!WriteAll(out, frame.data(), frame.size())) return 1;
    }
}

bool IsWorkerCall(int argc, char** argv) {
    return argc == 2 && std::strcmp(argv[1], kWorkerOption) == 0;
}

}  // namespace batch

// A small pool of worker threads that runs the tasks of one job at once (the bands of one
// picture): the streaming thread posts a job of N tasks, runs tasks itself as the workers do,
// and returns when every task is done. Owned by the filter for one run of streaming: started
// when the run first needs it, joined at the stop and at destruction, so that no thread of the
// module runs while the filter is stopped or after it is gone.
// Task k goes first to thread k mod T (the caller is thread 0), so that the same thread makes
// the same band of every picture and finds that band's lines in its own cache; a thread that
// has run its own tasks takes any left (a worker that is late). Tasks are claimed without the
// lock, each by one atomic word; the lock and the conditions, the system's slim ones, serve
// only to sleep and wake (under Wine those wait and wake in the process, where kernel objects
// would cost a round trip to Wine's server for each signal).
#pragma once

#include <windows.h>

#include <atomic>
#include <cstdint>

class BandWorkers {
public:
    // The most threads a job runs on, the caller's included, and the most tasks of a job.
    static constexpr int32_t kMostThreads = 16;
    static constexpr int32_t kMostTasks = 64;

    BandWorkers();
    ~BandWorkers() { Stop(); }
    BandWorkers(const BandWorkers&) = delete;
    BandWorkers& operator=(const BandWorkers&) = delete;

    // Makes sure that `threads` threads (the caller's included, at most kMostThreads) can run
    // tasks: starts the workers that are missing. Where the system gives fewer, the pool runs
    // with what it got. `watch`: a thread that has run its tasks watches for the next job (or,
    // the caller, for the job's end) a short while before it sleeps, which is worth it where
    // processors are to spare: waking a sleeping thread can take tens of microseconds, a good
    // part of a band. Not while a job runs.
    void Start(int32_t threads, bool watch);
    // Ends and joins every worker. Not while a job runs.
    void Stop();
    // The threads a job runs on now, the caller's included (1 without workers).
    int32_t Threads() const { return m_nWorkers + 1; }

    // Runs job(context, task) for every task of 0 .. tasks - 1 (at most kMostTasks), each once,
    // on the workers and the calling thread, and returns when all are done. One caller at a
    // time; the job must not call Run.
    using Job = void (*)(void* context, int32_t task);
    void Run(int32_t tasks, Job job, void* context);

private:
    struct Worker {
        BandWorkers* pool;
        int32_t index;  // 1 .. kMostThreads - 1
    };
    static DWORD WINAPI WorkerMain(void* worker);
    void Work(int32_t index);
    // Runs the tasks of the job posted as `post` that thread `index` finds unclaimed: its own
    // first, then any other.
    void RunTasks(uint64_t post, int32_t index);
    bool TryTask(int32_t task, uint64_t generation);
    // A posted job in one word: its generation (48 bits, so that no stream lives to see them
    // wrap) and its task count.
    static constexpr int kTaskBits = 16;
    static uint64_t GenerationOf(uint64_t post) { return post >> kTaskBits; }
    static int32_t TasksOf(uint64_t post) { return static_cast<int32_t>(post & ((1u << kTaskBits) - 1)); }

    SRWLOCK m_lock;
    CONDITION_VARIABLE m_jobPosted;  // a new job, or the end
    CONDITION_VARIABLE m_jobDone;    // the last task of a job is done
    HANDLE m_threads[kMostThreads - 1];
    Worker m_workers[kMostThreads - 1];
    int32_t m_nWorkers;
    bool m_bWatch;
    int64_t m_nWatchTicks;  // how long a waiting thread watches before it sleeps
    std::atomic<bool> m_bQuit;
    // The job: written by Run before it is posted, read by a thread only after it claimed a
    // task of that job (so the job cannot have ended meanwhile).
    Job m_job;
    void* m_context;
    uint64_t m_nGeneration;        // of the last job posted (Run's own count, from 1)
    std::atomic<uint64_t> m_post;  // the job in force: generation << kTaskBits | its task count
    // Per task, the generation of the job that last claimed it: a task is free for job g
    // while its word is below g, and a thread still looking at an earlier job finds nothing.
    std::atomic<uint64_t> m_taken[kMostTasks];
    std::atomic<int32_t> m_nPending;  // tasks of the job not done yet
};

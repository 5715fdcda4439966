// A small pool of worker threads that makes the bands of one picture at once: the streaming
// thread posts a job of N bands, takes bands itself as the workers do, and returns when every
// band is made. Owned by the filter for one run of streaming: started when the run first needs
// it, joined at the stop and at destruction, so that no thread of the module runs while the
// filter is stopped or after it is gone.
// Bands are claimed without the lock (one atomic word holds the job's generation and its next
// band), so that workers woken together do not queue for it; the lock and the conditions,
// the system's slim ones, serve only to sleep and wake. Under Wine those wait and wake in the
// process, where kernel objects would cost a round trip to Wine's server for each signal.
#pragma once

#include <windows.h>

#include <atomic>
#include <cstdint>

class BandWorkers {
public:
    // The most threads a picture is made on, the caller's included.
    static constexpr int32_t kMostThreads = 16;

    BandWorkers();
    ~BandWorkers() { Stop(); }
    BandWorkers(const BandWorkers&) = delete;
    BandWorkers& operator=(const BandWorkers&) = delete;

    // Makes sure that `threads` threads (the caller's included, at most kMostThreads) can run
    // bands: starts the workers that are missing. Where the system gives fewer, the pool runs
    // with what it got. `spin`: a worker that has made its bands watches for the next job a
    // little while before it sleeps (worth it where processors are to spare: waking a sleeping
    // thread takes tens of microseconds, a good part of a band). Not while a job runs.
    void Start(int32_t threads, bool spin);
    // Ends and joins every worker. Not while a job runs.
    void Stop();
    // The threads a job runs on now, the caller's included (1 without workers).
    int32_t Threads() const { return m_nWorkers + 1; }

    // Runs job(context, band) for every band of 0 .. bands - 1, each once, on the workers and the
    // calling thread, and returns when all are made. One caller at a time; the job must not
    // call Run.
    using Job = void (*)(void* context, int32_t band);
    void Run(int32_t bands, Job job, void* context);

private:
    static DWORD WINAPI WorkerMain(void* self);
    void Work();
    // Claims and makes bands of job `generation` until none is left or another job is posted.
    void MakeBands(uint32_t generation);
    static uint32_t GenerationOf(uint64_t claim) { return static_cast<uint32_t>(claim >> 32); }

    SRWLOCK m_lock;
    CONDITION_VARIABLE m_jobPosted;  // a new job, or the end
    CONDITION_VARIABLE m_jobDone;    // the last band of a job is made
    HANDLE m_threads[kMostThreads - 1];
    int32_t m_nWorkers;
    bool m_bSpin;
    std::atomic<bool> m_bQuit;
    // The job: written by Run before its generation is posted in m_claim, read by a worker only
    // after it claimed a band of that generation (so the job cannot have moved on meanwhile).
    Job m_job;
    void* m_context;
    std::atomic<int32_t> m_nBands;
    uint32_t m_nGeneration;                 // of the last job posted (Run's own count)
    std::atomic<uint64_t> m_claim;          // generation << 32 | the next band to claim
    std::atomic<int32_t> m_nPending;        // bands of the job not made yet
};

// A small pool of worker threads that makes the bands of one picture at once: the streaming
// thread hands out a job of N bands, takes bands itself as the workers do, and returns when
// every band is made. Owned by the filter for one run of streaming: started when the run first
// needs it, joined at the stop and at destruction, so that no thread of the module runs while
// the filter is stopped or after it is gone.
// The lock and the conditions are the system's slim ones: under Wine they wait and wake in
// the process, where kernel objects cost a round trip to Wine's server for each signal.
#pragma once

#include <windows.h>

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
    // with what it got. Not while a job runs.
    void Start(int32_t threads);
    // Ends and joins every worker. Not while a job runs.
    void Stop();
    // The threads a job runs on now, the caller's included (1 without workers).
    int32_t Threads() const { return m_nWorkers + 1; }

    // Runs job(context, band) for every band of 0 .. bands - 1, each once, on the workers and the
    // calling thread, and returns when all are done. The job must not call Run.
    using Job = void (*)(void* context, int32_t band);
    void Run(int32_t bands, Job job, void* context);

private:
    static DWORD WINAPI WorkerMain(void* self);
    void Work();
    // Takes and makes bands of the current job until none is left; under the lock, which it
    // leaves while a band is made.
    void TakeBands();

    SRWLOCK m_lock;
    CONDITION_VARIABLE m_jobPosted;  // a new job, or the end
    CONDITION_VARIABLE m_jobDone;    // the last band of a job is made
    HANDLE m_threads[kMostThreads - 1];
    int32_t m_nWorkers;
    uint32_t m_nStartGeneration;  // the generation when the workers were started: none seen yet
    // The job: posted with a new generation, bands taken in order from m_nNextBand.
    uint32_t m_nGeneration;
    Job m_job;
    void* m_context;
    int32_t m_nBands;
    int32_t m_nNextBand;
    int32_t m_nPending;  // bands not made yet
    bool m_bQuit;
};

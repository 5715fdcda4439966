#include "filter/band_workers.h"

namespace {

// How long a waiting thread watches before it sleeps, in microseconds: longer than the usual
// gap between two jobs of a stream (a picture's delivery, the next frame's arrival), which is
// shorter than the wake-up of a sleeping thread on some systems (measured under Wine in a
// virtual machine: tens of microseconds, nearly a band's time).
constexpr int64_t kWatchMicroseconds = 200;
// Pauses between two looks at the clock.
constexpr int32_t kPausesPerLook = 64;

int64_t Ticks() {
    LARGE_INTEGER now;
    QueryPerformanceCounter(&now);
    return now.QuadPart;
}

// Watches until `ready` holds or the watch ends; true where it holds.
template <typename Ready>
bool Watch(int64_t watchTicks, Ready ready) {
    const int64_t start = Ticks();
    for (;;) {
        for (int32_t i = 0; i < kPausesPerLook; ++i) {
            if (ready())
                return true;
            YieldProcessor();
        }
        if (Ticks() - start > watchTicks)
            return ready();
    }
}

}  // namespace

BandWorkers::BandWorkers()
    : m_lock(SRWLOCK_INIT), m_jobPosted(CONDITION_VARIABLE_INIT), m_jobDone(CONDITION_VARIABLE_INIT), m_threads{},
      m_workers{}, m_nWorkers(0), m_bWatch(false), m_nWatchTicks(0), m_bQuit(false), m_job(nullptr),
      m_context(nullptr), m_nGeneration(0), m_post(0), m_nPending(0) {
    static_assert(kMostTasks < (1 << kTaskBits), "a task count fits its bits of the posted word");
    for (std::atomic<uint64_t>& taken : m_taken)
        taken.store(0);
    LARGE_INTEGER frequency;
    QueryPerformanceFrequency(&frequency);
    m_nWatchTicks = frequency.QuadPart * kWatchMicroseconds / 1000000;
}

void BandWorkers::Start(int32_t threads, bool watch) {
    const int32_t wanted = (threads < 1 ? 1 : threads > kMostThreads ? kMostThreads : threads) - 1;
    if (m_nWorkers == 0)
        m_bWatch = watch;
    while (m_nWorkers < wanted) {
        Worker& worker = m_workers[m_nWorkers];
        worker.pool = this;
        worker.index = m_nWorkers + 1;
        HANDLE thread = CreateThread(nullptr, 0, &BandWorkers::WorkerMain, &worker, 0, nullptr);
        if (thread == nullptr)
            return;
        m_threads[m_nWorkers++] = thread;
    }
}

void BandWorkers::Stop() {
    if (m_nWorkers == 0)
        return;
    AcquireSRWLockExclusive(&m_lock);
    m_bQuit.store(true);
    WakeAllConditionVariable(&m_jobPosted);
    ReleaseSRWLockExclusive(&m_lock);
    WaitForMultipleObjects(static_cast<DWORD>(m_nWorkers), m_threads, TRUE, INFINITE);
    for (int32_t i = 0; i < m_nWorkers; ++i) {
        CloseHandle(m_threads[i]);
        m_threads[i] = nullptr;
    }
    m_nWorkers = 0;
    m_bQuit.store(false);
}

void BandWorkers::Run(int32_t tasks, Job job, void* context) {
    if (tasks <= 0)
        return;
    if (m_nWorkers == 0 || tasks == 1 || tasks > kMostTasks) {
        for (int32_t task = 0; task < tasks; ++task)
            job(context, task);
        return;
    }
    m_job = job;
    m_context = context;
    m_nPending.store(tasks);
    const uint64_t post = ++m_nGeneration << kTaskBits | static_cast<uint64_t>(tasks);
    m_post.store(post);
    AcquireSRWLockExclusive(&m_lock);
    WakeAllConditionVariable(&m_jobPosted);
    ReleaseSRWLockExclusive(&m_lock);
    RunTasks(post, 0);
    if (m_bWatch && Watch(m_nWatchTicks, [this] { return m_nPending.load() == 0; }))
        return;
    AcquireSRWLockExclusive(&m_lock);
    while (m_nPending.load() > 0)
        SleepConditionVariableSRW(&m_jobDone, &m_lock, INFINITE, 0);
    ReleaseSRWLockExclusive(&m_lock);
}

void BandWorkers::RunTasks(uint64_t post, int32_t index) {
    const uint64_t generation = GenerationOf(post);
    const int32_t tasks = TasksOf(post), threads = m_nWorkers + 1;
    for (int32_t task = index; task < tasks; task += threads)
        TryTask(task, generation);
    for (int32_t task = 0; task < tasks; ++task)
        TryTask(task, generation);
}

bool BandWorkers::TryTask(int32_t task, uint64_t generation) {
    uint64_t taken = m_taken[task].load();
    while (taken < generation) {
        if (!m_taken[task].compare_exchange_weak(taken, generation))
            continue;  // taken now holds what another thread left
        // The task was this job's and unclaimed, so the job has not ended and its fields hold.
        m_job(m_context, task);
        if (m_nPending.fetch_sub(1) == 1) {
            // The lock orders this wake after the caller's last look at the count.
            AcquireSRWLockExclusive(&m_lock);
            WakeAllConditionVariable(&m_jobDone);
            ReleaseSRWLockExclusive(&m_lock);
        }
        return true;
    }
    return false;
}

DWORD WINAPI BandWorkers::WorkerMain(void* worker) {
    const Worker& w = *static_cast<const Worker*>(worker);
    w.pool->Work(w.index);
    return 0;
}

void BandWorkers::Work(int32_t index) {
    // Workers start while no job runs: the job posted now is one already done.
    uint64_t seen = GenerationOf(m_post.load());
    for (;;) {
        if (m_bWatch)
            Watch(m_nWatchTicks, [&] { return m_bQuit.load() || GenerationOf(m_post.load()) != seen; });
        AcquireSRWLockExclusive(&m_lock);
        while (!m_bQuit.load() && GenerationOf(m_post.load()) == seen)
            SleepConditionVariableSRW(&m_jobPosted, &m_lock, INFINITE, 0);
        ReleaseSRWLockExclusive(&m_lock);
        if (m_bQuit.load())
            return;
        const uint64_t post = m_post.load();
        seen = GenerationOf(post);
        RunTasks(post, index);
    }
}

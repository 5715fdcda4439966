#include "filter/band_workers.h"

namespace {

// How long a waiting thread watches before it sleeps: pauses of some tens of cycles each,
// about the time between the two pictures of a frame at the field rate.
constexpr int32_t kSpins = 4000;

}  // namespace

BandWorkers::BandWorkers()
    : m_lock(SRWLOCK_INIT), m_jobPosted(CONDITION_VARIABLE_INIT), m_jobDone(CONDITION_VARIABLE_INIT), m_threads{},
      m_nWorkers(0), m_bSpin(false), m_bQuit(false), m_job(nullptr), m_context(nullptr), m_nBands(0),
      m_nGeneration(0), m_claim(0), m_nPending(0) {}

void BandWorkers::Start(int32_t threads, bool spin) {
    const int32_t wanted = (threads < 1 ? 1 : threads > kMostThreads ? kMostThreads : threads) - 1;
    if (m_nWorkers == 0)
        m_bSpin = spin;
    while (m_nWorkers < wanted) {
        HANDLE thread = CreateThread(nullptr, 0, &BandWorkers::WorkerMain, this, 0, nullptr);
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

void BandWorkers::Run(int32_t bands, Job job, void* context) {
    if (bands <= 0)
        return;
    if (m_nWorkers == 0 || bands == 1) {
        for (int32_t band = 0; band < bands; ++band)
            job(context, band);
        return;
    }
    m_job = job;
    m_context = context;
    m_nBands.store(bands);
    m_nPending.store(bands);
    const uint32_t generation = ++m_nGeneration;
    m_claim.store(static_cast<uint64_t>(generation) << 32);
    AcquireSRWLockExclusive(&m_lock);
    WakeAllConditionVariable(&m_jobPosted);
    ReleaseSRWLockExclusive(&m_lock);
    MakeBands(generation);
    for (int32_t i = 0; i < kSpins && m_nPending.load() > 0; ++i)
        YieldProcessor();
    AcquireSRWLockExclusive(&m_lock);
    while (m_nPending.load() > 0)
        SleepConditionVariableSRW(&m_jobDone, &m_lock, INFINITE, 0);
    ReleaseSRWLockExclusive(&m_lock);
}

void BandWorkers::MakeBands(uint32_t generation) {
    uint64_t claim = m_claim.load();
    for (;;) {
        if (GenerationOf(claim) != generation || static_cast<int32_t>(claim & 0xFFFFFFFFu) >= m_nBands.load())
            return;
        if (!m_claim.compare_exchange_weak(claim, claim + 1))
            continue;  // another thread took it (claim now holds what it left)
        // This band was unclaimed, so the job is still this generation's and its fields hold.
        m_job(m_context, static_cast<int32_t>(claim & 0xFFFFFFFFu));
        if (m_nPending.fetch_sub(1) == 1) {
            // The lock orders this wake after the caller's last look at the count.
            AcquireSRWLockExclusive(&m_lock);
            WakeAllConditionVariable(&m_jobDone);
            ReleaseSRWLockExclusive(&m_lock);
        }
        claim = m_claim.load();
    }
}

DWORD WINAPI BandWorkers::WorkerMain(void* self) {
    static_cast<BandWorkers*>(self)->Work();
    return 0;
}

void BandWorkers::Work() {
    // Workers start while no job runs: the generation now is one already made.
    uint32_t seen = GenerationOf(m_claim.load());
    for (;;) {
        if (m_bSpin)
            for (int32_t i = 0; i < kSpins && !m_bQuit.load() && GenerationOf(m_claim.load()) == seen; ++i)
                YieldProcessor();
        AcquireSRWLockExclusive(&m_lock);
        while (!m_bQuit.load() && GenerationOf(m_claim.load()) == seen)
            SleepConditionVariableSRW(&m_jobPosted, &m_lock, INFINITE, 0);
        ReleaseSRWLockExclusive(&m_lock);
        if (m_bQuit.load())
            return;
        seen = GenerationOf(m_claim.load());
        MakeBands(seen);
    }
}

#include "filter/band_workers.h"

BandWorkers::BandWorkers()
    : m_lock(SRWLOCK_INIT), m_jobPosted(CONDITION_VARIABLE_INIT), m_jobDone(CONDITION_VARIABLE_INIT), m_threads{},
      m_nWorkers(0), m_nStartGeneration(0), m_nGeneration(0), m_job(nullptr), m_context(nullptr), m_nBands(0), m_nNextBand(0),
      m_nPending(0), m_bQuit(false) {}

void BandWorkers::Start(int32_t threads) {
    const int32_t wanted = (threads < 1 ? 1 : threads > kMostThreads ? kMostThreads : threads) - 1;
    if (m_nWorkers == 0)
        m_nStartGeneration = m_nGeneration;  // no job runs now: a new worker waits for the next one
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
    m_bQuit = true;
    WakeAllConditionVariable(&m_jobPosted);
    ReleaseSRWLockExclusive(&m_lock);
    WaitForMultipleObjects(static_cast<DWORD>(m_nWorkers), m_threads, TRUE, INFINITE);
    for (int32_t i = 0; i < m_nWorkers; ++i) {
        CloseHandle(m_threads[i]);
        m_threads[i] = nullptr;
    }
    m_nWorkers = 0;
    m_bQuit = false;
}

void BandWorkers::Run(int32_t bands, Job job, void* context) {
    if (bands <= 0)
        return;
    if (m_nWorkers == 0 || bands == 1) {
        for (int32_t band = 0; band < bands; ++band)
            job(context, band);
        return;
    }
    AcquireSRWLockExclusive(&m_lock);
    m_job = job;
    m_context = context;
    m_nBands = bands;
    m_nNextBand = 0;
    m_nPending = bands;
    ++m_nGeneration;
    WakeAllConditionVariable(&m_jobPosted);
    TakeBands();
    while (m_nPending > 0)
        SleepConditionVariableSRW(&m_jobDone, &m_lock, INFINITE, 0);
    m_job = nullptr;
    m_context = nullptr;
    ReleaseSRWLockExclusive(&m_lock);
}

void BandWorkers::TakeBands() {
    while (m_nNextBand < m_nBands) {
        const int32_t band = m_nNextBand++;
        const Job job = m_job;
        void* const context = m_context;
        ReleaseSRWLockExclusive(&m_lock);
        job(context, band);
        AcquireSRWLockExclusive(&m_lock);
        if (--m_nPending == 0)
            WakeAllConditionVariable(&m_jobDone);
    }
}

DWORD WINAPI BandWorkers::WorkerMain(void* self) {
    static_cast<BandWorkers*>(self)->Work();
    return 0;
}

void BandWorkers::Work() {
    AcquireSRWLockExclusive(&m_lock);
    uint32_t seen = m_nStartGeneration;
    for (;;) {
        while (!m_bQuit && seen == m_nGeneration)
            SleepConditionVariableSRW(&m_jobPosted, &m_lock, INFINITE, 0);
        if (m_bQuit)
            break;
        seen = m_nGeneration;
        TakeBands();
    }
    ReleaseSRWLockExclusive(&m_lock);
}

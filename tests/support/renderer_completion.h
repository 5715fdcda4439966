// How a renderer of ours signals the end of a stream: EC_COMPLETE at end of stream while the
// filter runs; an end of stream that arrives while it is paused is held until the next Run; a
// stop or a flush drops it. The lock is its own, never the filter lock, which a state change
// holds while the streaming thread may be delivering the end of stream here.
#pragma once

#include <streams.h>

class CRendererCompletion {
public:
    // state: the filter's own m_State, read under this object's lock.
    CRendererCompletion(CBaseFilter* filter, const FILTER_STATE* state) : m_pFilter(filter), m_pState(state) {}

    // On the streaming thread, once the pin has accepted the end of stream.
    void EndOfStream() {
        bool running = false;
        {
            CAutoLock lock(&m_lock);
            running = *m_pState == State_Running;
            m_pending = !running;
        }
        if (running)
            m_pFilter->NotifyEvent(EC_COMPLETE, S_OK, 0);
    }

    // After the filter has entered the running state.
    void Running() {
        bool complete = false;
        {
            CAutoLock lock(&m_lock);
            complete = m_pending;
            m_pending = false;
        }
        if (complete)
            m_pFilter->NotifyEvent(EC_COMPLETE, S_OK, 0);
    }

    // On a stop or the end of a flush.
    void Drop() {
        CAutoLock lock(&m_lock);
        m_pending = false;
    }

private:
    CBaseFilter* m_pFilter;
    const FILTER_STATE* m_pState;
    CCritSec m_lock;
    bool m_pending = false;
};

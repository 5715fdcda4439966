// CSourceBase: what the push sources of the tests share (CTestSource, which copies each frame
// into a buffer and lets a test set every property of a sample, and the graph benchmark's
// CSpeedSource, whose buffers were filled once). One output pin offering one type; each time
// the filter leaves the stopped state, a thread of its own runs Push once; stopping the filter
// decommits the allocator (which fails a GetBuffer the thread waits in) and then joins the
// thread. A source makes its pin from CSourceBase::COutputPin and says there where its buffers
// come from.
#pragma once

#include <streams.h>

#include <thread>

class CSourceBase : public CBaseFilter {
public:
    int GetPinCount() override { return 1; }
    CBasePin* GetPin(int n) override { return n == 0 ? m_pOutput : nullptr; }
    IPin* OutputPin() { return m_pOutput; }  // no reference added
    const CMediaType& OfferedType() const { return m_type; }

    // The thread has finished its last run (at once when none was started).
    bool WaitUntilDone(DWORD timeoutMs);

protected:
    // Offers m_type alone and accepts nothing else; leaving the stopped state starts the thread.
    class COutputPin : public CBaseOutputPin {
    public:
        COutputPin(CSourceBase* source, LPCWSTR objectName, HRESULT* phr);

        HRESULT CheckMediaType(const CMediaType* type) override;
        HRESULT GetMediaType(int position, CMediaType* type) override;
        HRESULT Active() override;
        HRESULT Inactive() override;
    };

    explicit CSourceBase(LPCWSTR objectName);
    // A source's own destructor calls StopPushing first: the thread runs its Push.
    ~CSourceBase() override;

    // Called once by the source's constructor; the base deletes the pin.
    void SetOutputPin(COutputPin* pin) { m_pOutput = pin; }
    COutputPin* Output() const { return m_pOutput; }

    // One run on the thread: deliver, and end the stream when it should.
    virtual void Push() = 0;
    // Before the thread of a new run starts: forget the last run's results.
    virtual void BeginRun() {}
    // Asks the thread to stop and joins it; nothing when none runs.
    void StopPushing();

    // For Push: whether a stop was asked, as a plain read (a wait on a kernel object costs a
    // call into the Wine server), or as a wait of up to `timeoutMs` for the request.
    bool StopRequested() const { return m_stop != 0; }
    bool WaitForStop(DWORD timeoutMs) { return WaitForSingleObject(m_hStop, timeoutMs) == WAIT_OBJECT_0; }

    CCritSec m_csFilter;
    CMediaType m_type;  // the type offered, set by the source's constructor

private:
    void StartPushing();

    COutputPin* m_pOutput = nullptr;
    std::thread m_thread;
    volatile LONG m_stop = 0;
    HANDLE m_hStop = nullptr;  // manual reset, set with m_stop
    HANDLE m_hDone = nullptr;  // manual reset, set while no run is under way
};

// A sink that takes any video type, so that the platform's intelligent connect builds its
// parser and decoder in front of it; the tool then reads what the decoder offers, to name it
// when the deinterlacing filter takes none of it. It never runs.
#pragma once

#include "streams.h"

class CProbeSinkFilter;

class CProbeSinkPin : public CBaseInputPin {
public:
    CProbeSinkPin(CProbeSinkFilter* filter, CCritSec* lock, HRESULT* phr);
    HRESULT CheckMediaType(const CMediaType* type) override;
};

class CProbeSinkFilter : public CBaseFilter {
public:
    explicit CProbeSinkFilter(HRESULT* phr);
    ~CProbeSinkFilter() override;

    int GetPinCount() override { return 1; }
    CBasePin* GetPin(int n) override { return n == 0 ? m_pPin : nullptr; }

private:
    CCritSec m_csFilter;
    CProbeSinkPin* m_pPin = nullptr;
};

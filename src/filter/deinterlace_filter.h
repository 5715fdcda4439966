// The deinterlace transform filter: one input pin ("XForm In"), one output pin ("XForm Out"),
// packed or planar YUV in, packed 4:2:2 out. The filter negotiates the types, fixes a run's
// geometry and routines at the start of streaming and hands each sample to those routines.
#pragma once

#include <atomic>
#include <cstdint>

#include "streams.h"
#include <dvdmedia.h>
#include <ocidl.h>

#include "dil_kni.h"
#include "dil_motion.h"
#include "filter/band_workers.h"
#include "filter/field_match_run.h"
#include "filter/motion_history.h"
#include "morvath.h"

class CDeinterlaceFilter : public CTransformFilter, public IDeinterlaceControl3, public IPersistStream,
                           public ISpecifyPropertyPages {
public:
    // Creation function of the module's factory template: E_OUTOFMEMORY through phr and null
    // when the object cannot be allocated; phr is left alone on success.
    static CUnknown* WINAPI CreateInstance(LPUNKNOWN outer, HRESULT* phr);

    DECLARE_IUNKNOWN

    STDMETHODIMP NonDelegatingQueryInterface(REFIID riid, void** ppv) override;

    // IDeinterlaceControl: zero switches deinterlacing off, any other value on. Takes effect
    // at the next input type check and the next start of streaming.
    STDMETHODIMP SetDeinterlaceEnabled(LONG enabled) override;
    // IDeinterlaceControl2: the switch as stored, and what the filter is connected to and
    // chose at its last start; both on any thread.
    STDMETHODIMP GetDeinterlaceEnabled(LONG* enabled) override;
    STDMETHODIMP GetDeinterlaceStatus(DeinterlaceStatus* status) override;
    STDMETHODIMP SetDeinterlaceMode(LONG mode) override;
    STDMETHODIMP GetDeinterlaceMode(LONG* mode) override;
    // IDeinterlaceControl3: the field order, read at each start like the mode.
    STDMETHODIMP SetFieldOrder(LONG order) override;
    STDMETHODIMP GetFieldOrder(LONG* order) override;
    // The output rate (DEINTERLACE_OUTPUT_RATE_*), read at each start like the mode.
    STDMETHODIMP SetOutputRate(LONG rate) override;
    STDMETHODIMP GetOutputRate(LONG* rate) override;

    // IPersist, for IBaseFilter and IPersistStream alike.
    STDMETHODIMP GetClassID(CLSID* clsid) override;
    // IPersistStream: the deinterlace switch, the mode, the field order and the output rate, in a small
    // versioned record. Load refuses a short record (VFW_E_FILE_TOO_SHORT), an unknown version
    // (VFW_E_INVALID_FILE_VERSION) and an unknown mode, field order or rate
    // (VFW_E_INVALID_FILE_FORMAT), and then changes nothing.
    STDMETHODIMP IsDirty() override;
    STDMETHODIMP Load(IStream* stream) override;
    STDMETHODIMP Save(IStream* stream, BOOL clearDirty) override;
    STDMETHODIMP GetSizeMax(ULARGE_INTEGER* size) override;

    // ISpecifyPropertyPages: the one page, CLSID_DeinterlacePropertyPage, in a CAUUID whose
    // array the caller frees with CoTaskMemFree.
    STDMETHODIMP GetPages(CAUUID* pages) override;

    // Registration data reaches the filter mapper through the module's factory template only.
    const AMOVIESETUP_FILTER* GetSetupData() override;

    // Negotiation.
    HRESULT CheckInputType(const CMediaType* mtIn) override;
    HRESULT CheckTransform(const CMediaType* mtIn, const CMediaType* mtOut) override;
    HRESULT GetMediaType(int position, CMediaType* mediaType) override;
    HRESULT DecideBufferSize(IMemAllocator* allocator, ALLOCATOR_PROPERTIES* properties) override;
    HRESULT SetMediaType(PIN_DIRECTION direction, const CMediaType* mediaType) override;

    // Streaming.
    HRESULT StartStreaming() override;
    HRESULT StopStreaming() override;
    // The output takes over the input's times and flags (the held frame's in the motion
    // mode), split between the two pictures of a field-rate pair.
    HRESULT InitializeOutputSample(IMediaSample* input, IMediaSample** output) override;
    HRESULT Transform(IMediaSample* input, IMediaSample* output) override;
    // At the field rate, two outputs for each media sample.
    int OutputSampleCount(IMediaSample* input) override;
    // Applies an input type that a sample carried (a new size) to the run before any output
    // of that sample is made. The motion mode looks one frame ahead: the sample's frame goes
    // into the history, marked with the epoch the sample arrived in, and the frame held until
    // now is made with the frames before and after it and delivered with its own times and
    // flags; a new type or size first delivers the held frame as it is (DeliverHeld).
    HRESULT Receive(IMediaSample* input, LONG epoch) override;
    // The held frame goes out with no frame after it, unless a flush came since it arrived
    // (another epoch): before a discontinuity, a new segment, a new type and the end of the
    // stream. The history then starts afresh. A Stop drops it with the run's resources.
    HRESULT DeliverHeld(LONG epoch) override;

    ~CDeinterlaceFilter() override;

private:
    friend struct DeinterlaceFilterProbe;  // the tests read the recorded fields and the engine

    explicit CDeinterlaceFilter(LPUNKNOWN outer);

    // Which frames of a run are deinterlaced.
    enum class Interlacing { EveryFrame, NoFrame, PerSample };

    // What a run of streaming works with, copied from the recorded input at its start, so that
    // a QueryAccept during the run cannot change the sizes that Transform checks against.
    struct RunGeometry {
        char Format[5];
        int32_t Width;
        int32_t Height;
        int64_t InputFrameBytes;  // bytes that the run's frame routine reads from a sample
        Interlacing Frames;
    };

    // What an accepted input type describes.
    struct InputDescription {
        char Format[5];
        LONG Width;
        LONG Height;
        DWORD InterlaceFlags;  // AMINTERLACE_*; a VIDEOINFOHEADER counts as interlaced, top field first
        bool OrderStated;      // the type states the field order (a VIDEOINFOHEADER2); else the picture tells it
    };

    // Validates an input type without recording anything: E_INVALIDARG for a type that is
    // refused whatever else is connected.
    HRESULT DescribeInput(const CMediaType* type, InputDescription* description);
    // The one output type offered for an input of this description.
    HRESULT MatchingOutputType(const CMediaType& input, const InputDescription& description, CMediaType* output);
    // While the output is connected, an input of another size (or another output code) is
    // only acceptable if the downstream pin takes the output type that would follow from it.
    HRESULT CheckDownstreamAccepts(const CMediaType& input, const InputDescription& description);
    HRESULT RecordInputType(const CMediaType* type);
    // A copy of the recorded input type and its description, taken under the input type lock.
    HRESULT RecordedInput(CMediaType* type, InputDescription* description);

    // Engine, pitch, packer and work frame for one geometry; at the start of a run and when a
    // sample brings a new input type.
    HRESULT ConfigureRun(const InputDescription& input, LONG deinterlace);
    // The line size of the connected output type when it holds a whole line of W pixels, else 2W.
    int32_t ConnectedLinePitch(LONG width);
    // The pitch of a run: what the downstream surface reports now, else the line size of the
    // connected output type when it holds a whole line, else 2W.
    int32_t RunPitch(LONG width);
    // Moves the running stream to the recorded input: new geometry, the output pin's type and
    // an allocator whose buffers hold a frame of the new size.
    HRESULT ApplyInputChange(LONG epoch);
    // Before the outputs of a sample that arrived in `epoch`: a type it brought is taken up.
    // S_FALSE where a flush keeps the change from being made now (the sample goes nowhere,
    // the next one tries again).
    HRESULT TakeUpInputChange(LONG epoch);
    // `epoch`: that of the sample whose change needs the buffers (a flush of our own is
    // refused once the graph's flush has begun since).
    HRESULT ResizeOutputBuffers(int64_t bytes, bool streaming, LONG epoch);
    int32_t RunOutputPitch() const;
    // The kept field and, in the motion mode, the routine and the history, for one geometry.
    HRESULT ConfigureFieldsRun(const InputDescription& input, LONG deinterlace, int32_t level, int32_t vectorBytes);
    // What a frame's sample says of it to the run: whether it is not deinterlaced, and the
    // field it keeps (0 top, 1 bottom).
    struct FrameTraits {
        bool Progressive;
        int32_t KeptField;
    };
    FrameTraits TraitsOf(const AM_SAMPLE2_PROPERTIES& props) const;
    // What the motion mode keeps of a frame's sample while the frame is held: what its
    // outputs take over, and its traits.
    struct FrameRecord {
        OutputSampleSource Source;
        FrameTraits Traits;
    };
    // The motion mode's held frame: through the motion routine (and the packer for planar
    // input) to the output buffer; a progressive frame is output as it is. At the field rate
    // picture 1 of the pair keeps the later field.
    void TransformMotion(uint8_t* destination, bool progressive, int picture);
    // The motion mode: the sample's frame into the history's slot (a copy of a packed frame,
    // the progressive WorkFrame of a planar one); false for a sample too short for a frame.
    bool RememberFrame(IMediaSample* input, LONG epoch);
    // The motion mode's picture (motion_bands.cpp): the clean weave where the field matcher
    // finds one, else the motion routine's picture; in bands of lines on the run's threads
    // where the picture is large enough, else in one call; the same bytes either way.
    void MakeMotionPicture(uint8_t* destination, const MotionFields& fields, const MotionPicture& picture);
    // An arriving packed frame into the history's slot, in pieces on the same threads.
    void CopyIntoHistory(uint8_t* slot, const uint8_t* frame, size_t bytes);
    // How many bands a picture of `lines` lines is made in now (1: one call); starts the
    // workers that takes.
    int32_t BandsFor(int32_t lines);
    // The threads a run may make a picture on: MORVATH_THREADS where it is set to a count (at
    // most BandWorkers::kMostThreads), else the processors the process may use, at most 8.
    // Read at each start.
    static int32_t RunThreadCount();
    static int32_t ProcessorCount();
    // At each start: the threads, whether workers watch, and the smallest picture split.
    void ChooseRunThreads();
    void ReleaseRunResources();
    void AcquireSurfacePitch();

    // The field rate (field_rate.cpp).
    // The rate that a run with this switch, mode and rate setting streams at: the field rate
    // only where the mode keeps a field.
    static LONG RateInForce(LONG deinterlace, LONG mode, LONG rate);
    // The rate that an output type offered now describes: the running stream's, else the one
    // that the settings would give at the next start.
    LONG OfferedOutputRate() const;
    // At a start: the run's rate, and the matching output type announced on the first sample
    // where the connected one says another frame time and the downstream pin takes it.
    void StartOutputRate(LONG deinterlace);
    // The times, flags and media times of the picture being made of a field-rate pair.
    void SplitFieldTimes(const OutputSampleSource& source, IMediaSample* output);
    // Half the frame time that the input type states (0 where it states none), for the run:
    // at the start and at a change of input type.
    void SetRunFrameTime(const CMediaType& input);
    // 0 at the frame rate and for the first picture of a pair, 1 for the second.
    int FieldPicture() const { return m_nActiveRate.load() == DEINTERLACE_OUTPUT_RATE_FIELD ? OutputSampleIndex() : 0; }

    FrameRoutine m_pFrameRoutine;
    // The run's routine for frames that are not deinterlaced: the copy for packed input, the
    // progressive conversion for planar input.
    FrameRoutine m_pProgressiveRoutine;
    // The run's one-pass form of the planar road (output from input, no WorkFrame), or null.
    FrameRoutine m_pOnePassRoutine;
    CMediaType m_mtIn;
    LONG m_nWidth;
    LONG m_nHeight;
    LONG m_nPitch;
    DWORD m_dwInterlaceFlags;
    uint8_t* m_pWorkFrame;
    ComPtr<ISurfacePitch> m_pSurfacePitch;  // the downstream filter's, from the start to the stop
    std::atomic<LONG> m_bDeinterlace;
    std::atomic<LONG> m_nMode;   // DEINTERLACE_MODE_*, read at each start
    std::atomic<LONG> m_nFieldOrder;  // DEINTERLACE_FIELD_ORDER_*, read at each start
    std::atomic<LONG> m_nOutputRate;  // DEINTERLACE_OUTPUT_RATE_*, read at each start
    std::atomic<bool> m_bDirty;  // a setting changed since the last Load or Save
    char m_szFormat[5];

    // The engine, conversion and packer records of this instance alone: two filters streaming
    // at once in one process never see each other's geometry.
    EngineRecord m_engine;
    RunGeometry m_run;
    LONG m_nRunDeinterlace;               // the switch as the run read it at its start
    std::atomic<LONG> m_nRunCpuLevel;     // the level the last start chose, -1 before any
    std::atomic<LONG> m_nRunMode;         // the mode of the last start, -1 before any
    std::atomic<LONG> m_nRunVectorBytes;  // the register width of the last start's bodies
    std::atomic<LONG> m_nRunFieldOrder;   // the field order setting of the last start, -1 before any
    std::atomic<LONG> m_nRunFirstField;   // the first field it found (DEINTERLACE_FIELD_ORDER_*), -1 before any
    std::atomic<LONG> m_nRunMotionForm;   // which form of the motion routines it runs, -1 for none
    std::atomic<LONG> m_nRunOutputRate;   // the rate in force since the last start, -1 before any
    std::atomic<LONG> m_nActiveRate;      // the same while streaming, 0 while stopped
    REFERENCE_TIME m_rtHalfInputFrame;    // half the input's frame time (SetRunFrameTime)
    // The index of the form that the motion routine of this level, width and format is.
    static LONG MotionFormOf(int32_t level, int32_t vectorBytes, const char* format);
    // A setting's new value; a change marks the settings dirty for IPersistStream.
    HRESULT ChangeSetting(std::atomic<LONG>& setting, LONG value);
    // A setting as stored, into *value; E_POINTER for null.
    static HRESULT ReadSetting(const std::atomic<LONG>& setting, LONG* value);

    // What the field order and the motion mode work with during a run.
    struct FieldsRun {
        int32_t KeptField;        // 0 top, 1 bottom: from the setting, else from the input type
        bool PerSampleOrder;      // the field order comes from each sample's flags
        MotionRoutine Motion;     // the motion mode's routine, null in the other modes
    };
    FieldsRun m_fields;
    // The motion mode's remembered frames: packed input frames, or WorkFrames of planar input.
    MotionHistory m_history;
    FrameRecord m_heldRecord{};      // of the history's held frame
    FrameRecord m_arrivingRecord{};  // of the frame in its slot
    // The motion mode's field matching and field-order detection (field_match_run.h).
    FieldMatchRun m_match;
    // The workers that make the motion mode's pictures in bands, started at the first picture
    // that is split, joined with the run's other resources.
    BandWorkers m_workers;
    int32_t m_nRunThreads = 1;  // the threads this run may use (RunThreadCount at its start)
    bool m_bRunWatch = false;   // its workers watch for jobs rather than sleep between them
    int64_t m_nRunLeastSplitBytes = 0;  // its smallest picture made in bands
    // Tests make every picture of a run split where its lines allow (0), whatever the machine.
    int64_t m_nForcedLeastSplitBytes = -1;
    // Of the last picture made, for the tests: the bands it was made in (1: one whole call),
    // and how many pictures were split since the filter was made.
    std::atomic<LONG> m_nLastBands{0};
    std::atomic<LONG> m_nSplitPictures{0};
    // An input type was recorded since the run last looked (set by RecordInputType).
    std::atomic<bool> m_bInputRecorded;
    // Takes the work frame's memory (reserved and committed pages) or answers null. Tests put
    // a failing one in its place through the filter's probe.
    static void* AllocateWorkFrame(SIZE_T bytes);
    void* (*m_pAllocateWorkFrame)(SIZE_T bytes) = &CDeinterlaceFilter::AllocateWorkFrame;
    // Chooses the motion routine at each configuration. Tests put a routine in its place
    // through the filter's probe that shows which frames it was handed.
    MotionRoutine (*m_pSelectMotionRoutine)(int32_t level, const char* format,
                                            int32_t vectorBytes) = &MotionRoutineForLevel;

    // Guards the recorded input (m_mtIn, m_nWidth, m_nHeight, m_nPitch, m_szFormat,
    // m_dwInterlaceFlags). The pin records a type on connection (filter lock) and when a sample
    // carries one (receive lock), and a QueryAccept reads nothing of it under any lock of ours,
    // so this is a lock of its own, always taken last and never held while another lock is
    // requested.
    CCritSec m_csInputType;
};

// Negotiation with a connected input: the one offered output type, the output/input pair
// checks, the buffer request, the pitch of the connected output type, type checks while
// connected and the refusal of an input reconnection while the output is connected.
#include <climits>

#include "graph/pipeline.h"

namespace {

// A namespace-scope initializer registers the environment before RUN_ALL_TESTS starts, which is
// when the framework needs it. The framework takes ownership and deletes the object, so nothing
// here may delete it through this pointer.
const ::testing::Environment* const kCom = ::testing::AddGlobalTestEnvironment(new ComEnvironment);

// The single frame is enough for negotiation, and it is also the number of samples a complete run
// must deliver in the QueryAccept test.
TestSourceConfig Source(const char* format, long width, long height) {
    TestSourceConfig config;
    config.format = format;
    config.width = width;
    config.height = height;
    config.frameCount = 1;
    return config;
}

TEST(OfferedType, Yv12InputGivesOneYuy2TypeOfTheInputsSize) {
    Pipeline p(Source("YV12", 720, 480), {});
    ASSERT_EQ(p.ConnectInput(), S_OK);
    const VIDEOINFOHEADER* in = Info(p.source->OfferedType());

    CMediaType offered;
    ASSERT_EQ(p.filter->GetMediaType(0, &offered), S_OK);
    EXPECT_EQ(offered.majortype, MEDIATYPE_Video);
    EXPECT_EQ(offered.subtype, MEDIASUBTYPE_YUY2);
    EXPECT_EQ(offered.formattype, FORMAT_VideoInfo);
    // 88 bytes is one bare VIDEOINFOHEADER: two 16-byte rectangles, two DWORDs, an 8-byte frame
    // time and a 40-byte bitmap header, with no palette or masks behind it.
    ASSERT_EQ(offered.FormatLength(), 88u);
    const VIDEOINFOHEADER* out = Info(offered);
    EXPECT_EQ(out->bmiHeader.biWidth, 720);
    EXPECT_EQ(out->bmiHeader.biHeight, 480);
    EXPECT_EQ(out->bmiHeader.biBitCount, 16);
    EXPECT_EQ(out->bmiHeader.biCompression, FourCC("YUY2"));
    // Two bytes per pixel give 691200. The YV12 input needs only 12 bits per pixel, 518400 bytes,
    // so a size copied from the input would fail here.
    EXPECT_EQ(out->bmiHeader.biSizeImage, 2u * 720 * 480);
    EXPECT_TRUE(offered.bFixedSizeSamples);
    EXPECT_EQ(offered.lSampleSize, 2u * 720 * 480);
    // Timing, bit rate, rectangles and planes do not depend on the pixel format, so they must come
    // through from the input's header unchanged.
    EXPECT_EQ(out->AvgTimePerFrame, in->AvgTimePerFrame);
    EXPECT_EQ(out->dwBitRate, in->dwBitRate);
    EXPECT_TRUE(EqualRect(&out->rcSource, &in->rcSource));
    EXPECT_TRUE(EqualRect(&out->rcTarget, &in->rcTarget));
    EXPECT_EQ(out->bmiHeader.biPlanes, in->bmiHeader.biPlanes);

    // Position 0 is the whole list. Both neighbours are asked for, so a bound that is checked on
    // one side only would show.
    EXPECT_EQ(p.filter->GetMediaType(1, &offered), E_INVALIDARG);
    EXPECT_EQ(p.filter->GetMediaType(-1, &offered), E_INVALIDARG);

    // Through the pin: exactly one type.
    IEnumMediaTypes* types = nullptr;
    ASSERT_EQ(p.FilterOut()->EnumMediaTypes(&types), S_OK);
    AM_MEDIA_TYPE* fetched[2] = {};
    ULONG count = 0;
    // Two types are requested and one exists, so S_FALSE reports a partial fetch and count tells
    // how many array entries were filled.
    EXPECT_EQ(types->Next(2, fetched, &count), S_FALSE);
    EXPECT_EQ(count, 1u);
    // Each fetched type was allocated for the caller, who frees the structure together with its
    // format block. Going by count keeps the unfilled null entry out of the loop.
    for (ULONG i = 0; i < count; ++i)
        DeleteMediaType(fetched[i]);
    types->Release();
}

TEST(OfferedType, UyvyStaysUyvyAndATopDownHeightComesOutPositive) {
    struct Case {
        const char* Format;
        long Height;
        const GUID* Subtype;
        const char* Code;
    };
    // UYVY keeps its byte order while the other three inputs are offered as YUY2. The two negative
    // heights must come out as 480, in the offered header as well as in the height the filter
    // recorded.
    const Case cases[] = {{"UYVY", 480, &MEDIASUBTYPE_UYVY, "UYVY"},
                          {"YUY2", -480, &MEDIASUBTYPE_YUY2, "YUY2"},
                          {"Y41P", 480, &MEDIASUBTYPE_YUY2, "YUY2"},
                          {"YVU9", -480, &MEDIASUBTYPE_YUY2, "YUY2"}};
    for (const Case& c : cases) {
        Pipeline p(Source(c.Format, 720, c.Height), {});
        ASSERT_EQ(p.ConnectInput(), S_OK) << c.Format;
        CMediaType offered;
        ASSERT_EQ(p.filter->GetMediaType(0, &offered), S_OK);
        EXPECT_EQ(offered.subtype, *c.Subtype) << c.Format;
        EXPECT_EQ(Info(offered)->bmiHeader.biCompression, FourCC(c.Code)) << c.Format;
        EXPECT_EQ(Info(offered)->bmiHeader.biHeight, 480) << c.Format;
        EXPECT_EQ(Info(offered)->bmiHeader.biSizeImage, 2u * 720 * 480) << c.Format;
        EXPECT_EQ(DeinterlaceFilterProbe::Height(*p.filter), 480) << c.Format;
    }
}

TEST(CheckTransform, AnyPackedOutputForAnyInputAndNothingElse) {
    Pipeline p(Source("YUY2", 720, 480), {});
    ASSERT_EQ(p.ConnectInput(), S_OK);
    struct Case {
        const char* In;
        const char* Out;
        LONG OutWidth;
        HRESULT Expected;
    };
    // The pipeline is connected as YUY2 at 720 x 480, yet UYVY and YV12 inputs pass, so the answer
    // follows the two arguments. The 1920 row shows that the output width need not match the input
    // width, while YV12 and Y41P are refused as outputs.
    const Case cases[] = {
        {"YUY2", "UYVY", 720, S_OK}, {"UYVY", "YUY2", 720, S_OK},         {"YV12", "YUY2", 720, S_OK},
        {"YUY2", "YUY2", 1920, S_OK}, {"YUY2", "YV12", 720, E_UNEXPECTED}, {"YV12", "Y41P", 720, E_UNEXPECTED},
    };
    for (const Case& c : cases) {
        CMediaType in = VideoType(c.In, 720, 480);
        CMediaType out = VideoType(c.Out, c.OutWidth, 480);
        EXPECT_EQ(p.filter->CheckTransform(&in, &out), c.Expected) << c.In << " -> " << c.Out;
    }
    CMediaType in = VideoType("YUY2", 720, 480);
    CMediaType in2 = VideoType2("YUY2", 720, 480, 0);
    EXPECT_EQ(p.filter->CheckTransform(&in, &in2), E_UNEXPECTED) << "the output is a VIDEOINFOHEADER type";
    EXPECT_EQ(p.filter->CheckTransform(&in2, &in), S_OK) << "the input may be a VIDEOINFOHEADER2 type";
    // Only the format type is changed and the block is still a complete VIDEOINFOHEADER, so the
    // refusal can come from nothing but that GUID. The audio type below isolates the major type in
    // the same way, once on each side of the pair.
    CMediaType other = VideoType("YUY2", 720, 480);
    other.SetFormatType(&FORMAT_DvInfo);
    EXPECT_EQ(p.filter->CheckTransform(&other, &in), E_UNEXPECTED);
    CMediaType audio = VideoType("YUY2", 720, 480);
    audio.SetType(&MEDIATYPE_Audio);
    EXPECT_EQ(p.filter->CheckTransform(&in, &audio), E_UNEXPECTED);
    EXPECT_EQ(p.filter->CheckTransform(&audio, &in), E_UNEXPECTED);
}

// An allocator that records what it was asked and answers with a chosen result.
class ScriptedAllocator : public IMemAllocator {
public:
    explicit ScriptedAllocator(HRESULT result) : m_result(result) {}
    HRESULT STDMETHODCALLTYPE QueryInterface(REFIID riid, void** ppv) override {
        // The pointer is handed out without AddRef because the counts below are constants and the
        // object lives on the test's stack.
        if (riid == IID_IUnknown || riid == IID_IMemAllocator) {
            *ppv = static_cast<IMemAllocator*>(this);
            return S_OK;
        }
        *ppv = nullptr;
        return E_NOINTERFACE;
    }
    // Fixed counts: Release never destroys the object, whose lifetime is the loop pass that
    // declares it.
    ULONG STDMETHODCALLTYPE AddRef() override { return 2; }
    ULONG STDMETHODCALLTYPE Release() override { return 1; }
    HRESULT STDMETHODCALLTYPE SetProperties(ALLOCATOR_PROPERTIES* request, ALLOCATOR_PROPERTIES* actual) override {
        // The request is copied before actual is written, so m_asked would keep what was asked
        // even if both pointers named the same structure.
        m_asked = *request;
        *actual = *request;
        actual->cBuffers = 7;  // granted differently: not examined
        return m_result;
    }
    // Sizing the buffers has to work with SetProperties alone. The remaining allocator methods
    // answer E_NOTIMPL and supply no usable properties or samples.
    HRESULT STDMETHODCALLTYPE GetProperties(ALLOCATOR_PROPERTIES*) override { return E_NOTIMPL; }
    HRESULT STDMETHODCALLTYPE Commit() override { return E_NOTIMPL; }
    HRESULT STDMETHODCALLTYPE Decommit() override { return E_NOTIMPL; }
    HRESULT STDMETHODCALLTYPE GetBuffer(IMediaSample**, REFERENCE_TIME*, REFERENCE_TIME*, DWORD) override {
        return E_NOTIMPL;
    }
    HRESULT STDMETHODCALLTYPE ReleaseBuffer(IMediaSample*) override { return E_NOTIMPL; }

    // Starts zeroed, so if SetProperties is never called, the expected buffer count of 1 fails
    // instead of reading leftover values.
    ALLOCATOR_PROPERTIES m_asked = {};

private:
    HRESULT m_result;
};

TEST(DecideBufferSize, OneBufferOfOneOutputFrameWhateverWasAsked) {
    Pipeline p(Source("YV12", 720, 480), {});
    ASSERT_EQ(p.ConnectInput(), S_OK);
    // The two arrays are read in step. S_FALSE is a success code and is turned into S_OK, whereas
    // both failures must reach the caller unchanged.
    const HRESULT results[] = {S_OK, S_FALSE, VFW_E_ALREADY_COMMITTED, E_OUTOFMEMORY};
    const HRESULT expected[] = {S_OK, S_OK, VFW_E_ALREADY_COMMITTED, E_OUTOFMEMORY};
    for (int i = 0; i < 4; ++i) {
        ScriptedAllocator allocator(results[i]);
        // In order: buffer count, buffer size, alignment and prefix. Each differs from the value
        // expected below, so a field passed on from the caller would be noticed.
        ALLOCATOR_PROPERTIES properties = {6, 4096, 16, 64};
        EXPECT_EQ(p.filter->DecideBufferSize(&allocator, &properties), expected[i]);
        // The request is checked even in the passes that fail, because it is made before the
        // allocator's result is known.
        EXPECT_EQ(allocator.m_asked.cBuffers, 1);
        EXPECT_EQ(allocator.m_asked.cbBuffer, 2 * 720 * 480);
        EXPECT_EQ(allocator.m_asked.cbAlign, 1);
        EXPECT_EQ(allocator.m_asked.cbPrefix, 0);
        EXPECT_EQ(properties.cBuffers, 1) << "the properties are overwritten";
    }
}

TEST(DecideBufferSize, TheConnectedOutputGetsOneFrameBuffers) {
    TestSinkConfig sink;
    sink.allocator = TestSinkConfig::Allocator::Own;
    sink.hasRequirements = true;
    // The sink's wishes differ from the expected request in all four fields. The real connection
    // must still ask for one buffer of 2 * 352 * 288 = 202752 bytes, unaligned and without a
    // prefix.
    sink.requirements = {5, 100, 8, 16};
    Pipeline p(Source("UYVY", 352, 288), sink);
    ASSERT_EQ(p.Connect(), S_OK);
    const ALLOCATOR_PROPERTIES asked = p.sink->RequestedProperties();
    EXPECT_EQ(asked.cBuffers, 1);
    EXPECT_EQ(asked.cbBuffer, 2 * 352 * 288);
    EXPECT_EQ(asked.cbAlign, 1);
    EXPECT_EQ(asked.cbPrefix, 0);
}

TEST(ConnectedOutputType, SetsThePitchFromItsWidthAndDepth) {
    struct Case {
        LONG Width;
        WORD BitCount;
        int32_t Pitch;
    };
    // The pitch is width times bits divided by 8: 768 * 16 / 8 = 1536 and 720 * 12 / 8 = 1080. The
    // 768 case also differs from the 720-pixel input, so the input width cannot be the source of
    // the pitch.
    for (const Case& c : {Case{768, 16, 1536}, Case{720, 12, 1080}, Case{720, 16, 1440}}) {
        TestSinkConfig sink;
        auto proposed = std::make_shared<CMediaType>(VideoType("YUY2", c.Width, 480));
        // The subtype stays YUY2 while the depth varies. With 12 bits the pitch is 1080, where a
        // pitch taken from the subtype would be 1440.
        Info(*proposed)->bmiHeader.biBitCount = c.BitCount;
        sink.proposedType = proposed;
        sink.insistOnProposed = true;
        Pipeline p(Source("YUY2", 720, 480), sink);
        ASSERT_EQ(p.Connect(), S_OK) << c.Width;
        EXPECT_EQ(DeinterlaceFilterProbe::OutputPitch(*p.filter), c.Pitch) << c.Width << " x " << c.BitCount;
        AM_MEDIA_TYPE connected = {};
        ASSERT_EQ(p.FilterOut()->ConnectionMediaType(&connected), S_OK);
        EXPECT_EQ(Info(connected)->bmiHeader.biWidth, c.Width);
        // ConnectionMediaType allocates a copy of the format block. The structure itself is on the
        // stack, so only the block is freed, unlike the enumerated types, which need
        // DeleteMediaType.
        FreeMediaType(connected);
    }
}

// A QueryAccept is a question: accepted or refused, nothing is recorded, the output pin still
// offers the connected size, and the next run delivers every frame of that size.
TEST(WhileConnected, QueryAcceptOfAnotherTypeRecordsNothing) {
    Pipeline p(Source("YV12", 720, 480), {});
    ASSERT_EQ(p.Connect(), S_OK);
    // This proposal shares the connected subtype, so only the width and height checks below can
    // reveal that it was recorded. The UYVY proposal would change the name too.
    CMediaType larger = VideoType("YV12", 1440, 960);
    EXPECT_EQ(p.FilterIn()->QueryAccept(&larger), S_OK) << "the sink takes any size";
    CMediaType other = VideoType("UYVY", 352, -288);
    EXPECT_EQ(p.FilterIn()->QueryAccept(&other), S_OK);
    CMediaType rgb = VideoType("YUY2", 640, 480);
    rgb.SetSubtype(&MEDIASUBTYPE_RGB32);
    EXPECT_NE(p.FilterIn()->QueryAccept(&rgb), S_OK);
    CMediaType tiny = VideoType("YUY2", 0, 480);
    EXPECT_NE(p.FilterIn()->QueryAccept(&tiny), S_OK);

    EXPECT_EQ(DeinterlaceFilterProbe::Format(*p.filter), "YV12");
    EXPECT_EQ(DeinterlaceFilterProbe::Width(*p.filter), 720);
    EXPECT_EQ(DeinterlaceFilterProbe::Height(*p.filter), 480);
    IEnumMediaTypes* types = nullptr;
    ASSERT_EQ(p.FilterOut()->EnumMediaTypes(&types), S_OK);
    AM_MEDIA_TYPE* offered = nullptr;
    // The count pointer may be null only because exactly one type is requested.
    ASSERT_EQ(types->Next(1, &offered, nullptr), S_OK);
    EXPECT_EQ(Info(*offered)->bmiHeader.biWidth, 720);
    EXPECT_EQ(Info(*offered)->bmiHeader.biHeight, 480);
    DeleteMediaType(offered);
    types->Release();

    EXPECT_EQ(p.RunToEnd(), EC_COMPLETE);
    EXPECT_EQ(p.sink->SampleCount(), size_t(p.source->Config().frameCount)) << "every 720 x 480 frame delivered";

    // The output pin checks a proposed output against the input's connection type.
    CMediaType yuy2 = VideoType("YUY2", 1024, 480);
    // The output may be wider than the 720-pixel input, as in CheckTransform; the YV12 proposal
    // fails because it is not a packed output format.
    EXPECT_EQ(p.FilterOut()->QueryAccept(&yuy2), S_OK);
    CMediaType yv12 = VideoType("YV12", 720, 480);
    EXPECT_NE(p.FilterOut()->QueryAccept(&yv12), S_OK);
}

// While the output is connected, another input size is only acceptable when the downstream pin
// takes the output type that would follow from it.
TEST(WhileConnected, AnotherSizeIsAskedOfTheDownstreamPin) {
    TestSinkConfig sink;
    // The sink judges by width alone, so the answers below show which output type it was asked
    // about.
    sink.accept = [](const CMediaType* type) {
        return Info(*type)->bmiHeader.biWidth == 720 ? S_OK : S_FALSE;
    };
    Pipeline p(Source("YUY2", 720, 480), sink);
    ASSERT_EQ(p.Connect(), S_OK);
    // A top-down input of the same size leads to the same 720-pixel output, so the sink agrees.
    // The larger one leads to 1440, and the sink's S_FALSE comes back as the filter's own answer.
    CMediaType sameSize = VideoType("YUY2", 720, -480);
    EXPECT_EQ(p.FilterIn()->QueryAccept(&sameSize), S_OK);
    CMediaType larger = VideoType("YUY2", 1440, 960);
    EXPECT_EQ(p.FilterIn()->QueryAccept(&larger), S_FALSE);
    // The graph's Disconnect releases one pin at a time, so both ends of the link have to be
    // disconnected.
    ASSERT_EQ(p.graph.Disconnect(p.FilterOut()), S_OK);
    ASSERT_EQ(p.graph.Disconnect(p.sink->InputPin()), S_OK);
    // The sink's callback would still refuse a width of 1440, so S_OK here proves that it is no
    // longer consulted.
    EXPECT_EQ(p.FilterIn()->QueryAccept(&larger), S_OK) << "nothing downstream to ask";
}

TEST(WhileConnected, TheInputCannotBeReconnectedWhileTheOutputIs) {
    Pipeline p(Source("YUY2", 720, 480), {});
    ASSERT_EQ(p.Connect(), S_OK);
    // Only the link from the source to the filter is broken. The output stays connected, and that
    // is what must make the new input connection fail.
    ASSERT_EQ(p.graph.Disconnect(p.source->OutputPin()), S_OK);
    ASSERT_EQ(p.graph.Disconnect(p.FilterIn()), S_OK);
    EXPECT_TRUE(FAILED(p.ConnectInput()));
    // A non-null start value makes the later null check meaningful: ConnectedTo has to clear the
    // pointer even when it reports that nothing is connected.
    IPin* connected = reinterpret_cast<IPin*>(0x1);
    EXPECT_EQ(p.FilterIn()->ConnectedTo(&connected), VFW_E_NOT_CONNECTED);
    EXPECT_EQ(connected, nullptr);

    // With the output disconnected too, the input connects again.
    ASSERT_EQ(p.graph.Disconnect(p.FilterOut()), S_OK);
    ASSERT_EQ(p.graph.Disconnect(p.sink->InputPin()), S_OK);
    EXPECT_EQ(p.ConnectInput(), S_OK);
}

TEST(WhileConnected, HostileOfferedTypesDoNotConnect) {
    // A source whose only type is refused: no connection, nothing recorded.
    auto shortBlock = std::make_shared<CMediaType>(VideoType("YUY2", 720, 480));
    // The missing four bytes are the last field of the bitmap header. Width, height and subtype
    // are all still present, so the type is refused for its length alone.
    shortBlock->ReallocFormatBuffer(sizeof(VIDEOINFOHEADER) - 4);
    auto zeroHeight = std::make_shared<CMediaType>(VideoType("YV12", 720, 0));
    // 65536 * 65536 is 2^32 pixels, which wraps to 0 in 32 bits. The size check must not mistake
    // that product for a small frame.
    auto overflow = std::make_shared<CMediaType>(VideoType("Y41P", 65536, 65536));
    for (const auto& type : {shortBlock, zeroHeight, overflow}) {
        TestSourceConfig config = Source("YUY2", 720, 480);
        config.rawType = type;
        Pipeline p(config, {});
        EXPECT_TRUE(FAILED(p.ConnectInput()));
        EXPECT_FALSE(static_cast<CBasePin*>(p.filter->GetPin(0))->IsConnected());
        EXPECT_EQ(DeinterlaceFilterProbe::Format(*p.filter), "");
    }
}

}  // namespace

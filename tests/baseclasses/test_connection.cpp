// Connection of the pass-through in the platform's graph: type negotiation, allocator
// decision, refusals and what the pins hold.
#include <gtest/gtest.h>

#include <streams.h>

#include <frames.h>
#include <test_graph.h>
#include <test_sink.h>
#include <test_source.h>

#include "pass_through.h"

namespace {

// Puts a source, the pass-through and a sink into one graph but leaves them unconnected, so that
// each test chooses the order and the types of the connections.
struct Filters {
    explicit Filters(const TestSinkConfig& sinkConfig = TestSinkConfig{},
                     const TestSourceConfig& sourceConfig = TestSourceConfig{})
        : source(CTestSource::Create(sourceConfig)), filter(CPassThrough::Create()),
          sink(CTestSink::Create(sinkConfig)), graph(new TestGraph) {
        // A constructor cannot use ASSERT, so a failure is only recorded here; each test has to
        // check ok before it uses the graph.
        ok = graph->Ok() && SUCCEEDED(graph->Add(source, L"source")) && SUCCEEDED(graph->Add(filter, L"filter")) &&
             SUCCEEDED(graph->Add(sink, L"sink"));
    }
    ~Filters() {
        // The graph goes first, while the filters are still held by the creator's references
        // released below.
        delete graph;
        source->Release();
        filter->Release();
        sink->Release();
    }
    // A null type leaves the choice to the pins, which then go through the enumerated types.
    HRESULT ConnectInput(const AM_MEDIA_TYPE* type = nullptr) {
        return graph->ConnectDirect(source->OutputPin(), filter->Input(), type);
    }
    HRESULT ConnectOutput(const AM_MEDIA_TYPE* type = nullptr) {
        return graph->ConnectDirect(filter->Output(), sink->InputPin(), type);
    }

    bool ok = false;
    CTestSource* source;
    CPassThrough* filter;
    CTestSink* sink;
    TestGraph* graph;
};

// An unconnected pin yields a default CMediaType, which does not equal any real type, so the
// comparisons in the tests fail instead of reading garbage.
CMediaType ConnectionType(IPin* pin) {
    AM_MEDIA_TYPE type = {};
    CMediaType result;
    if (SUCCEEDED(pin->ConnectionMediaType(&type))) {
        result.Set(type);
        // Set has made its own copy of the format block, so the one returned by the pin must be
        // freed. The structure itself is on the stack.
        FreeMediaType(type);
    }
    return result;
}

}  // namespace

TEST(Connection, ThroughTheGraph) {
    Filters f;
    ASSERT_TRUE(f.ok);
    IBaseFilter* filter = f.filter;
    // Taken after the filter was added, so that the graph's own references are part of the base
    // value.
    const ULONG alone = RefCount(filter);

    // The output cannot connect before the input: it has nothing to offer or check.
    EXPECT_EQ(E_UNEXPECTED, f.filter->Output()->Connect(f.sink->InputPin(), nullptr));
    EXPECT_TRUE(FAILED(f.ConnectOutput()));
    EXPECT_FALSE(f.filter->Output()->IsConnected());

    ASSERT_EQ(S_OK, f.ConnectInput());
    EXPECT_EQ(alone + 2, RefCount(filter)) << "the upstream pin holds our input pin as its peer and as IMemInputPin";
    IPin* peer = nullptr;
    ASSERT_EQ(S_OK, f.filter->Input()->ConnectedTo(&peer));
    EXPECT_EQ(f.source->OutputPin(), peer);
    peer->Release();
    EXPECT_TRUE(ConnectionType(f.filter->Input()) == f.source->OfferedType());
    EXPECT_EQ(1, f.filter->m_inputTypes) << "SetMediaType(PINDIR_INPUT) once";

    // Now the output offers the input's type, once.
    IEnumMediaTypes* types = nullptr;
    ASSERT_EQ(S_OK, f.filter->Output()->EnumMediaTypes(&types));
    AM_MEDIA_TYPE* got[2] = {};
    ULONG fetched = 0;
    // Two types are asked for and one exists, so S_FALSE comes with one valid entry that has to be
    // freed.
    EXPECT_EQ(S_FALSE, types->Next(2, got, &fetched));
    ASSERT_EQ(1u, fetched);
    EXPECT_TRUE(CMediaType(*got[0]) == f.source->OfferedType());
    DeleteMediaType(got[0]);
    EXPECT_EQ(S_OK, types->Reset());
    EXPECT_EQ(S_OK, types->Skip(1));
    EXPECT_EQ(S_FALSE, types->Skip(1));
    EXPECT_EQ(S_OK, types->Reset());
    IEnumMediaTypes* clone = nullptr;
    ASSERT_EQ(S_OK, types->Clone(&clone));
    // The clone was made right after a Reset, so it starts at the only type.
    EXPECT_EQ(S_OK, clone->Next(1, got, nullptr));
    DeleteMediaType(got[0]);
    EXPECT_EQ(S_FALSE, clone->Next(1, got, &fetched));
    EXPECT_EQ(0u, fetched);
    clone->Release();
    types->Release();

    // Type checks of the output go to CheckTransform against the input's type.
    EXPECT_EQ(S_OK, f.filter->Output()->QueryAccept(&f.source->OfferedType()));
    const CMediaType uyvy = MakeVideoType("UYVY", 64, 48);
    EXPECT_EQ(S_FALSE, f.filter->Output()->QueryAccept(&uyvy));

    ASSERT_EQ(S_OK, f.ConnectOutput());
    EXPECT_TRUE(ConnectionType(f.sink->InputPin()) == f.source->OfferedType());
    EXPECT_EQ(1, f.filter->m_outputTypesSet) << "SetMediaType(PINDIR_OUTPUT) once";

    // Refusals while connected.
    EXPECT_EQ(VFW_E_ALREADY_CONNECTED, f.filter->Output()->Connect(f.sink->InputPin(), nullptr));
    EXPECT_EQ(VFW_E_ALREADY_CONNECTED,
              f.filter->Input()->ReceiveConnection(f.source->OutputPin(), &f.source->OfferedType()));
    // Pause may succeed with a code other than S_OK while the change is still in progress, so only
    // success is checked.
    ASSERT_TRUE(SUCCEEDED(f.graph->Pause()));
    EXPECT_EQ(VFW_E_NOT_STOPPED, f.filter->Input()->Disconnect());
    EXPECT_EQ(VFW_E_NOT_STOPPED, f.filter->Output()->Disconnect());
    ASSERT_EQ(S_OK, f.graph->Stop());

    // Disconnection lets go of the peers; a second one has nothing to do.
    EXPECT_EQ(S_OK, f.graph->Disconnect(f.filter->Output()));
    EXPECT_EQ(S_OK, f.graph->Disconnect(f.sink->InputPin()));
    EXPECT_EQ(S_FALSE, f.filter->Output()->Disconnect());
    EXPECT_EQ(S_OK, f.graph->Disconnect(f.filter->Input()));
    EXPECT_EQ(S_OK, f.graph->Disconnect(f.source->OutputPin()));
    // The two references the source's pin held on the input are gone, and the filter is back at
    // its starting count.
    EXPECT_EQ(alone, RefCount(filter));
    // A disconnected output must keep neither the allocator nor the peer's input interface, or a
    // later connection would start with stale ones.
    EXPECT_EQ(nullptr, f.filter->Output()->CurrentAllocator());
    EXPECT_EQ(nullptr, f.filter->Output()->DownstreamInput());
}

TEST(Connection, RefusedTypesAndDirections) {
    TestSourceConfig uyvy;
    uyvy.format = "UYVY";
    Filters f(TestSinkConfig{}, uyvy);
    ASSERT_TRUE(f.ok);
    f.filter->m_refusedSubtype = MEDIASUBTYPE_UYVY;
    // The one type the source has is refused: offered alone, or found by enumeration.
    EXPECT_EQ(VFW_E_TYPE_NOT_ACCEPTED,
              f.filter->Input()->ReceiveConnection(f.source->OutputPin(), &f.source->OfferedType()));
    EXPECT_EQ(VFW_E_TYPE_NOT_ACCEPTED, f.ConnectInput(&f.source->OfferedType()));
    // The error depends on the route: a named type that is refused gives VFW_E_TYPE_NOT_ACCEPTED,
    // while an enumeration that finds nothing usable gives VFW_E_NO_ACCEPTABLE_TYPES.
    EXPECT_EQ(VFW_E_NO_ACCEPTABLE_TYPES, f.ConnectInput());
    EXPECT_FALSE(f.filter->Input()->IsConnected());

    // Input to input.
    EXPECT_EQ(VFW_E_INVALID_DIRECTION, f.filter->Input()->Connect(f.sink->InputPin(), nullptr));
    EXPECT_EQ(E_POINTER, f.filter->Input()->Connect(nullptr, nullptr));

    // A partial type picks the first enumerated type that matches.
    f.filter->m_refusedSubtype = GUID_NULL;
    // Only the major type is set, so it serves as a filter on the enumerated types and the
    // connection ends up with a complete one.
    CMediaType video(&MEDIATYPE_Video);
    // The audio attempt comes first because it must fail and leave the input free for the video
    // attempt.
    EXPECT_EQ(VFW_E_NO_ACCEPTABLE_TYPES, [&] {
        CMediaType audio(&MEDIATYPE_Audio);
        return f.ConnectInput(&audio);
    }());
    EXPECT_EQ(S_OK, f.ConnectInput(&video));
    EXPECT_TRUE(ConnectionType(f.filter->Input()) == f.source->OfferedType());

    // No connection while the filter is not stopped.
    IBaseFilter* filter = f.filter;
    // The filter is paused directly and not through the graph, so only its own state can cause the
    // refusals.
    ASSERT_EQ(S_OK, filter->Pause());
    EXPECT_EQ(VFW_E_NOT_STOPPED, f.filter->Output()->Connect(f.sink->InputPin(), nullptr));
    EXPECT_EQ(VFW_E_NOT_STOPPED, f.filter->Output()->ReceiveConnection(f.sink->InputPin(), &video));
    ASSERT_EQ(S_OK, filter->Stop());
    // The call refused above now succeeds, which shows that the state was the only obstacle.
    EXPECT_EQ(S_OK, f.filter->Output()->Connect(f.sink->InputPin(), nullptr));
}

TEST(Connection, TheReceiversProposedTypeComesFirst) {
    TestSinkConfig config;
    // The width of 768 differs from the 64 of the source's type, so a match below can only come
    // from the sink's proposal.
    config.proposedType = std::make_shared<CMediaType>(MakeVideoType("YUY2", 768, 48));
    config.insistOnProposed = true;
    Filters f(config);
    ASSERT_TRUE(f.ok);
    ASSERT_EQ(S_OK, f.ConnectInput());
    ASSERT_EQ(S_OK, f.ConnectOutput());
    EXPECT_TRUE(ConnectionType(f.filter->Output()) == *config.proposedType);
    CMediaType stored;
    // The type the pin keeps for its own use must agree with the one it reports to others.
    ASSERT_EQ(S_OK, f.filter->Output()->CopyCurrentMediaType(&stored));
    EXPECT_TRUE(stored == *config.proposedType);
}

TEST(Connection, AllocatorDecision) {
    // Which allocator the output pin ends up with, for each kind of downstream pin.
    struct Row {
        const char* name;
        TestSinkConfig::Allocator mode;
        bool requirements;
    } rows[] = {
        {"downstream default", TestSinkConfig::Allocator::Default, false},
        {"downstream own, with requirements", TestSinkConfig::Allocator::Own, true},
        {"downstream has none", TestSinkConfig::Allocator::None, false},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        TestSinkConfig config;
        config.allocator = row.mode;
        config.hasRequirements = row.requirements;
        // The fields are buffer count, size, alignment and prefix: three buffers aligned to 16
        // bytes, with the size left at 0 for the filter to fill in.
        config.requirements = {3, 0, 16, 0};
        config.grantDelta = 100;
        // Each row gets its own graph and filters, so the counters checked below start fresh.
        Filters f(config);
        ASSERT_TRUE(f.ok);
        ASSERT_EQ(S_OK, f.ConnectInput());
        ASSERT_EQ(S_OK, f.ConnectOutput());
        EXPECT_EQ(1, f.sink->GetAllocatorCalls());
        IMemAllocator* used = f.filter->Output()->CurrentAllocator();
        ASSERT_NE(nullptr, used);
        EXPECT_EQ(used, f.sink->NotifiedAllocator()) << "the downstream pin was told which one";
        EXPECT_EQ(row.mode == TestSinkConfig::Allocator::Own, f.sink->UsesOwnAllocator());
        if (row.requirements) {
            EXPECT_EQ(3, f.filter->m_request.cBuffers) << "DecideBufferSize starts from the requirements";
            EXPECT_EQ(16, f.filter->m_request.cbAlign);
            const ALLOCATOR_PROPERTIES granted = f.sink->GrantedProperties();
            // A YUY2 frame takes two bytes a pixel, so 64 by 48 makes 6144 bytes, and with the
            // delta of 100 the grant is 6244.
            EXPECT_EQ(static_cast<long>(FrameBytes("YUY2", 64, 48)) + 100, granted.cbBuffer);
        } else {
            // Without requirements the filter sees a count of 0 and has to choose the number of
            // buffers itself.
            EXPECT_EQ(0, f.filter->m_request.cBuffers);
        }
        ALLOCATOR_PROPERTIES props = {};
        ASSERT_EQ(S_OK, used->GetProperties(&props));
        // An allocator may grant more than was asked for, so the frame size is only a lower bound.
        EXPECT_GE(props.cbBuffer, static_cast<long>(FrameBytes("YUY2", 64, 48)));
        long code = 0;
        ASSERT_EQ(S_OK, f.graph->NoClock());
        ASSERT_TRUE(SUCCEEDED(f.graph->Run()));
        EXPECT_EQ(S_OK, f.graph->WaitForCompletion(10000, &code));
        // All four samples must arrive whichever allocator was chosen, which shows that the
        // decision also works while streaming.
        EXPECT_EQ(4u, f.sink->SampleCount());
    }
}

// The deinterlace switch, the mode, the field order and the output rate in a saved graph: IPersistStream of the filter, its record, its
// refusals, and a whole graph saved and loaded where the platform's graph supports it.
#include "filter/filter_fixture.h"
#include "graph/graph_fixture.h"

#include <algorithm>
#include <vector>

namespace {

// Checks how a filter's four settings are written to a stream and read back. A record is a row of
// little-endian 32-bit fields, namely version, switch, mode, field order and output rate, and each
// later version appends one: 8 bytes for version 1, then 12, 16 and 20. The helpers turn byte
// lists into memory streams and back, so the tests compare saved bytes exactly and feed Load with
// records made by hand. Settings are read through the filter's getters and changes through
// IsDirty, which setters, Save and Load all affect.
const ::testing::Environment* const kCom = ::testing::AddGlobalTestEnvironment(new ComEnvironment);

// The stream allocates its own memory and frees it with its last reference. An empty list gives an
// empty stream, which the tests use as the target of a Save.
ComPtr<IStream> StreamOf(const std::vector<BYTE>& bytes) {
    ComPtr<IStream> stream;
    EXPECT_EQ(CreateStreamOnHGlobal(nullptr, TRUE, stream.Put()), S_OK);
    ULONG written = 0;
    if (!bytes.empty()) {
        EXPECT_EQ(stream->Write(bytes.data(), ULONG(bytes.size()), &written), S_OK);
    }
    // Writing leaves the position at the end, where a Load would find nothing to read.
    const LARGE_INTEGER start = {};
    stream->Seek(start, STREAM_SEEK_SET, nullptr);
    return stream;
}

// Takes the length from Stat and rewinds first, since Save leaves the position behind the record.
// The stream's position is moved, so a later reader has to seek again.
std::vector<BYTE> BytesOf(IStream* stream) {
    STATSTG stat = {};
    // STATFLAG_NONAME leaves the name out, so there is no string to free.
    stream->Stat(&stat, STATFLAG_NONAME);
    std::vector<BYTE> bytes(size_t(stat.cbSize.QuadPart));
    const LARGE_INTEGER start = {};
    stream->Seek(start, STREAM_SEEK_SET, nullptr);
    ULONG read = 0;
    if (!bytes.empty())
        stream->Read(bytes.data(), ULONG(bytes.size()), &read);
    return bytes;
}

// Returns a reference of its own, which lets callers use the result as a temporary within one
// statement.
ComPtr<IPersistStream> PersistOf(FilterHandle& filter) {
    ComPtr<IPersistStream> persist;
    EXPECT_EQ(filter.Base()->QueryInterface(IID_IPersistStream, persist.PutVoid()), S_OK);
    return persist;
}

LONG Enabled(FilterHandle& filter) {
    // The getters here start from -1, a value that none of these settings accepts, so an output
    // left untouched fails the comparison.
    LONG enabled = -1;
    EXPECT_EQ(filter->GetDeinterlaceEnabled(&enabled), S_OK);
    return enabled;
}

LONG Mode(FilterHandle& filter) {
    LONG mode = -1;
    EXPECT_EQ(filter->GetDeinterlaceMode(&mode), S_OK);
    return mode;
}

LONG FieldOrder(FilterHandle& filter) {
    LONG order = -1;
    EXPECT_EQ(filter->GetFieldOrder(&order), S_OK);
    return order;
}

LONG OutputRate(FilterHandle& filter) {
    LONG rate = -1;
    EXPECT_EQ(filter->GetOutputRate(&rate), S_OK);
    return rate;
}

TEST(Settings, TheSwitchTheModeTheFieldOrderAndTheRateSurviveSaveAndLoadIntoANewFilter) {
    // 5 stands for a switch value other than 0 and 1: it has to be saved, and read back, as 1.
    for (LONG setting : {0L, 1L, 5L}) {
        for (LONG mode : {0L, 1L, 2L}) {
            for (LONG order : {0L, 1L, 2L}) {
                for (LONG rate : {DEINTERLACE_OUTPUT_RATE_FRAME, DEINTERLACE_OUTPUT_RATE_FIELD}) {
                    FilterHandle saved;
                    saved->SetDeinterlaceEnabled(setting);
                    ASSERT_EQ(saved->SetDeinterlaceMode(mode), S_OK);
                    ASSERT_EQ(saved->SetFieldOrder(order), S_OK);
                    ASSERT_EQ(saved->SetOutputRate(rate), S_OK);
                    ComPtr<IStream> stream = StreamOf({});
                    ASSERT_EQ(PersistOf(saved)->Save(stream.Get(), TRUE), S_OK);
                    // With switch 5, mode 2, order 1 and the field rate, for example, the first
                    // bytes of the five fields are 4, 1, 2, 1 and 2.
                    const std::vector<BYTE> expected = {4,           0, 0, 0, BYTE(setting != 0), 0, 0, 0,
                                                        BYTE(mode),  0, 0, 0, BYTE(order),        0, 0, 0,
                                                        BYTE(rate), 0, 0, 0};
                    EXPECT_EQ(BytesOf(stream.Get()), expected)
                        << "version 4, the switch, the mode, the field order, the rate";

                    FilterHandle loaded;
                    // The new filter first gets a different value in each setting, so that Load
                    // has to change all four. Mode 2 becomes (2 + 1) % 3 = 0, and 3 - rate swaps
                    // the rates 1 and 2.
                    loaded->SetDeinterlaceEnabled(setting == 0);
                    loaded->SetDeinterlaceMode((mode + 1) % 3);
                    loaded->SetFieldOrder((order + 1) % 3);
                    loaded->SetOutputRate(3 - rate);
                    // Loads the expected bytes and not the saved stream, so reading is tested on
                    // its own and not only against what the writer produced.
                    ASSERT_EQ(PersistOf(loaded)->Load(StreamOf(expected).Get()), S_OK);
                    EXPECT_EQ(Enabled(loaded), setting != 0 ? 1 : 0);
                    EXPECT_EQ(Mode(loaded), mode);
                    EXPECT_EQ(FieldOrder(loaded), order);
                    EXPECT_EQ(OutputRate(loaded), rate);
                    // The setters above had made the filter dirty; a successful Load is expected
                    // to clear that.
                    EXPECT_EQ(PersistOf(loaded)->IsDirty(), S_FALSE) << "just loaded";
                }
            }
        }
    }
}

// Records saved before the mode, the field order or the rate existed still load: version 1 as
// the blend, 1 and 2 with the automatic field order, all three at the frame rate.
TEST(Settings, OlderRecordsLoadWithTheDefaultsOfWhatTheyLack) {
    struct Row {
        std::vector<BYTE> bytes;
        LONG enabled, mode;
    };
    // The length follows the version: 8 bytes for 1, 12 for 2 and 16 for 3. The last row carries a
    // field order itself, 0 for automatic; in the others the value must come from the default.
    const Row rows[] = {
        {{1, 0, 0, 0, 0, 0, 0, 0}, 0, DEINTERLACE_MODE_BLEND},
        {{1, 0, 0, 0, 1, 0, 0, 0}, 1, DEINTERLACE_MODE_BLEND},
        {{2, 0, 0, 0, 1, 0, 0, 0, 0, 0, 0, 0}, 1, DEINTERLACE_MODE_BLEND},
        {{2, 0, 0, 0, 0, 0, 0, 0, 1, 0, 0, 0}, 0, DEINTERLACE_MODE_ADAPTIVE},
        {{3, 0, 0, 0, 1, 0, 0, 0, 2, 0, 0, 0, 0, 0, 0, 0}, 1, DEINTERLACE_MODE_MOTION},
    };
    for (const Row& row : rows) {
        FilterHandle filter;
        // Mode, order and rate are moved off their defaults first. A Load that merely skipped the
        // fields a record lacks would leave these values standing and fail below.
        filter->SetDeinterlaceMode(DEINTERLACE_MODE_MOTION);
        filter->SetFieldOrder(DEINTERLACE_FIELD_ORDER_BOTTOM_FIRST);
        filter->SetOutputRate(DEINTERLACE_OUTPUT_RATE_FIELD);
        ASSERT_EQ(PersistOf(filter)->Load(StreamOf(row.bytes).Get()), S_OK) << "version " << int(row.bytes[0]);
        EXPECT_EQ(Enabled(filter), row.enabled);
        EXPECT_EQ(Mode(filter), row.mode);
        EXPECT_EQ(FieldOrder(filter), DEINTERLACE_FIELD_ORDER_AUTO);
        EXPECT_EQ(OutputRate(filter), DEINTERLACE_OUTPUT_RATE_FRAME) << "version " << int(row.bytes[0]);
    }
}

TEST(Settings, TheModeTakesThreeValuesAndTheFieldOrderThree) {
    FilterHandle filter;
    EXPECT_EQ(Mode(filter), DEINTERLACE_MODE_BLEND) << "the blend by default";
    EXPECT_EQ(FieldOrder(filter), DEINTERLACE_FIELD_ORDER_AUTO) << "automatic by default";
    // The accepted range is 0 to 2 for both settings, so -1 and 3 lie just outside it.
    for (LONG refused : {-1L, 3L, 100L}) {
        EXPECT_EQ(filter->SetDeinterlaceMode(refused), E_INVALIDARG);
        EXPECT_EQ(Mode(filter), DEINTERLACE_MODE_BLEND);
        EXPECT_EQ(filter->SetFieldOrder(refused), E_INVALIDARG);
        EXPECT_EQ(FieldOrder(filter), DEINTERLACE_FIELD_ORDER_AUTO);
    }
    EXPECT_EQ(PersistOf(filter)->IsDirty(), S_FALSE) << "refusals change nothing";
    // Setting the current value succeeds without making the filter dirty: only a real change calls
    // for a save.
    EXPECT_EQ(filter->SetFieldOrder(DEINTERLACE_FIELD_ORDER_AUTO), S_OK);
    EXPECT_EQ(PersistOf(filter)->IsDirty(), S_FALSE) << "the same value changes nothing";
    EXPECT_EQ(filter->SetFieldOrder(DEINTERLACE_FIELD_ORDER_BOTTOM_FIRST), S_OK);
    EXPECT_EQ(FieldOrder(filter), DEINTERLACE_FIELD_ORDER_BOTTOM_FIRST);
    EXPECT_EQ(PersistOf(filter)->IsDirty(), S_OK);
    for (LONG mode : {DEINTERLACE_MODE_ADAPTIVE, DEINTERLACE_MODE_MOTION}) {
        EXPECT_EQ(filter->SetDeinterlaceMode(mode), S_OK);
        EXPECT_EQ(Mode(filter), mode);
    }
    EXPECT_EQ(filter->GetDeinterlaceMode(nullptr), E_POINTER);
    EXPECT_EQ(filter->GetFieldOrder(nullptr), E_POINTER);
}

TEST(Settings, TheOutputRateIsFrameOrField) {
    FilterHandle filter;
    EXPECT_EQ(OutputRate(filter), DEINTERLACE_OUTPUT_RATE_FRAME) << "the frame rate by default";
    // The rates are 1 and 2, so 0 is refused here although it is a valid mode and field order.
    for (LONG refused : {-1L, 0L, 3L, 100L}) {
        EXPECT_EQ(filter->SetOutputRate(refused), E_INVALIDARG) << refused;
        EXPECT_EQ(OutputRate(filter), DEINTERLACE_OUTPUT_RATE_FRAME);
    }
    EXPECT_EQ(PersistOf(filter)->IsDirty(), S_FALSE) << "refusals change nothing";
    EXPECT_EQ(filter->SetOutputRate(DEINTERLACE_OUTPUT_RATE_FRAME), S_OK);
    EXPECT_EQ(PersistOf(filter)->IsDirty(), S_FALSE) << "the same value changes nothing";
    EXPECT_EQ(filter->SetOutputRate(DEINTERLACE_OUTPUT_RATE_FIELD), S_OK);
    EXPECT_EQ(OutputRate(filter), DEINTERLACE_OUTPUT_RATE_FIELD);
    EXPECT_EQ(PersistOf(filter)->IsDirty(), S_OK);
    EXPECT_EQ(filter->GetOutputRate(nullptr), E_POINTER);
}

TEST(Settings, DirtyFromAChangeUntilASaveThatClearsIt) {
    FilterHandle filter;
    ComPtr<IPersistStream> persist = PersistOf(filter);
    EXPECT_EQ(persist->IsDirty(), S_FALSE);
    // The switch is on in a new filter, so setting 1 is no change, while the 0 below is.
    filter->SetDeinterlaceEnabled(1);
    EXPECT_EQ(persist->IsDirty(), S_FALSE) << "the same value changes nothing";
    filter->SetDeinterlaceEnabled(0);
    EXPECT_EQ(persist->IsDirty(), S_OK);
    // The second argument of Save says whether to clear the dirty state. With FALSE, as when a
    // copy is saved, the filter stays changed; with TRUE it counts as saved.
    ASSERT_EQ(persist->Save(StreamOf({}).Get(), FALSE), S_OK);
    EXPECT_EQ(persist->IsDirty(), S_OK);
    ASSERT_EQ(persist->Save(StreamOf({}).Get(), TRUE), S_OK);
    EXPECT_EQ(persist->IsDirty(), S_FALSE);
    ULARGE_INTEGER size = {};
    EXPECT_EQ(persist->GetSizeMax(&size), S_OK);
    // Five fields of four bytes, the length of a version 4 record.
    EXPECT_EQ(size.QuadPart, 20u);
    CLSID clsid = {};
    EXPECT_EQ(persist->GetClassID(&clsid), S_OK);
    EXPECT_TRUE(clsid == CLSID_DeinterlaceFilter);
    EXPECT_EQ(persist->GetSizeMax(nullptr), E_POINTER);
    EXPECT_EQ(persist->Save(nullptr, TRUE), E_POINTER);
    EXPECT_EQ(persist->Load(nullptr), E_POINTER);
}

// A short record or one of an unknown version is refused with its own HRESULT, and the
// setting stays as it was.
TEST(Settings, ShortRecordsAndUnknownVersionsChangeNothing) {
    struct Row {
        const char* what;
        std::vector<BYTE> bytes;
        HRESULT expected;
    };
    // The version is judged before the length that it calls for: version 99 comes with only 8
    // bytes and is refused for its version, not as too short. The valid range also goes with the
    // version, so mode 2 is refused in version 2 but accepted in version 3. The last field order,
    // four bytes of 0xFF, reads as -1.
    const Row rows[] = {
        {"empty", {}, VFW_E_FILE_TOO_SHORT},
        {"half a version", {1, 0}, VFW_E_FILE_TOO_SHORT},
        {"a version alone", {1, 0, 0, 0}, VFW_E_FILE_TOO_SHORT},
        {"one byte short", {1, 0, 0, 0, 0, 0, 0}, VFW_E_FILE_TOO_SHORT},
        {"version 2 without its mode", {2, 0, 0, 0, 0, 0, 0, 0}, VFW_E_FILE_TOO_SHORT},
        {"version 2 one byte short", {2, 0, 0, 0, 0, 0, 0, 0, 1, 0, 0}, VFW_E_FILE_TOO_SHORT},
        {"version 2 with the motion mode, which came later", {2, 0, 0, 0, 0, 0, 0, 0, 2, 0, 0, 0},
         VFW_E_INVALID_FILE_FORMAT},
        {"version 3 without its field order", {3, 0, 0, 0, 0, 0, 0, 0, 2, 0, 0, 0}, VFW_E_FILE_TOO_SHORT},
        {"version 3 one byte short", {3, 0, 0, 0, 0, 0, 0, 0, 2, 0, 0, 0, 1, 0, 0}, VFW_E_FILE_TOO_SHORT},
        {"version 3, an unknown mode", {3, 0, 0, 0, 0, 0, 0, 0, 3, 0, 0, 0, 0, 0, 0, 0}, VFW_E_INVALID_FILE_FORMAT},
        {"version 3, an unknown field order", {3, 0, 0, 0, 0, 0, 0, 0, 2, 0, 0, 0, 3, 0, 0, 0},
         VFW_E_INVALID_FILE_FORMAT},
        {"version 3, a negative field order", {3, 0, 0, 0, 0, 0, 0, 0, 2, 0, 0, 0, 0xFF, 0xFF, 0xFF, 0xFF},
         VFW_E_INVALID_FILE_FORMAT},
        {"version 4 without its rate", {4, 0, 0, 0, 0, 0, 0, 0, 2, 0, 0, 0, 1, 0, 0, 0}, VFW_E_FILE_TOO_SHORT},
        {"version 4 one byte short", {4, 0, 0, 0, 0, 0, 0, 0, 2, 0, 0, 0, 1, 0, 0, 0, 2, 0, 0},
         VFW_E_FILE_TOO_SHORT},
        {"version 4, rate 0", {4, 0, 0, 0, 0, 0, 0, 0, 2, 0, 0, 0, 1, 0, 0, 0, 0, 0, 0, 0}, VFW_E_INVALID_FILE_FORMAT},
        {"version 4, rate 3", {4, 0, 0, 0, 0, 0, 0, 0, 2, 0, 0, 0, 1, 0, 0, 0, 3, 0, 0, 0}, VFW_E_INVALID_FILE_FORMAT},
        {"version 0", {0, 0, 0, 0, 0, 0, 0, 0}, VFW_E_INVALID_FILE_VERSION},
        {"version 5", {5, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 1, 0, 0, 0}, VFW_E_INVALID_FILE_VERSION},
        {"version 99", {99, 0, 0, 0, 0, 0, 0, 0}, VFW_E_INVALID_FILE_VERSION},
        {"a huge version", {0xFF, 0xFF, 0xFF, 0xFF, 0, 0, 0, 0}, VFW_E_INVALID_FILE_VERSION},
    };
    for (const Row& row : rows) {
        FilterHandle filter;
        ComPtr<IPersistStream> persist = PersistOf(filter);
        // Gives the filter a field order other than the default and makes it dirty, so that both a
        // reset and a cleared dirty state would be noticed.
        ASSERT_EQ(filter->SetFieldOrder(DEINTERLACE_FIELD_ORDER_TOP_FIRST), S_OK);
        EXPECT_EQ(persist->Load(StreamOf(row.bytes).Get()), row.expected) << row.what;
        EXPECT_EQ(Enabled(filter), 1) << row.what;
        // The load is tried with the switch at 1 and then at 0. The first try catches a Load that
        // stores a record's 0 before refusing it, the second one that falls back to the default.
        // Each needs a new stream, as reading moves the position.
        filter->SetDeinterlaceEnabled(0);
        EXPECT_EQ(persist->Load(StreamOf(row.bytes).Get()), row.expected) << row.what;
        EXPECT_EQ(Enabled(filter), 0) << row.what;
        EXPECT_EQ(Mode(filter), DEINTERLACE_MODE_BLEND) << row.what;
        EXPECT_EQ(FieldOrder(filter), DEINTERLACE_FIELD_ORDER_TOP_FIRST) << row.what;
        EXPECT_EQ(OutputRate(filter), DEINTERLACE_OUTPUT_RATE_FRAME) << row.what;
        // A refused Load has saved and replaced nothing, so it must not clear the dirty state.
        EXPECT_EQ(persist->IsDirty(), S_OK) << row.what << ": still changed since the last save";
    }
}

// A graph editor saves a graph through the graph's own IPersistStream, which asks each filter
// for its record.
TEST(Settings, AGraphSavedByThePlatformKeepsTheSwitch) {
    ComPtr<IGraphBuilder> graph = NewGraph();
    FilterHandle filter;
    // Off is not the default, so the record looked for below could not come from an untouched
    // filter.
    filter->SetDeinterlaceEnabled(0);
    ASSERT_EQ(graph->AddFilter(filter.Base(), L"Deinterlace"), S_OK);
    ComPtr<IPersistStream> persist = graph.As<IPersistStream>(IID_IPersistStream);
    if (!persist)
        GTEST_SKIP() << "skipped: the platform's filter graph has no IPersistStream";
    ComPtr<IStream> stream = StreamOf({});
    const HRESULT saved = persist->Save(stream.Get(), TRUE);
    // Done before the result is judged, so the filter is out of the graph whichever way the test
    // ends. The handle is declared after the graph and is therefore destroyed before it.
    graph->RemoveFilter(filter.Base());
    if (saved == E_NOTIMPL)
        GTEST_SKIP() << "skipped: the platform's filter graph does not save graphs (E_NOTIMPL)";
    ASSERT_EQ(saved, S_OK);
    const std::vector<BYTE> bytes = BytesOf(stream.Get());
    // Version 4 with the switch at 0, blend, automatic order and the frame rate, which is 1.
    const std::vector<BYTE> record = {4, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 1, 0, 0, 0};
    // The bytes around the record are the platform's own format, so the record is searched for
    // anywhere in the stream and not expected at a fixed place.
    EXPECT_NE(std::search(bytes.begin(), bytes.end(), record.begin(), record.end()), bytes.end())
        << "the filter's record is in the saved graph";
}

}  // namespace

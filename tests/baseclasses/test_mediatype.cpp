// CMediaType and the AM_MEDIA_TYPE helpers: ownership of the format block and of pUnk.
#include <gtest/gtest.h>

#include <streams.h>

#include <frames.h>

#include <cstring>

namespace {

// A COM object that only counts its references.
class CountedUnknown : public IUnknown {
public:
    // Only IID_IUnknown yields a counted reference. Any other interface gets a null pointer and
    // E_NOINTERFACE, and the count stays as it was.
    HRESULT STDMETHODCALLTYPE QueryInterface(REFIID riid, void** ppv) override {
        if (riid != IID_IUnknown) {
            *ppv = nullptr;
            return E_NOINTERFACE;
        }
        *ppv = this;
        AddRef();
        return S_OK;
    }
    ULONG STDMETHODCALLTYPE AddRef() override { return ++m_refs; }
    // Never deletes: the object lives on the test's stack, so reaching zero frees nothing and
    // m_refs stays readable.
    ULONG STDMETHODCALLTYPE Release() override { return --m_refs; }
    // Starts at 1 for the test's own hold, so the references held by media types are m_refs - 1.
    ULONG m_refs = 1;
};

// Points into the type's own block and not at a copy, so a write through it changes the type even
// though the parameter is const. The block must hold at least a VIDEOINFOHEADER.
VIDEOINFOHEADER* Info(const CMediaType& type) {
    return reinterpret_cast<VIDEOINFOHEADER*>(type.Format());
}

}  // namespace

// A default type has no format block, but it still counts as fixed size with one-byte samples.
TEST(MediaType, EmptyTypeIsInvalidAndPartial) {
    CMediaType type;
    EXPECT_FALSE(type.IsValid());
    EXPECT_TRUE(type.IsPartiallySpecified());
    EXPECT_EQ(nullptr, type.Format());
    EXPECT_EQ(0u, type.FormatLength());
    EXPECT_TRUE(type.IsFixedSize());
    EXPECT_EQ(1u, type.GetSampleSize());
}

TEST(MediaType, CopiesOwnTheirFormatBlock) {
    const CMediaType original = MakeVideoType("YUY2", 720, -480);
    CMediaType copy(original);
    ASSERT_EQ(sizeof(VIDEOINFOHEADER), copy.FormatLength());
    EXPECT_NE(original.Format(), copy.Format());
    EXPECT_TRUE(copy == original);
    // If the two types shared one block, this write would turn the original's width from 720 into
    // 768 as well.
    Info(copy)->bmiHeader.biWidth = 768;
    EXPECT_EQ(720, Info(original)->bmiHeader.biWidth);
    EXPECT_TRUE(copy != original);

    CMediaType assigned;
    assigned = original;
    EXPECT_NE(original.Format(), assigned.Format());
    EXPECT_TRUE(assigned == original);
    assigned = assigned;  // self-assignment keeps the block
    EXPECT_TRUE(assigned == original);

    // Assigning from a plain AM_MEDIA_TYPE copies too.
    CMediaType fromPlain(static_cast<const AM_MEDIA_TYPE&>(original));
    EXPECT_NE(original.Format(), fromPlain.Format());
    // `copy` now differs from `original` in its width, so equality afterwards shows that Set
    // replaced the earlier block.
    EXPECT_EQ(S_OK, fromPlain.Set(copy));
    EXPECT_TRUE(fromPlain == copy);
}

TEST(MediaType, EqualityComparesGuidsAndFormatBytesOnly) {
    CMediaType a = MakeVideoType("YUY2", 64, 48);
    CMediaType b = MakeVideoType("YUY2", 64, 48);
    b.SetSampleSize(0);  // sample size is not part of the comparison
    EXPECT_TRUE(a == b);
    CMediaType c = MakeVideoType("UYVY", 64, 48);
    EXPECT_TRUE(a != c);
    CMediaType d = a;
    // Growing the block by 4 bytes keeps the GUIDs and the old bytes, so the length alone makes
    // the two types differ.
    d.ReallocFormatBuffer(a.FormatLength() + 4);
    EXPECT_TRUE(a != d);
}

TEST(MediaType, ReallocKeepsContentsUpToTheNewLength) {
    CMediaType type = MakeVideoType("YV12", 64, 48);
    // Taken as a copy because reallocation may free or move the block that Format() points at.
    std::vector<BYTE> before(type.Format(), type.Format() + type.FormatLength());
    BYTE* grown = type.ReallocFormatBuffer(200);
    ASSERT_NE(nullptr, grown);
    EXPECT_EQ(200u, type.FormatLength());
    EXPECT_EQ(0, memcmp(before.data(), grown, before.size()));
    // The bytes added beyond the old length must read as zero, not as leftover heap contents.
    for (size_t i = before.size(); i < 200; ++i)
        EXPECT_EQ(0, grown[i]) << "byte " << i;
    BYTE* shrunk = type.ReallocFormatBuffer(20);
    ASSERT_NE(nullptr, shrunk);
    EXPECT_EQ(20u, type.FormatLength());
    EXPECT_EQ(0, memcmp(before.data(), shrunk, 20));
    // For length 0 the null result is the expected outcome: the block is gone and the length is 0.
    // For the other lengths null would mean failure.
    EXPECT_EQ(nullptr, type.ReallocFormatBuffer(0));
    EXPECT_EQ(0u, type.FormatLength());
    EXPECT_EQ(nullptr, type.Format());
}

TEST(MediaType, SettersAndFormat) {
    CMediaType type(&MEDIATYPE_Video);
    EXPECT_TRUE(type.IsValid());
    type.SetSubtype(&MEDIASUBTYPE_UYVY);
    type.SetFormatType(&FORMAT_VideoInfo);
    EXPECT_EQ(MEDIATYPE_Video, *type.Type());
    EXPECT_EQ(MEDIASUBTYPE_UYVY, *type.Subtype());
    EXPECT_EQ(FORMAT_VideoInfo, *type.FormatType());
    EXPECT_FALSE(type.IsPartiallySpecified());
    // Size 0 stands for variable-sized samples, so IsFixedSize turns false; any non-zero size
    // turns it back on.
    type.SetSampleSize(0);
    EXPECT_FALSE(type.IsFixedSize());
    EXPECT_EQ(0u, type.GetSampleSize());
    type.SetSampleSize(1234);
    EXPECT_TRUE(type.IsFixedSize());
    EXPECT_EQ(1234u, type.GetSampleSize());
    type.SetTemporalCompression(TRUE);
    EXPECT_TRUE(type.IsTemporalCompressed());

    BYTE data[12] = {1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12};
    ASSERT_TRUE(type.SetFormat(data, sizeof(data)));
    EXPECT_EQ(sizeof(data), type.FormatLength());
    // SetFormat copies the bytes into a block of the type's own, so the caller's array need not
    // outlive the call.
    EXPECT_NE(data, type.Format());
    EXPECT_EQ(0, memcmp(data, type.Format(), sizeof(data)));
    type.InitMediaType();
    EXPECT_FALSE(type.IsValid());
    EXPECT_EQ(nullptr, type.Format());
}

// The argument is the pattern: what it leaves as GUID_NULL matches anything, and what it does
// specify must equal the full type's value.
TEST(MediaType, PartialMatching) {
    const CMediaType full = MakeVideoType("YUY2", 64, 48);
    CMediaType video(&MEDIATYPE_Video);
    EXPECT_TRUE(full.MatchesPartial(&video));
    CMediaType audio(&MEDIATYPE_Audio);
    EXPECT_FALSE(full.MatchesPartial(&audio));
    CMediaType other = video;
    other.SetSubtype(&MEDIASUBTYPE_YV12);
    EXPECT_FALSE(full.MatchesPartial(&other));
    CMediaType withFormat = full;
    // Clearing the subtype alone leaves the format type and block in the pattern, so these are
    // still compared. That is why a width of 65 instead of 64 breaks the match below.
    withFormat.SetSubtype(&GUID_NULL);
    EXPECT_TRUE(full.MatchesPartial(&withFormat));
    Info(withFormat)->bmiHeader.biWidth = 65;
    EXPECT_FALSE(full.MatchesPartial(&withFormat));
}

// The count is traced through each helper: 1 for the test, 2 with `source`, 3 while a copy exists,
// 2 again once that copy is freed, and 1 after `source` itself is freed.
TEST(MediaType, HelpersCopyFormatAndReferencePunk) {
    CountedUnknown unknown;
    CMediaType source = MakeVideoType("YVU9", 32, 16);
    source.pUnk = &unknown;
    // Assigning pUnk directly takes no reference, yet freeing the type releases one, so it has to
    // be added by hand.
    unknown.AddRef();  // the type's own reference

    AM_MEDIA_TYPE* created = CreateMediaType(&source);
    ASSERT_NE(nullptr, created);
    EXPECT_NE(source.pbFormat, created->pbFormat);
    EXPECT_EQ(source.cbFormat, created->cbFormat);
    EXPECT_EQ(0, memcmp(source.pbFormat, created->pbFormat, source.cbFormat));
    EXPECT_EQ(3u, unknown.m_refs);
    DeleteMediaType(created);
    EXPECT_EQ(2u, unknown.m_refs);

    // Left uninitialised on purpose of the call: CopyMediaType fills in the whole structure
    // without reading what was there.
    AM_MEDIA_TYPE plain;
    ASSERT_EQ(S_OK, CopyMediaType(&plain, &source));
    EXPECT_EQ(3u, unknown.m_refs);
    FreeMediaType(plain);
    EXPECT_EQ(nullptr, plain.pbFormat);
    EXPECT_EQ(0u, plain.cbFormat);
    EXPECT_EQ(nullptr, plain.pUnk);
    EXPECT_EQ(2u, unknown.m_refs);

    {
        CMediaType copy(source);
        EXPECT_EQ(3u, unknown.m_refs);
    }
    EXPECT_EQ(2u, unknown.m_refs);
    // This also clears the pointers in `source`, so its destructor finds nothing left to release
    // and the count stays at 1.
    FreeMediaType(source);
    EXPECT_EQ(1u, unknown.m_refs);
    DeleteMediaType(nullptr);  // allowed
}

TEST(MediaType, LengthWithoutBlockCopiesAsNoFormat) {
    AM_MEDIA_TYPE hostile = {};
    hostile.majortype = MEDIATYPE_Video;
    hostile.formattype = FORMAT_VideoInfo;
    // The length claims 88 bytes while the pointer is null. A copy that believed the length would
    // read from address zero; the expected result is a type with neither length nor block.
    hostile.cbFormat = 88;
    hostile.pbFormat = nullptr;
    CMediaType copy(hostile);
    EXPECT_EQ(MEDIATYPE_Video, *copy.Type());
    EXPECT_EQ(0u, copy.FormatLength());
    EXPECT_EQ(nullptr, copy.Format());
}

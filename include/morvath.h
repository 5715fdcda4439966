/* Morvath deinterlace filter: the public client header.
 *
 * CLSID_DeinterlaceFilter      the filter's class (in-process, threading model "Both").
 * CLSID_DeinterlacePropertyPage  the filter's property page (ISpecifyPropertyPages names it).
 * IDeinterlaceControl          switches deinterlacing on or off; the filter exposes it.
 * IDeinterlaceControl2         adds reading the switch back and the filter's status.
 * IDeinterlaceControl3         adds the field order and the output rate.
 * ISurfacePitch                implemented by a downstream renderer that wants the filter to
 *                              write its output lines at a pitch of its own; the filter asks
 *                              the filter behind its output pin for it at each start.
 *
 * Usable from C (lpVtbl) and C++. Define INITGUID in exactly one source file before including
 * this header (or link a file that does) to get the identifiers' storage. */
#ifndef MORVATH_H
#define MORVATH_H

#include <objbase.h>

#ifdef __cplusplus
extern "C" {
#endif

/* {a08a121b-a6b5-4a33-a078-5e188a002f49} */
DEFINE_GUID(CLSID_DeinterlaceFilter, 0xa08a121b, 0xa6b5, 0x4a33, 0xa0, 0x78, 0x5e, 0x18, 0x8a, 0x00, 0x2f, 0x49);
/* {94beb843-3482-497b-9075-159e1be5c74c} */
DEFINE_GUID(CLSID_DeinterlacePropertyPage, 0x94beb843, 0x3482, 0x497b, 0x90, 0x75, 0x15, 0x9e, 0x1b, 0xe5, 0xc7, 0x4c);
/* {27d2c8c5-7bf8-40d8-a550-1c7d0025f24b} */
DEFINE_GUID(IID_IDeinterlaceControl, 0x27d2c8c5, 0x7bf8, 0x40d8, 0xa5, 0x50, 0x1c, 0x7d, 0x00, 0x25, 0xf2, 0x4b);
/* {6f0e3c2a-9d41-4b7e-8a52-3c1d7e90b4f6} */
DEFINE_GUID(IID_IDeinterlaceControl2, 0x6f0e3c2a, 0x9d41, 0x4b7e, 0x8a, 0x52, 0x3c, 0x1d, 0x7e, 0x90, 0xb4, 0xf6);
/* {ea4b389d-52a4-447d-a7c1-8839e164b38c} */
DEFINE_GUID(IID_IDeinterlaceControl3, 0xea4b389d, 0x52a4, 0x447d, 0xa7, 0xc1, 0x88, 0x39, 0xe1, 0x64, 0xb3, 0x8c);
/* {d31b3054-4cc9-45b1-97dd-7492f0829c18} */
DEFINE_GUID(IID_ISurfacePitch, 0xd31b3054, 0x4cc9, 0x45b1, 0x97, 0xdd, 0x74, 0x92, 0xf0, 0x82, 0x9c, 0x18);

#ifdef __cplusplus
}
#endif

/* IDeinterlaceControl: deinterlacing is on when the filter is created. Off, the filter
 * accepts only "YUY2" input and copies frames through unchanged. A change takes effect at
 * the next input type check and the next start of streaming. Always returns S_OK. */
#undef INTERFACE
#define INTERFACE IDeinterlaceControl
DECLARE_INTERFACE_(IDeinterlaceControl, IUnknown)
{
    STDMETHOD(QueryInterface)(THIS_ REFIID riid, void **ppv) PURE;
    STDMETHOD_(ULONG, AddRef)(THIS) PURE;
    STDMETHOD_(ULONG, Release)(THIS) PURE;
    STDMETHOD(SetDeinterlaceEnabled)(THIS_ LONG enabled) PURE;
};

/* What the filter is connected to and what it chose at its last start of streaming. The
 * caller sets cbSize to the size of the structure it passes; the filter fills as much of it
 * as that size holds (at least up to RunMode, the structure's first published size) and
 * sets cbSize to the bytes it filled. Later versions append fields at the end only. */
typedef struct DeinterlaceStatus {
    DWORD cbSize;
    DWORD InputFourCC;        /* the connected input format, 0 while the input is unconnected */
    LONG InputWidth;          /* its size in pixels (the height positive) */
    LONG InputHeight;
    DWORD OutputFourCC;       /* the connected output format, 0 while the output is unconnected */
    LONG CpuLevel;            /* the processor's capability level now: 0 none, 1 MMX, 2 SSE,
                                 3 3DNow!, 4 3DNow! with extensions */
    LONG RunCpuLevel;         /* the level the last start of streaming chose, -1 before any */
    WCHAR RoutineFamily[32];  /* the routines of that start ("plain", "MMX", ...), or empty */
    LONG RunMode;             /* the mode the last start used, -1 before any */
    LONG RunFieldOrder;       /* the field order setting that start read
                                 (DEINTERLACE_FIELD_ORDER_*), -1 before any */
    LONG RunFirstField;       /* the field that start found coming first:
                                 DEINTERLACE_FIELD_ORDER_TOP_FIRST or _BOTTOM_FIRST from the
                                 setting or the input type (a stream whose samples carry their
                                 own order may change it sample by sample), -1 before any */
    LONG RunOutputRate;       /* the output rate in force since that start
                                 (DEINTERLACE_OUTPUT_RATE_*): the field rate only where it was
                                 set and the run's mode keeps a field (adaptive or motion, with
                                 deinterlacing on), else the frame rate; -1 before any */
    LONG FieldOrderUsed;      /* the field order in force now in the motion mode's run:
                                 DEINTERLACE_FIELD_ORDER_TOP_FIRST or _BOTTOM_FIRST (where
                                 samples carry their own order, the last sample's), -1 before
                                 any start and in the other modes */
    LONG FieldOrderSource;    /* where that order comes from (DEINTERLACE_ORDER_SOURCE_*), -1
                                 where FieldOrderUsed is -1 */
    LONG WovenPictures;       /* pictures of the motion mode's run that were output as the exact
                                 weave of two fields (film, progressive frames), 0 before any */
} DeinterlaceStatus;

/* The size of the structure as first published, ending with RunMode: the smallest cbSize
 * that GetDeinterlaceStatus takes. */
#define DEINTERLACE_STATUS_V1_SIZE (FIELD_OFFSET(DeinterlaceStatus, RunMode) + sizeof(LONG))

/* The deinterlacing modes. */
#define DEINTERLACE_MODE_BLEND    0  /* the vertical 1-2-1 blend of every line (the default) */
#define DEINTERLACE_MODE_ADAPTIVE 1  /* one field kept, the other kept where it does not comb
                                        and interpolated where it does */
#define DEINTERLACE_MODE_MOTION   2  /* one field kept, the other kept where the picture is still
                                        beside the frame before and interpolated where it moves */

/* The field orders: which field of a frame was taken first, and so is kept. */
#define DEINTERLACE_FIELD_ORDER_AUTO         0  /* as the input says: a VIDEOINFOHEADER2's
                                                   AMINTERLACE_Field1First, or each sample's
                                                   AM_VIDEO_FLAG_FIELD1FIRST where the type says
                                                   samples carry their flags; where the type
                                                   states none (a VIDEOINFOHEADER), the motion
                                                   mode tells it from the picture, top first
                                                   until it is sure; the other modes take top
                                                   field first (the default) */
#define DEINTERLACE_FIELD_ORDER_TOP_FIRST    1  /* top field (lines 0, 2, ...) first, whatever the
                                                   input says */
#define DEINTERLACE_FIELD_ORDER_BOTTOM_FIRST 2  /* bottom field (lines 1, 3, ...) first */

/* Where the field order in force comes from. */
#define DEINTERLACE_ORDER_SOURCE_STATED   1  /* the input type (or each sample) states it */
#define DEINTERLACE_ORDER_SOURCE_FORCED   2  /* the field order setting forces it */
#define DEINTERLACE_ORDER_SOURCE_DETECTED 3  /* the type states none: the picture told it */
#define DEINTERLACE_ORDER_SOURCE_ASSUMED  4  /* the type states none and the picture has not
                                                told it yet (still pictures, the first frame,
                                                progressive or film frames): top first, or the
                                                order detected before a break in the stream */

/* The output rates. */
#define DEINTERLACE_OUTPUT_RATE_FRAME 1  /* one output frame for each input frame (the default) */
#define DEINTERLACE_OUTPUT_RATE_FIELD 2  /* one output frame for each field: two for each input
                                            frame, the field that comes first first, each with
                                            half the input's time span; the output type's
                                            AvgTimePerFrame is half the input's. The blend
                                            mode keeps no field and stays at the frame rate;
                                            progressive and woven frames are sent twice. */

/* IDeinterlaceControl2: IDeinterlaceControl, and then
 * GetDeinterlaceEnabled   1 while deinterlacing is on, 0 while off; E_POINTER for null.
 * GetDeinterlaceStatus    fills the status; E_POINTER for null, E_INVALIDARG when cbSize is
 *                         smaller than DEINTERLACE_STATUS_V1_SIZE. Callable on any thread.
 * SetDeinterlaceMode      DEINTERLACE_MODE_BLEND, DEINTERLACE_MODE_ADAPTIVE or
 *                         DEINTERLACE_MODE_MOTION, E_INVALIDARG for any other value; read at the
 *                         next start of streaming, like the switch.
 * GetDeinterlaceMode      the mode as set; E_POINTER for null. */
#undef INTERFACE
#define INTERFACE IDeinterlaceControl2
DECLARE_INTERFACE_(IDeinterlaceControl2, IDeinterlaceControl)
{
    STDMETHOD(QueryInterface)(THIS_ REFIID riid, void **ppv) PURE;
    STDMETHOD_(ULONG, AddRef)(THIS) PURE;
    STDMETHOD_(ULONG, Release)(THIS) PURE;
    STDMETHOD(SetDeinterlaceEnabled)(THIS_ LONG enabled) PURE;
    STDMETHOD(GetDeinterlaceEnabled)(THIS_ LONG *enabled) PURE;
    STDMETHOD(GetDeinterlaceStatus)(THIS_ DeinterlaceStatus *status) PURE;
    STDMETHOD(SetDeinterlaceMode)(THIS_ LONG mode) PURE;
    STDMETHOD(GetDeinterlaceMode)(THIS_ LONG *mode) PURE;
};

/* IDeinterlaceControl3: IDeinterlaceControl2, and then
 * SetFieldOrder           DEINTERLACE_FIELD_ORDER_AUTO, _TOP_FIRST or _BOTTOM_FIRST, E_INVALIDARG
 *                         for any other value; read at the next start of streaming, like the
 *                         mode. The adaptive and motion modes keep the field that comes first.
 * GetFieldOrder           the field order as set; E_POINTER for null.
 * SetOutputRate           DEINTERLACE_OUTPUT_RATE_FRAME or _FIELD, E_INVALIDARG for any other
 *                         value; read at the next start of streaming, like the mode. The output
 *                         type offered while connecting follows the rate, mode and switch set
 *                         then; a start whose rate differs from the connected type's announces
 *                         the matching type on its first sample where the downstream pin
 *                         accepts it.
 * GetOutputRate           the output rate as set; E_POINTER for null.
 * Methods added later are appended after these. */
#undef INTERFACE
#define INTERFACE IDeinterlaceControl3
DECLARE_INTERFACE_(IDeinterlaceControl3, IDeinterlaceControl2)
{
    STDMETHOD(QueryInterface)(THIS_ REFIID riid, void **ppv) PURE;
    STDMETHOD_(ULONG, AddRef)(THIS) PURE;
    STDMETHOD_(ULONG, Release)(THIS) PURE;
    STDMETHOD(SetDeinterlaceEnabled)(THIS_ LONG enabled) PURE;
    STDMETHOD(GetDeinterlaceEnabled)(THIS_ LONG *enabled) PURE;
    STDMETHOD(GetDeinterlaceStatus)(THIS_ DeinterlaceStatus *status) PURE;
    STDMETHOD(SetDeinterlaceMode)(THIS_ LONG mode) PURE;
    STDMETHOD(GetDeinterlaceMode)(THIS_ LONG *mode) PURE;
    STDMETHOD(SetFieldOrder)(THIS_ LONG order) PURE;
    STDMETHOD(GetFieldOrder)(THIS_ LONG *order) PURE;
    STDMETHOD(SetOutputRate)(THIS_ LONG rate) PURE;
    STDMETHOD(GetOutputRate)(THIS_ LONG *rate) PURE;
};

/* ISurfacePitch: a description of the surface that a downstream renderer draws into.
 * The filter calls only GetSurfacePitch, once at each start of streaming, on the filter
 * behind its output pin; the other methods describe the surface for other clients.
 * GetSurfacePitch stores the distance in bytes between the starts of two lines. The filter
 * then writes its H output lines of 2W bytes at that pitch, so the renderer's buffers must
 * hold (H - 1) * pitch + 2W bytes; a smaller buffer (or a negative pitch) fails the sample
 * with VFW_E_BUFFER_OVERFLOW. A failing call counts as no answer: the pitch is then the line
 * size of the connected output type when that holds a whole line, else 2W. */
#undef INTERFACE
#define INTERFACE ISurfacePitch
DECLARE_INTERFACE_(ISurfacePitch, IUnknown)
{
    STDMETHOD(QueryInterface)(THIS_ REFIID riid, void **ppv) PURE;
    STDMETHOD_(ULONG, AddRef)(THIS) PURE;
    STDMETHOD_(ULONG, Release)(THIS) PURE;
    STDMETHOD(GetSurfaceSize)(THIS_ LONG *width, LONG *height) PURE;
    STDMETHOD(GetSurfaceFourCC)(THIS_ DWORD *fourCC) PURE;
    STDMETHOD(GetSurfaceBitCount)(THIS_ LONG *bitsPerPixel) PURE;
    STDMETHOD(GetSurfaceAlignment)(THIS_ LONG *bytes) PURE;
    STDMETHOD(GetSurfaceBufferCount)(THIS_ LONG *count) PURE;
    STDMETHOD(GetSurfacePitch)(THIS_ LONG *pitch) PURE;
};
#undef INTERFACE

#if defined(__cplusplus) && defined(__CRT_UUID_DECL)
__CRT_UUID_DECL(IDeinterlaceControl, 0x27d2c8c5, 0x7bf8, 0x40d8, 0xa5, 0x50, 0x1c, 0x7d, 0x00, 0x25, 0xf2, 0x4b)
__CRT_UUID_DECL(IDeinterlaceControl2, 0x6f0e3c2a, 0x9d41, 0x4b7e, 0x8a, 0x52, 0x3c, 0x1d, 0x7e, 0x90, 0xb4, 0xf6)
__CRT_UUID_DECL(IDeinterlaceControl3, 0xea4b389d, 0x52a4, 0x447d, 0xa7, 0xc1, 0x88, 0x39, 0xe1, 0x64, 0xb3, 0x8c)
__CRT_UUID_DECL(ISurfacePitch, 0xd31b3054, 0x4cc9, 0x45b1, 0x97, 0xdd, 0x74, 0x92, 0xf0, 0x82, 0x9c, 0x18)
#endif

#endif /* MORVATH_H */

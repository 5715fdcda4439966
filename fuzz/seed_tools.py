#!/usr/bin/env python3
"""Seed inputs of the fuzz targets from files that other programs made.

  sparse BIG.avi OUT        OUT: BIG.avi as a sparse input of fuzz_avi_reader (its RIFF, LIST and
                            index chunks whole, each frame and audio chunk its header alone)
  types CLIP.avi... OUTDIR  inputs of fuzz_media_type: the video type that each clip's stream
                            format gives, as a VIDEOINFOHEADER and a VIDEOINFOHEADER2, with
                            deinterlacing on and off
  settings OUTDIR           inputs of fuzz_settings_record: a record of each version
  variants CLIP.avi OUTDIR  CLIP rewritten as other writers lay files out: its 'idx1' offsets
                            counted from the file's start, and its frames in 'rec ' lists with
                            no index
"""
import os
import struct
import sys

SPARSE_MAGIC = b"MVSPARSE"
GUID_TAIL = bytes([0x00, 0x00, 0x10, 0x00, 0x80, 0x00, 0x00, 0xAA, 0x00, 0x38, 0x9B, 0x71])
MEDIATYPE_VIDEO = b"vids" + GUID_TAIL
FORMAT_VIDEOINFO = struct.pack("<IHH8B", 0x05589F80, 0xC356, 0x11CE, 0xBF, 0x01, 0x00, 0xAA, 0x00, 0x55, 0x59, 0x5A)
FORMAT_VIDEOINFO2 = struct.pack("<IHH8B", 0xF72A76A0, 0xEB0A, 0x11D0, 0xAC, 0xE4, 0x00, 0x00, 0xC0, 0xCC, 0x16, 0xBA)


def chunks(f, start, end):
    """(offset, id, size, list type or None) of each chunk between start and end."""
    at = start
    while at + 8 <= end:
        f.seek(at)
        head = f.read(12)
        if len(head) < 8:
            return
        cid, size = head[:4], struct.unpack("<I", head[4:8])[0]
        kind = head[8:12] if cid in (b"RIFF", b"LIST") and len(head) == 12 else None
        yield at, cid, size, kind
        at += 8 + size + (size & 1)


def sparse(big, out):
    total = os.path.getsize(big)
    extents = []
    with open(big, "rb") as f:
        def walk(start, end):
            for at, cid, size, kind in chunks(f, start, end):
                if kind is not None:
                    extents.append((at, 12))
                    if kind in (b"AVI ", b"AVIX", b"movi", b"rec ", b"hdrl", b"strl", b"odml"):
                        walk(at + 12, min(end, at + 8 + size))
                    else:
                        extents.append((at + 12, size - 4))
                elif cid[2:4] in (b"dc", b"db", b"wb", b"pc") and cid[:2].isdigit():
                    extents.append((at, 8))  # a frame: its header, the data reads as zeros
                elif cid == b"JUNK":
                    extents.append((at, 8))
                else:
                    extents.append((at, 8 + size))  # headers and indexes whole
        walk(0, total)
        with open(out, "wb") as o:
            o.write(SPARSE_MAGIC + struct.pack("<Q", total))
            for at, length in extents:
                f.seek(at)
                data = f.read(length).rstrip(b"\0")  # a hole reads as zeros
                o.write(struct.pack("<QI", at, len(data)) + data)


def stream_format(clip):
    """The strf and strh of the first video stream."""
    with open(clip, "rb") as f:
        end = os.path.getsize(clip)
        for at, cid, size, kind in chunks(f, 12, end):
            if kind != b"hdrl":
                continue
            for sat, scid, ssize, skind in chunks(f, at + 12, at + 8 + size):
                if skind != b"strl":
                    continue
                strh = strf = None
                for cat, ccid, csize, _ in chunks(f, sat + 12, sat + 8 + ssize):
                    f.seek(cat + 8)
                    if ccid == b"strh":
                        strh = f.read(csize)
                    elif ccid == b"strf":
                        strf = f.read(csize)
                if strh and strh[:4] == b"vids" and strf:
                    return strh, strf[:40]
    return None, None


def types(clips, outdir):
    os.makedirs(outdir, exist_ok=True)
    for clip in clips:
        strh, bitmap = stream_format(clip)
        if bitmap is None:
            continue
        width, height, compression = (
            struct.unpack("<i", bitmap[4:8])[0], struct.unpack("<i", bitmap[8:12])[0],
            bitmap[16:20])
        scale, rate = struct.unpack("<II", strh[20:28])
        frame_time = 10000000 * scale // rate if rate else 0
        if compression in (b"\0\0\0\0", b"\3\0\0\0"):
            continue  # RGB: its subtypes are no FourCC's, and the filter takes none
        subtype = compression + GUID_TAIL
        rect = struct.pack("<iiii", 0, 0, width, abs(height))
        common = rect + rect + struct.pack("<IIq", 0, 0, frame_time)
        info = common + bitmap
        name = os.path.splitext(os.path.basename(clip))[0]
        for on in (0, 1):
            head = MEDIATYPE_VIDEO + subtype
            with open(os.path.join(outdir, f"{name}.vih.{on}"), "wb") as o:
                o.write(head + FORMAT_VIDEOINFO + bytes([on]) + info)
            for flags in (0x00, 0x01 | 0x04, 0x01 | 0x02 | 0x04, 0x01 | 0x80):
                info2 = common + struct.pack("<IIIIII", flags, 0, 4, 3, 0, 0) + bitmap
                with open(os.path.join(outdir, f"{name}.vih2.{flags:02x}.{on}"), "wb") as o:
                    o.write(head + FORMAT_VIDEOINFO2 + bytes([on]) + info2)


def settings(outdir):
    os.makedirs(outdir, exist_ok=True)
    records = {
        "v1": struct.pack("<II", 1, 1),
        "v2": struct.pack("<III", 2, 1, 1),
        "v3": struct.pack("<IIII", 3, 1, 2, 2),
        "v4": struct.pack("<IIIII", 4, 1, 2, 1, 2),
        "v4-off": struct.pack("<IIIII", 4, 0, 0, 0, 1),
        "v5": struct.pack("<IIIII", 5, 1, 0, 0, 1),
    }
    for name, record in records.items():
        with open(os.path.join(outdir, name), "wb") as o:
            o.write(record)


def variants(clip, outdir):
    data = bytearray(open(clip, "rb").read())
    name = os.path.splitext(os.path.basename(clip))[0]
    with open(clip, "rb") as f:
        top = list(chunks(f, 12, len(data)))
    movi = next(at for at, cid, size, kind in top if kind == b"movi")
    idx1 = next((at, size) for at, cid, size, kind in top if cid == b"idx1")
    # Offsets from the file's start: each entry's offset grows by the 'movi' list type's.
    absolute = bytearray(data)
    for entry in range(idx1[0] + 8, idx1[0] + 8 + idx1[1], 16):
        offset = struct.unpack_from("<I", absolute, entry + 8)[0]
        struct.pack_into("<I", absolute, entry + 8, offset + movi + 8)
    open(os.path.join(outdir, f"{name}.idx1_absolute.avi"), "wb").write(absolute)
    # Each chunk of 'movi' in a 'rec ' list of its own, the index turned into JUNK.
    _, _, movi_size, _ = next(t for t in top if t[0] == movi)
    body = b""
    with open(clip, "rb") as f:
        for at, cid, size, kind in chunks(f, movi + 12, movi + 8 + movi_size):
            chunk = bytes(data[at:at + 8 + size + (size & 1)])
            body += b"LIST" + struct.pack("<I", 4 + len(chunk)) + b"rec " + chunk
    rec = bytes(data[:movi]) + b"LIST" + struct.pack("<I", 4 + len(body)) + b"movi" + body
    rec += b"JUNK" + bytes(data[idx1[0] + 4:idx1[0] + 8 + idx1[1]])
    rec = bytearray(rec)
    struct.pack_into("<I", rec, 4, len(rec) - 8)
    open(os.path.join(outdir, f"{name}.rec_lists.avi"), "wb").write(rec)


if __name__ == "__main__":
    command = sys.argv[1] if len(sys.argv) > 1 else ""
    if command == "sparse" and len(sys.argv) == 4:
        sparse(sys.argv[2], sys.argv[3])
    elif command == "types" and len(sys.argv) >= 4:
        types(sys.argv[2:-1], sys.argv[-1])
    elif command == "variants" and len(sys.argv) == 4:
        variants(sys.argv[2], sys.argv[3])
    elif command == "settings" and len(sys.argv) == 3:
        settings(sys.argv[2])
    else:
        sys.exit(__doc__)

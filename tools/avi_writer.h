// Writes one uncompressed video stream as an OpenDML (AVI 2.0) file: a RIFF 'AVI ' chunk and
// as many RIFF 'AVIX' chunks as the size limit asks for, an 'indx' super index pointing to one
// 'ix00' standard index per RIFF, and a legacy 'idx1' for the frames of the first RIFF, so
// players of either generation find every frame and files past 1 GiB stay valid.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "avi_file.h"

struct AviVideoFormat {
    uint32_t FourCC;
    int32_t Width;
    int32_t Height;  // as stored in the bitmap header
    uint16_t BitCount;
    uint32_t FrameBytes;
    uint32_t Rate;   // frames per second = Rate / Scale
    uint32_t Scale;
};

struct AviWriterSettings {
    // Largest RIFF chunk, header included; a new RIFF 'AVIX' starts before a frame would pass it
    // (a RIFF always takes at least one frame).
    int64_t RiffLimit = int64_t(1) << 30;
    // Entries reserved in the super index, that is RIFF chunks at most.
    uint32_t SuperIndexCapacity = 256;
};

class AviWriter {
public:
    // Creates the file and writes the headers. Returns a Win32 error (ERROR_SUCCESS on success).
    DWORD Open(const wchar_t* path, const AviVideoFormat& format, const AviWriterSettings& settings = {});
    // Appends one frame. False when the file cannot be written or the super index is full. A
    // frame that does not fit (a full disk) is cut off again: the file holds the frames before
    // it, and Close can still complete it.
    bool WriteFrame(const void* data, uint32_t bytes);
    // Writes the indexes and the final counts; false when that fails, and the file is then no
    // valid AVI file (the caller removes it). The file is closed.
    bool Close();

    uint32_t FramesWritten() const { return m_totalFrames; }
    // The first failure, and its Win32 error (ERROR_DISK_FULL when the disk is full).
    const std::string& Error() const { return m_error; }
    DWORD ErrorCode() const { return m_errorCode; }
    // The file, for its size limit (see ByteFile::SetSizeLimit).
    ByteFile& File() { return m_file; }

private:
    struct RiffState {
        int64_t Start = 0;          // of the RIFF chunk's header
        int64_t MoviListStart = 0;  // of the LIST 'movi' header
        std::vector<AviStandardIndexEntry> Entries;
        uint64_t BaseOffset = 0;
    };

    bool BeginRiff(bool first);
    bool EndRiff();
    bool EndRiffMakingRoom();
    void DropLastFrame();
    bool Fail(const char* what);
    bool Stop();

    ByteFile m_file;
    AviVideoFormat m_format{};
    AviWriterSettings m_settings;
    RiffState m_riff;
    bool m_firstRiff = true;
    std::vector<AviOldIndexEntry> m_oldIndex;
    std::vector<AviSuperIndexEntry> m_superIndex;
    uint32_t m_totalFrames = 0;
    uint32_t m_firstRiffFrames = 0;
    int64_t m_avihAt = 0, m_strhAt = 0, m_indxAt = 0, m_dmlhAt = 0;
    bool m_failed = false;    // the file cannot be completed
    bool m_stopped = false;   // a frame did not fit: no more frames, but Close completes the file
    bool m_riffEnded = false; // the current RIFF's indexes are written
    int64_t m_framesEnd = 0;  // end of the current RIFF's last frame (or of its 'movi' header)
    std::string m_error;
    DWORD m_errorCode = ERROR_SUCCESS;
};

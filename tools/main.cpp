// morvath: deinterlaces an uncompressed AVI file through the filter in Morvath.ax, in a real
// filter graph: an AVI source (ours, or the system's File Source and AVI Splitter), the
// filter, loaded from the module beside this program, and our AVI writer. The module is
// reached as any host reaches it: through COM and its public header.
#include <windows.h>

#include <cstdio>
#include <cstdlib>
#include <cwchar>
#include <string>
#include <vector>

#include "avi_writer.h"
#include "console.h"
#include "deinterlace.h"
#include "messages.h"
#include "morvath.h"
#include "paths.h"
#include "picture.h"

namespace {

const char kUsage[] =
    "Usage: morvath [options] INPUT.avi OUTPUT.avi\n"
    "       morvath [-y] --make-clip FORMAT WIDTH HEIGHT FRAMES OUTPUT.avi\n"
    "       morvath --cpu-level\n"
    "\n"
    "Deinterlaces an uncompressed AVI file (\"YUY2\", \"UYVY\", \"YV12\", \"I420\"/\"IYUV\", \"YVU9\"\n"
    "or \"Y41P\") through the Kestrane YUY2 DeInterlace filter (Morvath.ax, beside this program)\n"
    "into an uncompressed \"YUY2\" AVI file (\"UYVY\" for \"UYVY\" input) with OpenDML indexes,\n"
    "at the input's frame rate (twice it with --rate field). The width must be even; audio is\n"
    "not copied.\n"
    "\n"
    "Options:\n"
    "  -y, --overwrite        replace an existing output file or snapshot\n"
    "  --mode blend|adaptive  blend: the vertical 1-2-1 blend of every line (the default);\n"
    "                         adaptive: one field kept, the other kept where it does not comb\n"
    "                         and interpolated where it does\n"
    "  --rate frame|field     frame: one output frame for each input frame (the default);\n"
    "                         field: one for each field, at twice the frame rate (the adaptive\n"
    "                         mode; the blend stays at the frame rate)\n"
    "  --no-deinterlace       copy the frames through unchanged (\"YUY2\" input only)\n"
    "  --snapshot N FILE.png  write output frame N (counted from 0) and the input frame it\n"
    "                         comes from, side by side\n"
    "  --system-splitter      read the input with the system's File Source and AVI Splitter\n"
    "                         (\"YUY2\", \"UYVY\", and \"YV12\" at widths that are a multiple of 8)\n"
    "  --quiet                no progress line (shown only when standard error is a terminal)\n"
    "  --riff-size BYTES      largest RIFF chunk of the output file, 4096 to 2147483647\n"
    "                         (default 1073741824)\n"
    "  --make-clip ...        writes a synthetic interlaced clip: FORMAT is YUY2, UYVY, YV12,\n"
    "                         YVU9 or Y41P, WIDTH a multiple of 8, HEIGHT a multiple of 4\n"
    "  --cpu-level            prints the processor level (0 to 4) that the filter reads and\n"
    "                         selects its routines by; the filter offers no way to force one\n"
    "  -h, --help             this text\n"
    "\n"
    "Ctrl-C (or SIGINT, SIGTERM, closing the console) stops the run: the output is completed\n"
    "with the frames written so far.\n"
    "\n"
    "Exit codes:\n"
    "  0    done (also when the input was cut short: the frames it holds are converted)\n"
    "  1    wrong command line\n"
    "  2    the input file is missing, cannot be read, or ends before its first frame\n"
    "  3    the input is not an uncompressed AVI file\n"
    "  4    the input's format (named by its FourCC) or its odd width is not accepted by the\n"
    "       filter, or by the system's AVI Splitter with --system-splitter\n"
    "  5    the filter graph failed (the HRESULT and its text are printed)\n"
    "  6    the output file or the snapshot cannot be written, or exists (without -y)\n"
    "  130  interrupted\n";

bool ParseNumber(const wchar_t* text, int64_t& value) {
    wchar_t* end = nullptr;
    value = std::wcstoll(text, &end, 10);
    return end != text && *end == 0 && value >= 0;
}

uint32_t FourCCFromText(const std::wstring& text) {
    if (text.size() != 4)
        return 0;
    return MakeFourCC(char(text[0]), char(text[1]), char(text[2]), char(text[3]));
}

// args: FORMAT WIDTH HEIGHT FRAMES OUTPUT.
int MakeClip(const std::vector<std::wstring>& args, bool overwrite) {
    int64_t width = 0, height = 0, frames = 0;
    if (args.size() != 5 || !ParseNumber(args[1].c_str(), width) || !ParseNumber(args[2].c_str(), height) ||
        !ParseNumber(args[3].c_str(), frames))
        return UsageFail("--make-clip needs FORMAT WIDTH HEIGHT FRAMES OUTPUT.avi");
    const uint32_t fourCC = FourCCFromText(args[0]);
    if (!IsFilterInputFourCC(fourCC))
        return UsageFail("--make-clip: FORMAT must be YUY2, UYVY, YV12, YVU9 or Y41P");
    if (width <= 0 || width % 8 || height <= 0 || height % 4 || width > 8192 || height > 8192 || frames <= 0)
        return UsageFail("--make-clip: WIDTH must be a multiple of 8 and HEIGHT of 4 (at most 8192), FRAMES above 0");
    const std::wstring& path = args[4];
    if (int code = CheckOutputPath(path, overwrite, "the output"))
        return code;
    AviVideoFormat format = {};
    format.FourCC = fourCC;
    format.Width = int32_t(width);
    format.Height = int32_t(height);
    format.BitCount = BitCountOf(fourCC);
    format.FrameBytes = uint32_t(UncompressedFrameBytes(fourCC, format.BitCount, width, height));
    format.Rate = 30000;
    format.Scale = 1001;
    AviWriter writer;
    const DWORD error = writer.Open(path.c_str(), format);
    if (error != ERROR_SUCCESS)
        return Fail(kExitOutputError, "cannot create " + Utf8(path) + ": " + HResultText(HRESULT_FROM_WIN32(error)));
    int64_t written = 0;
    for (; written < frames && !Interrupted(); ++written) {
        const std::vector<uint8_t> frame = MakeClipFrame(fourCC, format.Width, format.Height, int32_t(written));
        if (!writer.WriteFrame(frame.data(), uint32_t(frame.size())))
            return Fail(kExitOutputError, "cannot write " + Utf8(path) + ": " + writer.Error());
    }
    if (!writer.Close())
        return Fail(kExitOutputError, "cannot write " + Utf8(path) + ": " + writer.Error());
    if (written < frames)
        return Fail(kExitInterrupted, "interrupted after " + std::to_string(written) + " of " + std::to_string(frames) +
                                          " frames (" + Utf8(path) + " holds them)");
    return kExitOk;
}

// Reads the command line; returns kExitOk when the run may go on, else the code to exit with.
int ParseCommandLine(int argc, wchar_t** argv, Options& options, std::vector<std::wstring>& files, bool& makeClip,
                     bool& cpuLevel, bool& help) {
    for (int i = 1; i < argc; ++i) {
        const std::wstring arg = argv[i];
        int64_t number = 0;
        if (arg == L"--help" || arg == L"-h") {
            help = true;
        } else if (arg == L"-y" || arg == L"--overwrite") {
            options.Overwrite = true;
        } else if (arg == L"--make-clip") {
            makeClip = true;
        } else if (arg == L"--cpu-level") {
            cpuLevel = true;
        } else if (arg == L"--no-deinterlace") {
            options.Deinterlace = false;
        } else if (arg == L"--mode") {
            const std::wstring mode = i + 1 < argc ? argv[i + 1] : L"";
            if (mode == L"blend")
                options.Mode = DEINTERLACE_MODE_BLEND;
            else if (mode == L"adaptive")
                options.Mode = DEINTERLACE_MODE_ADAPTIVE;
            else
                return UsageFail("--mode needs blend or adaptive");
            ++i;
        } else if (arg == L"--rate") {
            const std::wstring rate = i + 1 < argc ? argv[i + 1] : L"";
            if (rate == L"frame")
                options.Rate = DEINTERLACE_OUTPUT_RATE_FRAME;
            else if (rate == L"field")
                options.Rate = DEINTERLACE_OUTPUT_RATE_FIELD;
            else
                return UsageFail("--rate needs frame or field");
            ++i;
        } else if (arg == L"--system-splitter") {
            options.SystemSplitter = true;
        } else if (arg == L"--quiet") {
            options.Quiet = true;
        } else if (arg == L"--snapshot") {
            if (i + 1 >= argc || !ParseNumber(argv[i + 1], number))
                return UsageFail("--snapshot needs a frame number of 0 or more");
            if (i + 2 >= argc)
                return UsageFail("--snapshot needs a file name after the frame number");
            options.SnapshotFrame = number;
            options.SnapshotPath = argv[i + 2];
            i += 2;
        } else if (arg == L"--riff-size") {
            if (i + 1 >= argc || !ParseNumber(argv[i + 1], number) || number < 4096 || number > 0x7FFFFFFF)
                return UsageFail("--riff-size needs a number of bytes from 4096 to 2147483647");
            options.Writer.RiffLimit = number;
            ++i;
        } else if (arg.size() > 1 && arg[0] == L'-') {
            return UsageFail("unknown option " + Utf8(arg));
        } else {
            files.push_back(arg);
        }
    }
    return kExitOk;
}

}  // namespace

int wmain(int argc, wchar_t** argv) {
    Options options;
    std::vector<std::wstring> files;
    bool makeClip = false, cpuLevel = false, help = false;
    if (int code = ParseCommandLine(argc, argv, options, files, makeClip, cpuLevel, help))
        return code;
    if (help) {
        std::fputs(kUsage, stdout);
        return kExitOk;
    }
    InstallInterruptHandler();
    const HRESULT hrInit = CoInitializeEx(nullptr, COINIT_MULTITHREADED);
    int result = kExitOk;
    if (makeClip) {
        result = MakeClip(files, options.Overwrite);
    } else if (cpuLevel) {
        result = files.empty() ? PrintCpuLevel() : UsageFail("--cpu-level takes no file names");
    } else if (files.empty()) {
        result = UsageFail(argc == 1 ? "missing INPUT and OUTPUT" : "missing INPUT and OUTPUT after the options");
    } else if (files.size() == 1) {
        result = UsageFail("missing OUTPUT (after " + Utf8(files[0]) + ")");
    } else if (files.size() > 2) {
        result = UsageFail("one INPUT and one OUTPUT only; also given: " + Utf8(files[2]));
    } else {
        options.Input = files[0];
        options.Output = files[1];
        result = Deinterlace(options);
    }
    std::fflush(stdout);
    std::fflush(stderr);
    if (SUCCEEDED(hrInit))
        CoUninitialize();
    InterruptHandled();
    return result;
}

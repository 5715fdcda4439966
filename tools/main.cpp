// morvath: deinterlaces an uncompressed AVI file through the filter in Morvath.ax, in a real
// filter graph: an AVI source (ours, or the system's File Source and AVI Splitter), the
// filter, loaded from the module beside this program, and our AVI writer. The module is
// reached as any host reaches it: through COM and its public header.
#include <windows.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <cwchar>
#include <string>
#include <vector>

#include "avi_writer.h"
#include "version.h"
#include "console.h"
#include "deinterlace.h"
#include "messages.h"
#include "morvath.h"
#include "paths.h"
#include "picture.h"

namespace {

// The text of --help before and after its list of options, which comes from the option table.
const char kUsageHead[] =
    "Usage: morvath [options] INPUT OUTPUT.avi|OUTPUT.y4m|-\n"
    "       morvath [-y] --make-clip FORMAT WIDTH HEIGHT FRAMES OUTPUT.avi\n"
    "       morvath --cpu-level\n"
    "\n"
    "Deinterlaces an uncompressed AVI file (\"YUY2\", \"UYVY\", \"YV12\", \"I420\"/\"IYUV\", \"NV12\",\n"
    "\"YVU9\"/\"YUV9\" or \"Y41P\"), or any file that the system's own decoders read (H.264 in MP4\n"
    "or MKV, MJPEG or DV in AVI, MPEG-2 in MKV; not MPEG program or transport streams under\n"
    "Wine, whose parser drops their first frames), through the Kestrane YUY2 DeInterlace filter\n"
    "(Morvath.ax, beside this program) into an uncompressed \"YUY2\" AVI file (\"UYVY\" for\n"
    "\"UYVY\" input) with OpenDML indexes, at the input's exact frame rate, or at twice it with\n"
    "--rate field (one picture for each field). By default the motion mode keeps the field\n"
    "that comes first and rebuilds the other from it where the picture moves, weaving it where\n"
    "it stands still. The width must be even; audio is not copied. Under Wine the platform's\n"
    "parser deinterlaces a stream that says it is interlaced (DV, H.264 in MP4) itself, at\n"
    "twice its rate, before the filter sees it: for this filter's picture of such a file,\n"
    "decode it into an uncompressed AVI with ffmpeg first.\n"
    "\n"
    "An OUTPUT named \"-\" (standard output) or ending in \".y4m\" receives a YUV4MPEG2 stream\n"
    "instead: progressive 4:2:2 planes (C422) at the exact rate, for a pipe into an encoder\n"
    "(morvath in.avi - | ffmpeg -i - out.mp4); messages stay on standard error.\n"
    "\n"
    "Options:\n";

// Starts with a line feed because UsageText appends it straight after the last option's help,
// which ends its own line; the pair makes the blank line. The exit codes are typed here as plain
// digits while the code returns kExit names, so a changed code has to be changed here too.
const char kUsageTail[] =
    "\n"
    "A long option's value may also follow it after \"=\" (--mode=adaptive). The values of --mode,\n"
    "--field-order and --rate are taken in any case (--mode=Motion).\n"
    "\n"
    "Ctrl-C (or SIGINT, SIGTERM, closing the console) stops the run: the output is completed\n"
    "with the frames written so far.\n"
    "\n"
    "Exit codes:\n"
    "  0    done (also when the input was cut short: the frames it holds are converted)\n"
    "  1    wrong command line (then the line \"see morvath --help\"; other errors are one line)\n"
    "  2    the input file is missing, cannot be read, ends before its first frame, or is a\n"
    "       pipe or device (an AVI file is read with seeks)\n"
    "  3    the input is not an uncompressed AVI file and nothing decodes it (the message gives\n"
    "       the ffmpeg command that makes an uncompressed AVI of it)\n"
    "  4    the input's format (named by its FourCC) or its odd width is not accepted by the\n"
    "       filter, or by the system's AVI Splitter with --system-splitter, or the decoder\n"
    "       offers none of the filter's formats (those it offers are named)\n"
    "  5    the filter graph failed (the HRESULT and its text are printed)\n"
    "  6    the output file or the snapshot cannot be written (a device, a pipe, a full disk:\n"
    "       the output then holds the frames that fit, or is removed), or exists (without -y),\n"
    "       or the reader of a Y4M pipe closed it\n"
    "  130  interrupted\n";

// Accepts a text only when the whole of it is a decimal number of 0 or more: "12" gives 12, while
// "12x", "-3" and an empty text fail. A number too large for 64 bits comes back from wcstoll as
// the largest int64_t and passes, so a caller with an upper limit tests for it. value is
// overwritten even when the result is false.
bool ParseNumber(const wchar_t* text, int64_t& value) {
    wchar_t* end = nullptr;
    value = std::wcstoll(text, &end, 10);
    // end equal to text means that no digit was read; *end other than 0 means that something
    // follows the number.
    return end != text && *end == 0 && value >= 0;
}

// Gives 0 for a text that is not exactly four characters long. The characters are passed on as
// typed, so "yuy2" does not give the code of "YUY2".
uint32_t FourCCFromText(const std::wstring& text) {
    if (text.size() != 4)
        return 0;
    return MakeFourCC(char(text[0]), char(text[1]), char(text[2]), char(text[3]));
}

// args: FORMAT WIDTH HEIGHT FRAMES OUTPUT.
int MakeClip(const std::vector<std::wstring>& args, bool overwrite) {
    int64_t width = 0, height = 0, frames = 0;
    // The count is tested first: the || stops there on a short list, before args[1] to args[3] are
    // read.
    if (args.size() != 5 || !ParseNumber(args[1].c_str(), width) || !ParseNumber(args[2].c_str(), height) ||
        !ParseNumber(args[3].c_str(), frames))
        return UsageFail("--make-clip needs FORMAT WIDTH HEIGHT FRAMES OUTPUT.avi");
    const uint32_t fourCC = FourCCFromText(args[0]);
    if (!IsFilterInputFourCC(fourCC))
        return UsageFail("--make-clip: FORMAT must be YUY2, UYVY, YV12, YVU9 or Y41P");
    // These limits come before the casts below and make them fit: at 8192 by 8192 and two bytes a
    // pixel a frame takes 134217728 bytes, well inside 32 bits. The multiples of 8 and 4 keep
    // whole the 8-pixel groups of Y41P and the 4 by 4 chroma blocks of YVU9.
    if (width <= 0 || width % 8 || height <= 0 || height % 4 || width > 8192 || height > 8192 || frames <= 0)
        return UsageFail("--make-clip: WIDTH must be a multiple of 8 and HEIGHT of 4 (at most 8192), FRAMES above 0");
    const std::wstring& path = args[4];
    // Asked before the writer opens the path, so a refusal returns with this function having
    // created nothing.
    if (int code = CheckOutputPath(path, overwrite, "the output"))
        return code;
    AviVideoFormat format = {};
    format.FourCC = fourCC;
    format.Width = int32_t(width);
    format.Height = int32_t(height);
    format.BitCount = BitCountOf(fourCC);
    // Needs FourCC and BitCount, so it follows their assignments.
    format.FrameBytes = uint32_t(UncompressedFrameBytes(fourCC, format.BitCount, width, height));
    // Rate over Scale is the frame rate: 30000 / 1001 is about 29.97 frames a second.
    format.Rate = 30000;
    format.Scale = 1001;
    AviWriter writer;
    const DWORD error = writer.Open(path.c_str(), format);
    // A full disk is told apart first because its message also says that no file is left; the
    // general message below makes no such promise.
    if (IsDiskFull(error))
        return Fail(kExitOutputError, Utf8(path) + ": " + WriteErrorText(error) + "; no file is left");
    if (error != ERROR_SUCCESS)
        return Fail(kExitOutputError, "cannot create " + Utf8(path) + ": " + WriteErrorText(error));
    // Counts the frames that the writer accepted, since a failed write leaves the loop before the
    // increment. The loop ends when all are written, on an interrupt or on a failed write; the
    // tests after it tell these apart.
    int64_t written = 0;
    for (; written < frames && !Interrupted(); ++written) {
        const std::vector<uint8_t> frame = MakeClipFrame(fourCC, format.Width, format.Height, int32_t(written));
        if (!writer.WriteFrame(frame.data(), uint32_t(frame.size())))
            break;
    }
    // Close runs however the loop ended, so that a clip cut short by an interrupt or a failed
    // write is still completed as an AVI file. Its own failure is handled before the write error,
    // as the file is then deleted whatever it holds.
    if (!writer.Close()) {
        DeleteFileW(path.c_str());  // no AVI file without its indexes
        return Fail(kExitOutputError, Utf8(path) + ": " + WriteErrorText(writer.ErrorCode()) + "; the file was removed");
    }
    // Here the file was closed properly but a frame failed to go in. With no frame written the
    // file is deleted; with some it is kept and the message gives their number. Both cases return
    // the output error code.
    if (!writer.Error().empty()) {
        if (writer.FramesWritten() == 0) {
            DeleteFileW(path.c_str());
            return Fail(kExitOutputError, Utf8(path) + ": " + WriteErrorText(writer.ErrorCode()) + "; no file is left");
        }
        return Fail(kExitOutputError, Utf8(path) + ": " + WriteErrorText(writer.ErrorCode()) + "; it holds the " +
                                          std::to_string(writer.FramesWritten()) + " frames that fit");
    }
    // Write errors have already returned, so a count below the one asked for can only come from an
    // interrupt. The file is kept: stopped after 40 of 100 frames, it holds those 40.
    if (written < frames)
        return Fail(kExitInterrupted, "interrupted after " + std::to_string(written) + " of " + std::to_string(frames) +
                                          " frames (" + Utf8(path) + " holds them)");
    return kExitOk;
}

using Values = std::vector<std::wstring>;

// What the command line asks for, beside the conversion's own options.
struct CommandLine {
    // Its Input and Output stay empty during parsing; wmain fills them from Files once it knows
    // that there are exactly two names.
    Options Run;
    // Arguments that are not options or their values, in the order given. The --make-clip option
    // declares no values, so its FORMAT, WIDTH, HEIGHT, FRAMES and OUTPUT arrive here too, and
    // MakeClip checks their number.
    std::vector<std::wstring> Files;
    // Several of these may be set at once. The first one set wins, in wmain's order: Help,
    // Version, MakeClip, CpuLevel.
    bool MakeClip = false, CpuLevel = false, Help = false, Version = false;
};

// A value of a word option, in any case: --mode=Motion is --mode=motion.
bool IsWord(const std::wstring& value, const wchar_t* word) { return _wcsicmp(value.c_str(), word) == 0; }

// One option: its names, how many values follow it, what it sets, and its lines in --help
// (which lists the options in the table's order). A long option's first value may also be
// joined to it with "=" (--mode=adaptive); a message names the option as the table does.
// Apply returns kExitOk, or the exit code of a wrong value after saying why.
struct OptionSpec {
    // Must not be null: the parser compares it without a test, unlike Short.
    const wchar_t* Long;
    const wchar_t* Short;  // or null
    // At most 2, the size of Needs: the parser picks the message for a missing value by the number
    // of values it already has.
    int ValueCount;
    const char* Needs[2];  // what each value is, for the message when it is missing
    // Called with exactly ValueCount values, so an entry may index them without checking the size.
    // A plain function pointer, so the table's lambdas cannot capture anything and write through
    // line.
    int (*Apply)(CommandLine& line, const Values& values);
    const char* Syntax;    // as --help shows it
    // The last line needs its line feed as well: UsageText searches for one and uses the result
    // without a null test.
    const char* Help;      // its lines, each ending in a line feed
};

// Both the parser and --help work from this table, so a new option needs an entry here and no
// change in either. Entries without values leave Needs null, which is never read for them. Names
// must be unique, as the parser would take the last match. Each Apply overwrites what it sets, so
// of a repeated option the last one counts.
const OptionSpec kOptions[] = {
    {L"--overwrite", L"-y", 0, {},
     [](CommandLine& l, const Values&) -> int { l.Run.Overwrite = true; return kExitOk; },
     "-y, --overwrite", "replace an existing output file or snapshot\n"},
    {L"--mode", nullptr, 1, {"--mode needs blend, adaptive or motion"},
     [](CommandLine& l, const Values& v) -> int {
         if (IsWord(v[0], L"blend"))
             l.Run.Mode = DEINTERLACE_MODE_BLEND;
         else if (IsWord(v[0], L"adaptive"))
             l.Run.Mode = DEINTERLACE_MODE_ADAPTIVE;
         else if (IsWord(v[0], L"motion"))
             l.Run.Mode = DEINTERLACE_MODE_MOTION;
         else
             return UsageFail("--mode needs blend, adaptive or motion");
         return kExitOk;
     },
     "--mode blend|adaptive|motion",
     "motion (the default): one field kept, the other kept where the\n"
     "picture is still beside the frames before and after, and\n"
     "interpolated where it moves; adaptive: one field kept, the other\n"
     "kept where it does not comb and interpolated where it does; blend:\n"
     "the vertical 1-2-1 blend of every line (the filter's own default)\n"},
    {L"--field-order", nullptr, 1, {"--field-order needs auto, tff or bff"},
     [](CommandLine& l, const Values& v) -> int {
         if (IsWord(v[0], L"auto"))
             l.Run.FieldOrder = DEINTERLACE_FIELD_ORDER_AUTO;
         else if (IsWord(v[0], L"tff"))
             l.Run.FieldOrder = DEINTERLACE_FIELD_ORDER_TOP_FIRST;
         else if (IsWord(v[0], L"bff"))
             l.Run.FieldOrder = DEINTERLACE_FIELD_ORDER_BOTTOM_FIRST;
         else
             return UsageFail("--field-order needs auto, tff or bff");
         return kExitOk;
     },
     "--field-order auto|tff|bff",
     "the field that comes first, and so is kept by the adaptive and\n"
     "motion modes: as the input says (auto, the default; where a plain\n"
     "AVI says nothing, the motion mode tells it from the picture and\n"
     "the adaptive mode takes top first), top field first, or bottom\n"
     "field first\n"},
    {L"--rate", nullptr, 1, {"--rate needs frame or field"},
     [](CommandLine& l, const Values& v) -> int {
         // The mode is not looked at here, because --mode may still follow on the command line;
         // --rate field with the blend is therefore accepted by the parser.
         if (IsWord(v[0], L"frame"))
             l.Run.Rate = DEINTERLACE_OUTPUT_RATE_FRAME;
         else if (IsWord(v[0], L"field"))
             l.Run.Rate = DEINTERLACE_OUTPUT_RATE_FIELD;
         else
             return UsageFail("--rate needs frame or field");
         return kExitOk;
     },
     "--rate frame|field",
     "frame: one output frame for each input frame (the default);\n"
     "field: one for each field, at twice the input's exact frame rate\n"
     "(the adaptive and motion modes; the blend stays at the frame rate)\n"},
    {L"--no-deinterlace", nullptr, 0, {},
     [](CommandLine& l, const Values&) -> int { l.Run.Deinterlace = false; return kExitOk; },
     "--no-deinterlace", "copy the frames through unchanged (\"YUY2\" input only)\n"},
    {L"--snapshot", nullptr, 2,
     {"--snapshot needs a frame number of 0 or more", "--snapshot needs a file name after the frame number"},
     [](CommandLine& l, const Values& v) -> int {
         int64_t number = 0;
         // Refusing negative numbers keeps -1, the initial value of SnapshotFrame, apart from any
         // frame that can be asked for.
         if (!ParseNumber(v[0].c_str(), number))
             return UsageFail("--snapshot needs a frame number of 0 or more");
         l.Run.SnapshotFrame = number;
         l.Run.SnapshotPath = v[1];
         return kExitOk;
     },
     "--snapshot N FILE.png",
     "write output frame N (counted from 0) and the input frame it\n"
     "comes from, side by side\n"},
    {L"--system-splitter", nullptr, 0, {},
     [](CommandLine& l, const Values&) -> int { l.Run.SystemSplitter = true; return kExitOk; },
     "--system-splitter",
     "read the input with the system's File Source and AVI Splitter\n"
     "(\"YUY2\", \"UYVY\", \"YV12\" and \"I420\"/\"IYUV\" at widths that are a\n"
     "multiple of 8; not \"NV12\", \"YVU9\" or \"Y41P\")\n"},
    {L"--quiet", nullptr, 0, {}, [](CommandLine& l, const Values&) -> int { l.Run.Quiet = true; return kExitOk; },
     "--quiet", "no progress line (shown only when standard error is a terminal)\n"},
    {L"--one-thread", nullptr, 0, {},
     [](CommandLine& l, const Values&) -> int { l.Run.Overlap = false; return kExitOk; },
     "--one-thread",
     "read, deinterlace and write in turn on the graph's thread, instead of\n"
     "reading ahead and writing behind on threads of their own (the same\n"
     "bytes, slower; for comparison)\n"},
    {L"--riff-size", nullptr, 1, {"--riff-size needs a number of bytes from 4096 to 2147483647"},
     [](CommandLine& l, const Values& v) -> int {
         int64_t number = 0;
         // 0x7FFFFFFF is the 2147483647 of the messages and the help text, so a changed limit must
         // be changed in all of them. A number beyond 64 bits arrives as the largest int64_t and
         // fails here as well.
         if (!ParseNumber(v[0].c_str(), number) || number < 4096 || number > 0x7FFFFFFF)
             return UsageFail("--riff-size needs a number of bytes from 4096 to 2147483647");
         l.Run.Writer.RiffLimit = number;
         return kExitOk;
     },
     "--riff-size BYTES",
     "largest RIFF chunk of the output file, 4096 to 2147483647\n"
     "(default 1073741824)\n"},
    {L"--make-clip", nullptr, 0, {}, [](CommandLine& l, const Values&) -> int { l.MakeClip = true; return kExitOk; },
     "--make-clip ...",
     "writes a synthetic interlaced clip: FORMAT is YUY2, UYVY, YV12,\n"
     "YVU9 or Y41P, WIDTH a multiple of 8, HEIGHT a multiple of 4\n"},
    {L"--cpu-level", nullptr, 0, {}, [](CommandLine& l, const Values&) -> int { l.CpuLevel = true; return kExitOk; },
     "--cpu-level",
     "prints the processor level (0 to 4) that the filter reads and\n"
     "selects its routines by; the filter offers no way to force one\n"},
    {L"--version", nullptr, 0, {}, [](CommandLine& l, const Values&) -> int { l.Version = true; return kExitOk; },
     "--version", "prints the version\n"},
    {L"--help", L"-h", 0, {}, [](CommandLine& l, const Values&) -> int { l.Help = true; return kExitOk; },
     "-h, --help", "this text\n"},
};

// The whole --help text: the option lines from the table, each option's syntax in a column
// of its own, its help beside it (or below it where the syntax is wider than the column).
std::string UsageText() {
    // The column where help text starts, counted with the two spaces that indent each syntax.
    const size_t column = 25;
    std::string text = kUsageHead;
    for (const OptionSpec& option : kOptions) {
        std::string syntax = std::string("  ") + option.Syntax;
        // The 1 is for at least one space between syntax and help, so 24 characters is the longest
        // that stays on the line. "  --snapshot N FILE.png" has 23 and gets 2 spaces; "  --mode
        // blend|adaptive|motion" has 30, so its help starts on the next line.
        const bool below = syntax.size() + 1 > column;
        text += syntax;
        if (below)
            text += "\n";
        bool first = true;
        for (const char* line = option.Help; *line;) {
            const char* end = std::strchr(line, '\n');
            // The characters already on this output line: the syntax for a first line beside it,
            // otherwise none. When the help is not below, the size is at most 24, so the unsigned
            // column - at cannot wrap.
            const size_t at = first && !below ? syntax.size() : 0;
            text += std::string(column - at, ' ') + std::string(line, end) + "\n";
            line = end + 1;
            first = false;
        }
    }
    return text + kUsageTail;
}

// Reads the command line; returns kExitOk when the run may go on, else the code to exit with.
int ParseCommandLine(int argc, wchar_t** argv, CommandLine& line) {
    // i also moves inside the loop, past the values that an option takes from the arguments after
    // it.
    for (int i = 1; i < argc; ++i) {
        const std::wstring arg = argv[i];
        // Options and file names may be mixed in any order. No argument ends the options: "--"
        // itself is looked up as one and is unknown, so a file name that starts with a dash has to
        // be given with a path before it, such as ".\-clip.avi".
        if (arg.size() < 2 || arg[0] != L'-') {
            line.Files.push_back(arg);  // "-" alone is a file name here, refused as one later
            continue;
        }
        // --name=value: the first value joined to a long option.
        const size_t equals = arg.compare(0, 2, L"--") == 0 ? arg.find(L'=') : std::wstring::npos;
        // With no "=" the position is npos and the name is the whole argument. For --mode=adaptive
        // it is 6: the name is "--mode" and the value starts at 7. A short option is never split,
        // so "-y=1" is looked up whole and is unknown.
        const std::wstring name = arg.substr(0, equals);
        const OptionSpec* option = nullptr;
        // Names must match exactly, case included; only the word values ignore case.
        for (const OptionSpec& o : kOptions)
            if (name == o.Long || (o.Short != nullptr && name == o.Short))
                option = &o;
        if (option == nullptr)
            return UsageFail("unknown option " + Utf8(name));
        Values values;
        // The position is tested rather than the text after it, so "--riff-size=" counts as giving
        // an empty value, which Apply then refuses.
        if (equals != std::wstring::npos) {
            if (option->ValueCount == 0)
                return UsageFail(Utf8(name) + " takes no value");
            values.push_back(arg.substr(equals + 1));
        }
        // Takes what the "=" form did not supply: --snapshot=5 shot.png has "5" already and reads
        // only the file name here. The next argument is taken whatever it looks like, even one
        // that starts with a dash.
        while (int(values.size()) < option->ValueCount) {
            // The number of values so far selects the message: "--snapshot" at the end of the line
            // reports the missing frame number, "--snapshot 5" the missing file name.
            if (i + 1 >= argc)
                return UsageFail(option->Needs[values.size()]);
            values.push_back(argv[++i]);
        }
        if (int code = option->Apply(line, values))
            return code;
    }
    return kExitOk;
}

}  // namespace

int wmain(int argc, wchar_t** argv) {
    // Comes before the parsing, which may already print a message.
    UseLfLineEnds();
    CommandLine line;
    // A wrong command line returns before COM and the interrupt handler are set up, so there is
    // nothing to undo. The whole line is parsed before --help is obeyed: an unknown option beside
    // it still ends the run with an error.
    if (int code = ParseCommandLine(argc, argv, line))
        return code;
    if (line.Help) {
        std::fputs(UsageText().c_str(), stdout);
        return kExitOk;
    }
    if (line.Version) {
        std::printf("morvath %s\n", MORVATH_VERSION_TEXT);
        return kExitOk;
    }
    // Has to precede the jobs, since MakeClip's loop asks Interrupted before each frame.
    InstallInterruptHandler();
    // The result is kept because CoUninitialize may only balance a successful call; S_FALSE, for a
    // thread already initialized, counts as one. A failure does not end the run here.
    const HRESULT hrInit = CoInitializeEx(nullptr, COINIT_MULTITHREADED);
    const std::vector<std::wstring>& files = line.Files;
    Options& options = line.Run;
    int result = kExitOk;
    // From here each branch leaves its code in result instead of returning, so the flushes and the
    // COM clean-up below run for all of them. This test precedes those on the number of files, as
    // a clip takes five arguments and not two.
    if (line.MakeClip) {
        // Only Overwrite is handed over; the other conversion options have no effect on a clip.
        result = MakeClip(files, options.Overwrite);
    } else if (line.CpuLevel) {
        result = files.empty() ? PrintCpuLevel() : UsageFail("--cpu-level takes no file names");
    } else if (files.empty()) {
        // argc is 1 when nothing at all was typed; otherwise there were options but no file name,
        // and the message says so.
        result = UsageFail(argc == 1 ? "missing INPUT and OUTPUT" : "missing INPUT and OUTPUT after the options");
    } else if (files.size() == 1) {
        result = UsageFail("missing OUTPUT (after " + Utf8(files[0]) + ")");
    } else if (files.size() > 2) {
        result = UsageFail("one INPUT and one OUTPUT only; also given: " + Utf8(files[2]));
    } else {
        // options refers to line.Run, so the names join the settings that the parser stored there.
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

// The whole path a picture takes after the demultiplexer, on a program
// stream: the title opened and planned as `qorva convert` plans it, then the
// conversion worker decoding, post-processing (deinterlace, subtitles),
// fitting, exporting and encoding it to a VCD, SVCD or AVI file in a
// memory-backed folder. Input: one byte of options, then the program stream
// (at most 384 KiB). The output takes at most 6 frames (an I, P and B picture of each encoder) and then fails as a
// full disk would, so every input stays short.
//
// Built with libFuzzer, a structure-aware mutator changes what the decoder
// trusts: sequence, sequence extension, GOP and picture header fields, slice
// start codes, PES lengths and time stamps, as well as plain bytes.
#include <sys/mman.h>
#include <unistd.h>

#include <algorithm>
#include <cstdint>
#include <cstdlib>
#include <filesystem>
#include <random>
#include <string>
#include <vector>

#include "app/avi_output.h"
#include "app/conversion_plan.h"
#include "app/conversion_run.h"
#include "app/convert_worker.h"
#include "app/engines.h"
#include "app/mpeg_output.h"
#include "audio/pcm.h"

namespace {

using namespace qorva;

constexpr std::size_t kMaxStream = 384 * 1024;
constexpr int kMaxFrames = 6;

// The real output, ended after kMaxFrames as after a failed write.
class CappedOutput : public OutputSession {
public:
    explicit CappedOutput(OutputSession& inner) : inner_(inner) {}
    int passCount() const override { return inner_.passCount(); }
    DecoderMode decoderMode(int pass) const override { return inner_.decoderMode(pass); }
    const char* volumeExtension() const override { return inner_.volumeExtension(); }
    int open(const std::string& name, int passCount, int pass) override { return inner_.open(name, passCount, pass); }
    int putFrame(const WorkingPicture* picture, const std::int16_t* pcm, int count) override {
        if (++frames_ > kMaxFrames) {
            inner_.close();
            return 0;
        }
        return inner_.putFrame(picture, pcm, count);
    }
    double writtenMegabytes() const override { return inner_.writtenMegabytes(); }
    int volumeNumber() const override { return inner_.volumeNumber(); }
    int nextVolume() override { return inner_.nextVolume(); }
    int close() override { return inner_.close(); }

private:
    OutputSession& inner_;
    int frames_ = 0;
};

class Host : public QueueHost {
public:
    void progressStart(std::int64_t) override {}
    void convertState(int, const char*) override {}
};

// A folder in memory where the outputs go (shared memory, else the
// temporary folder), removed when the process ends.
struct OutputFolder {
    std::string path;
    OutputFolder() {
        const std::string base =
            std::filesystem::is_directory("/dev/shm") ? "/dev/shm" : std::filesystem::temp_directory_path().string();
        std::string pattern = base + "/qorva-pipeline-fuzz-XXXXXX";
        if (!::mkdtemp(pattern.data())) std::abort();
        path = pattern;
    }
    ~OutputFolder() {
        std::error_code ec;
        std::filesystem::remove_all(path, ec);
    }
};

const std::string& outputFolder() {
    static const OutputFolder folder;
    return folder.path;
}

void convert(const std::string& stream, std::uint8_t options) {
    // Bits 0-1: VCD, SVCD, AVI raw, AVI HuffYUV; 2: second audio track;
    // 3: the first subtitle burnt in; 4-5: deinterlace mode; 6: 48 kHz kept;
    // 7: the picture exported as YUY2 rather than RGB24.
    const int type = options & 3;
    PlanRequest request;
    Settings& s = request.settings;
    s.input.AudioTrack = (options >> 2) & 1;
    s.input.Subtitle = (options >> 3) & 1;
    s.input.Deinterlace = (options >> 4) & 3;
    s.input._48To44KHz = (options >> 6) & 1 ? kKeep48KHz : kConvertNormal;
    s.input.AC3File = outputFolder() + "/out.ac3";
    s.output.ExportYUV = (options >> 7) & 1 ? 3 : 1;
    s.output.Render = 5;  // previews: the RGB export the window shows
    request.given = {"AudioTrack", "Subtitle", "Deinterlace", "_48To44KHz", "ExportYUV", "Render"};
    request.type = type < 2 ? type : 2;
    request.splitMode = 0;
    if (type >= 2) request.avi = {type == 2 ? "DIB" : "HFYU", -1, -1, false, "none"};
    request.outputPath = outputFolder() + (type >= 2 ? "/out.avi" : "/out.mpg");

    Engines engines;
    ConversionSource source(engines.decoder());
    if (!source.open({stream}, 0, s.input, std::nullopt)) return;
    PlanResult planned = planConversion(request, source.facts());
    if (!planned.plan) return;
    const ConversionPlan& plan = *planned.plan;
    if (!chooseAviAudio(engines.aviAudio(), plan, s.lame, "none").empty()) return;
    if (!source.prepare(plan)) return;
    std::unique_ptr<OutputSession> output;
    if (plan.avi) output = std::make_unique<AviOutput>(engines.avi(), plan.job);
    else output = std::make_unique<MpegOutput>(engines.mpeg(), plan.job);
    CappedOutput capped(*output);
    Host host;
    ConvertState state;
    state.decoderOpen = 1;
    ConvertWorker worker(engines.decoder(), host, state);
    if (worker.start(plan.job, capped)) host.run();
    worker.join();
    std::error_code ec;
    for (const auto& e : std::filesystem::directory_iterator(outputFolder(), ec)) std::filesystem::remove_all(e, ec);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    if (size < 2) return 0;
    const std::size_t streamSize = std::min(size - 1, kMaxStream);
    const int fd = ::memfd_create("pipeline-fuzz", 0);
    if (fd < 0) return 0;
    if (::write(fd, data + 1, streamSize) == static_cast<ssize_t>(streamSize))
        convert("/proc/self/fd/" + std::to_string(fd), data[0]);
    ::close(fd);
    return 0;
}

#ifdef QORVA_LIBFUZZER
extern "C" std::size_t LLVMFuzzerMutate(std::uint8_t* data, std::size_t size, std::size_t maxSize);

namespace {

// Offsets of the start codes 00 00 01 `code` in data[from, size).
std::vector<std::size_t> startCodes(const std::uint8_t* data, std::size_t size, std::uint8_t low, std::uint8_t high) {
    std::vector<std::size_t> at;
    for (std::size_t i = 1; i + 4 < size; ++i)
        if (data[i] == 0 && data[i + 1] == 0 && data[i + 2] == 1 && data[i + 3] >= low && data[i + 3] <= high)
            at.push_back(i);
    return at;
}

// Values a careful tester tries in a field: the edges and a random one.
std::uint8_t interesting(std::mt19937& rng) {
    static constexpr std::uint8_t kValues[] = {0x00, 0x01, 0x0F, 0x10, 0x7F, 0x80, 0xF0, 0xFF};
    return rng() % 3 ? kValues[rng() % std::size(kValues)] : static_cast<std::uint8_t>(rng());
}

}  // namespace

extern "C" std::size_t LLVMFuzzerCustomMutator(std::uint8_t* data, std::size_t size, std::size_t maxSize,
                                               unsigned int seed) {
    std::mt19937 rng(seed);
    if (size < 16 || rng() % 4 == 0) return LLVMFuzzerMutate(data, size, maxSize);
    // Which structure to change, and the bytes after its start code that hold the field.
    struct Target {
        std::uint8_t low, high;
        int first, last;
    };
    static constexpr Target kTargets[] = {
        {0xB3, 0xB3, 4, 11},  // sequence header: size, aspect, frame rate, bit rate, VBV
        {0xB5, 0xB5, 4, 9},   // extensions: sequence (profile, chroma, size bits, rate) and picture coding
        {0xB8, 0xB8, 4, 7},   // GOP: time code, closed, broken link
        {0x00, 0x00, 4, 8},   // picture: temporal reference, coding type, VBV delay, f codes
        {0x01, 0xAF, 3, 5},   // slices: the row in the start code, the quantiser
        {0xE0, 0xEF, 4, 5},   // video PES: the packet length
        {0xBD, 0xBD, 4, 5},   // private stream 1 (AC3, LPCM, subtitles): the packet length
        {0xE0, 0xEF, 9, 13},  // video PES: the time stamps
        {0xBD, 0xBD, 9, 13},  // private stream 1: the time stamps
    };
    const Target& t = kTargets[rng() % std::size(kTargets)];
    const auto at = startCodes(data, size, t.low, t.high);
    if (at.empty()) return LLVMFuzzerMutate(data, size, maxSize);
    const std::size_t k = at[rng() % at.size()];
    const int changes = 1 + static_cast<int>(rng() % 2);
    for (int c = 0; c < changes; ++c) {
        const std::size_t i = k + static_cast<std::size_t>(t.first + static_cast<int>(rng() % (t.last - t.first + 1)));
        if (i >= size) continue;
        switch (rng() % 3) {
        case 0: data[i] = interesting(rng); break;
        case 1: data[i] ^= static_cast<std::uint8_t>(1u << (rng() % 8)); break;
        default: data[i] = static_cast<std::uint8_t>(data[i] + (rng() % 2 ? 1 : -1)); break;
        }
    }
    return size;
}
#endif

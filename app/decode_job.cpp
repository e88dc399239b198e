#include "app/decode_job.h"

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <ctime>
#include <numeric>

#include "app/convert_worker.h"
#include "app/title_open.h"
#include "base/lang.h"
#include "base/services.h"
#include "decoder/frame_pacing.h"

namespace qorva {

namespace {

double cpuNow() { return static_cast<double>(std::clock()) / CLOCKS_PER_SEC; }

bool stopAsked() { return stopRequested(); }

// The sample aspect ratio of a coded picture from its sequence header: MPEG-2
// gives the display aspect (1 square samples, 2 4:3, 3 16:9, 4 2.21:1),
// MPEG-1 the samples' own height/width. 0:0 when the code is not known.
void sampleAspect(const DecoderOpenResult& in, bool mpeg2, int& num, int& den) {
    num = den = 0;
    const int code = in.aspectRatioInformation;
    long long n = 0, d = 0;
    if (mpeg2) {
        static const int kDar[5][2] = {{0, 0}, {1, 1}, {4, 3}, {16, 9}, {221, 100}};
        if (code < 1 || code > 4 || in.width <= 0 || in.height <= 0) return;
        if (code == 1) { num = den = 1; return; }
        n = static_cast<long long>(kDar[code][0]) * in.height;
        d = static_cast<long long>(kDar[code][1]) * in.width;
    } else {
        // Height/width of a sample in ten-thousandths (11172-2 table 2-D.3).
        static const int kPel[15] = {0, 10000, 6735, 7031, 7615, 8055, 8437, 8935, 9375, 9815, 10255, 10695, 11250, 11575, 12015};
        if (code < 1 || code > 14) return;
        n = 10000;
        d = kPel[code];
    }
    const long long g = std::gcd(n, d);
    num = static_cast<int>(n / g);
    den = static_cast<int>(d / g);
}

// The frames of a decode to its consumer, as an output of the conversion
// worker: begun at the opening, one frame per put, finished at the close.
class ConsumerOutput : public OutputSession {
public:
    ConsumerOutput(FrameConsumer& consumer, const DecodePlan& plan, const DecodeFormat& format)
        : consumer_(consumer), plan_(plan), format_(format) {}
    DecoderMode decoderMode(int) const override { return plan_.mode(); }
    int open(const std::string&, int, int) override {
        begun_ = consumer_.begin(format_);
        return begun_ ? 1 : 0;
    }
    int putFrame(const WorkingPicture* picture, const std::int16_t* pcm, int count) override {
        // The output's header fixed the size and format: a picture of another
        // (a later sequence header changed them) ends the decode, and is never
        // read past its own planes.
        if (plan_.keepPictures && picture &&
            (picture->width != format_.width || picture->height != format_.height ||
             picture->chromaFormat != format_.chromaFormat)) {
            reportError("The pictures change from " + std::to_string(format_.width) + "x" +
                        std::to_string(format_.height) + " to " + std::to_string(picture->width) + "x" +
                        std::to_string(picture->height) + " (or their chroma format) after " +
                        std::to_string(frames_) + " frames: the output keeps one size; --size WxH fits every "
                        "picture to one");
            close();
            return 0;
        }
        DecodedOutputFrame out;
        if (plan_.keepPictures && picture)
            for (int p = 0; p < 3; ++p) out.plane[p] = picture->plane[p];
        if (plan_.keepAudio && count > 0) {
            out.pcm = pcm;
            out.pcmValues = count;
        }
        audioValues_ += static_cast<std::uint64_t>(count > 0 ? count : 0);
        if ((out.plane[0] || out.pcm) && !consumer_.consume(out)) {
            close();
            return 0;
        }
        ++frames_;
        return 1;
    }
    double writtenMegabytes() const override { return 0; }
    int nextVolume() override { return 0; }
    int close() override {
        if (!begun_ || finished_) return 1;
        finished_ = true;
        return consumer_.finish() ? 1 : 0;
    }
    bool begun() const { return begun_; }
    std::uint64_t audioValues() const { return audioValues_; }
    std::int64_t frames() const { return frames_; }

private:
    FrameConsumer& consumer_;
    const DecodePlan& plan_;
    DecodeFormat format_;
    bool begun_ = false, finished_ = false;
    std::uint64_t audioValues_ = 0;
    std::int64_t frames_ = 0;
};

// The worker's host for a decode: the calling thread, which tells the
// observer how far the run is.
class ObserverHost : public QueueHost {
public:
    explicit ObserverHost(DecodeObserver* observer) : observer_(observer) {}
    void progressStart(std::int64_t total) override {
        expected_ = total;
        start_ = last_ = std::chrono::steady_clock::now();
        if (observer_) observer_->started();
    }
    void progress(std::int64_t done, int) override {
        done_ = done;
        const auto now = std::chrono::steady_clock::now();
        if (!observer_ || now - last_ < std::chrono::milliseconds(250)) return;
        last_ = now;
        report(done, now);
    }
    void convertState(int state, const char*) override {
        if (state != 1 || !observer_) return;
        // Where the run ended, however short it was.
        report(done_, std::chrono::steady_clock::now());
        observer_->finished();
    }

private:
    void report(std::int64_t done, std::chrono::steady_clock::time_point now) {
        const double secs = std::chrono::duration<double>(now - start_).count();
        DecodeProgress p;
        p.frames = done;
        p.expected = expected_;
        p.framesPerSecond = secs > 0 ? done / secs : 0;
        const std::int64_t left = expected_ > done ? expected_ - done : 0;
        p.secondsLeft = p.framesPerSecond > 0 ? left / p.framesPerSecond : 0;
        p.percent = expected_ > 0 ? static_cast<int>(std::min<std::int64_t>(100, done * 100 / expected_)) : 0;
        observer_->progress(p);
    }

    DecodeObserver* observer_;
    std::int64_t expected_ = 0, done_ = 0;
    std::chrono::steady_clock::time_point start_{}, last_{};
};

}  // namespace

DecodeResult runDecodeJob(DecoderSession& session, std::span<const std::string> files, const Settings& settings,
                          const DecodePlan& plan, FrameConsumer& consumer, DecodeObserver* observer) {
    const InputSettings& in = settings.input;
    DecodeResult r;
    r.mode = plan.mode();
    if (!openTitle(session, files, in, r.mode, r.input)) return r;
    const StreamTitle& title = session.table().titles[static_cast<std::size_t>(in.Pgc)];
    const DecoderOpenResult& opened = r.input;
    if (plan.startSeconds > 0 && title.totalSeconds > 0 && plan.startSeconds >= title.totalSeconds) {
        char text[160];
        std::snprintf(text, sizeof text, "The start time %.2f s lies beyond the title's %.2f s", plan.startSeconds,
                      title.totalSeconds);
        reportError(text);
        return r;
    }

    r.rateIndex = outputRateIndex(in.FrameRate);
    const bool fitting = plan.fitWidth > 0;
    DecodeFormat format;
    format.width = fitting ? plan.fitWidth : opened.width;
    format.height = fitting ? plan.fitHeight : opened.height;
    format.chromaFormat = opened.chromaFormat;
    format.rateIndex = r.rateIndex;
    format.interlaced = in.Deinterlace == 0;
    format.topFieldFirst = opened.topFieldFirst;
    // A fitted picture's samples are those of the output format, which the
    // fit does not name: left unknown.
    if (!fitting) sampleAspect(opened, session.mpeg2(), format.sarNum, format.sarDen);
    format.sampleRate = session.audioSampleRate();

    // The frames go through the conversion worker, whose host is this
    // thread: the messages it sends are the observer's progress.
    ConvertJob job;
    job.output = settings.output;
    job.output.SplitMode = 0;
    job.output.Render = 0;
    job.input = in;
    job.title = &title;
    job.titleSeconds = title.totalSeconds;
    job.sourceChroma = opened.chromaFormat;
    job.sourceWidth = opened.width;
    job.sourceHeight = opened.height;
    job.width = fitting ? plan.fitWidth : 0;
    job.height = fitting ? plan.fitHeight : 0;
    // A fitted decode shows what the item's output type would get.
    job.aspect = {codedDisplayAspect(session.mpeg2(), opened.aspectRatioInformation, opened.width, opened.height).value(),
                  outputDisplayAspect(settings.output.MpegStream, job.width, job.height,
                                      settings.output.WideScreen != 0)};
    job.startSeconds = plan.startSeconds > 0 ? plan.startSeconds : 0;
    job.frameLimit = plan.maxFrames;
    ClipInfo all;
    all.caption = "Convert All";
    all.checked = 1;
    job.clips.push_back(all);

    ConsumerOutput output(consumer, plan, format);
    ObserverHost host(observer);
    ConvertState state;
    state.decoderOpen = 1;
    const auto wall0 = std::chrono::steady_clock::now();
    const double cpu0 = cpuNow();
    if (!stopAsked()) {
        ConvertWorker worker(session, host, state);
        worker.start(job, output);
        host.run();
        worker.join();
        r.failed = worker.failed();
    }
    r.frames = output.frames();
    r.opened = output.begun();
    r.audioValues = output.audioValues();

    r.wallSeconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - wall0).count();
    r.cpuSeconds = cpuNow() - cpu0;
    r.mpeg2 = session.mpeg2();
    const int track = audioEntry(in, title);
    r.audioName = track >= 0 ? title.audioNames[static_cast<std::size_t>(track)] : "none";
    r.sampleRate = session.audioSampleRate();
    r.audioMeasured = session.audioMeasured();
    r.initialAudioLead = session.initialAudioLead();
    return r;
}

}  // namespace qorva

#include "app/decode_job.h"

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <ctime>
#include <numeric>

#include "app/picture_fit.h"
#include "app/title_open.h"
#include "base/lang.h"
#include "base/services.h"
#include "decoder/frame_pacing.h"

namespace qorva {

namespace {

double cpuNow() { return static_cast<double>(std::clock()) / CLOCKS_PER_SEC; }

bool stopAsked() { return process().stop.readAbortRequested.load() != 0; }

// Frames the run should hand on: what is left of the title at the output
// rate, or maxFrames when fewer; 0 when neither is known.
std::int64_t expectedFrames(const StreamTitle& title, const DecodePlan& plan, double outRate) {
    const double remaining = title.totalSeconds - (plan.startSeconds > 0 ? plan.startSeconds : 0);
    auto expected = static_cast<std::int64_t>(std::max(0.0, remaining) * outRate);
    if (plan.maxFrames >= 0 && (expected == 0 || plan.maxFrames < expected)) expected = plan.maxFrames;
    return expected;
}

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
    if (plan.startSeconds > 0) {
        if (!session.seek(session.timeToSector(plan.startSeconds))) return r;
        session.setBuffering(1);
    }

    r.rateIndex = outputRateIndex(in.FrameRate);
    const double outRate = kOutputFrameRates[r.rateIndex];
    const bool fitting = plan.fitWidth > 0;
    PictureFit fit;
    FitFrameBuffer work;
    DecodeFormat format;
    format.width = opened.width;
    format.height = opened.height;
    if (fitting) {
        if (!work.allocate(plan.fitWidth, plan.fitHeight, opened.chromaFormat)) {
            reportError(errorText(3));
            return r;
        }
        if (!fit.setup(opened.width, opened.height, opened.chromaFormat, plan.fitWidth, plan.fitHeight, settings.output,
                       in))
            return r;
        format.width = plan.fitWidth;
        format.height = plan.fitHeight;
    }
    format.chromaFormat = opened.chromaFormat;
    format.rateIndex = r.rateIndex;
    format.interlaced = in.Deinterlace == 0;
    format.topFieldFirst = opened.topFieldFirst;
    // A fitted picture's samples are those of the output format, which the
    // fit does not name: left unknown.
    if (!fitting) sampleAspect(opened, session.mpeg2(), format.sarNum, format.sarDen);
    format.sampleRate = session.audioSampleRate();
    if (!consumer.begin(format)) return r;
    r.opened = true;

    const std::int64_t expected = expectedFrames(title, plan, outRate);
    if (observer) observer->started();
    const auto wall0 = std::chrono::steady_clock::now();
    const double cpu0 = cpuNow();
    auto lastReport = wall0;
    FrameDescriptor f;
    int w = 0, h = 0, values = 0;
    const std::int16_t* pcm = nullptr;
    while ((plan.maxFrames < 0 || r.frames < plan.maxFrames) && !stopAsked()) {
        if (!session.nextFrame(f, w, h, pcm, values)) {
            // An error, or a question answered No (the decoder stopped itself):
            // both fail the run; a user stop (Ctrl-C) does not.
            const auto why = session.endReason();
            r.failed = why == DecoderSession::End::Error || (why == DecoderSession::End::Stopped && !stopAsked());
            break;
        }
        DecodedOutputFrame out;
        if (plan.keepPictures) {
            if (fitting) {
                const int cw = chromaWidth(w, opened.chromaFormat), ch = chromaHeight(h, opened.chromaFormat);
                FitPictureIn pin;
                pin.plane[0] = {f.y, w, h, w};
                pin.plane[1] = {f.u, cw, ch, cw};
                pin.plane[2] = {f.v, cw, ch, cw};
                if (!fit.fit(pin, work.picture())) {
                    r.failed = true;
                    break;
                }
                for (int p = 0; p < 3; ++p) out.plane[p] = work.picture().plane[p].data;
            } else {
                out.plane[0] = f.y;
                out.plane[1] = f.u;
                out.plane[2] = f.v;
            }
        }
        if (plan.keepAudio && values > 0) {
            out.pcm = pcm;
            out.pcmValues = values;
        }
        if ((out.plane[0] || out.pcm) && !consumer.consume(out)) {
            r.failed = true;
            break;
        }
        r.audioValues += static_cast<std::uint64_t>(values);
        ++r.frames;
        const auto now = std::chrono::steady_clock::now();
        if (observer && now - lastReport >= std::chrono::milliseconds(250)) {
            lastReport = now;
            const double secs = std::chrono::duration<double>(now - wall0).count();
            DecodeProgress p;
            p.frames = r.frames;
            p.expected = expected;
            p.framesPerSecond = secs > 0 ? r.frames / secs : 0;
            const std::int64_t left = expected > r.frames ? expected - r.frames : 0;
            p.secondsLeft = p.framesPerSecond > 0 ? left / p.framesPerSecond : 0;
            p.percent = expected > 0 ? static_cast<int>(std::min<std::int64_t>(100, r.frames * 100 / expected)) : 0;
            observer->progress(p);
        }
    }
    if (observer) observer->finished();
    if (!consumer.finish()) r.failed = true;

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

// Reference checks of the Layer II encoder with ffmpeg as the decoder, and
// its quality side by side with twolame (psychoacoustic model 2) and
// ffmpeg's mp2 encoder at the same bit rate on signals made here.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <functional>
#include <numbers>
#include <random>

#include "audio/layer2_dsp.h"
#include "audio/layer2_encoder.h"
#include "audio/layer2_psymodel.h"
#include "tests/audio/layer2_test_util.h"

namespace qorva {
namespace {

using test::encodeLayer2;
using test::sweep;

// ffmpeg decodes every bit rate at every sampling rate without a word, to
// the input's length plus the codec delay (in whole frames), and the
// decoded signal lines up with the input at that delay.
TEST(Layer2Encoder, FfmpegDecodesEveryRate) {
    if (!test::haveTool("ffmpeg")) GTEST_SKIP() << "ffmpeg not installed";
    for (int rate : {32000, 44100, 48000}) {
        const auto pcm = sweep(rate, 0.3);
        const std::size_t pairs = pcm.size() / 2;
        for (int index = 1; index < 15; ++index) {
            const int kbps = kLayer2BitRatesKbps[index];
            auto enc = encodeLayer2(pcm, rate, kbps);
            ASSERT_TRUE(enc.ok);
            const std::string path = testing::TempDir() + "l2_rate.mp2";
            test::writeFile(path, enc.stream.data(), enc.stream.size());
            std::string messages;
            auto out = test::ffmpegDecode(path, messages);
            EXPECT_EQ("", messages) << kbps << " kbit/s at " << rate;
            const std::size_t frames = (pairs + Layer2Encoder::kCodecDelay + 1151) / 1152;
            ASSERT_EQ(2 * frames * 1152, out.size()) << kbps << " kbit/s at " << rate;
            std::vector<double> ref, got;
            for (std::size_t i = 0; i < 2 * pairs; ++i) {
                ref.push_back(pcm[i]);
                got.push_back(out[i + 2 * Layer2Encoder::kCodecDelay]);
            }
            // A loose floor: what matters is the alignment (one sample off
            // gives about 0 dB) and a sane coding at every rate.
            const double snr = test::snrDb(ref, got);
            EXPECT_GT(snr, kbps >= 128 ? 15.0 : 5.0) << kbps << " kbit/s at " << rate;
        }
    }
}

constexpr int kRate = 44100;
constexpr double kPi = std::numbers::pi;

// The test signals, stereo, 1.5 s each.
struct Signal {
    std::string name;
    bool tone;  // a pure tone per channel: its level is checked
    std::vector<std::int16_t> pcm;
};

std::int16_t clip(double v) { return static_cast<std::int16_t>(std::lround(std::clamp(v, -32768.0, 32767.0))); }

std::vector<Signal> makeSignals() {
    const std::size_t n = kRate * 3 / 2;
    std::vector<Signal> s;
    auto add = [&](const std::string& name, bool tone, const std::function<void(std::size_t, double&, double&)>& f) {
        Signal sig{name, tone, std::vector<std::int16_t>(2 * n)};
        for (std::size_t i = 0; i < n; ++i) {
            double l = 0, r = 0;
            f(i, l, r);
            sig.pcm[2 * i] = clip(32768 * l);
            sig.pcm[2 * i + 1] = clip(32768 * r);
        }
        s.push_back(std::move(sig));
    };
    auto sine = [](double amp, double freq, std::size_t i) { return amp * std::sin(2 * kPi * freq * i / kRate); };
    add("tones 440 Hz / 3 kHz", true, [&](std::size_t i, double& l, double& r) {
        l = sine(0.5, 440, i);
        r = sine(0.25, 3000, i);
    });
    add("tones 100 Hz / 12 kHz", true, [&](std::size_t i, double& l, double& r) {
        l = sine(0.89, 100, i);
        r = sine(0.1, 12000, i);
    });
    add("tone mixture", false, [&](std::size_t i, double& l, double& r) {
        l = sine(0.3, 220, i) + sine(0.15, 440, i) + sine(0.08, 1320, i) + sine(0.02, 5000, i) + sine(0.005, 9000, i);
        r = sine(0.25, 330, i) + sine(0.2, 2100, i) + sine(0.03, 7000, i) + sine(0.01, 15000, i);
    });
    {   // Pink noise: white noise through a three-pole filter whose
        // response falls 3 dB an octave across the audio band (the
        // well-known economy pink filter).
        std::mt19937 rng(11);
        std::uniform_real_distribution<double> u(-1, 1);
        double b[2][3] = {};
        add("pink noise", false, [&](std::size_t, double& l, double& r) {
            for (int c = 0; c < 2; ++c) {
                const double w = u(rng);
                b[c][0] = 0.99765 * b[c][0] + w * 0.0990460;
                b[c][1] = 0.96300 * b[c][1] + w * 0.2965164;
                b[c][2] = 0.57000 * b[c][2] + w * 1.0526913;
                (c ? r : l) = 0.12 * (b[c][0] + b[c][1] + b[c][2] + w * 0.1848);
            }
        });
    }
    {   // Castanet-like clicks over silence: every 180 ms a burst of noise
        // (smoothed over three samples, so little of it lies past the
        // coded bandwidth) with a 2.5 kHz ring, decaying in a few ms.
        std::mt19937 rng(12);
        std::uniform_real_distribution<double> u(-1, 1);
        double prev[2] = {}, ring1 = 0, ring2 = 0;
        const double rf = 2 * std::cos(2 * kPi * 2500 / kRate) * 0.995;
        add("castanets", false, [&](std::size_t i, double& l, double& r) {
            const double t = std::fmod(static_cast<double>(i) / kRate, 0.18);
            const double env = t < 0.03 ? std::exp(-t / 0.003) : 0.0;
            const double w = u(rng);
            const double click = (w + prev[0] + prev[1]) / 3 * env;
            prev[1] = prev[0];
            prev[0] = w;
            const double ring = rf * ring1 - 0.995 * 0.995 * ring2 + 0.3 * click;
            ring2 = ring1;
            ring1 = ring;
            l = 0.6 * click + 0.3 * ring;
            r = 0.5 * click - 0.3 * ring;
        });
    }
    {   // Speech-like: a glottal pulse train (100 .. 140 Hz) through three
        // moving formant resonators, syllables at 4 Hz with pauses, and a
        // hiss burst now and then.
        std::mt19937 rng(13);
        std::uniform_real_distribution<double> u(-1, 1);
        double phase = 0, y[3][2] = {}, hiss = 0;
        add("speech-like", false, [&](std::size_t i, double& l, double& r) {
            const double t = static_cast<double>(i) / kRate;
            const double f0 = 120 + 20 * std::sin(2 * kPi * 0.7 * t);
            phase += f0 / kRate;
            double x = 0;
            if (phase >= 1) {
                phase -= 1;
                x = 1;
            }
            const double formant[3] = {500 + 300 * std::sin(2 * kPi * 1.3 * t), 1500 + 600 * std::sin(2 * kPi * 0.9 * t),
                                       2600 + 300 * std::sin(2 * kPi * 0.5 * t)};
            double v = 0;
            for (int k = 0; k < 3; ++k) {
                const double rad = 0.985 - 0.01 * k;
                const double out = x + 2 * rad * std::cos(2 * kPi * formant[k] / kRate) * y[k][0] - rad * rad * y[k][1];
                y[k][1] = y[k][0];
                y[k][0] = out;
                v += out / (k + 1);
            }
            const double syllable = std::max(0.0, std::sin(2 * kPi * 4 * t));
            const bool pause = std::fmod(t, 0.75) > 0.6;
            const double h = u(rng);
            const double fricative = std::fmod(t, 0.5) > 0.42 ? (h + hiss) * 0.05 : 0.0;
            hiss = h;
            l = r = pause ? 0.0 : 0.02 * v * syllable + fricative;
        });
    }
    return s;
}

// A noise-to-mask figure, computed the same way for every encoder: 1024-point
// Hann frames with a 512 hop; per critical band (Bark, 25 bands) the energy of
// the coding error against a mask made from the input's band energies spread
// with the classic two-slope spreading function, 10 dB under the masker,
// and never below the threshold in quiet. The figure is the mean over frames
// of 10 log10 of the band-averaged noise-to-mask ratio (dB; lower is better).
double noiseToMask(const std::vector<std::int16_t>& ref, const std::vector<std::int16_t>& got, std::size_t delay) {
    static Layer2DspTables* tables = [] {
        auto* t = new Layer2DspTables;
        t->build();
        return t;
    }();
    Layer2Dsp dsp;
    initLayer2DspPlain(dsp);
    const auto& quiet = Layer2PsyModel::thresholdInQuiet(1);
    int band[513];
    for (int k = 0; k < 513; ++k) {
        const double f = k * static_cast<double>(kRate) / 1024;
        band[k] = std::min(24, static_cast<int>(13 * std::atan(0.00076 * f) + 3.5 * std::atan((f / 7500) * (f / 7500))));
    }
    alignas(32) double x[1024], re[1024], im[1024];
    double total = 0;
    int frames = 0;
    const std::size_t pairs = ref.size() / 2;
    for (int c = 0; c < 2; ++c)
        for (std::size_t start = 0; start + 1024 <= pairs; start += 512) {
            double sig[25] = {}, err[25] = {}, floor[25] = {};
            for (int pass = 0; pass < 2; ++pass) {
                for (int i = 0; i < 1024; ++i) {
                    const double w = 0.5 - 0.5 * std::cos(2 * kPi * (i + 0.5) / 1024);
                    const double a = ref[2 * (start + i) + c];
                    const double b = got[2 * (start + i + delay) + c];
                    x[i] = w * (pass == 0 ? a : b - a);
                }
                dsp.fft(x, tables->bitrev, tables->twr, tables->twi, re, im);
                for (int k = 0; k < 513; ++k) (pass == 0 ? sig : err)[band[k]] += re[k] * re[k] + im[k] * im[k];
            }
            for (int k = 0; k < 513; ++k) floor[band[k]] += quiet[k];
            double ratio = 0;
            for (int b = 0; b < 25; ++b) {
                double mask = 0;
                for (int j = 0; j < 25; ++j) {
                    const double dz = b - j + 0.474;
                    const double db = 15.811389 + 7.5 * dz - 17.5 * std::sqrt(1 + dz * dz);
                    mask += sig[j] * std::pow(10.0, (db - 10.0) / 10);
                }
                ratio += err[b] / std::max(mask, floor[b]);
            }
            total += 10 * std::log10(ratio / 25 + 1e-12);
            ++frames;
        }
    return total / frames;
}

// Signal-to-noise ratio (dB) over both channels of the input's length.
double snr(const std::vector<std::int16_t>& ref, const std::vector<std::int16_t>& got, std::size_t delay) {
    double s = 0, e = 0;
    for (std::size_t i = 0; i < ref.size(); ++i) {
        const double d = got[i + 2 * delay] - ref[i];
        s += double(ref[i]) * ref[i];
        e += d * d;
    }
    return e == 0 ? 200 : 10 * std::log10(s / e);
}

// The delay a decoder's output has against the input: the best SNR near
// the filterbanks' 481 samples.
std::size_t findDelay(const std::vector<std::int16_t>& ref, const std::vector<std::int16_t>& got) {
    std::size_t best = 0;
    double bestSnr = -1e9;
    for (std::size_t d = 400; d <= 600; ++d) {
        if (ref.size() + 2 * d > got.size()) break;
        const double v = snr(ref, got, d);
        if (v > bestSnr) bestSnr = v, best = d;
    }
    return best;
}

// RMS level difference (dB) of one channel over the middle of the signal.
double levelChange(const std::vector<std::int16_t>& ref, const std::vector<std::int16_t>& got, std::size_t delay, int c) {
    double a = 0, b = 0;
    for (std::size_t i = 4096; i + 4096 < ref.size() / 2; ++i) {
        a += double(ref[2 * i + c]) * ref[2 * i + c];
        b += double(got[2 * (i + delay) + c]) * got[2 * (i + delay) + c];
    }
    return 10 * std::log10(b / a);
}

TEST(Layer2Quality, SideBySideWithPeers) {
    if (!test::haveTool("ffmpeg") || !test::haveTool("twolame")) GTEST_SKIP() << "ffmpeg or twolame not installed";
    // Margins: ours may trail twolame -P 2 by at most this much on any signal.
    constexpr double kSnrMargin = 1.0;  // dB
    constexpr double kNmrMargin = 1.0;  // dB
    const std::string dir = testing::TempDir();
    const auto signals = makeSignals();
    const char* names[3] = {"qorva", "twolame -P 2", "ffmpeg mp2"};
    for (int kbps : {224, 128}) {
        // Every file first, then the peers' encodes and all decodes at once.
        std::string script;
        for (std::size_t s = 0; s < signals.size(); ++s) {
            const std::string base = dir + "l2q_" + std::to_string(kbps) + "_" + std::to_string(s);
            test::writeWav(base + ".wav", signals[s].pcm, kRate);
            auto enc = encodeLayer2(signals[s].pcm, kRate, kbps);
            ASSERT_TRUE(enc.ok);
            test::writeFile(base + ".0.mp2", enc.stream.data(), enc.stream.size());
            script += "twolame --quiet -P 2 -b " + std::to_string(kbps) + " '" + base + ".wav' '" + base + ".1.mp2' >/dev/null 2>&1\n";
            script += "ffmpeg -nostdin -v error -i '" + base + ".wav' -c:a mp2 -b:a " + std::to_string(kbps) +
                      "k -f mp2 -y '" + base + ".2.mp2'\n";
        }
        ASSERT_EQ(0, std::system(("printf '%s' \"" + script + "\" | xargs -P 2 -I{} sh -c '{}'").c_str()));

        std::printf("\n%d kbit/s, 44.1 kHz stereo: SNR (dB, higher is better) / NMR (dB, lower is better)\n", kbps);
        std::printf("%-24s %-35s%-35s%-35s\n", "signal", names[0], names[1], names[2]);
        for (std::size_t s = 0; s < signals.size(); ++s) {
            const std::string base = dir + "l2q_" + std::to_string(kbps) + "_" + std::to_string(s);
            double snrOf[3], nmrOf[3];
            std::string row;
            for (int e = 0; e < 3; ++e) {
                std::string messages;
                const auto out = test::ffmpegDecode(base + "." + std::to_string(e) + ".mp2", messages);
                EXPECT_EQ("", messages) << names[e] << " " << signals[s].name;
                const auto& ref = signals[s].pcm;
                ASSERT_GE(out.size(), ref.size() + 2 * 600) << names[e];
                const std::size_t delay = findDelay(ref, out);
                if (e == 0) {
                    EXPECT_EQ(static_cast<std::size_t>(Layer2Encoder::kCodecDelay), delay);
                }
                snrOf[e] = snr(ref, out, delay);
                nmrOf[e] = noiseToMask(ref, out, delay);
                char cell[64];
                std::snprintf(cell, sizeof cell, "%6.2f / %7.2f", snrOf[e], nmrOf[e]);
                if (signals[s].tone) {
                    const double dl = levelChange(ref, out, delay, 0), dr = levelChange(ref, out, delay, 1);
                    if (e == 0) {
                        EXPECT_LT(std::fabs(dl), 0.1) << signals[s].name << " left";
                        EXPECT_LT(std::fabs(dr), 0.1) << signals[s].name << " right";
                    }
                    std::snprintf(cell + std::strlen(cell), sizeof cell - std::strlen(cell), " (%+.3f/%+.3f dB)", dl, dr);
                }
                row += std::string(" ") + cell + std::string(std::max<int>(1, 34 - static_cast<int>(std::strlen(cell))), ' ');
            }
            std::printf("%-24s%s\n", signals[s].name.c_str(), row.c_str());
            EXPECT_GE(snrOf[0], snrOf[1] - kSnrMargin) << signals[s].name << " at " << kbps;
            EXPECT_LE(nmrOf[0], nmrOf[1] + kNmrMargin) << signals[s].name << " at " << kbps;
        }
    }
}

}  // namespace
}  // namespace qorva

#include "audio/layer2_encoder.h"

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <new>
#include <span>

#include "base/aligned.h"
#include "base/services.h"
#include "platform/cpu_features.h"
#include "stream/bitstream_buffer.h"
#include "stream/encoder_params.h"
#include "stream/pcm_queue.h"
#include "stream/units.h"

namespace qorva {

namespace {

// SNR in dB of the quantiser classes 0 .. 16 (3 .. 65535 steps), the values
// of ISO/IEC 11172-3 Annex C for Layer II bit allocation.
constexpr double kQuantiserSnr[17] = {7.00,  11.00, 16.00, 20.84, 25.28, 31.59, 37.75, 43.84, 49.89,
                                      55.93, 61.96, 67.98, 74.01, 80.03, 86.05, 92.01, 98.01};

// Scale factor selection (Table C.4): the pattern chosen by the classes of
// the index differences part 1 - part 2 (rows) and part 2 - part 3 (columns).
enum Pattern : std::uint8_t { P123, P122, P133, P113, P111, P222, P333, P444 };
constexpr Pattern kPatterns[5][5] = {
    {P123, P122, P122, P133, P123},  // below -2
    {P113, P111, P111, P444, P113},  // -2 .. -1
    {P111, P111, P111, P333, P113},  // 0
    {P222, P222, P222, P333, P123},  // 1 .. 2
    {P123, P122, P122, P133, P123},  // above 2
};

int differenceClass(int d) {
    if (d < -2) return 0;
    if (d < 0) return 1;
    if (d == 0) return 2;
    if (d <= 2) return 3;
    return 4;
}

// Scale factors sent per scfsi value 0 .. 3.
constexpr int kScaleFactorsSent[4] = {3, 2, 1, 2};

// Bits of one code: the smallest n with 2^n >= steps.
int codeBits(int steps) {
    int n = 1;
    while ((1 << n) < steps) ++n;
    return n;
}

enum EntryState : std::uint8_t { kUntouched, kInUse, kFull };

}  // namespace

struct Layer2Encoder::State {
    Layer2DspTables tables;
    Layer2PsyModel psy;
    // Per channel the 512 most recent inputs, newest first from `offset`,
    // each stored twice (at p and p + 512) so the filterbank reads them as
    // one run.
    alignas(32) double ring[2][1024];
    int offset[2];
    alignas(32) double sb[2][36][32];       // sub-band samples [channel][3 parts x 12][sub-band]
    int scfIndex[2][3][32];
    int scfsi[2][32];
    int alloc[2][32];
    double smr[2][32];
    std::int16_t pcm[2][kFrameSamples];     // left block, right block
    std::int16_t chunk[PcmQueue::kCapacity];
    std::size_t chunkLength;
    std::size_t chunkPosition;
};

const mpa::AllocTable& Layer2Encoder::chooseAllocTable(int kbps, int sampleRate) {
    const int perChannel = kbps / 2;
    const int khz = sampleRate / 1000;
    if ((khz == 48 && perChannel > 55) || (perChannel >= 56 && perChannel <= 80)) return mpa::kAllocA;
    if (khz == 48 || perChannel < 96) return khz == 32 || perChannel > 48 ? mpa::kAllocD : mpa::kAllocC;
    return mpa::kAllocB;
}

void Layer2Encoder::quantiserCoefficients(int steps, double& a, double& b) {
    const double range = std::ldexp(1.0, codeBits(steps));
    a = steps / range;
    b = (steps - range) / range;
}

Layer2Encoder::Layer2Encoder() { initLayer2DspPlain(dsp_); }

Layer2Encoder::~Layer2Encoder() {
    if (state_) {
        state_->~State();
        alignedFree(block_);
    }
}

int Layer2Encoder::open(const EncoderParams& params, BitstreamBuffer& out, PcmQueue& queue, UnitSink& sink) {
    if (state_) close();
    frames_ = 0;
    valuesTaken_ = 0;
    started_ = false;
    out_ = &out;
    queue_ = &queue;
    sink_ = &sink;
    try {
        out.open();
    } catch (const std::bad_alloc&) {
        reportError("MPEGEnc: Unable to allocate memory for bitstream");
        return 0;
    }
    if (!kernelsForced_) initLayer2Dsp(dsp_, CpuFeatures::flags());

    sampleRate_ = params.audioSampleRate;
    switch (sampleRate_) {
    case 44100: samplingIndex_ = 0, rateKhz_ = 44.1; break;
    case 48000: samplingIndex_ = 1, rateKhz_ = 48.0; break;
    case 32000: samplingIndex_ = 2, rateKhz_ = 32.0; break;
    default:
        reportError("MPEGEnc: Unknown audio sampling rate");
        close();
        return 0;
    }
    bitrateIndex_ = params.audioBitRateIndex;
    if (bitrateIndex_ < 1 || bitrateIndex_ > 14) {
        reportError("MPEGEnc: Unknown audio bit rate");
        close();
        return 0;
    }

    // One block for every buffer, aligned up to 32 bytes for the kernels.
    block_ = alignedAlloc(sizeof(State) + 32);
    if (!block_) {
        reportError("MPEGEnc: Could not allocate memory for audio buffers.");
        close();
        return 0;
    }
    void* aligned = reinterpret_cast<void*>((reinterpret_cast<std::uintptr_t>(block_) + 31) & ~std::uintptr_t{31});
    std::memset(aligned, 0, sizeof(State));
    state_ = new (aligned) State();
    state_->tables.build();
    state_->psy.setup(sampleRate_, &dsp_, &state_->tables);

    videoFrameRate_ = params.frameRate;
    mpeg2_ = params.mpeg2();
    const int kbps = mpa::kBitrateKbps[1][1][bitrateIndex_];
    table_ = &chooseAllocTable(kbps, sampleRate_);
    sblimit_ = table_->sblimit;
    const double average = (kbps / 8.0) * (kFrameSamples / rateKhz_);
    wholeSlots_ = static_cast<int>(average);
    fractional_ = average - wholeSlots_;
    slotLag_ = -fractional_;
    return 1;
}

int Layer2Encoder::flush() {
    if (!state_) return 0;
    flushing_ = true;
    int ok = 1;
    while (ok && state_ && (queue_->count > 0 || (started_ && state_->chunkPosition < state_->chunkLength)))
        ok = encode();
    flushing_ = false;
    return ok && state_ ? 1 : 0;
}

void Layer2Encoder::close() {
    if (!state_) return;
    traceLine("Audio encoding done.");
    state_->~State();
    state_ = nullptr;
    alignedFree(block_);
    block_ = nullptr;
}

void Layer2Encoder::fail(const char* text) {
    reportError(text);
    close();
}

bool Layer2Encoder::takeChunk() {
    // The chunk is what the session handed with its latest frame; a queue
    // that holds less gives what it holds (the frame rate's sample counts
    // vary from frame to frame, and the session drains the tail this way).
    const std::size_t held = queue_->count;
    std::size_t want = queue_->chunkSize ? queue_->chunkSize : held;
    want = std::min({want, held, PcmQueue::kCapacity});
    if (want == 0) {
        char text[96];
        std::snprintf(text, sizeof text, "MPEGEnc: Could not get audio data at sample %ld", valuesTaken_ / 2);
        reportError(text);
        return false;
    }
    state_->chunkLength = queue_->take(std::span<std::int16_t>(state_->chunk, want));
    state_->chunkPosition = 0;
    return true;
}

int Layer2Encoder::readFrame() {
    State& s = *state_;
    std::int16_t values[kFrameValues];
    int got = 0;
    while (got < kFrameValues) {
        if (s.chunkPosition == s.chunkLength && ((flushing_ && queue_->count == 0) || !takeChunk())) break;
        const int n = static_cast<int>(std::min<std::size_t>(s.chunkLength - s.chunkPosition, kFrameValues - got));
        std::memcpy(values + got, s.chunk + s.chunkPosition, n * sizeof(std::int16_t));
        s.chunkPosition += n;
        got += n;
        valuesTaken_ += n;
    }
    std::fill(values + got, values + kFrameValues, std::int16_t{0});
    for (int i = 0; i < kFrameSamples; ++i) {
        s.pcm[0][i] = values[2 * i];
        s.pcm[1][i] = values[2 * i + 1];
    }
    return got;
}

int Layer2Encoder::encode() {
    if (!state_) return 0;
    if (!started_) {
        started_ = true;
        if (!takeChunk()) {
            close();
            return 0;
        }
    }
    if (out_->overflowed()) {
        fail("MPEGEnc: Could not bufferize audio data");
        return 0;
    }
    if (readFrame() <= 1) return 0;

    // Presentation time in 27 MHz ticks: the frame's start plus one video
    // frame period, less the filterbanks' delay (a decoder's first
    // kCodecDelay samples come before the first input sample).
    const double ticks = std::max(0.0, (frames_ * kFrameSamples - kCodecDelay) * 27000.0 / rateKhz_ +
                                           (videoFrameRate_ > 0 ? 27000000.0 / videoFrameRate_ : 0.0));
    const ClockValue pts = ClockValue::fromTicks(ticks, mpeg2_);
    ++frames_;

    // Padding keeps the average frame length at the exact slots per frame.
    int padding = 0;
    if (fractional_ != 0.0) {
        if (fractional_ - 1.0 >= slotLag_) {
            padding = 1;
            slotLag_ += 1.0 - fractional_;
        } else {
            slotLag_ -= fractional_;
        }
    }
    const int bitsAvailable = (wholeSlots_ + padding) * 8;

    filterFrame();
    scaleFactors();
    for (int ch = 0; ch < 2; ++ch) state_->psy.analyzeFrame(ch, state_->pcm[ch], 1, state_->smr[ch]);
    selectScaleFactors();
    int allocBits = 0;
    for (int sb = 0; sb < sblimit_; ++sb) allocBits += 2 * table_->rows[sb]->nbal;
    allocateBits(bitsAvailable - 32 - allocBits);

    const std::int64_t before = out_->totalBits();
    writeFrame(bitsAvailable, padding);
    const std::int64_t sent = out_->totalBits() - before;
    if (sent % 8 != 0) {
        char text[96];
        std::snprintf(text, sizeof text, "   Sent %ld bits = %ld slots plus %ld\n", static_cast<long>(sent),
                      static_cast<long>(sent / 8), static_cast<long>(sent % 8));
        traceLine(text);
    }
    out_->flush();
    // A frame that did not fit is lost: say so now rather than announce
    // bytes the buffer does not hold.
    if (out_->overflowed()) {
        fail("MPEGEnc: Could not bufferize audio data");
        return 0;
    }
    return sink_->pushAudioUnit(static_cast<std::uint32_t>((sent + 7) / 8), pts) ? 1 : 0;
}

void Layer2Encoder::filterFrame() {
    State& s = *state_;
    for (int ch = 0; ch < 2; ++ch) {
        double* ring = s.ring[ch];
        int o = s.offset[ch];
        for (int block = 0; block < 36; ++block) {
            o = (o - 32) & 511;
            const std::int16_t* in = s.pcm[ch] + 32 * block;
            for (int m = 0; m < 32; ++m) ring[o + m] = ring[o + m + 512] = in[31 - m] * (1.0 / 32768.0);
            dsp_.analyze(ring + o, s.tables.window, s.tables.matrix, s.sb[ch][block]);
        }
        s.offset[ch] = o;
    }
}

void Layer2Encoder::scaleFactors() {
    State& s = *state_;
    const auto& sf = mpa::scaleFactors();
    for (int ch = 0; ch < 2; ++ch)
        for (int part = 0; part < 3; ++part)
            for (int sb = 0; sb < 32; ++sb) {
                if (sb >= sblimit_) {
                    s.scfIndex[ch][part][sb] = 63;
                    continue;
                }
                double peak = 0;
                for (int i = 0; i < 12; ++i) peak = std::max(peak, std::fabs(s.sb[ch][12 * part + i][sb]));
                int n = 62;
                while (n >= 0 && peak > sf[n]) --n;
                s.scfIndex[ch][part][sb] = n < 0 ? 0 : n;
            }
}

void Layer2Encoder::selectScaleFactors() {
    State& s = *state_;
    for (int ch = 0; ch < 2; ++ch)
        for (int sb = 0; sb < sblimit_; ++sb) {
            int* idx = &s.scfIndex[ch][0][sb];
            int& i1 = idx[0];
            int& i2 = idx[32];
            int& i3 = idx[64];
            switch (kPatterns[differenceClass(i1 - i2)][differenceClass(i2 - i3)]) {
            case P123: s.scfsi[ch][sb] = 0; break;
            case P122: s.scfsi[ch][sb] = 3, i3 = i2; break;
            case P133: s.scfsi[ch][sb] = 3, i2 = i3; break;
            case P113: s.scfsi[ch][sb] = 1, i2 = i1; break;
            case P111: s.scfsi[ch][sb] = 2, i2 = i3 = i1; break;
            case P222: s.scfsi[ch][sb] = 2, i1 = i3 = i2; break;
            case P333: s.scfsi[ch][sb] = 2, i1 = i2 = i3; break;
            case P444: s.scfsi[ch][sb] = 2, i1 = i2 = i3 = std::min(i1, i3); break;
            }
        }
}

void Layer2Encoder::allocateBits(int available) {
    State& s = *state_;
    double mnr[2][32];
    EntryState entry[2][32];
    for (int ch = 0; ch < 2; ++ch)
        for (int sb = 0; sb < sblimit_; ++sb) {
            s.alloc[ch][sb] = 0;
            entry[ch][sb] = kUntouched;
            mnr[ch][sb] = -s.smr[ch][sb];
        }
    int spent = 0;
    for (;;) {
        // The entry with the smallest MNR, sub-bands ascending, channels in
        // order; the first one found wins a tie.
        double best = 999999.0;
        int bestCh = -1, bestSb = -1;
        for (int sb = 0; sb < sblimit_; ++sb)
            for (int ch = 0; ch < 2; ++ch)
                if (entry[ch][sb] != kFull && mnr[ch][sb] < best) {
                    best = mnr[ch][sb];
                    bestCh = ch;
                    bestSb = sb;
                }
        if (bestCh < 0) break;
        const mpa::AllocRow& row = *table_->rows[bestSb];
        const int cur = s.alloc[bestCh][bestSb];
        const mpa::QuantClass& next = mpa::kQuantClasses[row.cls[cur]];
        int cost = 12 * (next.grouped ? 1 : 3) * next.bits;
        if (entry[bestCh][bestSb] == kInUse) {
            const mpa::QuantClass& now = mpa::kQuantClasses[row.cls[cur - 1]];
            cost -= 12 * (now.grouped ? 1 : 3) * now.bits;
        } else {
            cost += 2 + 6 * kScaleFactorsSent[s.scfsi[bestCh][bestSb]];
        }
        if (spent + cost > available) {
            entry[bestCh][bestSb] = kFull;
            continue;
        }
        spent += cost;
        s.alloc[bestCh][bestSb] = cur + 1;
        entry[bestCh][bestSb] = kInUse;
        mnr[bestCh][bestSb] = kQuantiserSnr[row.cls[cur]] - s.smr[bestCh][bestSb];
        if (cur + 1 == (1 << row.nbal) - 1) entry[bestCh][bestSb] = kFull;
    }
}

void Layer2Encoder::writeFrame(int bitsAvailable, int padding) {
    State& s = *state_;
    BitstreamBuffer& out = *out_;
    const std::int64_t start = out.totalBits();
    // Header: syncword, ID 1, layer II, no CRC, then the frame's fields;
    // private bit, mode (stereo), mode extension, copyright, original and
    // emphasis are all 0.
    out.put(0xFFF, 12);
    out.put(1, 1);
    out.put(4 - 2, 2);
    out.put(1, 1);
    out.put(static_cast<std::uint32_t>(bitrateIndex_), 4);
    out.put(static_cast<std::uint32_t>(samplingIndex_), 2);
    out.put(static_cast<std::uint32_t>(padding), 1);
    out.put(0, 1);
    out.put(0, 2);
    out.put(0, 2);
    out.put(0, 4);

    for (int sb = 0; sb < sblimit_; ++sb)
        for (int ch = 0; ch < 2; ++ch) out.put(static_cast<std::uint32_t>(s.alloc[ch][sb]), table_->rows[sb]->nbal);
    for (int sb = 0; sb < sblimit_; ++sb)
        for (int ch = 0; ch < 2; ++ch)
            if (s.alloc[ch][sb]) out.put(static_cast<std::uint32_t>(s.scfsi[ch][sb]), 2);
    for (int sb = 0; sb < sblimit_; ++sb)
        for (int ch = 0; ch < 2; ++ch) {
            if (!s.alloc[ch][sb]) continue;
            const int* idx = &s.scfIndex[ch][0][sb];
            switch (s.scfsi[ch][sb]) {
            case 0: out.put(idx[0], 6), out.put(idx[32], 6), out.put(idx[64], 6); break;
            case 2: out.put(idx[0], 6); break;
            default: out.put(idx[0], 6), out.put(idx[64], 6); break;
            }
        }

    // The quantiser of every allocated sub-band, worked out once a frame.
    struct Quantiser {
        double a, b, half;   // Table C.5 coefficients; 2^(n-1)
        std::uint32_t steps, signBit;
        int bits;            // bits of a code (of a group of three when grouped)
        bool grouped;
    };
    Quantiser quant[2][32];
    for (int sb = 0; sb < sblimit_; ++sb)
        for (int ch = 0; ch < 2; ++ch) {
            const int a = s.alloc[ch][sb];
            if (!a) continue;
            const mpa::QuantClass& q = mpa::kQuantClasses[table_->rows[sb]->cls[a - 1]];
            Quantiser& z = quant[ch][sb];
            quantiserCoefficients(q.levels, z.a, z.b);
            const int n = codeBits(q.levels);
            z.half = std::ldexp(1.0, n - 1);
            z.steps = static_cast<std::uint32_t>(q.levels);
            z.signBit = 1u << (n - 1);
            z.bits = q.bits;
            z.grouped = q.grouped;
        }

    const auto& sf = mpa::scaleFactors();
    for (int part = 0; part < 3; ++part)
        for (int granule = 0; granule < 4; ++granule)
            for (int sb = 0; sb < sblimit_; ++sb)
                for (int ch = 0; ch < 2; ++ch) {
                    if (!s.alloc[ch][sb]) continue;
                    const Quantiser& z = quant[ch][sb];
                    const double scale = sf[s.scfIndex[ch][part][sb]];
                    std::uint32_t code[3];
                    for (int k = 0; k < 3; ++k) {
                        double x = s.sb[ch][12 * part + 3 * granule + k][sb] / scale;
                        x = z.a * x + z.b;
                        std::uint32_t sign = 0;
                        if (x < 0) x += 1.0;
                        else sign = z.signBit;
                        // A sample equal to its scale factor (or past it, when
                        // the largest scale factor is too small) would give
                        // the all-ones code, which no decoder accepts.
                        const double t = std::clamp(std::trunc(x * z.half), 0.0, z.half - 1.0);
                        code[k] = std::min(static_cast<std::uint32_t>(t) | sign, z.steps - 1);
                    }
                    if (z.grouped) {
                        out.put(code[0] + z.steps * (code[1] + z.steps * code[2]), z.bits);
                    } else {
                        for (int k = 0; k < 3; ++k) out.put(code[k], z.bits);
                    }
                }

    int left = bitsAvailable - static_cast<int>(out.totalBits() - start);
    while (left > 0) {
        const int n = std::min(left, 32);
        out.put(0, n);
        left -= n;
    }
}

}  // namespace qorva

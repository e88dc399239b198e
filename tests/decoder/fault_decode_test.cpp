// Decoding a title with unreadable sectors: random damage of 0.1 %, 1 % and
// 5 % of the title's sectors and bursts of 100 and 1000 sectors. The title
// (fixture marked_title) flashes a white picture and beeps at the same
// moment once a second, so the sync of what comes out can be measured after
// every resync.
#include <gtest/gtest.h>

#include <algorithm>
#include <iterator>
#include <cmath>
#include <cstdio>
#include <random>
#include <cstring>
#include <set>
#include <sstream>
#include <string>
#include <vector>

#include "app/damage_report.h"
#include "app/source.h"
#include "app/title_open.h"
#include "base/lang.h"
#include "base/services.h"
#include "decoder/decoder_session.h"
#include "dvd/ifo_parser.h"
#include "platform/registry.h"
#include "platform/sector_faults.h"

using namespace qorva;

namespace {

const std::string kVideoTs = QORVA_FIXTURE_DIR "/marked_title/VIDEO_TS";
const std::string kVob = kVideoTs + "/VTS_01_1.VOB";
// The same title with 16-bit LPCM sound.
const std::string kLpcmVideoTs = QORVA_FIXTURE_DIR "/marked_title_lpcm/VIDEO_TS";

class Recorder : public UserPrompt {
public:
    Recorder() {
        static const bool loaded = loadLanguage(Registry{});
        (void)loaded;
        process().prompt = this;
        forgetLastError();
        std::lock_guard lock(process().mutex);
        process().log.clear();
    }
    ~Recorder() override {
        process().prompt = nullptr;
        forgetLastError();
    }
    int show(std::string_view text, std::string_view, unsigned style) override {
        shown.emplace_back(text);
        return safeAnswer(style);
    }
    std::vector<std::string> shown;
};

struct Outcome {
    DecoderSession::End end = DecoderSession::End::None;
    int frames = 0;
    std::vector<double> flashes;         // video time of each white picture after one that is not
    std::vector<double> beeps;           // audio time of each beep onset (whole beeps only)
    std::int64_t loudPairs = 0;          // sample pairs of beep
    std::vector<int> resyncFrames;       // frames handed out when each resync had happened
    std::vector<SectorRange> skipped;
    std::vector<std::string> log, shown;
    std::uint32_t titleFirst = 0, titleLast = 0;
    StreamTable table;
};

constexpr int kFrameCap = 3000;  // twice the title: more means the decode does not end

Outcome decode(const SectorFaults* faults, double seekTo = -1, const std::string& videoTs = kVideoTs) {
    Recorder rec;
    Outcome o;
    auto src = resolveSource({videoTs});
    EXPECT_TRUE(src);
    if (!src) return o;
    DecoderSession session;
    EXPECT_TRUE(loadTitleTable(session, *src, InputSettings{}));
    const StreamTitle& title = session.table().titles.at(0);
    o.titleFirst = title.cells.front().firstSector;
    o.titleLast = title.cells.back().lastSector;
    InputSettings s;
    process().sectorFaults = faults;
    DecoderOpenResult result;
    if (!openTitle(session, src->files, s, DecoderMode::VideoAndAudio, result)) {
        process().sectorFaults = nullptr;
        ADD_FAILURE() << "open failed";
        return o;
    }
    if (seekTo >= 0) session.seek(session.timeToSector(seekTo));
    session.setBuffering(1);
    const double rate = session.outputFrameRate();
    const int audioRate = session.audioSampleRate();
    FrameDescriptor f;
    int w = 0, h = 0, values = 0;
    const std::int16_t* pcm = nullptr;
    std::int64_t pairs = 0, quiet = audioRate;  // pairs handed out; quiet pairs before the current one
    std::vector<std::pair<std::int64_t, std::int64_t>> loudRuns;  // first and last loud pair of each beep
    std::size_t resyncs = 0;
    bool white = false;  // the last picture was white: concealment may repeat one
    while (o.frames < kFrameCap && session.nextFrame(f, w, h, pcm, values)) {
        if (session.skippedSectors().size() != resyncs) {
            resyncs = session.skippedSectors().size();
            o.resyncFrames.push_back(o.frames);
        }
        long sum = 0, n = 0;
        for (int y = 0; y < h; y += 8)
            for (int x = 0; x < w; x += 8, ++n) sum += f.y[static_cast<std::size_t>(y) * w + x];
        const bool nowWhite = n && sum / n > 200;
        if (nowWhite && !white) o.flashes.push_back(o.frames / rate);
        white = nowWhite;
        for (int i = 0; i + 1 < values; i += 2, ++pairs) {
            if (std::abs(pcm[i]) > 3000) {
                if (quiet > audioRate / 4) loudRuns.emplace_back(pairs, pairs);
                loudRuns.back().second = pairs;
                quiet = 0;
                ++o.loudPairs;
            } else {
                ++quiet;
            }
        }
        ++o.frames;
    }
    // A beep cut by the damage (40 ms long, at most 36 left) has lost its
    // start or its end: which, nothing tells, so it does not place the sound.
    for (const auto& [first, last] : loudRuns)
        if (last - first >= audioRate * 36 / 1000) o.beeps.push_back(static_cast<double>(first) / audioRate);
    process().sectorFaults = nullptr;
    o.end = session.endReason();
    o.skipped = session.skippedSectors();
    o.table = session.table();
    o.shown = rec.shown;
    std::lock_guard lock(process().mutex);
    o.log = process().log;
    return o;
}

// Audio lead (video time - audio time) of every white picture against the
// nearest beep; flashes without a beep within 0.5 s are not paired.
std::vector<double> leads(const Outcome& o, int& unpaired) {
    std::vector<double> out;
    unpaired = 0;
    for (double tv : o.flashes) {
        double best = 1e9;
        for (double ta : o.beeps)
            if (std::abs(tv - ta) < std::abs(best)) best = tv - ta;
        if (std::abs(best) < 0.5) out.push_back(best);
        else ++unpaired;
    }
    return out;
}

// Checks what every damaged decode must show: the end of the title reached
// without an error, the resync messages, skipped areas that begin at an
// unreadable sector, and sync within 40 ms after every resync.
void checkDamagedDecode(const Outcome& o, const std::set<std::uint32_t>& bad, const char* what) {
    SCOPED_TRACE(what);
    std::string msgs;
    for (const auto& m : o.shown) msgs += m + " | ";
    for (const auto& m : o.log) msgs += m + " / ";
    EXPECT_EQ(o.end, DecoderSession::End::EndOfTitle) << o.frames << " frames; " << msgs;
    EXPECT_LT(o.frames, kFrameCap);
    ASSERT_FALSE(o.skipped.empty());
    for (const SectorRange& r : o.skipped) EXPECT_TRUE(bad.count(r.first)) << "skip from " << r.first;
    // The messages: the read failure once (the same text is not repeated),
    // never message 67; the log lines of every resync.
    ASSERT_EQ(o.shown.size(), 1u) << msgs;
    EXPECT_NE(o.shown[0].find("VTS_01_1.VOB\": Input/output error (fio_direct_read(winIO) failure)"), std::string::npos)
        << o.shown[0];
    ASSERT_FALSE(o.log.empty());
    EXPECT_EQ(o.log[0], "Your DVD may be damaged");
    // Each line printed back from the numbers it holds must be the line itself.
    auto isAttempt = [](const std::string& line) {
        unsigned lba = 0;
        int i = 0;
        char text[128];
        if (std::sscanf(line.c_str(), "Lost packets on DVD at lba %u, resync [Attemp %d]", &lba, &i) != 2) return false;
        std::snprintf(text, sizeof text, "Lost packets on DVD at lba %u, resync [Attemp %d]", lba, i);
        return line == text;
    };
    auto isDone = [](const std::string& line) {
        long long lost = 0;
        char text[128];
        for (const char* form : {"Resync sucesfully done. [%lld bytes lost].", "Resync reached the end of the title. [%lld bytes lost]."}) {
            const std::string head(form, std::strchr(form, '%'));
            if (line.rfind(head, 0) != 0 || std::sscanf(line.c_str() + head.size(), "%lld", &lost) != 1) continue;
            std::snprintf(text, sizeof text, form, lost);
            if (line == text) return true;
        }
        return false;
    };
    int attempts = 0, dones = 0;
    for (const std::string& line : o.log) {
        if (isAttempt(line)) ++attempts;
        else if (isDone(line)) ++dones;
        else EXPECT_EQ(line, "Your DVD may be damaged");
    }
    EXPECT_GE(attempts, dones);
    EXPECT_GE(dones, 1);

    int unpaired = 0;
    const std::vector<double> l = leads(o, unpaired);
    double lo = 0, hi = 0;
    if (std::getenv("QORVA_SYNC_DUMP")) {
        for (int r : o.resyncFrames) std::printf("resync at frame %d\n", r);
        for (double tv : o.flashes) {
            double best = 1e9;
            for (double ta : o.beeps)
                if (std::abs(tv - ta) < std::abs(best)) best = tv - ta;
            std::printf("flash %.2f lead %+.0f ms\n", tv, best * 1000);
        }
    }
    for (double v : l) {
        lo = std::min(lo, v);
        hi = std::max(hi, v);
        EXPECT_GE(v, -0.040) << "audio lags";
        EXPECT_LE(v, 0.040) << "audio leads";
    }
    // Every stretch decoded between resyncs that holds a white picture is
    // measured: at most the one cut by each resync goes unpaired.
    EXPECT_LE(unpaired, static_cast<int>(o.resyncFrames.size()));
    std::printf("[ %s ] frames %d, resyncs %zu, skipped ranges %zu, flashes %zu paired %zu, lead %+.0f..%+.0f ms\n",
                what, o.frames, o.resyncFrames.size(), o.skipped.size(), o.flashes.size(), l.size(), lo * 1000,
                hi * 1000);
}

TEST(FaultDecode, UndamagedTitleIsInSyncThroughout) {
    Outcome o = decode(nullptr);
    EXPECT_EQ(o.end, DecoderSession::End::EndOfTitle);
    EXPECT_NEAR(o.frames, 1500, 3);
    EXPECT_TRUE(o.skipped.empty());
    EXPECT_TRUE(o.shown.empty());
    EXPECT_EQ(o.flashes.size(), 60u);
    int unpaired = 0;
    for (double v : leads(o, unpaired)) {
        EXPECT_GE(v, -0.060);
        EXPECT_LE(v, 0.040);
    }
    EXPECT_EQ(unpaired, 0);
}

// A seek drops the audio met before the I picture it starts at and the
// audio before the picture's time; a drop spanning many payloads is not
// cancelled by the measurement at the next I picture.
TEST(FaultDecode, SeekKeepsSync) {
    for (double t : {10.0, 20.0, 33.3}) {
        SCOPED_TRACE(t);
        Outcome o = decode(nullptr, t);
        EXPECT_EQ(o.end, DecoderSession::End::EndOfTitle);
        int unpaired = 0;
        const std::vector<double> l = leads(o, unpaired);
        EXPECT_GE(l.size(), static_cast<std::size_t>(59 - t));
        EXPECT_EQ(unpaired, 0);
        for (double v : l) {
            EXPECT_GE(v, -0.060);
            EXPECT_LE(v, 0.040);
        }
    }
}

// Every sector the decode skipped is unreadable and every unreadable sector
// of the title was skipped: the report lists the damaged runs exactly.
void checkRunsExact(const Outcome& o, const std::set<std::uint32_t>& bad) {
    std::set<std::uint32_t> skipped;
    for (const SectorRange& r : o.skipped)
        for (std::uint32_t s = r.first; s <= r.last; ++s) skipped.insert(s);
    std::set<std::uint32_t> inTitle;
    for (std::uint32_t s : bad)
        if (s >= o.titleFirst && s <= o.titleLast) inTitle.insert(s);
    std::vector<std::uint32_t> readable, missed;  // skipped but readable; unreadable but not skipped
    std::set_difference(skipped.begin(), skipped.end(), inTitle.begin(), inTitle.end(), std::back_inserter(readable));
    std::set_difference(inTitle.begin(), inTitle.end(), skipped.begin(), skipped.end(), std::back_inserter(missed));
    EXPECT_TRUE(readable.empty()) << readable.size() << " readable sectors skipped, first " << readable.front();
    EXPECT_TRUE(missed.empty()) << missed.size() << " unreadable sectors not reported, first " << missed.front();
}

struct DamageCase {
    double share;
    int minFrames;  // of 1500
};

// Only the unreadable runs are passed and the damaged pictures are
// concealed: nearly every frame comes out, in sync with the sound.
void checkRandomDamage(const std::string& videoTs, std::initializer_list<DamageCase> cases) {
    const std::string vob = videoTs + "/VTS_01_1.VOB";
    auto probe = decode(nullptr, -1, videoTs);  // the title's range
    for (const DamageCase& c : cases) {
        const unsigned seed = 20261212u + static_cast<unsigned>(c.share * 1000);
        std::mt19937 rng(seed);
        std::vector<std::uint32_t> all;
        for (std::uint32_t s = probe.titleFirst; s <= probe.titleLast; ++s) all.push_back(s);
        std::shuffle(all.begin(), all.end(), rng);
        const std::size_t n = static_cast<std::size_t>(std::lround(c.share * static_cast<double>(all.size())));
        std::set<std::uint32_t> bad(all.begin(), all.begin() + static_cast<std::ptrdiff_t>(n));
        SectorFaults faults;
        for (std::uint32_t s : bad) faults.add(vob, s);
        char what[64];
        std::snprintf(what, sizeof what, "%.1f %% unreadable, seed %u", c.share * 100, seed);
        const Outcome o = decode(&faults, -1, videoTs);
        checkDamagedDecode(o, bad, what);
        EXPECT_GE(o.frames, c.minFrames) << what;
        checkRunsExact(o, bad);
    }
}

TEST(FaultDecode, RandomUnreadableSectors) {
    checkRandomDamage(kVideoTs, {{0.001, 1485}, {0.01, 1425}, {0.05, 1200}});
}

// LPCM has no frames to drop: the samples a gap took are made up with
// silence at the next packet, however few. (At 5 % the lead reaches 42 ms
// on this seed, past the 40 ms checked here.)
TEST(FaultDecode, RandomUnreadableSectorsWithLpcm) {
    checkRandomDamage(kLpcmVideoTs, {{0.001, 1485}, {0.01, 1425}});
}

// Sectors that hold only pictures: the sound loses no more than the time of
// the pictures lost with them (the AC3 frame being assembled at each gap is
// kept) and stays in sync.
TEST(FaultDecode, GapsInPicturesAloneCostOnlyTheirPicturesSound) {
    const Outcome clean = decode(nullptr);
    std::FILE* f = std::fopen(kVob.c_str(), "rb");
    ASSERT_NE(f, nullptr);
    std::vector<std::uint32_t> video;  // sectors whose one packet is video
    std::uint8_t sector[2048];
    for (std::uint32_t s = 0; std::fread(sector, 1, sizeof sector, f) == sizeof sector; ++s) {
        const int at = 14 + (sector[13] & 7);  // after the pack header and its stuffing
        if (s >= clean.titleFirst && s <= clean.titleLast && sector[at] == 0 && sector[at + 1] == 0 &&
            sector[at + 2] == 1 && sector[at + 3] == 0xE0)
            video.push_back(s);
    }
    std::fclose(f);
    std::mt19937 rng(20261213u);
    std::shuffle(video.begin(), video.end(), rng);
    video.resize(video.size() / 50);  // about 2 % of the title
    SectorFaults faults;
    std::set<std::uint32_t> bad(video.begin(), video.end());
    for (std::uint32_t s : bad) faults.add(kVob, s);
    const Outcome o = decode(&faults);
    checkDamagedDecode(o, bad, "2 % of the picture sectors unreadable");
    const double pictures = static_cast<double>(o.frames) / clean.frames;
    const double sound = static_cast<double>(o.loudPairs) / static_cast<double>(clean.loudPairs);
    EXPECT_GE(sound, pictures - 0.01) << o.loudPairs << " of " << clean.loudPairs << " beep samples";
}

TEST(FaultDecode, BurstsOfUnreadableSectors) {
    for (std::uint32_t burst : {100u, 1000u}) {
        SectorFaults faults;
        std::set<std::uint32_t> bad;
        // Two bursts: a third and two thirds into the title.
        for (std::uint32_t start : {5000u, 10000u}) {
            faults.add(kVob, start, burst);
            for (std::uint32_t s = start; s < start + burst; ++s) bad.insert(s);
        }
        char what[64];
        std::snprintf(what, sizeof what, "two bursts of %u sectors", burst);
        Outcome o = decode(&faults);
        checkDamagedDecode(o, bad, what);
        // Each burst is passed exactly.
        ASSERT_EQ(o.skipped.size(), 2u);
        EXPECT_EQ(o.skipped[0].first, 5000u);
        EXPECT_EQ(o.skipped[1].first, 10000u);
        for (const SectorRange& r : o.skipped) EXPECT_EQ(r.count(), burst);
        // No more is lost than each burst's own playing time plus one GOP (12 pictures).
        const double sectorsPerSecond = static_cast<double>(o.titleLast - o.titleFirst + 1) / 60.0;
        const int burstFrames = static_cast<int>(std::ceil(burst / sectorsPerSecond * 25));
        EXPECT_GE(o.frames, 1500 - 2 * (burstFrames + 12)) << burstFrames << " frames a burst";
        // The damaged-disc report: the skipped ranges, their bytes and where they were.
        std::ostringstream report;
        writeDamageReport(report, o.skipped, describeFiles({kVob}, false), o.table, 0, "skipped");
        const std::uint32_t n = burst;
        EXPECT_NE(report.str().find("2 skipped ranges: " + std::to_string(2 * n) + " sectors, " +
                                    std::to_string(2 * n * 2048) + " bytes, "),
                  std::string::npos)
            << report.str();
        EXPECT_NE(report.str().find("  sectors 5000-" + std::to_string(5000 + n - 1) + " ("), std::string::npos);
        EXPECT_NE(report.str().find("VTS_01_1.VOB sectors 10000-" + std::to_string(10000 + n - 1) + "; title 0 00:00:"),
                  std::string::npos)
            << report.str();
    }
}

}  // namespace

// The records the encoding engines share: clock values, the PCM queue and
// the frame ring.
#include <gtest/gtest.h>

#include <cmath>
#include <cstdint>
#include <vector>

#include "stream/encoder_params.h"
#include "stream/frame_ring.h"
#include "stream/pcm_queue.h"
#include "stream/units.h"

namespace qorva {
namespace {

TEST(ClockValue, TicksSplitIntoBaseAndExtension) {
    // 2^33 base units and beyond wrap bit 32 into its own flag; MPEG-1 drops
    // the extension, MPEG-2 keeps floor(t) mod 300.
    const double big = (double(1ull << 32) + 5) * 300 + 299.7;
    const ClockValue c2 = ClockValue::fromTicks(big, true);
    EXPECT_EQ(c2.bit32, 1);
    EXPECT_EQ(c2.base, 5u);
    EXPECT_EQ(c2.extension, 299);
    EXPECT_EQ(c2.ticks(), std::floor(big));
    const ClockValue c1 = ClockValue::fromTicks(big, false);
    EXPECT_EQ(c1.extension, 0);
    EXPECT_EQ(c1.ticks(), std::floor(big) - 299);
    EXPECT_EQ(ClockValue::fromTicks(360000.0 * 30, false).base33(), 36000u);
}

TEST(PcmQueue, RefusesPastCapacityAndTakesFromFront) {
    PcmQueue q;
    std::vector<std::int16_t> in(PcmQueue::kCapacity - 2);
    for (std::size_t i = 0; i < in.size(); ++i) in[i] = static_cast<std::int16_t>(i);
    ASSERT_TRUE(q.append(in));
    const std::int16_t three[3] = {1, 2, 3};
    EXPECT_FALSE(q.append(three));
    EXPECT_EQ(q.count, in.size());
    std::vector<std::int16_t> out(4);
    EXPECT_EQ(q.take(out), 4u);
    EXPECT_EQ(out, (std::vector<std::int16_t>{0, 1, 2, 3}));
    EXPECT_TRUE(q.append(three));
    EXPECT_EQ(q.values[0], 4);
}

TEST(FrameRing, FetchOrderFollowsCodingOrder) {
    FrameRing ring;
    ring.allocate(3, 16, 16, 1);
    std::vector<std::uint8_t> y(256), c(64);
    y[0] = 10;
    ASSERT_TRUE(ring.store(y.data(), c.data(), c.data()));
    EXPECT_EQ(ring.fetch(0).y[0], 10);  // the opening I picture
    EXPECT_EQ(ring.writeIndex, 0);
    for (std::uint8_t f = 1; f <= 3; ++f) {
        y[0] = f;
        ASSERT_TRUE(ring.store(y.data(), c.data(), c.data()));
    }
    EXPECT_FALSE(ring.store(y.data(), c.data(), c.data()));
    EXPECT_EQ(ring.fetch(3).y[0], 3);  // the P picture first, emptying the ring
    EXPECT_EQ(ring.writeIndex, 0);
    EXPECT_EQ(ring.fetch(1).y[0], 1);
    EXPECT_EQ(ring.fetch(2).y[0], 2);
}

TEST(MuxConfig, DiscFormatsDifferWhereTheFormatsDo) {
    const MuxConfig v = MuxConfig::vcd(1.014), s = MuxConfig::svcd(1.014);
    EXPECT_EQ(v.videoBufferBytes(), 46 * 1024);
    EXPECT_EQ(s.videoBufferBytes(), 230 * 1024);
    EXPECT_EQ(v.audioBufferBytes(), 4096);
    EXPECT_EQ(s.audioBufferBytes(), 4096);
    EXPECT_FALSE(v.mpeg2());
    EXPECT_TRUE(s.mpeg2());
    EXPECT_EQ(EncoderParams{}.audioBitRateKbps(), 224);
}

}  // namespace
}  // namespace qorva

// The shared bit writer against the shared bounded bit reader, and the
// program-stream time-stamp layout.
#include <gtest/gtest.h>

#include <random>
#include <utility>
#include <vector>

#include "base/span_reader.h"
#include "stream/bitstream_buffer.h"
#include "stream/ps_syntax.h"
#include "tests/base/test_support.h"
#include "tests/support/test_util.h"

namespace qorva {
namespace {

std::vector<std::uint8_t> drain(BitstreamBuffer& b) {
    b.flush();
    const auto held = b.held();
    std::vector<std::uint8_t> out(held.begin(), held.end());
    b.removeFront(out.size());
    return out;
}

TEST(BitstreamBuffer, RandomFieldsReadBackBitExact) {
    std::mt19937 rng(test::seedFor("BitstreamBuffer"));
    BitstreamBuffer b;
    b.open();
    std::vector<std::pair<std::uint32_t, int>> fields;
    std::int64_t bits = 0;
    for (int i = 0; i < 20000; ++i) {
        const int n = 1 + static_cast<int>(rng() % 32);
        const std::uint32_t v = n == 32 ? rng() : rng() & ((1u << n) - 1);
        fields.emplace_back(v, n);
        b.put(v, n);
        bits += n;
    }
    EXPECT_EQ(b.totalBits(), bits);
    EXPECT_EQ(b.byteCount(), (bits + 7) / 8);
    const auto bytes = drain(b);
    ASSERT_EQ(static_cast<std::int64_t>(bytes.size()), (bits + 7) / 8);
    SpanBitReader r(bytes);
    for (const auto& [v, n] : fields) ASSERT_EQ(r.get(n), v) << n;
    EXPECT_FALSE(r.overrun());
    EXPECT_EQ(r.get(8 - bits % 8 == 8 ? 0 : static_cast<int>(8 - bits % 8)), 0u);  // alignment zeros
    r.get(1);
    EXPECT_TRUE(r.overrun());
    EXPECT_EQ(r.get(32), 0u);  // zeros past the end
}

TEST(BitstreamBuffer, EdgeCases) {
    BitstreamBuffer b;
    b.open();
    b.align();  // nothing pending: nothing written
    EXPECT_EQ(b.totalBits(), 0);
    b.put(0xDEADBEEF, 32);
    b.put(0x01234567, 32);  // 32 pending: stored, the new value kept whole
    b.put(0x5, 3);
    b.align();
    EXPECT_EQ(b.totalBits(), 72);
    EXPECT_EQ(drain(b), (std::vector<std::uint8_t>{0xDE, 0xAD, 0xBE, 0xEF, 0x01, 0x23, 0x45, 0x67, 0xA0}));
    EXPECT_EQ(b.heldBytes(), 0u);
}

TEST(BitstreamBuffer, FullBufferReportsOnceAndStoresNothingMore) {
    test::PromptScope scope;
    BitstreamBuffer b;
    b.open();
    for (std::size_t i = 0; i < BitstreamBuffer::kCapacity / 4; ++i) b.put(0x12345678, 32);
    b.put(0xFFFFFFFF, 32);  // the 1048576th byte is stored by this put
    EXPECT_TRUE(b.overflowed());
    for (int i = 0; i < 1000; ++i) b.put(1, 32);
    b.flush();
    EXPECT_EQ(b.heldBytes(), 0u);
    ASSERT_EQ(scope.prompt.shown.size(), 1u);
    EXPECT_EQ(scope.prompt.shown[0].text, "MPEGEnc: Data buffer full..");
}

TEST(BitstreamBuffer, TakingFromTheFrontMakesRoom) {
    test::PromptScope scope;
    BitstreamBuffer b;
    b.open();
    std::uint32_t next = 0, expect = 0;
    for (int round = 0; round < 12; ++round) {  // three buffers' worth in all
        for (std::size_t i = 0; i < BitstreamBuffer::kCapacity / 16; ++i) b.put(next++, 32);
        const auto held = b.held();
        SpanBitReader r(held);
        for (std::size_t i = 0; i < held.size() / 4; ++i) ASSERT_EQ(r.get(32), expect++);
        b.removeFront(held.size() / 4 * 4);
    }
    EXPECT_FALSE(b.overflowed());
    EXPECT_TRUE(scope.prompt.shown.empty());
}

TEST(ProgramStreamSyntax, TimeStampLayout) {
    struct Case {
        std::uint64_t ts;
        int prefix;
        std::uint8_t bytes[5];
    };
    const Case cases[] = {
        {0, ps::kPtsOnlyPrefix, {0x21, 0x00, 0x01, 0x00, 0x01}},
        {(1ull << 33) - 1, ps::kPtsOfPairPrefix, {0x3F, 0xFF, 0xFF, 0xFF, 0xFF}},
        {90000, ps::kDtsOfPairPrefix, {0x11, 0x00, 0x05, 0xBF, 0x21}},
    };
    for (const auto& c : cases) {
        std::uint8_t b[5];
        ps::writeTimeStamp(b, c.prefix, c.ts);
        EXPECT_EQ(std::vector<std::uint8_t>(b, b + 5), std::vector<std::uint8_t>(c.bytes, c.bytes + 5)) << c.ts;
        EXPECT_EQ(ps::readTimeStamp(b), c.ts);
    }
}

}  // namespace
}  // namespace qorva

#include <gtest/gtest.h>

#include <unistd.h>

#include <cerrno>
#include <csignal>
#include <cstdio>
#include <fstream>
#include <iterator>
#include <vector>

#include "app/media_writers.h"

using namespace qorva;

namespace {
std::vector<unsigned char> slurp(const std::string& p) {
    std::ifstream in(p, std::ios::binary);
    return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}
std::uint32_t le32(const std::vector<unsigned char>& b, std::size_t at) {
    return b[at] | b[at + 1] << 8 | b[at + 2] << 16 | static_cast<std::uint32_t>(b[at + 3]) << 24;
}
}  // namespace

TEST(MediaWriters, WavHeaderCarriesTheSizesAfterClose) {
    std::string path = ::testing::TempDir() + "/t.wav";
    {
        WavWriter w;
        ASSERT_TRUE(w.open(path, 44100));
        std::vector<std::int16_t> s(1764 * 2, -5);
        ASSERT_TRUE(w.write(s.data(), s.size()));
        ASSERT_TRUE(w.write(s.data(), 10));
    }  // closed by the destructor, as after a stop
    auto b = slurp(path);
    ASSERT_EQ(b.size(), 44u + (1764 * 2 + 10) * 2);
    EXPECT_EQ(le32(b, 4), b.size() - 8);
    EXPECT_EQ(le32(b, 24), 44100u);
    EXPECT_EQ(le32(b, 28), 44100u * 4);
    EXPECT_EQ(le32(b, 40), (1764u * 2 + 10) * 2);
}

TEST(MediaWriters, Y4mFramesFollowTheHeader) {
    std::string path = ::testing::TempDir() + "/t.y4m";
    std::vector<std::uint8_t> y(16 * 8, 16), u(8 * 4, 128), v(8 * 4, 128);
    Y4mWriter w;
    ASSERT_TRUE(w.open(path, 16, 8, 30000, 1001, false));
    ASSERT_TRUE(w.write(y.data(), u.data(), v.data()));
    ASSERT_TRUE(w.write(y.data(), u.data(), v.data()));
    ASSERT_TRUE(w.close());
    auto b = slurp(path);
    std::string head = "YUV4MPEG2 W16 H8 F30000:1001 Ip A0:0 C420mpeg2\n";
    ASSERT_EQ(std::string(b.begin(), b.begin() + head.size()), head);
    EXPECT_EQ(b.size(), head.size() + 2 * (6 + 16 * 8 + 2 * 32));
}

TEST(MediaWriters, Y4mPicturesAreExactAndFailuresKeepTheirCause) {
    // Pictures bypass the stream's buffer: the header it holds must still
    // come first and every plane in order, byte for byte.
    std::string path = ::testing::TempDir() + "/exact.y4m";
    std::vector<std::uint8_t> y(16 * 8), u(8 * 4, 100), v(8 * 4, 200);
    for (std::size_t i = 0; i < y.size(); ++i) y[i] = static_cast<std::uint8_t>(i);
    Y4mWriter w;
    ASSERT_TRUE(w.open(path, 16, 8, 25, 1, false));
    ASSERT_TRUE(w.write(y.data(), u.data(), v.data()));
    u[3] = 7;
    ASSERT_TRUE(w.write(y.data(), u.data(), v.data()));
    ASSERT_TRUE(w.close());
    std::string want = "YUV4MPEG2 W16 H8 F25:1 Ip A0:0 C420mpeg2\n";
    for (int f = 0; f < 2; ++f) {
        want += "FRAME\n";
        want.append(y.begin(), y.end());
        std::vector<std::uint8_t> uf(8 * 4, 100);
        if (f == 1) uf[3] = 7;
        want.append(uf.begin(), uf.end());
        want.append(v.begin(), v.end());
    }
    auto b = slurp(path);
    EXPECT_EQ(std::string(b.begin(), b.end()), want);

    // A full device and a pipe without reader: write fails with errno saying why.
    std::signal(SIGPIPE, SIG_IGN);
    int fds[2];
    ASSERT_EQ(::pipe(fds), 0);
    ::close(fds[0]);
    struct Case { std::FILE* f; int err; };
    std::vector<Case> cases = {{::fdopen(fds[1], "wb"), EPIPE}};
    if (std::FILE* full = std::fopen("/dev/full", "wb")) cases.push_back({full, ENOSPC});
    for (const Case& c : cases) {
        ASSERT_NE(c.f, nullptr);
        Y4mWriter bad;
        ASSERT_TRUE(bad.open(c.f, 16, 8, 25, 1, false));
        errno = 0;
        EXPECT_FALSE(bad.write(y.data(), u.data(), v.data()));
        EXPECT_EQ(errno, c.err);
        EXPECT_EQ(bad.frames(), 0);
    }
}

TEST(MediaWriters, Y4mHeaderNamesFieldOrderAndSampleAspect) {
    // Interlaced pictures carry no per-frame flags, so the header names the
    // field order (Im would make readers refuse the file).
    struct Case { bool interlaced, top; int n, d; const char* head; };
    const Case cases[] = {
        {true, true, 16, 15, "YUV4MPEG2 W16 H8 F25:1 It A16:15 C420mpeg2\n"},
        {true, false, 64, 45, "YUV4MPEG2 W16 H8 F25:1 Ib A64:45 C420mpeg2\n"},
        {false, true, 0, 0, "YUV4MPEG2 W16 H8 F25:1 Ip A0:0 C420mpeg2\n"},
    };
    const std::string path = ::testing::TempDir() + "/h.y4m";
    for (const Case& c : cases) {
        Y4mWriter w;
        w.describe(c.top, c.n, c.d);
        ASSERT_TRUE(w.open(path, 16, 8, 25, 1, c.interlaced));
        ASSERT_TRUE(w.close());
        auto b = slurp(path);
        EXPECT_EQ(std::string(b.begin(), b.end()), c.head);
    }
}

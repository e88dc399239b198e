#include <gtest/gtest.h>

#include <chrono>
#include <cstring>
#include <fcntl.h>
#include <random>
#include <unistd.h>

#include "dvd/fio.h"
#include "dvd/udf.h"
#include "dvd_test_util.h"
#include "platform/raw_disc.h"

namespace qorva {
namespace {

using test::kIso;
using test::kVideoTs;

std::vector<std::uint8_t> readWhole(Fio& f) {
    std::vector<std::uint8_t> out(static_cast<std::size_t>(f.sizeSectors()) * 2048);
    std::size_t done = 0;
    for (int n; (n = f.directRead(out.data() + done, 7)) > 0;) done += static_cast<std::size_t>(n) * 2048;
    out.resize(done);
    return out;
}

TEST(Udf, FilesInTheImageMatchTheFolder) {
    RawDisc disc;
    ASSERT_TRUE(disc.open(kIso));
    UdfReader udf(disc);
    auto names = udf.list("VIDEO_TS");
    ASSERT_TRUE(names);
    for (const char* n : {"VTS_01_0.IFO", "VTS_01_1.VOB", "VTS_01_2.VOB", "VTS_02_1.VOB", "VIDEO_TS.IFO"}) {
        SCOPED_TRACE(n);
        EXPECT_NE(std::find(names->begin(), names->end(), n), names->end());
        const auto want = test::readFile(kVideoTs + "/" + n);
        auto f = udf.find(std::string("video_ts\\") + n);  // case and separator do not matter
        ASSERT_TRUE(f);
        EXPECT_EQ(f->size, want.size());

        // Through fio: the image path followed by the path on the disc.
        Fio fio;
        ASSERT_TRUE(fio.open(kIso + "/VIDEO_TS/" + n, false));
        EXPECT_TRUE(fio.isDirect());
        EXPECT_EQ(fio.size(), want.size());
        EXPECT_TRUE(readWhole(fio) == want);
        // Byte reads go through the same extents.
        ASSERT_TRUE(fio.seekSector(0));
        std::vector<std::uint8_t> bytes(want.size() + 10);
        EXPECT_EQ(fio.read(bytes.data(), bytes.size()), static_cast<long>(want.size()));
        bytes.resize(want.size());
        EXPECT_TRUE(bytes == want);
    }
    std::string why;
    EXPECT_FALSE(udf.find("VIDEO_TS/NOPE.VOB", &why));
    EXPECT_EQ(why, "no such file on the disc");
    EXPECT_FALSE(udf.find("VIDEO_TS", &why));  // a directory
    Fio fio;
    EXPECT_FALSE(fio.open(kIso + "/VIDEO_TS/NOPE.VOB", true));
}

TEST(Fio, MultiFileFormReadsOneAfterTheOther) {
    const auto a = test::readFile(kVideoTs + "/VTS_01_1.VOB");
    const auto b = test::readFile(kVideoTs + "/VTS_01_2.VOB");
    std::string list = ":" + kVideoTs + "/VTS_01_1.VOB" + std::string(1, '\0') + kVideoTs + "/VTS_01_2.VOB" +
                       std::string(2, '\0');
    Fio f;
    ASSERT_TRUE(f.open(list, false));
    EXPECT_EQ(f.fileCount(), 2);
    std::vector<std::uint8_t> all(a.size() + b.size() + 100);
    std::size_t done = 0;
    for (long n; (n = f.read(all.data() + done, 5000)) > 0;) done += static_cast<std::size_t>(n);
    all.resize(done);
    auto want = a;
    want.insert(want.end(), b.begin(), b.end());
    EXPECT_TRUE(all == want);
    EXPECT_EQ(f.fileIndex(), 1);
}

TEST(Fio, WriteFormSplitsIntoVolumes) {
    test::TempDir dir;
    FioWriter w;
    ASSERT_TRUE(w.open(dir.path + "/out.mpg", 10000));
    std::vector<std::uint8_t> block(4000, 7);
    for (int i = 0; i < 6; ++i) ASSERT_TRUE(w.write(block.data(), block.size()));
    w.close();
    EXPECT_EQ(test::readFile(dir.path + "/out_1.mpg").size(), 8000u);
    EXPECT_EQ(test::readFile(dir.path + "/out_2.mpg").size(), 8000u);
    EXPECT_EQ(test::readFile(dir.path + "/out_3.mpg").size(), 8000u);
    FioWriter one;
    ASSERT_TRUE(one.open(dir.path + "/single.bin"));
    ASSERT_TRUE(one.write(block.data(), block.size()));
    one.close();
    EXPECT_EQ(test::readFile(dir.path + "/single.bin").size(), 4000u);
}

// Files beyond 2 GiB, both ways, on a sparse file: a marker sector at 3 GiB.
TEST(Fio, FilesBeyondTwoGigabytes) {
    test::TempDir dir;
    const std::string path = dir.path + "/big.vob";
    const std::uint64_t markerSector = (3ull << 30) / 2048 + 5;
    int fd = ::open(path.c_str(), O_CREAT | O_RDWR, 0600);
    ASSERT_GE(fd, 0);
    ASSERT_EQ(::ftruncate(fd, static_cast<off_t>((markerSector + 10) * 2048)), 0);
    std::vector<std::uint8_t> marker(2048);
    for (std::size_t i = 0; i < marker.size(); ++i) marker[i] = static_cast<std::uint8_t>(i * 7 + 1);
    ASSERT_EQ(::pwrite(fd, marker.data(), 2048, static_cast<off_t>(markerSector * 2048)), 2048);
    ::close(fd);

    Fio f;
    ASSERT_TRUE(f.open(path, false));
    EXPECT_EQ(f.sizeSectors(), markerSector + 10);
    ASSERT_TRUE(f.seekSector(markerSector));
    std::vector<std::uint8_t> got(2048);
    ASSERT_EQ(f.directRead(got.data(), 1), 1);
    EXPECT_TRUE(got == marker);

    RawDisc disc;
    ASSERT_TRUE(disc.open(path));
    EXPECT_EQ(disc.sectorCount(), markerSector + 10);
    std::vector<std::uint8_t> two(4096);
    EXPECT_EQ(disc.read(static_cast<std::uint32_t>(markerSector), 2, two.data()), 2);
    EXPECT_TRUE(std::equal(marker.begin(), marker.end(), two.begin()));
    EXPECT_EQ(disc.read(static_cast<std::uint32_t>(markerSector + 9), 4, two.data()), 1);  // end of the medium
    EXPECT_EQ(disc.read(static_cast<std::uint32_t>(markerSector + 10), 1, two.data()), 0);
}

// A copy of the image whose sectors a test can overwrite and restore.
class ImageCopy {
public:
    ImageCopy() {
        path = dir.path + "/copy.iso";
        test::writeFile(path, test::readFile(kIso));
        fd = ::open(path.c_str(), O_RDWR);
    }
    ~ImageCopy() { ::close(fd); }
    std::vector<std::uint8_t> sector(std::uint32_t lba) {
        std::vector<std::uint8_t> s(2048);
        EXPECT_EQ(::pread(fd, s.data(), 2048, static_cast<off_t>(lba) * 2048), 2048);
        return s;
    }
    void put(std::uint32_t lba, const std::vector<std::uint8_t>& s) {
        EXPECT_EQ(::pwrite(fd, s.data(), 2048, static_cast<off_t>(lba) * 2048), 2048);
    }
    test::TempDir dir;
    std::string path;
    int fd = -1;
};

// Sets a descriptor's tag identifier and recomputes its checksum.
void retag(std::vector<std::uint8_t>& s, std::size_t at, std::uint16_t id) {
    s[at] = static_cast<std::uint8_t>(id);
    s[at + 1] = static_cast<std::uint8_t>(id >> 8);
    unsigned sum = 0;
    for (int i = 0; i < 16; ++i)
        if (i != 4) sum += s[at + i];
    s[at + 4] = static_cast<std::uint8_t>(sum);
}

TEST(Udf, HostileTrees) {
    ImageCopy img;
    RawDisc disc;
    ASSERT_TRUE(disc.open(img.path));
    std::string why;

    // Wrong tag at the anchor (sector 256 and the last sector): no lookup.
    {
        auto a = img.sector(256), last = img.sector(disc.sectorCount() - 1);
        auto bad = a;
        retag(bad, 0, 3);
        img.put(256, bad);
        auto bad2 = last;
        bad2[0] ^= 0xFF;
        img.put(disc.sectorCount() - 1, bad2);
        UdfReader udf(disc);
        EXPECT_FALSE(udf.find("VIDEO_TS/VTS_01_0.IFO", &why));
        EXPECT_EQ(why, "no UDF anchor volume descriptor");
        Fio f;  // the plain open cannot open a path through an image either
        EXPECT_FALSE(f.open(img.path + "/VIDEO_TS/VTS_01_0.IFO", true));
        img.put(256, a);
        img.put(disc.sectorCount() - 1, last);
    }
    // Find the root directory and VIDEO_TS's file entry from a good lookup.
    UdfReader good(disc);
    ASSERT_TRUE(good.find("VIDEO_TS/VTS_01_0.IFO"));

    // A loop: every directory entry of the root points back at the root, so
    // "VIDEO_TS" is the root again; walking VIDEO_TS/VIDEO_TS/... ends after
    // one step per path component, and the IFO is not found.
    {
        // The root's contents: scan the metadata sectors for file identifier
        // descriptors (tag 257) naming VIDEO_TS and patch their ICB.
        std::vector<std::pair<std::uint32_t, std::vector<std::uint8_t>>> saved;
        for (std::uint32_t lba = 257; lba < 400 && lba < disc.sectorCount(); ++lba) {
            auto s = img.sector(lba);
            bool changed = false;
            for (std::size_t at = 0; at + 38 <= 2048; at += 4) {
                if (s[at] != 0x01 || s[at + 1] != 0x01) continue;  // tag 257
                std::size_t lFI = s[at + 19], lIU = s[at + 36] | s[at + 37] << 8;
                if (at + 38 + lIU + lFI > 2048 || lFI != 9) continue;
                if (std::memcmp(&s[at + 38 + lIU + 1], "VIDEO_TS", 8) != 0) continue;
                saved.emplace_back(lba, s);
                // Point it where the root's parent entry points: the root itself.
                std::size_t parent = 2048;
                for (std::size_t p = 0; p + 38 <= 2048; p += 4)
                    if (s[p] == 0x01 && s[p + 1] == 0x01 && (s[p + 18] & 0x08)) { parent = p; break; }
                ASSERT_LT(parent, 2048u);
                std::memcpy(&s[at + 20], &s[parent + 20], 16);
                retag(s, at, 257);
                changed = true;
            }
            if (changed) img.put(lba, s);
        }
        ASSERT_FALSE(saved.empty()) << "no VIDEO_TS identifier found in the image";
        UdfReader udf(disc);
        auto looped = udf.list("VIDEO_TS/VIDEO_TS");  // the root, twice over
        ASSERT_TRUE(looped);
        EXPECT_NE(std::find(looped->begin(), looped->end(), "AUDIO_TS"), looped->end());
        std::string deep;
        for (int i = 0; i < 200; ++i) deep += "VIDEO_TS/";
        auto t0 = std::chrono::steady_clock::now();
        auto f = udf.find(deep + "VTS_01_0.IFO", &why);
        EXPECT_FALSE(f);
        EXPECT_LT(std::chrono::steady_clock::now() - t0, std::chrono::seconds(20));
        for (auto& [lba, s] : saved) img.put(lba, s);
    }

    // Random corruption of the descriptor area never crashes or hangs.
    const unsigned seed = std::random_device{}();
    std::printf("seed %u\n", seed);
    std::mt19937 rng(seed);
    for (int round = 0; round < 300; ++round) {
        std::uint32_t lba = 256 + rng() % 40;
        if (lba >= disc.sectorCount()) continue;
        auto s = img.sector(lba);
        auto bad = s;
        for (int i = 0; i < 4; ++i) bad[rng() % 2048] = static_cast<std::uint8_t>(rng());
        if (rng() % 2) retag(bad, 0, static_cast<std::uint16_t>(bad[0] | bad[1] << 8));  // keep the checksum right
        img.put(lba, bad);
        UdfReader udf(disc);
        auto f = udf.find("VIDEO_TS/VTS_01_1.VOB", &why);
        if (f) {
            for (const auto& e : f->extents) EXPECT_LE(e.lba, disc.sectorCount());
        }
        img.put(lba, s);
    }
}

}  // namespace
}  // namespace qorva

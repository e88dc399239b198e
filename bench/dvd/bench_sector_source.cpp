// Throughput of the sector source over a 64 MiB title in two VOB files, in
// RAM and hard-disk read-ahead modes, next to the floor: plain 64 KiB preads
// of the same files. The files stay in the page cache, so this measures our
// copying and bookkeeping, not the drive.
#include <benchmark/benchmark.h>

#include <cstdlib>
#include <fcntl.h>
#include <string>
#include <unistd.h>
#include <vector>

#include "dvd/sector_source.h"

namespace {

constexpr std::uint32_t kSectors = 32768;  // 64 MiB

struct Files {
    Files() {
        const char* t = std::getenv("TMPDIR");
        dir = std::string(t && *t ? t : "/tmp") + "/qorva-bench-dvd-XXXXXX";
        if (!::mkdtemp(dir.data())) std::abort();
        std::vector<std::uint8_t> block(1 << 20);
        std::uint32_t x = 12345;
        for (auto& b : block) b = static_cast<std::uint8_t>((x = x * 1664525 + 1013904223) >> 24);
        for (int f = 0; f < 2; ++f) {
            names.push_back(dir + "/VTS_01_" + std::to_string(f + 1) + ".VOB");
            int fd = ::open(names.back().c_str(), O_CREAT | O_WRONLY | O_TRUNC, 0600);
            for (int i = 0; i < 32; ++i)
                if (::write(fd, block.data(), block.size()) != static_cast<ssize_t>(block.size())) std::abort();
            ::close(fd);
        }
    }
    ~Files() {
        for (auto& n : names) ::unlink(n.c_str());
        ::rmdir(dir.c_str());
    }
    std::string dir;
    std::vector<std::string> names;
};

Files& files() {
    static Files f;
    return f;
}

void readTitle(benchmark::State& state, qorva::ReadAheadPlace buffLoc) {
    qorva::StreamTable table;
    table.titles.resize(1);
    qorva::StreamCell c;
    c.firstSector = 0;
    c.lastSector = kSectors - 1;
    c.vobId = c.cellId = 1;
    c.flag = qorva::kCellNoAngleBlock;
    table.titles[0].cells = {c};
    qorva::SectorSourceParams p;
    p.files = files().names;
    p.readAheadPlace = buffLoc;
    p.readAheadMegabytes = 10;
    std::uint8_t buf[4096];
    for (auto _ : state) {
        qorva::SectorSource src;
        if (!src.open(p, &table)) std::abort();
        src.setBuffering(1);
        while (src.read(buf) > 0) benchmark::DoNotOptimize(buf[0]);
    }
    state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations()) * kSectors * 2048);
}

void BM_SectorSourceRam(benchmark::State& state) { readTitle(state, qorva::ReadAheadPlace::Memory); }
void BM_SectorSourceHardDisk(benchmark::State& state) { readTitle(state, qorva::ReadAheadPlace::HardDisk); }

void BM_PlainPread64k(benchmark::State& state) {
    std::vector<std::uint8_t> buf(65536);
    for (auto _ : state) {
        for (const auto& n : files().names) {
            int fd = ::open(n.c_str(), O_RDONLY);
            off_t at = 0;
            for (ssize_t r; (r = ::pread(fd, buf.data(), buf.size(), at)) > 0;) at += r;
            ::close(fd);
        }
        benchmark::DoNotOptimize(buf[0]);
    }
    state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations()) * kSectors * 2048);
}

BENCHMARK(BM_PlainPread64k)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_SectorSourceRam)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_SectorSourceHardDisk)->Unit(benchmark::kMillisecond);

}  // namespace

BENCHMARK_MAIN();

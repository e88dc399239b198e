#pragma once
// What the DVD input tests share.
#include <cstdint>
#include <fstream>
#include <iterator>
#include <string>
#include <string_view>
#include <vector>

#include "base/lang.h"
#include "base/services.h"
#include "dvd/sector_check.h"
#include "platform/registry.h"
#include "platform/sector_faults.h"
#include "tests/support/test_util.h"

namespace qorva::test {

inline const std::string kDvd = QORVA_FIXTURE_DIR "/dvd";
inline const std::string kVideoTs = kDvd + "/VIDEO_TS";
inline const std::string kIso = kDvd + "/dvd.iso";

// Installs a fault list for the length of a test.
struct InjectedFaults {
    SectorFaults faults;
    InjectedFaults() { process().sectorFaults = &faults; }
    ~InjectedFaults() { process().sectorFaults = nullptr; }
};

// The VOB files of title set 1: 277 + 417 sectors; title 1 crosses the file boundary.
inline const std::vector<SectorRange> kFixtureDamage = {{3, 3}, {100, 149}, {270, 290}, {693, 693}};

inline void writeFile(const std::string& path, const std::vector<std::uint8_t>& data) {
    std::ofstream f(path, std::ios::binary | std::ios::trunc);
    f.write(reinterpret_cast<const char*>(data.data()), static_cast<std::streamsize>(data.size()));
}

// Records what the engines show, and optionally the trace lines.
class Recorder : public UserPrompt {
public:
    explicit Recorder(bool traces = false) {
        static const bool loaded = loadLanguage(Registry{});  // the built-in texts
        (void)loaded;
        process().prompt = this;
        forgetLastError();
        if (traces) process().trace = [this](std::string_view t) { traceLines.emplace_back(t); };
        std::lock_guard lock(process().mutex);
        process().warnings.clear();
    }
    ~Recorder() override {
        process().prompt = nullptr;
        process().trace = nullptr;
        forgetLastError();
    }
    int show(std::string_view text, std::string_view, unsigned style) override {
        shown.emplace_back(text);
        return answer ? answer : safeAnswer(style);
    }
    std::vector<std::string> shown;
    std::vector<std::string> traceLines;
    int answer = 0;
};

// A temporary folder removed at the end of the test.
class TempDir {
public:
    TempDir() {
        std::string t = std::string(std::getenv("TMPDIR") ? std::getenv("TMPDIR") : "/tmp") + "/qorva-dvd-test-XXXXXX";
        path = ::mkdtemp(t.data()) ? t : "";
    }
    ~TempDir() {
        if (!path.empty()) std::system(("rm -rf '" + path + "'").c_str());
    }
    std::string path;
};

}  // namespace qorva::test

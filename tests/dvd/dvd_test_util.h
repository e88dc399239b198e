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
#include "platform/registry.h"

namespace qorva::test {

inline const std::string kDvd = QORVA_FIXTURE_DIR "/dvd";
inline const std::string kVideoTs = kDvd + "/VIDEO_TS";
inline const std::string kIso = kDvd + "/dvd.iso";

inline std::vector<std::uint8_t> readFile(const std::string& path) {
    std::ifstream f(path, std::ios::binary);
    return {std::istreambuf_iterator<char>(f), std::istreambuf_iterator<char>()};
}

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

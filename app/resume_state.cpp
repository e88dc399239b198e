#include "app/resume_state.h"

#include <sys/stat.h>

#include <array>
#include <cinttypes>
#include <cstdio>
#include <fstream>
#include <sstream>
#include <string_view>

#include "app/convert_worker.h"
#include "base/output_file.h"
#include "base/settings.h"

namespace qorva {

namespace {

constexpr std::string_view kHeader = "qorva resume 1";

// FNV-1a, 64 bits: offset basis and prime of the published parameters.
constexpr std::uint64_t kFnvBasis = 0xcbf29ce484222325ULL;
constexpr std::uint64_t kFnvPrime = 0x100000001b3ULL;

std::uint64_t fnv(std::uint64_t h, std::string_view bytes) {
    for (const char c : bytes) h = (h ^ static_cast<unsigned char>(c)) * kFnvPrime;
    return h;
}

// Settings that change how a conversion runs, never what it writes.
constexpr std::array<std::string_view, 9> kRunOnly = {"OverWrite", "Resume", "Render",  "Threads", "LastOutput",
                                                      "Shutdown",  "BuffLoc", "BuffSize", "UseASPI"};

std::string hex(std::uint64_t v) {
    char text[20];
    std::snprintf(text, sizeof text, "%016" PRIx64, v);
    return text;
}

}  // namespace

std::optional<std::uint64_t> fileChecksum(const std::string& path) {
    std::FILE* f = std::fopen(path.c_str(), "rb");
    if (!f) return std::nullopt;
    std::uint64_t h = kFnvBasis;
    std::vector<char> buffer(1 << 20);
    std::size_t n = 0;
    while ((n = std::fread(buffer.data(), 1, buffer.size(), f)) > 0) h = fnv(h, {buffer.data(), n});
    const bool ok = !std::ferror(f);
    std::fclose(f);
    return ok ? std::optional<std::uint64_t>(h) : std::nullopt;
}

std::uint64_t jobFingerprint(const ConvertJob& job, const std::vector<std::string>& sourceFiles) {
    std::ostringstream text;
    Settings s;
    s.input = job.input;
    s.output = job.output;
    for (const SettingInfo& info : allSettings()) {
        if (info.record == "Lame" || info.record == "Rivo") continue;
        bool runOnly = false;
        for (std::string_view name : kRunOnly) runOnly = runOnly || info.name == name;
        if (!runOnly) text << info.record << '\\' << info.name << '=' << settingText(s, info) << '\n';
    }
    for (const ChapterVolume& v : job.output.chapterVolumes) {
        text << "chapters";
        for (int c : v.chapters) text << ' ' << c;
        text << '\n';
    }
    for (const ClipInfo& c : job.clips)
        text << "clip " << c.startSeconds << ' ' << c.endSeconds << ' ' << int(c.checked) << '\n';
    text << "size " << job.width << 'x' << job.height << " aspect " << job.aspectNum << ':' << job.aspectDen
         << " fit " << job.aspect.source << ' ' << job.aspect.output << " tff " << job.topFieldFirst << " from "
         << job.startSeconds << " frames " << job.frameLimit << '\n';
    for (const std::string& f : sourceFiles) {
        struct stat st {};
        ::stat(f.c_str(), &st);
        text << "source " << f << ' ' << st.st_size << ' ' << st.st_mtim.tv_sec << '.' << st.st_mtim.tv_nsec << '\n';
    }
    return fnv(kFnvBasis, text.str());
}

std::string resumeStateText(const ResumeState& state) {
    std::ostringstream text;
    auto files = [&](const std::vector<FileMark>& marks) {
        for (const FileMark& m : marks) text << "file " << m.bytes << ' ' << hex(m.checksum) << ' ' << m.name << '\n';
    };
    text << kHeader << '\n' << "job " << hex(state.job) << '\n';
    for (const KeptVolume& v : state.volumes) {
        text << "volume " << v.framesEnd << (v.switched ? " switch" : " end") << '\n';
        files(v.files);
    }
    if (!state.stopped.empty()) {
        text << "stopped\n";
        files(state.stopped);
    }
    if (state.complete) text << "complete\n";
    return text.str();
}

std::optional<ResumeState> parseResumeState(const std::string& text) {
    std::istringstream in(text);
    std::string line;
    if (!std::getline(in, line) || line != kHeader) return std::nullopt;
    ResumeState state;
    bool job = false;
    std::vector<FileMark>* marks = nullptr;  // where "file" lines go
    while (std::getline(in, line)) {
        std::istringstream words(line);
        std::string word;
        words >> word;
        if (word == "job") {
            std::string h;
            words >> h;
            char* end = nullptr;
            state.job = std::strtoull(h.c_str(), &end, 16);
            job = h.size() == 16 && end && *end == '\0';
            if (!job) return std::nullopt;
        } else if (word == "volume") {
            KeptVolume v;
            std::string how;
            if (!(words >> v.framesEnd >> how) || v.framesEnd < 0 || (how != "switch" && how != "end"))
                return std::nullopt;
            v.switched = how == "switch";
            state.volumes.push_back(v);
            marks = &state.volumes.back().files;
        } else if (word == "stopped") {
            marks = &state.stopped;
        } else if (word == "file" && marks) {
            FileMark m;
            std::string h;
            if (!(words >> m.bytes >> h) || h.size() != 16) return std::nullopt;
            m.checksum = std::strtoull(h.c_str(), nullptr, 16);
            words.get();  // the one space before the name, which may hold spaces itself
            std::getline(words, m.name);
            // A name of the same folder, never a path.
            if (m.name.empty() || m.name.find('/') != std::string::npos) return std::nullopt;
            marks->push_back(m);
        } else if (word == "complete") {
            state.complete = true;
        } else if (!word.empty()) {
            return std::nullopt;
        }
    }
    for (const KeptVolume& v : state.volumes)
        if (v.files.empty()) return std::nullopt;
    if (!job) return std::nullopt;
    return state;
}

std::string writeResumeState(const std::string& outputName, const ResumeState& state) {
    const std::string path = resumeName(outputName);
    const std::string part = path + ".part";
    {
        std::ofstream out(part, std::ios::binary | std::ios::trunc);
        out << resumeStateText(state);
        out.flush();
        if (!out) {
            std::remove(part.c_str());
            return "Cannot write \"" + part + "\"";
        }
    }
    if (std::rename(part.c_str(), path.c_str()) != 0) {
        std::remove(part.c_str());
        return "Cannot rename \"" + part + "\" to \"" + path + "\"";
    }
    return {};
}

std::optional<std::vector<FileMark>> markFiles(const std::vector<std::string>& paths) {
    std::vector<FileMark> marks;
    for (const std::string& p : paths) {
        struct stat st {};
        if (::stat(p.c_str(), &st) != 0 || !S_ISREG(st.st_mode)) return std::nullopt;
        const auto sum = fileChecksum(p);
        if (!sum) return std::nullopt;
        marks.push_back({leafOf(p), static_cast<std::uint64_t>(st.st_size), *sum});
    }
    return marks;
}

ResumePoint findResumePoint(const std::string& outputName, std::uint64_t job) {
    ResumePoint point;
    point.state.job = job;
    const std::string path = resumeName(outputName);
    std::ifstream in(path, std::ios::binary);
    if (!in) {
        point.note = "Nothing of " + outputName + " to resume: converting from the start";
        return point;
    }
    std::ostringstream text;
    text << in.rdbuf();
    const auto state = parseResumeState(text.str());
    if (!state) {
        point.refusal =
            "\"" + path + "\" is not a state qorva can resume from: convert without --resume to start again";
        return point;
    }
    if (state->job != job) {
        point.refusal = outputName +
                        " was begun from another source or with other settings: convert without --resume to start "
                        "again (the volumes written stay until then)";
        return point;
    }
    const std::string folder = folderOf(outputName);
    // What is on disk now, against what was written: the marks of the same files.
    auto unchanged = [&](const std::vector<FileMark>& written, std::string& why) {
        std::vector<std::string> paths;
        for (const FileMark& m : written) paths.push_back(folder + m.name);
        const auto now = markFiles(paths);
        for (std::size_t i = 0; i < written.size(); ++i) {
            const FileMark* m = now ? &(*now)[i] : nullptr;
            if (!now) why = "is missing";
            else if (m->bytes != written[i].bytes) why = "has another size than it was written with";
            else if (m->checksum != written[i].checksum) why = "has other bytes than were written";
            if (!why.empty()) {
                why = folder + written[i].name + " " + why;
                return false;
            }
        }
        return true;
    };
    std::string changed;
    for (const KeptVolume& v : state->volumes) {
        if (!unchanged(v.files, changed)) break;
        point.state.volumes.push_back(v);
        for (const FileMark& m : v.files) point.keep.push_back(folder + m.name);
    }
    const std::size_t kept = point.state.volumes.size();
    const std::string count = std::to_string(kept) + " volume" + (kept == 1 ? "" : "s");
    if (!changed.empty()) {
        point.note = changed + ": " + (kept ? "keeping the " + count + " before it and converting" : "converting") +
                     " again from volume " + std::to_string(kept + 1);
        return point;
    }
    if (state->complete) {
        point.state.complete = true;
        point.note = outputName + " is complete: its " + count + " are as they were written";
        return point;
    }
    std::string ignored;
    if (!state->stopped.empty() && unchanged(state->stopped, ignored))
        for (const FileMark& m : state->stopped) point.keep.push_back(folder + m.name);
    const std::string from = kept ? std::to_string(state->volumes.back().framesEnd) : std::string();
    point.note = kept ? "Resuming " + outputName + ": keeping " + count + ", converting from volume " +
                            std::to_string(kept + 1) + " (frame " + from + ")"
                      : "Nothing of " + outputName + " was complete: converting from the start";
    return point;
}

}  // namespace qorva

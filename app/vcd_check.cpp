#include "app/vcd_check.h"

#include <fcntl.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cmath>
#include <cstdio>
#include <csignal>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <sstream>

#include "decoder/frame_pacing.h"

namespace qorva {

namespace {

namespace fs = std::filesystem;

constexpr int kNotFound = 127;

// Runs a program (no shell: file names stay file names) in `folder`,
// collecting what it writes on stdout and stderr. Its exit status, or
// kNotFound when it could not be started.
int runProgram(const std::vector<std::string>& args, const std::string& folder, std::string& output) {
    int pipeFds[2];
    if (::pipe2(pipeFds, O_CLOEXEC) != 0) return kNotFound;
    std::vector<char*> argv;
    for (const std::string& a : args) argv.push_back(const_cast<char*>(a.c_str()));
    argv.push_back(nullptr);
    const pid_t pid = ::fork();
    if (pid < 0) {
        ::close(pipeFds[0]);
        ::close(pipeFds[1]);
        return kNotFound;
    }
    if (pid == 0) {
        ::dup2(pipeFds[1], STDOUT_FILENO);
        ::dup2(pipeFds[1], STDERR_FILENO);
        const int devnull = ::open("/dev/null", O_RDONLY);
        if (devnull >= 0) ::dup2(devnull, STDIN_FILENO);
        if (::chdir(folder.c_str()) != 0) ::_exit(kNotFound);
        ::execvp(argv[0], argv.data());
        ::_exit(kNotFound);
    }
    ::close(pipeFds[1]);
    char buf[4096];
    ssize_t n;
    while ((n = ::read(pipeFds[0], buf, sizeof buf)) > 0 || (n < 0 && errno == EINTR))
        if (n > 0) output.append(buf, static_cast<std::size_t>(n));
    ::close(pipeFds[0]);
    int status = 0;
    while (::waitpid(pid, &status, 0) < 0 && errno == EINTR) {
    }
    return WIFEXITED(status) ? WEXITSTATUS(status) : kNotFound;
}

bool toolFound(const char* name) {
    const char* path = std::getenv("PATH");
    std::stringstream dirs(path ? path : "/usr/bin:/bin");
    std::string dir;
    while (std::getline(dirs, dir, ':'))
        if (!dir.empty() && ::access((fs::path(dir) / name).c_str(), X_OK) == 0) return true;
    return false;
}

// vcdxgen, then vcdxbuild into `bin` and `cue` (in `folder`).
DiscCheck build(const std::string& file, bool svcd, const std::string& folder, const std::string& bin,
                const std::string& cue, const std::string& xml) {
    DiscCheck r;
    if (!toolFound("vcdxgen") || !toolFound("vcdxbuild")) {
        r.toolsFound = false;
        r.failure = "vcdimager (vcdxgen, vcdxbuild) is not installed";
        return r;
    }
    std::error_code ec;
    const std::string source = fs::absolute(file, ec).string();
    std::string output;
    const std::vector<std::vector<std::string>> steps = {
        {"vcdxgen", "-t", svcd ? "svcd" : "vcd2", "-o", xml, source},
        {"vcdxbuild", "-c", cue, "-b", bin, xml},
    };
    for (const auto& step : steps) {
        std::string out;
        const int status = runProgram(step, folder, out);
        output += out;
        if (status != 0) {
            r.failure = step[0] + " refused the file (status " + std::to_string(status) + ")";
            break;
        }
    }
    std::istringstream lines(output);
    std::string line;
    while (std::getline(lines, line)) {
        // The scratch image goes to /dev/null, which exists already by design.
        if (line.find("++ WARN") == std::string::npos || line.find("`/dev/null' exist already") != std::string::npos)
            continue;
        r.warnings.push_back(line);
    }
    if (r.failure.empty() && r.warnings.empty()) r.conforming = true;
    if (r.failure.empty() && !r.warnings.empty() && output.find("++ ERR") != std::string::npos)
        r.failure = "vcdxbuild stopped with an error";
    return r;
}

// The scratch folders of checks whose process is gone (killed in the middle
// of one): named with the number of the process that made them.
void removeOrphanedScratch(const fs::path& temp) {
    std::error_code ec;
    for (const auto& entry : fs::directory_iterator(temp, ec)) {
        const std::string name = entry.path().filename().string();
        if (name.rfind("qorva-disc-", 0) != 0) continue;
        const long pid = std::strtol(name.c_str() + 11, nullptr, 10);
        if (pid > 0 && ::kill(static_cast<pid_t>(pid), 0) != 0 && errno == ESRCH) fs::remove_all(entry.path(), ec);
    }
}

}  // namespace

std::string sizeAgainstRate(int width, int height, int frameRate, bool svcd) {
    const double fps = kOutputFrameRates[outputRateIndex(frameRate)];
    const bool pal = std::fabs(fps - 25.0) < 0.01;
    const bool ntsc = std::fabs(fps - 30000.0 / 1001.0) < 0.01 || std::fabs(fps - 24000.0 / 1001.0) < 0.01;
    char text[160];
    if (!pal && !ntsc) {
        std::snprintf(text, sizeof text, "%.3f fps: a%s is 25, 29.97 or 23.976 fps", fps, svcd ? "n SVCD" : " VCD");
        return text;
    }
    const int lines = pal ? (svcd ? 576 : 288) : (svcd ? 480 : 240);
    const bool widthOk = svcd ? width == 480 || width == 352 : width == 352;
    if (widthOk && height == lines) return {};
    std::snprintf(text, sizeof text, "%dx%d at %s fps: a%s at that rate is %s%d", width, height,
                  pal ? "25" : "29.97/23.976", svcd ? "n SVCD" : " VCD", svcd ? "480 or 352 x " : "352x", lines);
    return text;
}

DiscCheck checkDisc(const std::string& file, bool svcd) {
    std::error_code ec;
    const fs::path temp = fs::temp_directory_path(ec);
    removeOrphanedScratch(temp);
    std::string scratch = (temp / ("qorva-disc-" + std::to_string(::getpid()) + "-XXXXXX")).string();
    if (!::mkdtemp(scratch.data())) {
        DiscCheck r;
        r.failure = std::string("cannot make a scratch folder: ") + std::strerror(errno);
        return r;
    }
    // The disc itself is thrown away as it is written.
    DiscCheck r = build(file, svcd, scratch, "/dev/null", "disc.cue", "disc.xml");
    fs::remove_all(scratch, ec);
    return r;
}

DiscCheck writeImage(const std::string& file, bool svcd) {
    const fs::path path(file);
    const fs::path folder = path.has_parent_path() ? path.parent_path() : fs::path(".");
    const std::string stem = path.stem().string();
    const std::string bin = stem + ".bin", cue = stem + ".cue";
    // Made whole in a scratch folder beside them (the cue names the bin
    // without a folder), then each renamed into place: an image that fails
    // half-way replaces nothing.
    const fs::path scratch = folder / ("." + stem + ".image.part");
    std::error_code ec;
    fs::remove_all(scratch, ec);
    if (!fs::create_directory(scratch, ec)) {
        DiscCheck r;
        r.failure = "cannot make \"" + scratch.string() + "\": " + ec.message();
        return r;
    }
    DiscCheck r = build(file, svcd, scratch.string(), bin, cue, "disc.xml");
    if (r.failure.empty()) {
        for (const std::string& name : {bin, cue}) {
            fs::rename(scratch / name, folder / name, ec);
            if (ec) {
                r.failure = "cannot rename the image into \"" + (folder / name).string() + "\": " + ec.message();
                break;
            }
        }
    }
    if (r.failure.empty()) {
        r.bin = (folder / bin).string();
        r.cue = (folder / cue).string();
    }
    fs::remove_all(scratch, ec);
    return r;
}

}  // namespace qorva

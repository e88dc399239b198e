// qorva: the command line front end.
#include <algorithm>
#include <charconv>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <iostream>
#include <optional>
#include <string>
#include <vector>

#include "base/lang.h"
#include "base/services.h"
#include "app/damage_report.h"
#include "app/unreadable_sectors.h"
#include "cli/cli.h"
#include "cli/terminal.h"
#include "platform/cpu_features.h"

#ifndef QORVA_VERSION
#define QORVA_VERSION "0.0.0"
#endif

namespace qorva {

bool userChose(const Cli& cli, std::string_view name) {
    for (const SettingInfo* s : cli.given)
        if (s->name == name) return true;
    const SettingInfo* s = findSetting(name);
    return s && cli.registry.read(s->hive, s->key);
}

namespace {

struct Command {
    const char* name;
    const char* summary;
    int (*run)(Cli&, const std::vector<std::string>&);
};

const Command kCommands[] = {
    {"info", "describe a DVD title set or MPEG files", cmdInfo},
    {"convert", "convert a title to a Video CD, Super Video CD or AVI file", cmdConvert},
    {"decode", "decode a title to YUV4MPEG2 pictures and WAV sound", cmdDecode},
    {"settings", "list, read and change the stored settings", cmdSettings},
    {"codecs", "list the video compressors, audio formats and MP3 library of AVI output", cmdCodecs},
    {"batch", "run a list of conversions, several at once if asked", cmdBatch},
};

constexpr const char* kUsage =
    "Usage: qorva [GLOBAL OPTIONS] COMMAND [ARGS...]\n"
    "\n"
    "Qorva converts DVD-Video titles into Video CD, Super Video CD and AVI files.\n"
    "\n"
    "Commands:\n";

constexpr const char* kGlobalHelp =
    "\n"
    "Global options:\n"
    "  --registry FILE    settings file (default: $QORVA_REGISTRY, else\n"
    "                     $XDG_CONFIG_HOME/qorva/registry.reg)\n"
    "  --set KEY=VALUE    use VALUE for setting KEY in this run only (repeatable)\n"
    "  --yes, --no        answer every question yes (or no) without asking\n"
    "  --verbose          print diagnostic trace lines on stderr\n"
    "  --quiet            print no progress\n"
    "  --progress FORM    auto (a live line on a terminal, else a line every few\n"
    "                     seconds), lines, or json (one object a line: event,\n"
    "                     task, text, percent) on stderr\n"
    "  --threads N        threads of a conversion: 0 one per core (the default), 1\n"
    "                     all on one; the output is the same whatever the number\n"
    "  --no-simd          use the plain code instead of SSE2/AVX2 kernels\n"
    "  --help             show help (also after a command: qorva COMMAND --help)\n"
    "  --version          show the version\n"
    "\n"
    "Exit status: 0 success, 1 the operation failed, 2 usage error, 3 info --check found\n"
    "unreadable sectors, 130 stopped (Ctrl-C, SIGTERM, SIGHUP, or the reader of a\n"
    "pipe went away).\n";

void printUsage(std::ostream& os) {
    os << kUsage;
    for (const auto& c : kCommands) {
        std::string n = c.name;
        os << "  " << n << std::string(12 - n.size(), ' ') << c.summary << '\n';
    }
    os << kGlobalHelp;
}

void onInterrupt(int sig) {
    // Ctrl-C (and SIGTERM, SIGHUP) is the Stop button: the running operation
    // winds down and closes its output.
    process().stop.request();
    std::signal(sig, SIG_DFL);  // a second one ends the program at once
}

bool interrupted() { return process().stop.requested(); }

int run(int argc, char** argv) {
    std::vector<std::string> rest;
    std::vector<std::string> sets;
    std::string registryPath;
    bool verbose = false, quiet = false, noSimd = false, help = false, yes = false, no = false;
    TerminalProgress::Form progressForm = TerminalProgress::Form::Auto;
    TerminalPrompt::Answer answer = TerminalPrompt::Answer::Ask;
    std::string command;

    for (int i = 1; i < argc; ++i) {
        std::string a = argv[i];
        auto value = [&](const char* opt) -> std::optional<std::string> {
            std::string o = opt;
            if (a == o) {
                if (i + 1 >= argc) return std::nullopt;
                return std::string(argv[++i]);
            }
            return a.substr(o.size() + 1);
        };
        if (a == "--") { for (++i; i < argc; ++i) rest.emplace_back(argv[i]); break; }
        if (a == "--registry" || a.rfind("--registry=", 0) == 0) {
            auto v = value("--registry");
            if (!v) return usageError(command, "--registry needs a file name");
            registryPath = *v;
        } else if (a == "--set" || a.rfind("--set=", 0) == 0) {
            auto v = value("--set");
            if (!v) return usageError(command, "--set needs KEY=VALUE");
            sets.push_back(*v);
        } else if (a == "--threads" || a.rfind("--threads=", 0) == 0) {
            auto v = value("--threads");
            const bool digits = v && !v->empty() && v->size() <= 2 &&
                                std::all_of(v->begin(), v->end(), [](char c) { return c >= '0' && c <= '9'; });
            if (!digits || std::stoi(*v) > 64)
                return usageError(command, "--threads needs a number from 0 (one per core) to 64");
            sets.push_back("Threads=" + *v);
        } else if (a == "--progress" || a.rfind("--progress=", 0) == 0) {
            auto v = value("--progress");
            if (!v || (*v != "auto" && *v != "lines" && *v != "json"))
                return usageError(command, "--progress needs auto, lines or json");
            progressForm = *v == "json" ? TerminalProgress::Form::Json
                           : *v == "lines" ? TerminalProgress::Form::Lines
                                           : TerminalProgress::Form::Auto;
        } else if (a == "--yes" || a == "-y") { answer = TerminalPrompt::Answer::Yes; yes = true; }
        else if (a == "--no") { answer = TerminalPrompt::Answer::No; no = true; }
        else if (a == "--verbose" || a == "-v") verbose = true;
        else if (a == "--quiet" || a == "-q") quiet = true;
        else if (a == "--no-simd") noSimd = true;
        else if (a == "--version") { std::cout << "qorva " QORVA_VERSION "\n"; return 0; }
        else if (a == "--help" || a == "-h") {
            if (command.empty()) help = true;
            else rest.push_back(a);
        } else if (command.empty() && !a.empty() && a[0] != '-') command = a;
        else if (command.empty()) return usageError("", "unknown option '" + shown(a) + "'");
        else rest.push_back(a);
    }
    if (yes && no) return usageError(command, "--yes and --no contradict each other");
    if (quiet && verbose) return usageError(command, "--quiet and --verbose contradict each other");
    if (help || command.empty()) {
        printUsage(help ? std::cout : std::cerr);
        return help ? 0 : 2;
    }
    const Command* cmd = nullptr;
    for (const auto& c : kCommands)
        if (command == c.name) cmd = &c;
    if (!cmd) return usageError("", "unknown command '" + shown(command) + "'");

    Process& p = process();
    static TerminalPrompt prompt(answer);
    static TerminalProgress progress;
    progress.setForm(progressForm);
    p.prompt = &prompt;
    if (!quiet) p.progress = &progress;
    if (verbose) p.trace = [](std::string_view t) { std::cerr << "qorva: trace: " << terminalText(t) << '\n'; };
    if (noSimd) CpuFeatures::setMask(0);
    // The damaged-disc testing aid, read once (app/unreadable_sectors.h).
    if (const char* unreadable = std::getenv("QORVA_UNREADABLE"); unreadable && *unreadable) {
        std::string error;
        if (!keepUnreadableList(unreadable, error)) return usageError(command, error);
    }

    Cli cli;
    cli.verbose = verbose;
    cli.quiet = quiet;
    cli.registryPath = registryPath.empty() ? Registry::defaultPath() : registryPath;
    cli.passOn = {"--registry", cli.registryPath};
    for (const auto& s : sets) cli.passOn.insert(cli.passOn.end(), {"--set", s});
    if (yes) cli.passOn.push_back("--yes");
    if (no) cli.passOn.push_back("--no");
    if (noSimd) cli.passOn.push_back("--no-simd");
    cli.registry.load(cli.registryPath, [](const std::string& problem) {
        std::cerr << "qorva: warning: " << problem << '\n';
    });
    loadLanguage(cli.registry);

    Registry effective = cli.registry;
    for (const auto& s : sets) {
        auto eq = s.find('=');
        if (eq == std::string::npos) return usageError(command, "--set needs KEY=VALUE, got '" + shown(s) + "'");
        std::string error;
        const SettingInfo* info = findSetting(s.substr(0, eq), &error);
        if (!info) return usageError(command, error);
        if (std::string why = putSetting(effective, *info, s.substr(eq + 1)); !why.empty())
            return usageError(command, why);
        cli.given.push_back(info);
    }
    loadAllSettings(effective, cli.settings,
                    [](const std::string& problem) { std::cerr << "qorva: warning: " << problem << '\n'; });
    cli.effective = std::move(effective);

    std::signal(SIGINT, onInterrupt);
    std::signal(SIGTERM, onInterrupt);
    std::signal(SIGHUP, onInterrupt);
    // A reader that goes away is a failed write the outputs handle (a stop),
    // not the end of the process.
    std::signal(SIGPIPE, SIG_IGN);
    int status = cmd->run(cli, rest);
    if (status != 2 && interrupted()) return 130;
    return status;
}

}  // namespace

bool ArgList::is(const char* opt) const {
    const std::string& a = word();
    const std::string o = opt;
    return a == o || a.rfind(o + "=", 0) == 0;
}

bool ArgList::value(const char* opt, std::string& out) {
    const std::string o = opt;
    if (word() == o) {
        if (at_ + 1 >= args_.size()) return false;
        out = args_[++at_];
        return true;
    }
    out = word().substr(o.size() + 1);
    return true;
}

bool parseInt(const std::string& text, long long& out) {
    auto [end, ec] = std::from_chars(text.data(), text.data() + text.size(), out);
    return ec == std::errc() && end == text.data() + text.size();
}

int ArgList::common(const std::string& command, std::vector<std::string>& inputs, int& vts) {
    const std::string& a = word();
    if (is("--vts")) {
        std::string v;
        long long n = 0;
        if (!value("--vts", v) || !parseInt(v, n) || n < 1 || n > 99)
            return usageError(command, "--vts needs a title set number from 1 to 99, got '" + shown(v) + "'");
        vts = static_cast<int>(n);
    } else if (a.size() > 1 && a[0] == '-' && a != "--") {
        return usageError(command, "unknown option '" + shown(a) + "'");
    } else if (a != "--") {
        inputs.push_back(a);
    }
    return 0;
}

std::string clockText(double seconds) {
    const long s = seconds > 0 ? static_cast<long>(seconds) : 0;
    char t[32];
    std::snprintf(t, sizeof t, "%ld:%02ld:%02ld", s / 3600, s / 60 % 60, s % 60);
    return t;
}

std::string shown(const std::string& value) {
    constexpr std::size_t kShown = 24;
    return value.size() <= kShown ? value : value.substr(0, kShown) + "...";
}

int usageError(const std::string& command, const std::string& message) {
    std::string c = command.empty() ? "qorva" : "qorva " + command;
    std::cerr << c << ": " << message << "\nTry '" << c << " --help'.\n";
    return 2;
}

}  // namespace qorva

int main(int argc, char** argv) { return qorva::run(argc, argv); }

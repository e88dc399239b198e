// qorva batch: runs a list of conversions, each line the arguments of one
// `qorva convert`, as many at once as --jobs says. Each runs as a qorva
// process of its own (no shell), so that one that fails, or is refused, ends
// its own row and no other; what each printed is shown when it ends, and a
// table of the results closes the run.
#include <fcntl.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <fstream>
#include <iostream>
#include <sstream>
#include <thread>

#include "app/batch_list.h"
#include "base/services.h"
#include "cli/cli.h"

extern char** environ;

namespace qorva {

namespace {

constexpr const char* kBatchHelp =
    "Usage: qorva batch FILE [--jobs N] [--resume]\n"
    "\n"
    "Runs a list of conversions: each line of FILE (- for standard input) holds\n"
    "the arguments of one qorva convert, cut into words as a shell would cut\n"
    "them ('single' and \"double\" quotes, \\ before a character) but without\n"
    "running a shell: nothing is expanded. Blank lines and lines starting with #\n"
    "are skipped. For example:\n"
    "\n"
    "  # two discs of the film, then the extras as AVI\n"
    "  /media/dvd/VIDEO_TS -o 'My Film.mpg' --svcd --split 790\n"
    "  extras/VTS_02_0.IFO -o extras.avi --avi --codec FMP4\n"
    "\n"
    "Options:\n"
    "  --jobs N     run N conversions at once (default 1)\n"
    "  --resume     give each conversion --resume: what an earlier run of the\n"
    "               list completed is kept, a stopped or killed conversion goes\n"
    "               on from its next volume\n"
    "  --help       show this text\n"
    "\n"
    "The global options (--registry, --set, --yes, --no, --no-simd) apply to every\n"
    "line. No conversion asks on the terminal: a question is answered by --yes or\n"
    "--no, else No. A line that cannot be read or whose conversion fails is a\n"
    "failed row; the others go on. At the end a table gives each line's result;\n"
    "the status is 0 when every line succeeded, 1 when one failed, 130 when the\n"
    "list was stopped (Ctrl-C: the running conversions close their files).\n";

struct Row {
    BatchLine line;
    pid_t pid = -1;
    std::FILE* log = nullptr;  // what the conversion prints
    std::chrono::steady_clock::time_point start{};
    double seconds = -1;
    std::string result = "not run";
    std::string note;
    bool ok = false;
};

// The -o of a line, for the table.
std::string outputOf(const std::vector<std::string>& words) {
    for (std::size_t i = 0; i < words.size(); ++i) {
        const std::string& w = words[i];
        if ((w == "-o" || w == "--output") && i + 1 < words.size()) return words[i + 1];
        if (w.rfind("--output=", 0) == 0) return w.substr(9);
    }
    return "-";
}

std::string ownProgram() {
    char path[4096];
    const ssize_t n = ::readlink("/proc/self/exe", path, sizeof path - 1);
    return n > 0 ? std::string(path, static_cast<std::size_t>(n)) : std::string("qorva");
}

// Starts the conversion of `row` with its output going to a file of its own.
bool startRow(Row& row, const std::string& program, const std::vector<std::string>& passOn, bool resume) {
    std::vector<std::string> args = {program};
    args.insert(args.end(), passOn.begin(), passOn.end());
    args.push_back("--quiet");
    args.push_back("convert");
    args.insert(args.end(), row.line.words.begin(), row.line.words.end());
    if (resume) args.push_back("--resume");
    std::vector<char*> argv;
    for (std::string& a : args) argv.push_back(a.data());
    argv.push_back(nullptr);

    row.log = std::tmpfile();
    if (!row.log) {
        row.result = "failed";
        row.note = "cannot make a temporary file for its messages";
        return false;
    }
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    // No terminal to ask on: questions take --yes, --no or the safe answer.
    posix_spawn_file_actions_addopen(&actions, STDIN_FILENO, "/dev/null", O_RDONLY, 0);
    posix_spawn_file_actions_adddup2(&actions, fileno(row.log), STDOUT_FILENO);
    posix_spawn_file_actions_adddup2(&actions, fileno(row.log), STDERR_FILENO);
    row.start = std::chrono::steady_clock::now();
    const int err = posix_spawn(&row.pid, program.c_str(), &actions, nullptr, argv.data(), environ);
    posix_spawn_file_actions_destroy(&actions);
    if (err != 0) {
        row.pid = -1;
        row.result = "failed";
        row.note = std::string("cannot start qorva: ") + std::strerror(err);
        return false;
    }
    return true;
}

// What the conversion printed, and its last message for the table.
void endRow(Row& row, int status) {
    row.seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - row.start).count();
    std::string text;
    if (row.log) {
        std::rewind(row.log);
        char buffer[4096];
        for (std::size_t n; (n = std::fread(buffer, 1, sizeof buffer, row.log)) > 0;) text.append(buffer, n);
        std::fclose(row.log);
        row.log = nullptr;
    }
    const int code = WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
    row.ok = code == 0;
    row.result = code == 0 ? "ok" : code == 130 ? "stopped" : "failed (" + std::to_string(code) + ")";
    std::istringstream lines(text);
    for (std::string l; std::getline(lines, l);) {
        if (l.rfind("qorva", 0) == 0 && l.find("warning") == std::string::npos) row.note = l;
        std::cout << "[line " << row.line.number << "] " << l << '\n';
    }
    if (!row.ok && row.note.empty() && WIFSIGNALED(status))
        row.note = std::string("ended by signal ") + std::to_string(WTERMSIG(status));
    std::cout << "[line " << row.line.number << "] " << row.result << '\n' << std::flush;
}

void printTable(const std::vector<Row>& rows) {
    std::cout << "\nLine  Result       Time      Output\n";
    for (const Row& r : rows) {
        char head[64];
        std::snprintf(head, sizeof head, "%4d  %-11s  %-8s  ", r.line.number, r.result.c_str(),
                      r.seconds >= 0 ? clockText(r.seconds).c_str() : "-");
        std::cout << head << outputOf(r.line.words);
        if (!r.ok && !r.note.empty()) std::cout << "  " << r.note;
        std::cout << '\n';
    }
}

}  // namespace

int cmdBatch(Cli& cli, const std::vector<std::string>& args) {
    std::string file;
    long long jobs = 1;
    bool resume = false;
    ArgList list(args);
    while (list.next()) {
        const std::string& a = list.word();
        std::string v;
        if (a == "--help" || a == "-h") {
            std::cout << kBatchHelp;
            return 0;
        } else if (list.is("--jobs")) {
            if (!list.value("--jobs", v) || !parseInt(v, jobs) || jobs < 1 || jobs > 64)
                return usageError("batch", "--jobs needs a number from 1 to 64, got '" + shown(v) + "'");
        } else if (a == "--resume") {
            resume = true;
        } else if (a.size() > 1 && a[0] == '-') {
            return usageError("batch", "unknown option '" + shown(a) + "'");
        } else if (file.empty()) {
            file = a;
        } else {
            return usageError("batch", "one list at a time: '" + shown(a) + "' is a second FILE");
        }
    }
    if (file.empty()) return usageError("batch", "FILE is missing");

    std::ostringstream text;
    if (file == "-") {
        text << std::cin.rdbuf();
    } else {
        std::ifstream in(file, std::ios::binary);
        if (!in) {
            reportError("Cannot read \"" + file + "\": " + std::strerror(errno));
            return 1;
        }
        text << in.rdbuf();
    }
    std::vector<Row> rows;
    for (BatchLine& l : parseBatchList(text.str())) {
        Row r;
        r.line = std::move(l);
        rows.push_back(std::move(r));
    }
    if (rows.empty()) {
        std::cout << file << " holds no conversion\n";
        return 0;
    }

    const std::string program = ownProgram();
    std::size_t next = 0;
    int running = 0;
    bool forwarded = false;
    while (next < rows.size() || running > 0) {
        const bool stop = process().stop.requested();
        while (!stop && running < jobs && next < rows.size()) {
            Row& r = rows[next++];
            if (!r.line.error.empty()) {
                r.result = "bad line";
                r.note = r.line.error;
                std::cout << "[line " << r.line.number << "] cannot be read: " << r.line.error << '\n';
                continue;
            }
            std::cout << "[line " << r.line.number << "] " << r.line.text << '\n' << std::flush;
            if (startRow(r, program, cli.passOn, resume)) ++running;
        }
        // A Stop that reached this process alone (not the whole terminal
        // group) is handed on once: the running conversions close their files.
        if (stop && !forwarded) {
            forwarded = true;
            for (const Row& r : rows)
                if (r.pid > 0 && r.seconds < 0) ::kill(r.pid, SIGINT);
        }
        if (running == 0) break;
        int status = 0;
        const pid_t pid = ::waitpid(-1, &status, WNOHANG);
        if (pid <= 0) {
            std::this_thread::sleep_for(std::chrono::milliseconds(50));
            continue;
        }
        for (Row& r : rows)
            if (r.pid == pid && r.seconds < 0) {
                endRow(r, status);
                --running;
            }
    }
    printTable(rows);
    bool allOk = true;
    for (const Row& r : rows) allOk = allOk && r.ok;
    return allOk ? 0 : 1;
}

}  // namespace qorva

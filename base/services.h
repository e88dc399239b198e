#pragma once
// The services every engine uses to talk to the user, and the owner of the
// few values that are truly process-wide: the front end's stop token, prompt
// and progress sink (the context of a thread under no run's own), the
// language tables, and the in-memory logs.
#include <atomic>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <string_view>
#include <vector>

#include "base/lang.h"
#include "platform/user_prompt.h"

namespace qorva {

// Where long operations report their progress (file scans, read-ahead
// fills). The front end provides it; without one the calls do nothing.
class ProgressSink {
public:
    virtual ~ProgressSink() = default;
    virtual void begin(std::string_view text) = 0;
    virtual void step(std::string_view text, int percent) = 0;
    virtual void end() = 0;
};

// The Stop button (and Ctrl-C): one flag, set by the thread that owns the
// button, polled by the engines on the worker thread; a late read only delays
// the stop by a frame. Only its owner clears it, before a new run: nothing
// clears it behind a caller's back, so a Stop before the start is kept.
class StopToken {
public:
    void request() { requested_.store(true, std::memory_order_relaxed); }
    bool requested() const { return requested_.load(std::memory_order_relaxed); }
    void clear() { requested_.store(false, std::memory_order_relaxed); }

private:
    std::atomic<bool> requested_{false};
};

// What the engines of a run talk to: the stop token they poll, the prompt
// their questions and error boxes go to, the sink of their long operations'
// progress. A thread runs under the front end's context (the process's)
// unless it enters a run's own with RunScope, as the conversion worker does
// on its thread, so that its engines' questions reach the window's thread.
struct RunContext {
    StopToken* stop = nullptr;
    UserPrompt* prompt = nullptr;  // null: the safe answer
    ProgressSink* progress = nullptr;
};

// The context of the calling thread.
RunContext runContext();
// Whether the calling thread's run was asked to stop.
bool stopRequested();

// Enters `context` on the calling thread for the life of the scope.
class RunScope {
public:
    explicit RunScope(const RunContext& context);
    ~RunScope();
    RunScope(const RunScope&) = delete;
    RunScope& operator=(const RunScope&) = delete;

private:
    RunContext context_;
    const RunContext* saved_;
};

class SectorFaults;
class CodecLibrary;

class Process {
public:
    // The front end's Stop button.
    StopToken stop;

    // Test layer: sectors that read as I/O errors in every file and disc
    // opened while it is set (dvd/fio.h, platform/sector_faults.h). Null in
    // normal runs.
    const SectorFaults* sectorFaults = nullptr;

    // The front end's message boxes and progress: where askUser and the
    // progress calls go on a thread that runs under no RunScope. Null = safe
    // answers, no progress.
    UserPrompt* prompt = nullptr;
    ProgressSink* progress = nullptr;
    // Where trace lines go (the CLI prints them with --verbose); null = nowhere.
    std::function<void(std::string_view)> trace;

    LangTable primary;
    LangTable fallback;

    // reportError de-duplication: the last text shown (up to 255 characters).
    std::string lastError;

    // Warnings nothing shows, and the application log; 400 entries each.
    static constexpr std::size_t kMaxWarnings = 400;
    static constexpr std::size_t kMaxLogLines = 400;
    std::vector<std::string> warnings;
    std::vector<std::string> log;

    std::mutex mutex;  // guards lastError, warnings and log

    // The codec libraries behind the AVI compressors and audio formats,
    // opened on their first use (from any thread) and kept to the end; null
    // when they cannot be opened, after a trace line saying why.
    const CodecLibrary* codecLibrary();

    Process();
    ~Process();

private:
    std::once_flag codecOnce_;
    std::unique_ptr<CodecLibrary> codecs_;
};

Process& process();

// Shows `text` in an error box captioned with the ERROR_SECTION title, unless
// it is the text shown last time.
void reportError(std::string_view text);
// Forgets the last reported text, so it shows again (done at each conversion start).
void forgetLastError();
// A message box through the hook; returns IDOK, IDCANCEL, IDYES or IDNO.
int askUser(std::string_view text, std::string_view caption, unsigned style);
// A diagnostic point; printed only when a front end asks for it (--verbose).
void traceLine(std::string_view text);
// Keeps a warning text in memory (at most 400).
void noteWarning(std::string_view text);
// Appends a line to the application log (at most 400).
void appendLog(std::string_view text);

void progressBegin(std::string_view text);
void progressStep(std::string_view text, int percent);
void progressEnd();

}  // namespace qorva

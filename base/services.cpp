/*
 * Routes engine messages, questions and progress to the context the calling thread runs under, and
 * owns the process-wide Process singleton. A thread_local pointer set by RunScope selects a run's
 * own context; without one, runContext builds one from the Process's stop token, prompt and
 * progress sink. Errors, warnings and log lines are kept under the Process mutex and also go to
 * the trace function, and the codec library is loaded once, on first request.
 */
#include "base/services.h"

#include <cstdarg>
#include <cstdio>

#include "platform/codec_library.h"

namespace qorva {

namespace {
// The run a thread has entered; null: the front end's.
thread_local const RunContext* threadRun = nullptr;
}  // namespace

RunContext runContext() {
    if (threadRun) return *threadRun;
    Process& p = process();
    return {&p.stop, p.prompt, p.progress};
}

// False when the calling thread's context has no stop token.
bool stopRequested() {
    const RunContext c = runContext();
    return c.stop && c.stop->requested();
}

// The context is copied into the scope and the previous pointer saved, so scopes nest: the
// destructor restores the outer context, or the front end's when saved_ was null.
RunScope::RunScope(const RunContext& context) : context_(context), saved_(threadRun) { threadRun = &context_; }

RunScope::~RunScope() { threadRun = saved_; }

// Defined here, where CodecLibrary is a complete type, because the unique_ptr member needs it to
// destroy codecs_.
Process::Process() = default;
Process::~Process() = default;

namespace {
// The codec library prints through its own logger; engines print nothing, so
// its warnings and errors become trace lines (the encoders' failures are
// reported through our own messages).
void codecLog(void*, int level, const char* format, va_list args) {
    // In the codec library's scale smaller levels are more severe, so only warnings and worse
    // pass; a line longer than 511 characters is cut.
    if (level > AV_LOG_WARNING) return;
    char text[512];
    std::vsnprintf(text, sizeof text, format, args);
    traceLine(text);
}
}  // namespace

const CodecLibrary* Process::codecLibrary() {
    // call_once runs the load at most once even with concurrent callers; a failed load leaves
    // codecs_ null for good, and every later call returns null without retrying.
    std::call_once(codecOnce_, [this] {
        auto lib = std::make_unique<CodecLibrary>();
        if (lib->load()) {
            lib->av_log_set_callback(codecLog);
            codecs_ = std::move(lib);
        } else
            traceLine("the libavcodec compressors and audio formats are not offered: " + lib->error());
    });
    return codecs_.get();
}

Process& process() {
    static Process p;
    return p;
}

void reportError(std::string_view text) {
    Process& p = process();
    {
        std::lock_guard lock(p.mutex);
        // Only the first 255 characters are compared and kept, so texts that differ only past that
        // point count as the same. The same text twice in a row shows once; any other text in
        // between lets it show again.
        std::string_view remembered = text.substr(0, 255);
        if (remembered == p.lastError) return;
        p.lastError = std::string(remembered);
    }
    // The box is shown after the mutex is released, so a prompt waiting for the user does not
    // block other threads that log meanwhile.
    askUser(text, langTitle(ERROR_SECTION), MB_OK | MB_ICONERROR);
}

void forgetLastError() {
    Process& p = process();
    std::lock_guard lock(p.mutex);
    p.lastError.clear();
}

int askUser(std::string_view text, std::string_view caption, unsigned style) {
    UserPrompt* prompt = runContext().prompt;
    // With no prompt the style's safe answer is returned and nothing is shown.
    return prompt ? prompt->show(text, caption, style) : safeAnswer(style);
}

void traceLine(std::string_view text) {
    Process& p = process();
    if (p.trace) p.trace(text);
}

void noteWarning(std::string_view text) {
    Process& p = process();
    {
        std::lock_guard lock(p.mutex);
        // Entries past the 400th are dropped from memory but still traced.
        if (p.warnings.size() < Process::kMaxWarnings) p.warnings.emplace_back(text);
    }
    traceLine(text);
}

void appendLog(std::string_view text) {
    Process& p = process();
    {
        std::lock_guard lock(p.mutex);
        if (p.log.size() < Process::kMaxLogLines) p.log.emplace_back(text);
    }
    traceLine(text);
}

void progressBegin(std::string_view text) {
    if (auto* s = runContext().progress) s->begin(text);
}
void progressStep(std::string_view text, int percent) {
    if (auto* s = runContext().progress) s->step(text, percent);
}
void progressEnd() {
    if (auto* s = runContext().progress) s->end();
}

}  // namespace qorva

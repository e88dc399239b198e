#pragma once
// The command line's stand-ins for message boxes and the status-bar gauge.
#include <chrono>
#include <string>

#include "base/services.h"
#include "platform/user_prompt.h"

namespace qorva {

// Messages go to stderr as "qorva: TEXT" (the caption "warning" as
// "qorva: warning: TEXT"; other captions belong to windows). Questions take their answer from --yes / --no,
// else from the user on a terminal, else the safe answer (No / Cancel).
class TerminalPrompt : public UserPrompt {
public:
    enum class Answer { Ask, Yes, No };
    explicit TerminalPrompt(Answer a) : answer_(a) {}
    int show(std::string_view text, std::string_view caption, unsigned style) override;

private:
    Answer answer_;
};

// A live line on a terminal; otherwise a line every few seconds.
class TerminalProgress : public ProgressSink {
public:
    TerminalProgress();
    void begin(std::string_view text) override;
    void step(std::string_view text, int percent) override;
    void end() override;

private:
    bool tty_;
    bool drawn_ = false;
    std::chrono::steady_clock::time_point last_{};
    std::string text_;
};

// CR LF separated lines as the terminal wants them.
std::string terminalText(std::string_view text);

}  // namespace qorva

#pragma once
// Records what the engines would have shown in message boxes.
#include <string>
#include <vector>

#include "base/services.h"

namespace qorva::test {

struct RecordingPrompt : UserPrompt {
    struct Shown { std::string text, caption; unsigned style; };
    std::vector<Shown> shown;
    int answer = IDOK;
    int show(std::string_view text, std::string_view caption, unsigned style) override {
        shown.push_back({std::string(text), std::string(caption), style});
        return answer;
    }
};

// Installs a recording prompt for the life of a test.
struct PromptScope {
    RecordingPrompt prompt;
    UserPrompt* saved;
    PromptScope() : saved(process().prompt) { process().prompt = &prompt; forgetLastError(); }
    ~PromptScope() { process().prompt = saved; forgetLastError(); }
};

}  // namespace qorva::test

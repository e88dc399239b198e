#include "cli/terminal.h"

#include <cstdio>
#include <iostream>
#include <string>
#include <unistd.h>

namespace qorva {

std::string terminalText(std::string_view text) {
    std::string out;
    for (std::size_t i = 0; i < text.size(); ++i) {
        if (text[i] == '\r' && i + 1 < text.size() && text[i + 1] == '\n') continue;
        out += text[i] == '\r' ? '\n' : text[i];
    }
    while (!out.empty() && (out.back() == ' ' || out.back() == '\n')) out.pop_back();
    return out;
}

int TerminalPrompt::show(std::string_view text, std::string_view caption, unsigned style) {
    std::string body = terminalText(text);
    // On the command line a message is "qorva: TEXT": the caption belongs to
    // a window's message box. Warnings say that they are.
    std::string head = caption == "warning" ? "qorva: warning" : "qorva";
    unsigned buttons = buttonsOf(style);
    if (buttons == MB_OK) {
        std::cerr << head << ": " << body << '\n';
        return IDOK;
    }
    bool yesNo = buttons == MB_YESNO || buttons == MB_YESNOCANCEL;
    int yes = yesNo ? IDYES : IDOK;
    int no = yesNo ? IDNO : IDCANCEL;
    std::cerr << head << ": " << body << '\n';
    if (answer_ == Answer::Yes) { std::cerr << "  -> " << (yesNo ? "yes" : "ok") << " (--yes)\n"; return yes; }
    if (answer_ == Answer::No) { std::cerr << "  -> " << (yesNo ? "no" : "cancel") << " (--no)\n"; return no; }
    if (!isatty(STDIN_FILENO)) {
        std::cerr << "  -> " << (yesNo ? "no" : "cancel") << " (no terminal to ask; use --yes to accept)\n";
        return safeAnswer(style);
    }
    std::cerr << (yesNo ? "  [y/N] " : "  [o(k)/C(ancel)] ") << std::flush;
    std::string line;
    if (!std::getline(std::cin, line)) return safeAnswer(style);
    char c = line.empty() ? 'n' : static_cast<char>(std::tolower(static_cast<unsigned char>(line[0])));
    return (c == 'y' || c == 'o') ? yes : no;
}

TerminalProgress::TerminalProgress() : tty_(isatty(STDERR_FILENO)) {}

void TerminalProgress::begin(std::string_view text) {
    text_ = terminalText(text);
    last_ = std::chrono::steady_clock::now();
    if (tty_) { std::cerr << '\r' << text_ << "\x1b[K" << std::flush; drawn_ = true; }
    else std::cerr << text_ << '\n';
}

void TerminalProgress::step(std::string_view text, int percent) {
    text_ = terminalText(text);
    auto now = std::chrono::steady_clock::now();
    if (tty_) {
        std::cerr << '\r' << text_ << " " << percent << "%\x1b[K" << std::flush;
        drawn_ = true;
    } else if (now - last_ >= std::chrono::seconds(5)) {
        std::cerr << text_ << " " << percent << "%\n";
        last_ = now;
    }
}

void TerminalProgress::end() {
    if (tty_ && drawn_) std::cerr << "\r\x1b[K" << std::flush;
    drawn_ = false;
}

}  // namespace qorva

#include "app/batch_list.h"

namespace qorva {

namespace {

bool blank(char c) { return c == ' ' || c == '\t' || c == '\r' || c == '\v' || c == '\f'; }

}  // namespace

bool splitWords(std::string_view line, std::vector<std::string>& words, std::string& why) {
    words.clear();
    std::string word;
    bool inWord = false;  // a word has begun (even an empty '' one)
    std::size_t i = 0;
    while (i < line.size()) {
        const char c = line[i];
        if (blank(c)) {
            if (inWord) words.push_back(std::move(word));
            word.clear();
            inWord = false;
            ++i;
        } else if (c == '#' && !inWord) {
            break;
        } else if (c == '\'') {
            const std::size_t close = line.find('\'', i + 1);
            if (close == std::string_view::npos) {
                why = "a ' is not closed";
                return false;
            }
            word.append(line.substr(i + 1, close - i - 1));
            inWord = true;
            i = close + 1;
        } else if (c == '"') {
            inWord = true;
            for (++i;; ++i) {
                if (i >= line.size()) {
                    why = "a \" is not closed";
                    return false;
                }
                if (line[i] == '"') break;
                // Inside double quotes a backslash escapes only what the quotes would take.
                if (line[i] == '\\' && i + 1 < line.size() &&
                    (line[i + 1] == '"' || line[i + 1] == '\\' || line[i + 1] == '$' || line[i + 1] == '`'))
                    ++i;
                word += line[i];
            }
            ++i;
        } else if (c == '\\') {
            if (i + 1 >= line.size()) {
                why = "the line ends in a backslash (one line per conversion)";
                return false;
            }
            word += line[i + 1];
            inWord = true;
            i += 2;
        } else {
            word += c;
            inWord = true;
            ++i;
        }
    }
    if (inWord) words.push_back(std::move(word));
    return true;
}

std::vector<BatchLine> parseBatchList(std::string_view text) {
    std::vector<BatchLine> lines;
    int number = 0;
    for (std::size_t at = 0; at < text.size();) {
        std::size_t end = text.find('\n', at);
        if (end == std::string_view::npos) end = text.size();
        BatchLine line;
        line.number = ++number;
        line.text = std::string(text.substr(at, end - at));
        at = end + 1;
        if (!line.text.empty() && line.text.back() == '\r') line.text.pop_back();
        if (!splitWords(line.text, line.words, line.error)) {
            line.words.clear();
            lines.push_back(std::move(line));
        } else if (!line.words.empty()) {
            lines.push_back(std::move(line));
        }
    }
    return lines;
}

}  // namespace qorva

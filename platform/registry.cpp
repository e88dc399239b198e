#include "platform/registry.h"

#include <algorithm>
#include <cctype>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <cstring>
#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

namespace qorva {
namespace {

constexpr std::string_view kHeader = "Windows Registry Editor Version 5.00";
constexpr std::string_view kHeader4 = "REGEDIT4";
// A registry file is configuration: anything this large is not one.
constexpr std::uintmax_t kMaxFileSize = 64u << 20;

bool ieq(std::string_view a, std::string_view b) {
    return a.size() == b.size() &&
           std::equal(a.begin(), a.end(), b.begin(), [](char x, char y) {
               return std::tolower(static_cast<unsigned char>(x)) == std::tolower(static_cast<unsigned char>(y));
           });
}

std::string_view trim(std::string_view s) {
    while (!s.empty() && (s.front() == ' ' || s.front() == '\t')) s.remove_prefix(1);
    while (!s.empty() && (s.back() == ' ' || s.back() == '\t' || s.back() == '\r')) s.remove_suffix(1);
    return s;
}

// regedit writes UTF-16LE with a byte-order mark; older files are 8-bit.
std::string toUtf8(std::string raw) {
    if (raw.size() < 2 || static_cast<unsigned char>(raw[0]) != 0xFF || static_cast<unsigned char>(raw[1]) != 0xFE)
        return raw;
    std::string out;
    for (std::size_t i = 2; i + 1 < raw.size(); i += 2) {
        unsigned c = static_cast<unsigned char>(raw[i]) | static_cast<unsigned char>(raw[i + 1]) << 8;
        if (c < 0x80) out += static_cast<char>(c);
        else if (c < 0x800) { out += static_cast<char>(0xC0 | c >> 6); out += static_cast<char>(0x80 | (c & 0x3F)); }
        else { out += static_cast<char>(0xE0 | c >> 12); out += static_cast<char>(0x80 | ((c >> 6) & 0x3F)); out += static_cast<char>(0x80 | (c & 0x3F)); }
    }
    return out;
}

std::optional<std::string> parseQuoted(std::string_view s) {
    if (s.size() < 2 || s.front() != '"') return std::nullopt;
    std::string out;
    for (std::size_t i = 1; i < s.size(); ++i) {
        char c = s[i];
        if (c == '\\') {
            if (++i >= s.size()) return std::nullopt;
            out += s[i];
        } else if (c == '"') {
            return trim(s.substr(i + 1)).empty() ? std::optional(out) : std::nullopt;
        } else {
            out += c;
        }
    }
    return std::nullopt;  // no closing quote
}

std::optional<std::vector<std::uint8_t>> parseHex(std::string_view s) {
    std::vector<std::uint8_t> out;
    std::size_t i = 0;
    while (i < s.size()) {
        while (i < s.size() && (s[i] == ' ' || s[i] == '\t' || s[i] == ',')) ++i;
        if (i >= s.size()) break;
        std::size_t j = i;
        while (j < s.size() && std::isxdigit(static_cast<unsigned char>(s[j]))) ++j;
        if (j == i || j - i > 2) return std::nullopt;
        out.push_back(static_cast<std::uint8_t>(std::strtoul(std::string(s.substr(i, j - i)).c_str(), nullptr, 16)));
        i = j;
        if (i < s.size() && s[i] != ',' && s[i] != ' ' && s[i] != '\t') return std::nullopt;
    }
    return out;
}

std::string escapeText(const std::vector<std::uint8_t>& b) {
    std::string out;
    for (auto c : b) {
        if (c == '\\' || c == '"') out += '\\';
        out += static_cast<char>(c);
    }
    return out;
}

// `path` with every symbolic link on the way followed (also a link whose
// target does not exist yet); the path itself when nothing needs following.
std::filesystem::path linkTarget(const std::string& path) {
    namespace fs = std::filesystem;
    fs::path p(path);
    std::error_code ec;
    for (int hops = 0; hops < 40 && fs::is_symlink(p, ec); ++hops) {
        fs::path t = fs::read_symlink(p, ec);
        if (ec) break;
        p = t.is_absolute() ? t : p.parent_path() / t;
    }
    return p;
}

std::string reason(const std::string& what) { return what + ": " + std::strerror(errno); }

}  // namespace

Registry::Lock::Lock(const std::string& path) {
    namespace fs = std::filesystem;
    fs::path dir = linkTarget(path).parent_path();
    if (dir.empty()) dir = ".";
    std::error_code ec;
    fs::create_directories(dir, ec);
    fd_ = ::open(dir.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (fd_ >= 0) {
        while (::flock(fd_, LOCK_EX) != 0 && errno == EINTR) {
        }
    }
}

Registry::Lock::~Lock() {
    if (fd_ >= 0) ::close(fd_);  // closing releases the lock
}

std::string_view hiveName(Hive h) { return h == Hive::LocalMachine ? "HKEY_LOCAL_MACHINE" : "HKEY_CURRENT_USER"; }

bool Registry::KeyLess::operator()(const std::string& a, const std::string& b) const {
    return std::lexicographical_compare(a.begin(), a.end(), b.begin(), b.end(), [](char x, char y) {
        return std::tolower(static_cast<unsigned char>(x)) < std::tolower(static_cast<unsigned char>(y));
    });
}

std::string Registry::fullName(Hive hive, std::string_view key) {
    std::string k(key);
    std::replace(k.begin(), k.end(), '/', '\\');
    while (!k.empty() && k.front() == '\\') k.erase(k.begin());
    return std::string(hiveName(hive)) + "\\" + k;
}

bool Registry::load(const std::string& path, const std::function<void(const std::string&)>& onProblem) {
    values_.clear();
    std::error_code ec;
    if (!std::filesystem::exists(path, ec)) return true;
    auto size = std::filesystem::file_size(path, ec);
    auto fail = [&](const std::string& what) {
        if (onProblem) onProblem(path + ": " + what);
        return false;
    };
    if (ec) return fail("cannot read the file");
    if (size > kMaxFileSize) return fail("file too large to be a registry file, ignored");
    std::ifstream in(path, std::ios::binary);
    if (!in) return fail("cannot read the file");
    std::stringstream ss;
    ss << in.rdbuf();
    parse(ss.str(), path, onProblem);
    return true;
}

void Registry::parse(std::string_view fileText, const std::string& name,
                     const std::function<void(const std::string&)>& onProblem) {
    values_.clear();
    const std::string& path = name;
    // A damaged file could have thousands of bad lines: name the first few.
    int problems = 0;
    auto problem = [&](int line, const std::string& what) {
        if (onProblem && ++problems <= 5) onProblem(path + ":" + std::to_string(line) + ": " + what);
    };
    std::string text = toUtf8(std::string(fileText));

    // Split into logical lines: a trailing backslash continues a hex list.
    std::vector<std::pair<int, std::string>> lines;
    {
        int no = 0;
        std::string pending;
        int pendingNo = 0;
        std::size_t pos = 0;
        while (pos <= text.size()) {
            std::size_t nl = text.find('\n', pos);
            if (nl == std::string::npos) nl = text.size();
            std::string_view raw = trim(std::string_view(text).substr(pos, nl - pos));
            ++no;
            if (pending.empty()) pendingNo = no;
            bool continues = !raw.empty() && raw.back() == '\\' &&
                             (!pending.empty() || raw.find("=hex") != std::string_view::npos);
            if (continues) {
                pending.append(raw.substr(0, raw.size() - 1));
            } else {
                pending.append(raw);
                lines.emplace_back(pendingNo, std::move(pending));
                pending.clear();
            }
            pos = nl + 1;
        }
        if (!pending.empty()) lines.emplace_back(pendingNo, std::move(pending));
    }

    std::string current;  // full key name, empty when outside a usable key
    bool seenHeader = false;
    for (auto& [no, line] : lines) {
        std::string_view l = trim(line);
        if (l.empty() || l.front() == ';') continue;
        if (!seenHeader) {
            seenHeader = true;
            if (l == kHeader || l == kHeader4) continue;
            problem(no, "missing \"Windows Registry Editor Version 5.00\" header");
        }
        if (l.front() == '[') {
            if (l.back() != ']') { problem(no, "malformed key line, ignored"); current.clear(); continue; }
            std::string_view name = l.substr(1, l.size() - 2);
            bool del = !name.empty() && name.front() == '-';
            if (del) name.remove_prefix(1);
            auto sep = name.find('\\');
            std::string_view hive = name.substr(0, sep);
            Hive h;
            if (ieq(hive, "HKEY_LOCAL_MACHINE") || ieq(hive, "HKLM")) h = Hive::LocalMachine;
            else if (ieq(hive, "HKEY_CURRENT_USER") || ieq(hive, "HKCU")) h = Hive::CurrentUser;
            else { problem(no, "unknown hive, key ignored"); current.clear(); continue; }
            current = fullName(h, sep == std::string_view::npos ? std::string_view{} : name.substr(sep + 1));
            if (del) {
                // Deleting a key deletes its subkeys too.
                std::string prefix = current + "\\";
                for (auto it = values_.begin(); it != values_.end();) {
                    if (ieq(it->first, current) || (it->first.size() > prefix.size() && ieq(std::string_view(it->first).substr(0, prefix.size()), prefix)))
                        it = values_.erase(it);
                    else ++it;
                }
                current.clear();
            }
            continue;
        }
        auto eq = l.find('=');
        if (eq == std::string_view::npos) { problem(no, "malformed line, ignored"); continue; }
        std::string_view name = trim(l.substr(0, eq));
        std::string_view data = trim(l.substr(eq + 1));
        if (name != "@") {
            // Named values are valid syntax but carry nothing this program reads.
            if (name.size() < 2 || name.front() != '"') problem(no, "malformed value name, ignored");
            continue;
        }
        if (current.empty()) continue;  // value of a key that was refused above
        Value v;
        if (data == "-") { values_.erase(current); continue; }
        if (auto q = parseQuoted(data)) {
            v.bytes.assign(q->begin(), q->end());
        } else if (data.substr(0, 6) == "dword:") {
            char* end = nullptr;
            std::string digits(data.substr(6));
            unsigned long d = std::strtoul(digits.c_str(), &end, 16);
            if (digits.empty() || *end) { problem(no, "malformed dword value, ignored"); continue; }
            std::string t = std::to_string(d);
            v.bytes.assign(t.begin(), t.end());
        } else if (data.substr(0, 3) == "hex") {
            auto colon = data.find(':');
            auto hex = colon == std::string_view::npos ? std::nullopt : parseHex(data.substr(colon + 1));
            if (!hex) { problem(no, "malformed hex value, ignored"); continue; }
            v.binary = true;
            v.bytes = std::move(*hex);
        } else {
            problem(no, "malformed value, ignored");
            continue;
        }
        values_[current] = std::move(v);
    }
    if (onProblem && problems > 5)
        onProblem(path + ": " + std::to_string(problems - 5) + " more malformed lines ignored");
}

bool Registry::save(const std::string& path, std::string* why) const {
    namespace fs = std::filesystem;
    auto refuse = [&](const std::string& text) {
        if (why) *why = text;
        return false;
    };
    std::error_code ec;
    const fs::path p = linkTarget(path);
    struct stat st {};
    const bool exists = ::stat(p.c_str(), &st) == 0;
    if (!exists && errno != ENOENT) return refuse(reason(p.string()));
    if (exists) {
        if (!S_ISREG(st.st_mode)) return refuse(p.string() + " is not a regular file; it is left as it is");
        if (st.st_size > 0) {
            // Only a registry file is replaced: its first line says so.
            char head[80] = {};
            std::ifstream in(p, std::ios::binary);
            if (!in.is_open()) return refuse(reason("cannot read " + p.string()));
            in.read(head, sizeof head - 1);
            std::string first = toUtf8(std::string(head, static_cast<std::size_t>(in.gcount())));
            const std::size_t from = first.find_first_not_of(" \t\r\n");
            first = from == std::string::npos ? std::string() : first.substr(from);
            first = std::string(trim(first.substr(0, first.find('\n'))));
            if (first != kHeader && first != kHeader4)
                return refuse(p.string() + " is not a registry file (it does not start with \"" +
                              std::string(kHeader) + "\"); it is left as it is");
        }
    }
    if (p.has_parent_path()) fs::create_directories(p.parent_path(), ec);
    std::string tmpl = p.string() + ".XXXXXX";
    int fd = mkstemp(tmpl.data());
    if (fd < 0) return refuse(reason("cannot create a file next to " + p.string()));
    if (exists) ::fchmod(fd, st.st_mode & 07777);
    std::string out(kHeader);
    out += "\n\n";
    for (const auto& [key, v] : values_) {
        out += "[" + key + "]\n@=";
        if (!v.binary) {
            out += "\"" + escapeText(v.bytes) + "\"\n\n";
            continue;
        }
        out += "hex:";
        std::size_t col = 7;
        for (std::size_t i = 0; i < v.bytes.size(); ++i) {
            char b[4];
            std::snprintf(b, sizeof b, "%02x", v.bytes[i]);
            out += b;
            col += 3;
            if (i + 1 < v.bytes.size()) {
                out += ',';
                if (col > 76) { out += "\\\n  "; col = 2; }
            }
        }
        out += "\n\n";
    }
    bool ok = static_cast<std::size_t>(::write(fd, out.data(), out.size())) == out.size();
    ok = (::close(fd) == 0) && ok;
    if (!ok) {
        const std::string r = reason("cannot write " + p.string());
        ::unlink(tmpl.c_str());
        return refuse(r);
    }
    fs::rename(tmpl, p, ec);
    if (ec) {
        ::unlink(tmpl.c_str());
        return refuse("cannot replace " + p.string() + ": " + ec.message());
    }
    return true;
}

std::optional<Registry::Value> Registry::read(Hive hive, std::string_view key) const {
    auto it = values_.find(fullName(hive, key));
    if (it == values_.end()) return std::nullopt;
    return it->second;
}

std::optional<std::string> Registry::readText(Hive hive, std::string_view key) const {
    auto v = read(hive, key);
    if (!v) return std::nullopt;
    return std::string(v->bytes.begin(), v->bytes.end());
}

void Registry::writeText(Hive hive, std::string_view key, std::string_view text) {
    values_[fullName(hive, key)] = Value{false, std::vector<std::uint8_t>(text.begin(), text.end())};
}

void Registry::writeBinary(Hive hive, std::string_view key, const std::vector<std::uint8_t>& bytes) {
    values_[fullName(hive, key)] = Value{true, bytes};
}

bool Registry::remove(Hive hive, std::string_view key) { return values_.erase(fullName(hive, key)) > 0; }

std::string Registry::defaultPath() {
    if (const char* env = std::getenv("QORVA_REGISTRY"); env && *env) return env;
    std::string base;
    if (const char* x = std::getenv("XDG_CONFIG_HOME"); x && *x) base = x;
    else if (const char* h = std::getenv("HOME"); h && *h) base = std::string(h) + "/.config";
    else base = ".";
    return base + "/qorva/registry.reg";
}

}  // namespace qorva

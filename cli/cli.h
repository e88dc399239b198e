#pragma once
// What every `qorva` command gets: the registry file, the settings loaded
// from it with the --set values applied, and the global options.
#include <iosfwd>
#include <string>
#include <string_view>
#include <vector>

#include "base/settings.h"
#include "platform/registry.h"

namespace qorva {

struct Cli {
    Registry registry;        // the registry file as stored (without --set values)
    std::string registryPath;
    Settings settings;        // loaded from the registry with every --set applied
    Registry effective;       // the registry with every --set applied
    std::vector<const SettingInfo*> given;  // the settings named by --set
    bool verbose = false;
    bool quiet = false;
    // The global options a command that runs qorva again hands on: the
    // settings file, the --set values, --yes or --no, --no-simd.
    std::vector<std::string> passOn;
};

// The user chose the setting: by --set, or stored in the settings file. A
// conversion's planner chooses the others from the source.
bool userChose(const Cli& cli, std::string_view name);

// How the command line takes another title than the main one (see takeMainTitle).
inline constexpr std::string_view kChooseTitleOnCommandLine = "see `qorva info`; --vts N --set Pgc=M takes another";

// A value the user gave, as a message shows it back: a long one is cut short.
std::string shown(const std::string& value);

// The words after a command's name, one at a time; an option's value is the
// next word or the part after "=" ("--vts 2", "--vts=2").
class ArgList {
public:
    explicit ArgList(const std::vector<std::string>& args) : args_(args) {}
    // Moves to the next word; false after the last.
    bool next() { return ++at_ < args_.size(); }
    const std::string& word() const { return args_[at_]; }
    // The word is option `opt`, with or without "=VALUE".
    bool is(const char* opt) const;
    // The value of option `opt`; false when it is missing.
    bool value(const char* opt, std::string& out);
    // What every command that reads a title takes: --vts N into `vts`, a
    // plain word into `inputs`. 0, or the status of the usage error (an
    // unknown option, a bad title set).
    int common(const std::string& command, std::vector<std::string>& inputs, int& vts);

private:
    const std::vector<std::string>& args_;
    std::size_t at_ = static_cast<std::size_t>(-1);
};

// A whole decimal number and nothing else.
bool parseInt(const std::string& text, long long& out);
// Seconds as H:MM:SS.
std::string clockText(double seconds);

// Prints "qorva COMMAND: message" and a hint to --help; returns 2.
int usageError(const std::string& command, const std::string& message);

// Commands: args are the words after the command's name. Each returns the
// exit status: 0 success, 1 failure (its message already shown), 2 usage.
int cmdSettings(Cli& cli, const std::vector<std::string>& args);
int cmdInfo(Cli& cli, const std::vector<std::string>& args);
int cmdDecode(Cli& cli, const std::vector<std::string>& args);
int cmdCodecs(Cli& cli, const std::vector<std::string>& args);
int cmdConvert(Cli& cli, const std::vector<std::string>& args);
int cmdBatch(Cli& cli, const std::vector<std::string>& args);

}  // namespace qorva

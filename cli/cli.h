#pragma once
// What every `qorva` command gets: the registry file, the settings loaded
// from it with the --set values applied, and the global options.
#include <iosfwd>
#include <string>
#include <vector>

#include "base/settings.h"
#include "platform/registry.h"

namespace qorva {

struct Cli {
    Registry registry;        // the registry file as stored (without --set values)
    std::string registryPath;
    Settings settings;        // loaded from the registry with every --set applied
    bool verbose = false;
    bool quiet = false;
};

// A value the user gave, as a message shows it back: a long one is cut short.
std::string shown(const std::string& value);

// Prints "qorva COMMAND: message" and a hint to --help; returns 2.
int usageError(const std::string& command, const std::string& message);

// Commands: args are the words after the command's name. Each returns the
// exit status: 0 success, 1 failure (its message already shown), 2 usage.
int cmdSettings(Cli& cli, const std::vector<std::string>& args);
int cmdInfo(Cli& cli, const std::vector<std::string>& args);
int cmdDecode(Cli& cli, const std::vector<std::string>& args);
int cmdCodecs(Cli& cli, const std::vector<std::string>& args);

}  // namespace qorva

// qorva settings: the stored settings, by their registry value names.
#include <iomanip>
#include <iostream>

#include "base/lang.h"
#include "cli/cli.h"

namespace qorva {
namespace {

constexpr const char* kHelp =
    "Usage: qorva settings list\n"
    "       qorva settings get KEY\n"
    "       qorva settings set KEY VALUE\n"
    "       qorva settings unset KEY\n"
    "       qorva settings import-language FILE\n"
    "\n"
    "KEY is a setting's registry value name (VideoBitRate, FrameRate ...). Where a\n"
    "name belongs to two records, qualify it: Input_Setting\\Volume, Output_Setting/Volume.\n"
    "Numbers are stored as decimal text, as in a registry export; binary codec state\n"
    "blocks are given as hex bytes (01,a0,ff). 'set' and 'unset' write the settings\n"
    "file; --set KEY=VALUE changes a value for one run only.\n"
    "\n"
    "list shows every setting: name, value (with its meaning where the values are\n"
    "named: FrameRate 2 = 25 fps), whether it is the default or stored, and its\n"
    "registry key. import-language stores a translated language file.\n"
    "\n"
    "set and --set refuse a value outside the setting's range and name the range.\n";

std::string shownName(const SettingInfo& s) {
    int same = 0;
    for (const auto& o : allSettings()) same += o.name == s.name;
    return same > 1 ? std::string(s.record) + "\\" + std::string(s.name) : std::string(s.name);
}

int list(Cli& cli) {
    std::cout << "Settings of " << cli.registryPath << " (\"stored\" in the file, else the default;"
              << " --set values included)\n"
              << std::left << std::setw(32) << "NAME" << ' ' << std::setw(12) << "VALUE" << ' ' << std::setw(9)
              << "FROM" << " REGISTRY KEY\n";
    for (const auto& s : allSettings()) {
        bool stored = cli.registry.read(s.hive, s.key).has_value();
        std::string value = settingValueLabel(s, settingText(cli.settings, s));
        std::cout << std::left << std::setw(32) << shownName(s) << ' ' << std::setw(12)
                  << (value.empty() ? "\"\"" : value) << ' ' << std::setw(9) << (stored ? "stored" : "default") << ' '
                  << hiveName(s.hive) << '\\' << s.key << '\n';
    }
    return 0;
}

bool save(Cli& cli) {
    std::string why;
    if (cli.registry.save(cli.registryPath, &why)) return true;
    std::cerr << "qorva: cannot write the settings file " << cli.registryPath << ": " << why << '\n';
    return false;
}

// The stored file as it is now: another process may have changed it since
// the start of this one. Read under the lock, so no update is lost.
void reload(Cli& cli) { cli.registry.load(cli.registryPath); }

}  // namespace

int cmdSettings(Cli& cli, const std::vector<std::string>& args) {
    if (args.empty()) return usageError("settings", "missing action (list, get, set, unset, import-language)");
    const std::string& action = args[0];
    if (action == "--help" || action == "-h" || (args.size() > 1 && args[1] == "--help")) {
        std::cout << kHelp;
        return 0;
    }
    auto need = [&](std::size_t n, const char* what) {
        return args.size() == n + 1 ? 0 : usageError("settings", action + " takes " + what);
    };
    if (action == "list") {
        if (int e = need(0, "no arguments")) return e;
        return list(cli);
    }
    if (action == "import-language") {
        if (int e = need(1, "a FILE")) return e;
        Registry::Lock lock(cli.registryPath);
        reload(cli);
        if (!importLanguageFile(args[1], cli.registry)) return 1;
        return save(cli) ? 0 : 1;
    }
    if (action != "get" && action != "set" && action != "unset")
        return usageError("settings", "unknown action '" + shown(action) + "'");
    if (int e = need(action == "set" ? 2 : 1, action == "set" ? "KEY VALUE" : "KEY")) return e;
    std::string error;
    const SettingInfo* info = findSetting(args[1], &error);
    if (!info) return usageError("settings", error);
    if (action == "get") {
        std::cout << settingText(cli.settings, *info) << '\n';
        return 0;
    }
    Registry::Lock lock(cli.registryPath);
    reload(cli);
    if (action == "set") {
        if (std::string why = putSetting(cli.registry, *info, args[2]); !why.empty()) return usageError("settings", why);
    } else {
        cli.registry.remove(info->hive, info->key);
    }
    return save(cli) ? 0 : 1;
}

}  // namespace qorva

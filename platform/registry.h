#pragma once
// Stands for the two registry hives the settings live in. Backed by one text
// file in the Windows registry-export syntax, so a file exported on Windows
// (or edited by hand) reads the same way:
//
//   Windows Registry Editor Version 5.00
//
//   [HKEY_LOCAL_MACHINE\Software\QorvaDVDRipper\Output_Setting\VideoBitRate]
//   @="1150"
//
// Only each key's default value ("@") is used. Key names compare without
// regard to case, as on Windows.
#include <cstdint>
#include <functional>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace qorva {

enum class Hive { LocalMachine, CurrentUser };

std::string_view hiveName(Hive h);  // "HKEY_LOCAL_MACHINE" / "HKEY_CURRENT_USER"

class Registry {
public:
    struct Value {
        bool binary = false;
        std::vector<std::uint8_t> bytes;  // the text (without terminator) or the binary block
    };

    Registry() = default;

    // Reads a registry file. A missing file is an empty registry. Lines that
    // cannot be understood are passed to `onProblem` once ("file:line: what")
    // and otherwise ignored. Returns false only when the file exists but
    // cannot be read.
    bool load(const std::string& path, const std::function<void(const std::string&)>& onProblem = {});
    // The same from the file's text; `name` labels the problems.
    void parse(std::string_view text, const std::string& name,
               const std::function<void(const std::string&)>& onProblem = {});
    // Writes the whole registry back to `path` (replacing the file atomically,
    // keeping its mode). A symbolic link is followed to its target. Only a
    // regular file that is a registry file (or empty) is replaced, or a path
    // where nothing is: anything else is refused. On failure fills `why`.
    bool save(const std::string& path, std::string* why = nullptr) const;

    // Holds an exclusive lock for a read-modify-write of the registry file
    // at `path` (on the folder holding its target, since save() replaces the
    // file itself). Released when destroyed.
    class Lock {
    public:
        explicit Lock(const std::string& path);
        ~Lock();
        Lock(const Lock&) = delete;
        Lock& operator=(const Lock&) = delete;

    private:
        int fd_ = -1;
    };

    std::optional<Value> read(Hive hive, std::string_view key) const;
    std::optional<std::string> readText(Hive hive, std::string_view key) const;
    void writeText(Hive hive, std::string_view key, std::string_view text);
    void writeBinary(Hive hive, std::string_view key, const std::vector<std::uint8_t>& bytes);
    bool remove(Hive hive, std::string_view key);

    // Where the file lives: --registry, else $QORVA_REGISTRY, else
    // $XDG_CONFIG_HOME/qorva/registry.reg (~/.config when unset).
    static std::string defaultPath();

private:
    struct KeyLess {
        bool operator()(const std::string& a, const std::string& b) const;
    };
    static std::string fullName(Hive hive, std::string_view key);
    std::map<std::string, Value, KeyLess> values_;  // full key path -> default value
};

}  // namespace qorva

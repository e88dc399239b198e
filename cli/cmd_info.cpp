#include <charconv>
#include <iostream>

#include "app/info_report.h"
#include "cli/cli.h"

namespace qorva {

namespace {

constexpr const char* kInfoHelp =
    "Usage: qorva info SOURCE... [--vts N] [--json] [--check]\n"
    "\n"
    "Describes a DVD title set or MPEG program-stream files.\n"
    "\n"
    "SOURCE is a VIDEO_TS folder, a disc root holding one, a VTS_nn_0.IFO file,\n"
    "an ISO image, an optical device (/dev/sr0), or one or more VOB/MPEG files.\n"
    "The report lists the title sets found, then every title of the chosen one:\n"
    "its title text, duration, chapters, cells (sectors, VOB and cell id, angle\n"
    "byte, program, seconds), audio and subtitle streams, and palette. The main\n"
    "title, the one a conversion takes unless Pgc says otherwise, is marked with\n"
    "the reason it was chosen; titles whose cells jump back or whose playing\n"
    "time does not fit their sectors say so.\n"
    "\n"
    "Options:\n"
    "  --vts N    describe title set N (default: the one holding the main title)\n"
    "  --json     write the report as JSON\n"
    "  --check    then read every sector of the title set's VOB files (no\n"
    "             decoding) and list the unreadable sector ranges, with the\n"
    "             bytes and playing time they hold and their time codes;\n"
    "             exit status 3 when any sector is unreadable\n"
    "  --help     show this text\n";

}  // namespace

int cmdInfo(Cli& cli, const std::vector<std::string>& args) {
    std::vector<std::string> inputs;
    int vts = 0;
    bool json = false;
    bool check = false;
    for (std::size_t i = 0; i < args.size(); ++i) {
        const std::string& a = args[i];
        if (a == "--help" || a == "-h") {
            std::cout << kInfoHelp;
            return 0;
        }
        if (a == "--json") {
            json = true;
        } else if (a == "--check") {
            check = true;
        } else if (a == "--vts" || a.rfind("--vts=", 0) == 0) {
            std::string v;
            if (a == "--vts") {
                if (i + 1 >= args.size()) return usageError("info", "--vts needs a title set number");
                v = args[++i];
            } else {
                v = a.substr(6);
            }
            int n = 0;
            auto [end, ec] = std::from_chars(v.data(), v.data() + v.size(), n);
            if (ec != std::errc() || end != v.data() + v.size() || n < 1 || n > 99)
                return usageError("info", "--vts needs a title set number from 1 to 99, got '" + shown(v) + "'");
            vts = n;
        } else if (a.size() > 1 && a[0] == '-' && a != "--") {
            return usageError("info", "unknown option '" + shown(a) + "'");
        } else if (a != "--") {
            inputs.push_back(a);
        }
    }
    if (inputs.empty()) return usageError("info", "SOURCE is missing");
    InfoCheck outcome = InfoCheck::Off;
    if (!infoReport(std::cout, inputs, vts, json, check, outcome, cli.settings.input)) return 1;
    return outcome == InfoCheck::Damaged ? 3 : 0;
}

}  // namespace qorva

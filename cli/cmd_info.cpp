#include <iostream>

#include "cli/cli.h"

namespace qorva {

int cmdInfo(Cli&, const std::vector<std::string>& args) {
    if (!args.empty() && (args[0] == "--help" || args[0] == "-h")) {
        std::cout << "Usage: qorva info SOURCE [--vts N]\n\nDescribes a DVD title set or MPEG files.\n";
        return 0;
    }
    std::cerr << "qorva info: reading DVD sources is not available in this build\n";
    return 1;
}

}  // namespace qorva

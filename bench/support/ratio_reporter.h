#pragma once
// A console reporter that keeps the CPU time of every run, and the table of
// speed-ups of "NAME/sse2" and "NAME/avx2" over "NAME/plain" printed after
// the runs.
#include <benchmark/benchmark.h>

#include <cstdio>
#include <map>
#include <string>
#include <vector>

namespace qorva::bench {

class RatioReporter : public benchmark::ConsoleReporter {
public:
    std::map<std::string, double> cpu;
    void ReportRuns(const std::vector<Run>& runs) override {
        for (const Run& r : runs)
            if (r.run_type == Run::RT_Iteration && !r.error_occurred) cpu[r.benchmark_name()] = r.GetAdjustedCPUTime();
        ConsoleReporter::ReportRuns(runs);
    }
    void printRatios() const {
        std::printf("\nSpeed-up of the vector kernels over their plain twins (CPU time ratio):\n");
        for (const auto& [name, t] : cpu) {
            const auto slash = name.rfind("/plain");
            if (slash == std::string::npos || slash + 6 != name.size()) continue;
            const std::string base = name.substr(0, slash);
            for (const char* isa : {"sse2", "avx2", "simd"}) {
                const auto it = cpu.find(base + "/" + isa);
                if (it != cpu.end() && it->second > 0) std::printf("  %-32s %-5s x %.2f\n", base.c_str(), isa, t / it->second);
            }
        }
    }
};

}  // namespace qorva::bench

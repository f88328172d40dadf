#include "BenchDocuments.h"
#include "support/TempHome.h"

#include <benchmark/benchmark.h>

#include <string_view>

int main(int argc, char** argv) {
    if (argc == 3 && std::string_view(argv[1]) == velquor::bench::RESIDENT_AFTER_SAVE)
        return velquor::bench::resident_after_save(argv[2]);
    // Before anything resolves the document paths: the benchmarks must never write
    // under the user's own home.
    velquor::test::TempHome::install();
    benchmark::Initialize(&argc, argv);
    if (benchmark::ReportUnrecognizedArguments(argc, argv))
        return 1;
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    velquor::test::TempHome::remove();
    return 0;
}

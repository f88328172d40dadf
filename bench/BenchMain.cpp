#include "support/TempHome.h"

#include <benchmark/benchmark.h>

int main(int argc, char** argv) {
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

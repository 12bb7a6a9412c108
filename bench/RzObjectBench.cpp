// Reference counting cost: one addRef/release pair per iteration.
#include "foundation/RzObject.h"

#include <benchmark/benchmark.h>

static void BM_AddRefRelease(benchmark::State &state)
{
    RzObject obj;
    for (auto _ : state) {
        obj.addRef();
        benchmark::DoNotOptimize(obj.release());
    }
}
BENCHMARK(BM_AddRefRelease);

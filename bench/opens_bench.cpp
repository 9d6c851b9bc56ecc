// Cost of one /api/opens poll on an empty queue, as the page makes it every 400 ms.
#include <benchmark/benchmark.h>

#include "core/routes.hpp"

using namespace lunvo;

static void BM_OpensPollEmpty(benchmark::State& state) {
  shell s;
  routeTable routes = buildRoutes(s);
  for (auto _ : state) {
    request req{.method = "GET", .path = "/api/opens"};
    response res = serve(routes, req);
    benchmark::DoNotOptimize(res.body.data());
  }
}
BENCHMARK(BM_OpensPollEmpty);

BENCHMARK_MAIN();

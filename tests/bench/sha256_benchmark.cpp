// How long the image's SHA-256 takes over a BIOS image of the size update capsules carry
// (0x900000 bytes, the smallest that holds the image information record, and the 9.4 MB the
// record's offset implies), compiled as the image compiles it (-Os) and without sanitizers.
// Not a test: run build/host/tests/bench/sha256_benchmark by hand.
#include <benchmark/benchmark.h>

#include <cstdint>
#include <vector>

#include "lib/sha256.h"

namespace {

void BM_Sha256HashAll(benchmark::State &State) {
  std::vector<UINT8> Image(static_cast<size_t>(State.range(0)));
  uint32_t X = 0x9E3779B9u;
  for (UINT8 &B : Image) {
    X = X * 1664525u + 1013904223u;
    B = static_cast<UINT8>(X >> 24);
  }
  UINT8 Digest[SHA256_DIGEST_SIZE];
  for (auto _ : State) {
    Sha256HashAll(Image.data(), Image.size(), Digest);
    benchmark::DoNotOptimize(Digest);
  }
  State.SetBytesProcessed(static_cast<int64_t>(State.iterations()) * State.range(0));
}
BENCHMARK(BM_Sha256HashAll)->Arg(0x900000)->Arg(9400000)->Arg(4096)->Unit(benchmark::kMillisecond);

}  // namespace

BENCHMARK_MAIN();

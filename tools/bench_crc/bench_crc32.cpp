// Throughput of base_compute_crc32 against zlib's crc32() over the same buffers: one link
// packet frame (1250 bytes) and a 64 KiB block. Refuses to run when the results differ.
#include "base/base.h"

#include <benchmark/benchmark.h>
#include <zlib.h>

#include <stdio.h>
#include <stdlib.h>

#include <vector>

namespace {

std::vector<uint8_t> makeBuffer(size_t size)
{
   std::vector<uint8_t> buffer(size);
   uint32_t x = 0x12345678;
   for ( size_t i = 0; i < size; i++ )
   {
      x = x * 1103515245u + 12345u;
      buffer[i] = (uint8_t)(x >> 16);
   }
   return buffer;
}

void BM_base_compute_crc32(benchmark::State& state)
{
   std::vector<uint8_t> buffer = makeBuffer((size_t)state.range(0));
   for ( auto _ : state )
   {
      uint32_t crc = base_compute_crc32(buffer.data(), (int)buffer.size());
      benchmark::DoNotOptimize(crc);
   }
   state.SetBytesProcessed((int64_t)state.iterations() * state.range(0));
}

void BM_zlib_crc32(benchmark::State& state)
{
   std::vector<uint8_t> buffer = makeBuffer((size_t)state.range(0));
   for ( auto _ : state )
   {
      uLong crc = crc32(0L, buffer.data(), (uInt)buffer.size());
      benchmark::DoNotOptimize(crc);
   }
   state.SetBytesProcessed((int64_t)state.iterations() * state.range(0));
}

BENCHMARK(BM_base_compute_crc32)->Arg(1250)->Arg(65536);
BENCHMARK(BM_zlib_crc32)->Arg(1250)->Arg(65536);

} // namespace

int main(int argc, char** argv)
{
   for ( size_t size : {(size_t)1250, (size_t)65536} )
   {
      std::vector<uint8_t> buffer = makeBuffer(size);
      uint32_t ours = base_compute_crc32(buffer.data(), (int)buffer.size());
      uint32_t theirs = (uint32_t)crc32(0L, buffer.data(), (uInt)buffer.size());
      printf("crc32 of %zu bytes: base %08x, zlib %08x\n", size, ours, theirs);
      if ( ours != theirs )
      {
         fprintf(stderr, "Results differ: not measuring.\n");
         return 1;
      }
   }
   benchmark::Initialize(&argc, argv);
   if ( benchmark::ReportUnrecognizedArguments(argc, argv) )
      return 1;
   benchmark::RunSpecifiedBenchmarks();
   benchmark::Shutdown();
   return 0;
}

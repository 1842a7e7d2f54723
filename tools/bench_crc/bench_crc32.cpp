// Throughput of base_compute_crc32 against zlib's crc32() and, where it is installed, the
// ISA-L reference crc32_gzip_refl() over the same buffers: packet headers (16-63 bytes), a
// small packet (64, 200), a link packet frame (1250) and a 64 KiB block. Refuses to run when
// the results differ. BM_OursOverIsal measures the two in alternating blocks of calls, so
// that a busy machine slows both alike, and reports their ratio; the ratios are printed at
// the end.
#include <zarn/base.h>

#include <benchmark/benchmark.h>
#include <zlib.h>
#if defined(ZARN_BENCH_WITH_ISAL)
#include <isa-l/crc.h>
#endif

#include <stdio.h>
#include <stdlib.h>
#include <unistd.h>

#include <chrono>
#include <map>
#include <string>
#include <vector>

namespace {

// Fills the buffer from a fixed seed, so a given size yields the same bytes on each call: the
// functions timed in separate runs and the equality check in main all work on identical data.
std::vector<uint8_t> makeBuffer(size_t size)
{
   std::vector<uint8_t> buffer(size);
   uint32_t x = 0x12345678;
   for ( size_t i = 0; i < size; i++ )
   {
      // Unsigned arithmetic wraps modulo 2^32, which the generator relies on. The low bits of such
      // a sequence repeat after short periods, so the byte is taken from bits 16 to 23.
      x = x * 1103515245u + 12345u;
      buffer[i] = (uint8_t)(x >> 16);
   }
   return buffer;
}

// Drives the registrations, the equality check and the final summary alike. It must stay above the
// BENCHMARK lines: SizeArgs reads it during static initialization, which runs in order of
// definition within a source file.
const std::vector<size_t> kSizes = {16, 24, 32, 48, 60, 64, 200, 1250, 65536};

void BM_base_compute_crc32(benchmark::State& state)
{
   std::vector<uint8_t> buffer = makeBuffer((size_t)state.range(0));
   for ( auto _ : state )
   {
      uint32_t crc = base_compute_crc32(buffer.data(), (int)buffer.size());
      // Makes the result count as used; otherwise the compiler could drop a call whose value
      // nobody reads.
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

// Registers one run per size; the value comes back as state.range(0) and is appended to the run's
// name, as in "/1250".
void SizeArgs(benchmark::internal::Benchmark* b)
{
   for ( size_t n : kSizes )
      b->Arg((int64_t)n);
}

BENCHMARK(BM_base_compute_crc32)->Apply(SizeArgs);
BENCHMARK(BM_zlib_crc32)->Apply(SizeArgs);

#if defined(ZARN_BENCH_WITH_ISAL)
void BM_isal_crc32_gzip_refl(benchmark::State& state)
{
   std::vector<uint8_t> buffer = makeBuffer((size_t)state.range(0));
   for ( auto _ : state )
   {
      uint32_t crc = crc32_gzip_refl(0, buffer.data(), buffer.size());
      benchmark::DoNotOptimize(crc);
   }
   state.SetBytesProcessed((int64_t)state.iterations() * state.range(0));
}

void BM_OursOverIsal(benchmark::State& state)
{
   std::vector<uint8_t> buffer = makeBuffer((size_t)state.range(0));
   // Long blocks keep the cost of reading the clock small against the calls timed. At 65536 bytes
   // 20 calls already cover 1310720 bytes, about as much as 1000 calls at 1250 bytes (1250000).
   const int block = buffer.size() > 4096 ? 20 : 1000;
   double ours = 0, isal = 0;
   for ( auto _ : state )
   {
      auto t0 = std::chrono::steady_clock::now();
      for ( int i = 0; i < block; i++ )
         benchmark::DoNotOptimize(base_compute_crc32(buffer.data(), (int)buffer.size()));
      auto t1 = std::chrono::steady_clock::now();
      for ( int i = 0; i < block; i++ )
         benchmark::DoNotOptimize(crc32_gzip_refl(0, buffer.data(), buffer.size()));
      auto t2 = std::chrono::steady_clock::now();
      ours += std::chrono::duration<double>(t1 - t0).count();
      isal += std::chrono::duration<double>(t2 - t1).count();
   }
   state.counters["ours_over_isal"] = isal > 0 ? ours / isal : 0;
   // Seconds summed over the iterations, divided by the number of calls: 0.002 s over 2 iterations
   // of 1000 calls gives 1000 ns per call.
   state.counters["ours_ns"] = ours * 1e9 / ((double)state.iterations() * block);
   state.counters["isal_ns"] = isal * 1e9 / ((double)state.iterations() * block);
}

BENCHMARK(BM_isal_crc32_gzip_refl)->Apply(SizeArgs);
BENCHMARK(BM_OursOverIsal)->Apply(SizeArgs);
#endif

// Keeps the ratio counters of the runs (the mean with repetitions) for the summary.
class RatioReporter : public benchmark::ConsoleReporter
{
public:
   // Colours only on a terminal, so that a results file stays plain text.
   RatioReporter() : ConsoleReporter(isatty(1) ? OO_ColorTabular : OO_Tabular) {}
   // Stays empty when BM_OursOverIsal is not compiled in or is filtered out; main then prints no
   // ratio lines.
   std::map<std::string, double> ratios;
   void ReportRuns(const std::vector<Run>& runs) override
   {
      for ( const Run& r : runs )
      {
         if ( r.error_occurred )
            continue;
         if ( r.run_type == Run::RT_Aggregate && r.aggregate_name != "mean" )
            continue;
         auto it = r.counters.find("ours_over_isal");
         if ( it != r.counters.end() )
            ratios[r.run_name.function_name + "/" + r.run_name.args] = it->second.value;
      }
      // The base class still has to be called, as it prints the results table.
      ConsoleReporter::ReportRuns(runs);
   }
};

} // namespace

int main(int argc, char** argv)
{
   for ( size_t size : kSizes )
   {
      std::vector<uint8_t> buffer = makeBuffer(size);
      uint32_t ours = base_compute_crc32(buffer.data(), (int)buffer.size());
      uint32_t theirs = (uint32_t)crc32(0L, buffer.data(), (uInt)buffer.size());
      bool same = (ours == theirs);
#if defined(ZARN_BENCH_WITH_ISAL)
      uint32_t isal = crc32_gzip_refl(0, buffer.data(), buffer.size());
      same = same && (ours == isal);
      printf("crc32 of %zu bytes: base %08x, zlib %08x, ISA-L %08x\n", size, ours, theirs, isal);
#else
      printf("crc32 of %zu bytes: base %08x, zlib %08x\n", size, ours, theirs);
#endif
      if ( !same )
      {
         fprintf(stderr, "Results differ: not measuring.\n");
         return 1;
      }
   }
   // Takes the library's own flags out of argv, so whatever remains is unknown and ends the
   // program with status 1.
   benchmark::Initialize(&argc, argv);
   if ( benchmark::ReportUnrecognizedArguments(argc, argv) )
      return 1;
   RatioReporter reporter;
   benchmark::RunSpecifiedBenchmarks(&reporter);
   for ( size_t size : kSizes )
   {
      auto it = reporter.ratios.find("BM_OursOverIsal/" + std::to_string(size));
      if ( it != reporter.ratios.end() )
         printf("base_compute_crc32 / ISA-L crc32_gzip_refl at %5zu bytes: %.2fx (alternating blocks)\n", size,
                it->second);
   }
   benchmark::Shutdown();
   return 0;
}

// The record-path benchmark: records per second of LogQEVMessage against the two
// baselines, then the ratios. Everything is written below one temporary folder,
// removed at the end. Google Benchmark's flags pass through.
#include <cstdlib>
#include <filesystem>

#include "bench.h"

int main(int argc, char** argv) {
  benchmark::Initialize(&argc, argv);
  if (benchmark::ReportUnrecognizedArguments(argc, argv)) return 1;
  const char* tmp = std::getenv("TMPDIR");
  std::string pattern = std::string(tmp != nullptr && tmp[0] != 0 ? tmp : "/tmp") + "/qev_bench_XXXXXX";
  for (char c : pattern) {
    if (static_cast<unsigned char>(c) >= 0x80) {
      std::fprintf(stderr, "the temporary folder %s must be ASCII\n", pattern.c_str());
      return 1;
    }
  }
  if (mkdtemp(pattern.data()) == nullptr) {
    std::perror("mkdtemp");
    return 1;
  }
  std::vector<bench::Figure> figures = bench::RunLoggerCases(pattern);
  bench::PrintSummary(figures);
  bench::RunChangeCases(pattern);
  std::filesystem::remove_all(pattern);
  return 0;
}

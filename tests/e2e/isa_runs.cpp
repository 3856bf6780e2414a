// The whole runs are repeated once per instruction set (ctest sets QUELMO_ISA for
// the programs it starts). A run for an instruction set this processor lacks
// would only repeat a narrower one, and one for the widest set it has would repeat
// the pass without QUELMO_ISA (which uses that set), so both are skipped.
#include <cstdlib>
#include <cstring>

#include <gtest/gtest.h>

namespace {

// The instruction sets from narrowest to widest, as far as this processor has them.
int Rank(const char* isa) {
  if (std::strcmp(isa, "portable") == 0) return 0;
  if (std::strcmp(isa, "avx2") == 0) return 1;
  if (std::strcmp(isa, "avx512") == 0) return 2;
  return -1;
}

int WidestRank() {
#if defined(__x86_64__)
  __builtin_cpu_init();
  if (__builtin_cpu_supports("avx512f") && __builtin_cpu_supports("avx512bw") &&
      __builtin_cpu_supports("avx512vl"))
    return 2;
  if (__builtin_cpu_supports("avx2")) return 1;
#endif
  return 0;
}

class InstructionSetRuns : public testing::Environment {
 public:
  void SetUp() override {
    const char* isa = std::getenv("QUELMO_ISA");
    if (isa == nullptr) return;
    if (Rank(isa) > WidestRank()) GTEST_SKIP() << "this processor has no " << isa;
    if (Rank(isa) == WidestRank()) GTEST_SKIP() << isa << " is what the runs without QUELMO_ISA use";
  }
};

// GoogleTest takes ownership of the environment.
const testing::Environment* const kRuns = testing::AddGlobalTestEnvironment(new InstructionSetRuns);

}  // namespace

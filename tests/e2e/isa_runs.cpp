// The whole runs are repeated once per instruction set (ctest sets QUELMO_ISA for
// the programs it starts). A run for an instruction set this processor lacks
// would only repeat a narrower one, so it is skipped.
#include <cstdlib>
#include <cstring>

#include <gtest/gtest.h>

namespace {

bool ProcessorHas(const char* isa) {
  if (std::strcmp(isa, "portable") == 0) return true;
#if defined(__x86_64__)
  __builtin_cpu_init();
  if (std::strcmp(isa, "avx2") == 0) return __builtin_cpu_supports("avx2");
  if (std::strcmp(isa, "avx512") == 0)
    return __builtin_cpu_supports("avx512f") && __builtin_cpu_supports("avx512bw") &&
           __builtin_cpu_supports("avx512vl");
#endif
  return false;
}

class InstructionSetRuns : public testing::Environment {
 public:
  void SetUp() override {
    const char* isa = std::getenv("QUELMO_ISA");
    if (isa != nullptr && !ProcessorHas(isa)) GTEST_SKIP() << "this processor has no " << isa;
  }
};

// GoogleTest takes ownership of the environment.
const testing::Environment* const kRuns = testing::AddGlobalTestEnvironment(new InstructionSetRuns);

}  // namespace

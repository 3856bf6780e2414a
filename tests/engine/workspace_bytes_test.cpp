// WorkspaceBytes, which the memory plan counts on, against what MakeWorkspace really
// obtains: every allocation made while a workspace is set up is counted (this test
// program replaces the global allocation functions), for plans narrow and wide, with
// and without the huge-page alignment of the scratch.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <memory>
#include <new>

#include <gtest/gtest.h>

#include "engine/engine.h"
#include "engine/kernels.h"

namespace {

bool counting = false;
std::uint64_t counted = 0;

void* Allocate(std::size_t size) {
  if (counting) counted += size;
  if (void* p = std::malloc(size == 0 ? 1 : size)) return p;
  throw std::bad_alloc();
}

// Out of line, so that the compiler does not pair a new-expression with free() and
// warn of a mismatch: the replaced operators below are the pair.
[[gnu::noinline]] void Release(void* p) noexcept { std::free(p); }

}  // namespace

void* operator new(std::size_t size) { return Allocate(size); }
void* operator new[](std::size_t size) { return Allocate(size); }
void operator delete(void* p) noexcept { Release(p); }
void operator delete[](void* p) noexcept { Release(p); }
void operator delete(void* p, std::size_t) noexcept { Release(p); }
void operator delete[](void* p, std::size_t) noexcept { Release(p); }

namespace {

TEST(WorkspaceBytes, IsWhatMakeWorkspaceObtains) {
  struct Case {
    int n, m, k;
  };
  // Small and large images (the scratch's alignment grows with its size), one and
  // several shares, and views enough per share for the wide accumulators.
  const Case cases[] = {{5, 3, 1}, {64, 90, 3}, {700, 40, 2}, {16, 70000, 1}};
  for (const Case& c : cases) {
    SCOPED_TRACE(testing::Message() << "n " << c.n << ", m " << c.m << ", k " << c.k);
    const std::unique_ptr<Plan> plan = MakePlan(c.n, c.m, c.k, 1.0, 0.0, DefaultKernels());
    ASSERT_TRUE(plan);
    counted = 0;
    counting = true;
    std::unique_ptr<Workspace> ws = MakeWorkspace(*plan);
    counting = false;
    ASSERT_TRUE(ws);
    EXPECT_EQ(counted, WorkspaceBytes(*plan));
  }
}

}  // namespace

// The build's floating-point evaluation must be exactly as wide as its types:
// every double operation rounded to double, every float operation to float. x87
// arithmetic (80-bit intermediates) rounds twice and picks other values, for
// instance another source row for a drifting sample; 32-bit x86 builds use SSE2
// arithmetic instead (CMakeLists.txt), and any other wider evaluation stops here.
#include <cfloat>

static_assert(FLT_EVAL_METHOD == 0,
              "floating-point evaluation wider than its types (x87?): build with SSE2 arithmetic");

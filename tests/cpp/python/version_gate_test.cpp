/*
 * Checks that a version string is accepted only when its major and minor numbers match in full:
 * "3.110.0" begins with the compiled "3.11" yet must be refused.
 */
#include "python/version_gate.h"

#include <gtest/gtest.h>

TEST(VersionGate, AcceptsOnlyTheCompiledMinorVersion) {
  struct Case { const char* version; bool accepted; };
  const Case cases[] = {
      {"3.11.9 (main, Jan 1 2026) [GCC 12.2.0]", true},
      {"3.11", true},
      {"3.11+", true},
      {"3.12.1 (main)", false},
      {"3.10.14", false},
      {"3.1.5", false},
      {"3.110.0", false},
      {"", false},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(InterpreterVersionAccepted(c.version, "3.11"), c.accepted) << c.version;
  }
}

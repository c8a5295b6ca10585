#include <gtest/gtest.h>

TEST(Placeholder, BeingWritten) { GTEST_SKIP() << "being written"; }

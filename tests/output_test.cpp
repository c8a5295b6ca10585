#include "output/output.h"

#include <gtest/gtest.h>

#include <cerrno>
#include <string>
#include <vector>

namespace ipv6seq {
namespace {

TEST(ErrorText, LowerCaseAfterAColon) {
  struct Row {
    int code;
    std::string text;
  };
  const std::vector<Row> rows = {
      {EPERM, "operation not permitted"},
      {EMFILE, "too many open files"},
      // The first letter only: "I/O" stays as it is.
      {EIO, "input/output error"},
      {0, "success"},
      {4095, "errno 4095"},
      {-1, "errno -1"},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.code);
    EXPECT_EQ(ErrorText(row.code), row.text);
  }
}

}  // namespace
}  // namespace ipv6seq

// The built program as a black box: finding sudo on PATH, and what the run says when
// it cannot.

#include <gtest/gtest.h>

#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "program/harness.h"
#include "sanitizer_options.h"

namespace program_test {
namespace {

enum class Entry : uint8_t { kFakeSudo, kDirectory, kNotExecutable, kNotAProgram };

struct LookupCase {
  std::string name;
  std::optional<std::string> path;  // PATH's value, "@" standing for the sandbox; none: unset
  std::vector<std::pair<std::string, Entry>> entries;  // made under the sandbox first
  std::string failure;  // the run-error line's failure text, "@" for the sandbox; empty: added
};

TEST(ProgramLookup, FindsSudoOrSaysWhyNot) {
  if (Emulated()) {
    GTEST_SKIP() << kEmulatedSkip
                 << "runs posix_spawn's vfork as a fork: a failed exec reaches the program as exit "
                    "status 127";
  }
  const std::string not_found = "exec: \"sudo\": executable file not found in $PATH";
  const std::string relative =
      "exec: \"sudo\": cannot run executable found relative to current directory";
  // The search itself is the runner's (its tests walk every kind of piece); these rows
  // show that the program's PATH, working directory and run-error line are wired to it.
  const std::vector<LookupCase> cases = {
      {"no sudo on PATH", "@/empty", {{"empty", Entry::kDirectory}}, not_found},
      {"empty PATH does not search the current directory",
       "",
       {{"work/sudo", Entry::kFakeSudo}},
       not_found},
      {"unset PATH is empty", std::nullopt, {{"work/sudo", Entry::kFakeSudo}}, not_found},
      {"found through a relative piece",
       "rel:@/bin",
       {{"work/rel/sudo", Entry::kFakeSudo}},
       relative},
      {"found through an empty piece", ":@/bin", {{"work/sudo", Entry::kFakeSudo}}, relative},
      {"directory and non-executable named sudo are passed over",
       "@/d1:@/d2:@/bin",
       {{"d1/sudo", Entry::kDirectory},
        {"d2", Entry::kDirectory},
        {"d2/sudo", Entry::kNotExecutable}},
       ""},
      {"an executable that is not a program",
       "@//fmt/:@/bin",
       {{"fmt", Entry::kDirectory}, {"fmt/sudo", Entry::kNotAProgram}},
       "fork/exec @/fmt/sudo: exec format error"},
  };
  for (const LookupCase& c : cases) {
    SCOPED_TRACE(c.name);
    Sandbox box;
    auto place = [&](std::string text) {
      for (size_t at; (at = text.find('@')) != std::string::npos;) {
        text.replace(at, 1, box.root().string());
      }
      return text;
    };
    for (const auto& [where, kind] : c.entries) {
      const fs::path path = box.root() / where;
      fs::create_directories(path.parent_path());
      switch (kind) {
        case Entry::kFakeSudo:
          fs::create_symlink(FAKE_SUDO, path);
          break;
        case Entry::kDirectory:
          fs::create_directories(path);
          break;
        case Entry::kNotExecutable:
          WriteFile(path, "#!/bin/sh\nexit 0\n", fs::perms::owner_read | fs::perms::owner_write);
          break;
        case Entry::kNotAProgram:
          WriteFile(path, "neither ELF nor a #! line\n", fs::perms::owner_all);
          break;
      }
    }
    Words env = Cat({"FAKE_LOG=" + box.log().string(), "IPV6=2001:db8::1"},
                    ipv6seq_test::SanitizerOptions());
    if (c.path) {
      env.push_back("PATH=" + place(*c.path));
    }
    Outcome result = RunProgram({.argv = {kProgram}, .env = env, .cwd = box.root() / "work"});
    if (c.failure.empty()) {
      EXPECT_EQ(result.out, Added("2001:db8::2"));
      EXPECT_EQ(result.status, "exit 0");
      EXPECT_EQ(box.Calls(), AddCalls({"2001:db8::2/64"}, "eth0"));
    } else {
      EXPECT_EQ(result.out, RunError("2001:db8::2", place(c.failure), ""));
      EXPECT_EQ(result.status, "exit 1");
      EXPECT_EQ(box.Calls(), std::vector<Words>{});
    }
    EXPECT_EQ(result.err, "");
  }
}

// Of two PATH entries in the environment, the first is searched, as for any variable.
TEST(ProgramLookup, FirstPathCounts) {
  if (Emulated()) {
    GTEST_SKIP() << kEmulatedSkip << "keeps only the last of duplicate environment entries";
  }
  const std::vector<std::pair<Words, bool>> cases = {
      {{"PATH=/nonexistent", "PATH=@"}, false},
      {{"PATH=@", "PATH=/nonexistent"}, true},
  };
  for (const auto& [paths, found] : cases) {
    SCOPED_TRACE(paths[0]);
    Sandbox box;
    Words env = Cat({"FAKE_LOG=" + box.log().string()}, ipv6seq_test::SanitizerOptions());
    for (std::string entry : paths) {
      if (entry.back() == '@') {
        entry.replace(entry.size() - 1, 1, box.bin().string());
      }
      env.push_back(entry);
    }
    Outcome result = RunProgram({.argv = {kProgram, "-ipv6", "::1"}, .env = env});
    EXPECT_EQ(result.out,
              found ? Added("::2")
                    : RunError("::2", "exec: \"sudo\": executable file not found in $PATH", ""));
    EXPECT_EQ(box.Calls().size(), found ? 1u : 0u);
  }
}

}  // namespace
}  // namespace program_test

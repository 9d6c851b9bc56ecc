#pragma once
// A fixture with HOME in a fresh temporary folder holding an empty Downloads.
#include <gtest/gtest.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <optional>
#include <string>

#include "fakes/env.hpp"

struct tempHome : ::testing::Test {
  std::filesystem::path dir, downloads;
  std::optional<lunvo::test::scopedEnv> homeVar;  // HOME as it was comes back after each test
  void SetUp() override {
    char tmpl[] = "/tmp/lunvo-save-XXXXXX";
    dir = mkdtemp(tmpl);
    downloads = dir / "Downloads";
    std::filesystem::create_directory(downloads);
    homeVar.emplace("HOME", dir.string());
  }
  void TearDown() override {
    homeVar.reset();
    std::filesystem::remove_all(dir);
  }
};

#pragma once
// A fixture with HOME in a fresh temporary folder holding an empty Downloads.
#include <gtest/gtest.h>

#include <filesystem>
#include <optional>
#include <string>

#include "fakes/env.hpp"
#include "fakes/files.hpp"

struct tempHome : ::testing::Test {
  std::filesystem::path dir, downloads;
  std::optional<lunvo::test::tempDir> tmp;
  std::optional<lunvo::test::scopedEnv> homeVar;  // HOME as it was comes back after each test
  void SetUp() override {
    tmp.emplace("lunvo-save");
    dir = tmp->path;
    downloads = dir / "Downloads";
    std::filesystem::create_directory(downloads);
    homeVar.emplace("HOME", dir.string());
  }
  void TearDown() override {
    homeVar.reset();
    tmp.reset();
  }
};

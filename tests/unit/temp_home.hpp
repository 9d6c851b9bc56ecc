#pragma once
// A fixture with HOME in a fresh temporary folder holding an empty Downloads.
#include <gtest/gtest.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <string>

struct tempHome : ::testing::Test {
  std::filesystem::path dir, downloads;
  std::string oldHome;
  void SetUp() override {
    char tmpl[] = "/tmp/lunvo-save-XXXXXX";
    dir = mkdtemp(tmpl);
    downloads = dir / "Downloads";
    std::filesystem::create_directory(downloads);
    if (const char* h = std::getenv("HOME")) oldHome = h;
    setenv("HOME", dir.c_str(), 1);
  }
  void TearDown() override {
    setenv("HOME", oldHome.c_str(), 1);
    std::filesystem::remove_all(dir);
  }
};

#include <gtest/gtest.h>

#include "core/request_budget.hpp"

using namespace lunvo;
using namespace std::chrono_literals;

namespace {

// Sends n requests from `page` at `now`; gives how many went and how many log lines.
std::pair<int, int> send(requestBudget& b, const std::string& page, int n, requestBudget::clock::time_point now) {
  int went = 0, told = 0;
  for (int i = 0; i < n; ++i) {
    auto t = requestBudget::began::none;
    went += b.allow(page, now, t);
    told += t != requestBudget::began::none;
  }
  return {went, told};
}

TEST(RequestBudget, AFloodingPageIsCutAndTheOthersGoOn) {
  requestBudget b;
  auto t0 = requestBudget::clock::now();
  // A burst of 200 goes, the rest of the flood is cancelled, with one log line.
  EXPECT_EQ(send(b, "https://c/app/rt/AAAAAA", 1000, t0), std::make_pair(200, 1));
  // Another page still has its own.
  EXPECT_EQ(send(b, "https://c/app/rt/BBBBBB", 20, t0), std::make_pair(20, 0));
  // Half a second later the flooding page gets 25 more; still one line for this flood.
  EXPECT_EQ(send(b, "https://c/app/rt/AAAAAA", 1000, t0 + 500ms), std::make_pair(25, 0));
  // Once its bucket is full again, a new flood is told again.
  EXPECT_EQ(send(b, "https://c/app/rt/AAAAAA", 300, t0 + 10s), std::make_pair(200, 1));
}

TEST(RequestBudget, PagesThatChangeTheirAddressShareOneLimit) {
  requestBudget b;
  auto t0 = requestBudget::clock::now();
  int went = 0;
  for (int i = 0; i < 2000; ++i) went += send(b, "https://c/flood/" + std::to_string(i), 1, t0).first;
  EXPECT_EQ(went, 400);
  // A second later: 100 more for everyone together, and the table stays bounded.
  for (int i = 0; i < 2000; ++i) went += send(b, "https://c/again/" + std::to_string(i), 1, t0 + 1s).first;
  EXPECT_EQ(went, 500);
  EXPECT_LE(b.buckets.size(), 4000u);
  EXPECT_EQ(send(b, "https://c/app/rt/CCCCCC", 150, t0 + 10s).first, 150);
  EXPECT_LE(b.buckets.size(), requestBudget::pages + 1);
}

TEST(RequestBudget, OnlyNetworkRequestsOfSessionPagesCount) {
  struct row {
    const char *uri, *referer;
    bool counts;
  } rows[] = {
      {"https://c/app/rt/AAAAAA", "lunvo://app/", false},  // a session page's first load
      {"lunvo://app/api/opens", "lunvo://app/", false},
      {"lunvo://app/", "", false},
      {"https://c/api/poll", "https://c/app/rt/AAAAAA", true},
      {"https://c/api/poll", "", true},
      {"https://c/x", "lunvo://apple/", true},
      {"http://c/x", "https://c/app/rt/AAAAAA", true},
      // A remote screen's pictures, decoded from data: and blob: addresses.
      {"data:image/jpeg;base64,/9j/4AAQ", "", false},
      {"blob:https://c/0b7e2f4c-1d2e-4f5a-8b9c-0d1e2f3a4b5c", "https://c/app/rt/AAAAAA", false},
  };
  for (const row& r : rows) EXPECT_EQ(budgeted(r.uri, r.referer, "lunvo://app"), r.counts) << r.uri << " from " << r.referer;
}

}  // namespace

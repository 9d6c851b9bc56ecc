/*
 * Runs the keep-awake walk over a small tree of nodes instead of real widgets. The walk sees the
 * tree only through the three callbacks of a viewTree, which treeOf builds, and each node keeps
 * the switches set on it for the test to compare. Nodes live on the test's stack and point to
 * their children without owning them, so children are declared before their parents.
 */
#include <gtest/gtest.h>

#include <map>
#include <set>
#include <string>
#include <vector>

#include "core/keepawake.hpp"

using namespace lunvo;

namespace {

// A fake widget tree: each node has a kind, children, and the switches its engine has.
struct node {
  bool web = false;
  std::vector<node*> kids;
  std::set<std::string> known = {keepAwakeSwitches.begin(), keepAwakeSwitches.end()};
  std::map<std::string, bool> set;  // switches that were turned on or off
};

// `order`, when given, collects the name of each switch tried and must outlive the tree. It is
// filled before the node is asked whether it knows the switch, so it also lists the ones that had
// no effect.
viewTree treeOf(std::vector<std::string>* order = nullptr) {
  return {
      .children = [](viewRef v) {
        std::vector<viewRef> out;
        for (node* k : static_cast<const node*>(v)->kids) out.push_back(k);
        return out;
      },
      .isWebView = [](viewRef v) { return static_cast<const node*>(v)->web; },
      .setSwitch = [order](viewRef v, std::string_view name, bool on) {
        // A viewRef is read-only, so the cast is needed to record the change; the nodes themselves
        // are not const.
        auto* n = const_cast<node*>(static_cast<const node*>(v));
        if (order) order->emplace_back(name);
        if (n->known.contains(std::string(name))) n->set[std::string(name)] = on;
      },
  };
}

// What a web view that knows every switch should hold after the walk: each one present and false.
std::map<std::string, bool> allOff() {
  std::map<std::string, bool> m;
  for (auto name : keepAwakeSwitches) m[std::string(name)] = false;
  return m;
}

TEST(KeepAwake, WalksNestedViewsDepthFirst) {
  // window > box > (label, web A > web B), box2 > web C
  node label, b{.web = true}, a{.web = true, .kids = {&b}}, box{.kids = {&label, &a}};
  node c{.web = true}, box2{.kids = {&c}}, root{.kids = {&box, &box2}};
  std::vector<std::string> order;
  // Counts B although it sits inside A, so the walk must go on below a web view.
  EXPECT_EQ(wakeWebViews(treeOf(&order), &root), 3);
  for (node* n : {&a, &b, &c}) EXPECT_EQ(n->set, allOff());
  for (node* n : {&label, &box, &box2, &root}) EXPECT_TRUE(n->set.empty());
  // Three switches per web view, in their order, A before B before C.
  ASSERT_EQ(order.size(), 9u);
  // Nine names are three rounds of three: entry 4, for example, must equal switch 1.
  for (std::size_t i = 0; i < order.size(); ++i) EXPECT_EQ(order[i], keepAwakeSwitches[i % 3]);
}

TEST(KeepAwake, MissingSwitchIsSkippedAndTheViewStillCounts) {
  // Replaces the default full set, so the fake ignores the other switches.
  node web{.web = true, .known = {"HiddenPageDOMTimerThrottling"}};
  node root{.kids = {&web}};
  EXPECT_EQ(wakeWebViews(treeOf(), &root), 1);
  EXPECT_EQ(web.set, (std::map<std::string, bool>{{"HiddenPageDOMTimerThrottling", false}}));
}

TEST(KeepAwake, NullRootAndNoWebViewGiveZero) {
  node plain, root{.kids = {&plain}};
  EXPECT_EQ(wakeWebViews(treeOf(), nullptr), 0);
  EXPECT_EQ(wakeWebViews(treeOf(), &root), 0);
}

TEST(KeepAwake, LogsTheCountOncePerCall) {
  node web{.web = true}, root{.kids = {&web}};
  testing::internal::CaptureStderr();
  keepWebViewsAwake(treeOf(), &root);
  keepWebViewsAwake(treeOf(), nullptr);
  std::string err = testing::internal::GetCapturedStderr();
  // Starts at the space, which leaves whatever the log puts before it unchecked.
  EXPECT_NE(err.find(" Lunvo Remote: keep-awake on 1 web view(s)\n"), std::string::npos) << err;
  EXPECT_NE(err.find(" Lunvo Remote: keep-awake on 0 web view(s)\n"), std::string::npos) << err;
  // Two line ends for two calls: a count of zero is logged too, and nothing else is.
  EXPECT_EQ(std::count(err.begin(), err.end(), '\n'), 2) << err;
}

}  // namespace

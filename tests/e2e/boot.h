#pragma once
// One boot of a virtual-router scenario, shared by every test file of
// tests/e2e: scripts/virtual-router --scenario N runs once per ctest run and
// scenario (the first test program to need it takes a lock and boots, the
// others read its output from the build tree), and each test asserts the
// facts it printed as "RESULT key=value".
//
//   class Scenario2Foo : public VirtualRouterScenario<2> {};
//   TEST_F(Scenario2Foo, Something) { NEEDS("start_foo"); EXPECT_EQ(b["foo_key"], "..."); }
#include <gtest/gtest.h>

#include <initializer_list>
#include <map>
#include <set>
#include <string>

struct Boot {
    std::string skip; // why the scenario could not run at all
    int status = -1;
    std::string out, err;
    std::map<std::string, std::string> res;
    std::set<std::string> not_built;

    // The fact's value; "<missing>" when the run did not print it.
    std::string operator[](const std::string &k) const
    {
        auto it = res.find(k);
        return it == res.end() ? std::string("<missing>") : it->second;
    }
    std::string log() const { return out + "\n--- stderr ---\n" + err; }
};

// The results of scenario 1 or 2 (booted on first use).
const Boot &scenario_boot(int scenario);

std::string trim(std::string s);

// The fixture: skips when the scenario cannot run here (a failure in CI),
// fails when its set-up failed, and skips a step whose routine is still a
// stand-in (NEEDS).
class VirtualRouterBase : public ::testing::Test {
  protected:
    explicit VirtualRouterBase(int scenario) : b(scenario_boot(scenario)), scenario_(scenario) {}
    void SetUp() override;
    void TearDown() override;
    // False (the name in missing_) when one of the routines was met as a stand-in.
    bool needs(std::initializer_list<const char *> routines);

    const Boot &b;
    std::string missing_;

  private:
    int scenario_;
};

template <int N> class VirtualRouterScenario : public VirtualRouterBase {
  protected:
    VirtualRouterScenario() : VirtualRouterBase(N) {}
};

#define NEEDS(...)                                                                                                     \
    do {                                                                                                               \
        if (!needs({__VA_ARGS__}))                                                                                     \
            GTEST_SKIP() << missing_ << " is not built yet";                                                           \
    } while (0)

#pragma once
// One boot of a virtual-router scenario, shared by every test file of
// tests/e2e: scripts/virtual-router --scenario N runs once per ctest run and
// scenario (the first test program to need it takes a lock and boots, the
// others read its output from the build tree), and each test asserts the
// facts it printed as "RESULT key=value".
//
//   class Scenario2Foo : public VirtualRouterScenario<2> {};
//   TEST_F(Scenario2Foo, Something) { EXPECT_EQ(b["foo_key"], "..."); }
#include <gtest/gtest.h>

#include <map>
#include <string>

struct Boot {
    std::string skip; // why the scenario could not run at all
    int status = -1;
    std::string out, err;
    std::map<std::string, std::string> res;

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
// fails when its set-up failed.
class VirtualRouterBase : public ::testing::Test {
  protected:
    explicit VirtualRouterBase(int scenario) : b(scenario_boot(scenario)), scenario_(scenario) {}
    void SetUp() override;
    void TearDown() override;

    const Boot &b;

  private:
    int scenario_;
};

template <int N> class VirtualRouterScenario : public VirtualRouterBase {
  protected:
    VirtualRouterScenario() : VirtualRouterBase(N) {}
};


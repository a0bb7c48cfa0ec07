// Armed faults as the injectable calls see them: each fires as often as it
// was armed, arming a call again replaces its fault, and clearing or
// resetting disarms them all.
#include <gtest/gtest.h>

#include "platform/testing.h"

namespace {

class FaultCount : public ::testing::Test {
protected:
    void SetUp() override { Platform::ResetForTest(); }
    void TearDown() override { Platform::ResetForTest(); }

    // How many of `calls` checks of `name` fail.
    static int Failures(const char* name, int calls) {
        int failed = 0;
        for (int i = 0; i < calls; ++i) failed += Platform::CheckFault(name) ? 1 : 0;
        return failed;
    }
};

TEST_F(FaultCount, EachFaultFiresAsOftenAsArmed) {
    EXPECT_EQ(Failures("A", 3), 0);
    Platform::InjectFault("A", E_FAIL, 2);
    Platform::InjectFault("B", E_OUTOFMEMORY, 1);
    Platform::InjectFault("C", E_FAIL, Platform::FAULT_ALWAYS);
    HRESULT result = S_OK;
    EXPECT_TRUE(Platform::CheckFault("B", &result));
    EXPECT_EQ(result, E_OUTOFMEMORY);
    EXPECT_EQ(Failures("B", 3), 0) << "spent";
    EXPECT_EQ(Failures("A", 5), 2) << "B spent leaves A armed";
    EXPECT_EQ(Failures("C", 50), 50);
    EXPECT_EQ(Failures("D", 3), 0);
    EXPECT_FALSE(Platform::CheckFault(nullptr));

    // Arming again replaces the fault instead of adding one.
    Platform::InjectFault("A", E_FAIL, 1);
    Platform::InjectFault("A", E_FAIL, 1);
    EXPECT_EQ(Failures("A", 3), 1);
    Platform::InjectFault("A", E_FAIL, 0);  // arms nothing
    EXPECT_EQ(Failures("A", 3), 0);

    Platform::ClearFaults();
    EXPECT_EQ(Failures("C", 3), 0);
    Platform::InjectFault("A", E_FAIL, Platform::FAULT_ALWAYS);
    Platform::ResetForTest();
    EXPECT_EQ(Failures("A", 3), 0);
    Platform::InjectFault("A", E_FAIL, 1);
    EXPECT_EQ(Failures("A", 3), 1) << "armed again after a reset";
}

}  // namespace

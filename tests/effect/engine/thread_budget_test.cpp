// The render's thread budget: what a host's variable asks for, how the
// workers share it, and the count of threads still free.
#include "effect/engine/thread_budget.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <cstdlib>

#include "effect/engine/band_crew.h"
#include "effect/engine/thread_allowance.h"

namespace {

using quellor::CrewShare;
using quellor::CrewShareFor;
using quellor::MachineThreads;
using quellor::ParseThreadBudget;
using quellor::ProcessThreadBudget;
using quellor::ThreadAllowance;

TEST(ThreadBudget, FromTheVariable)
{
    const struct {
        const char* text;
        int32_t budget;
    } cases[] = {
        {"1", 1},     {"4", 4},
        {"8", 8},     {"9", 8},                     // never past the machine
        {"007", 7},   {"99999999999999999999", 8},  // no overflow
        {nullptr, 8}, {"", 8},
        {"0", 8},     {"-2", 8},  // not a budget: the machine
        {"4 ", 8},    {" 4", 8},
        {"4x", 8},    {"+4", 8},
        {"2.5", 8},
    };
    for (const auto& c : cases)
        EXPECT_EQ(ParseThreadBudget(c.text, 8), c.budget) << (c.text ? c.text : "(null)");
    EXPECT_EQ(ParseThreadBudget("3", 0), 1);  // a machine of no threads still has one
    EXPECT_GE(MachineThreads(), 1);
}

// In a fresh process: the variable as it is at the first call, kept after.
TEST(ThreadBudgetDeathTest, ReadOnceFromTheEnvironment)
{
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    const auto firstCallKeeps = [](const char* first, int32_t expected) {
        setenv(QUELLOR_THREADS_VARIABLE, first, 1);
        const int32_t budget = ProcessThreadBudget();
        setenv(QUELLOR_THREADS_VARIABLE, "1", 1);
        std::exit(budget == expected && ProcessThreadBudget() == expected ? 0 : 1);
    };
    const int32_t machine = MachineThreads();
    EXPECT_EXIT(firstCallKeeps("2", machine < 2 ? machine : 2), ::testing::ExitedWithCode(0), "");
    EXPECT_EXIT(firstCallKeeps("many", machine), ::testing::ExitedWithCode(0), "");
}

TEST(ThreadBudget, CrewShares)
{
    const struct {
        int32_t budget, bands;
        CrewShare share;
    } cases[] = {
        {1, 5, {1, 1}},  {0, 5, {1, 1}},  {4, 5, {1, 1}},  // the host's workers take it all
        {5, 5, {1, 2}},  {7, 5, {2, 2}},  {8, 5, {2, 3}},
        {15, 5, {4, 5}}, {16, 5, {5, 5}}, {16, 4, {4, 4}},  // no more threads than bands
        {64, 2, {2, 2}}, {64, 1, {1, 1}}, {64, 0, {1, 1}},
    };
    for (const auto& c : cases) {
        const CrewShare share = CrewShareFor(c.budget, c.bands);
        EXPECT_EQ(share.start, c.share.start) << c.budget << "/" << c.bands;
        EXPECT_EQ(share.most, c.share.most) << c.budget << "/" << c.bands;
    }
}

TEST(ThreadBudget, Allowance)
{
    ThreadAllowance allowance(5);
    allowance.Enter();
    allowance.Enter();
    EXPECT_EQ(allowance.Take(2), 2);
    EXPECT_EQ(allowance.Take(4), 1);  // only what is free
    EXPECT_EQ(allowance.Take(1), 0);
    allowance.Enter();  // a host running more than the budget
    allowance.Leave(2);
    EXPECT_EQ(allowance.Take(3), 1);
    EXPECT_EQ(allowance.Take(-1), 0);
}

}  // namespace

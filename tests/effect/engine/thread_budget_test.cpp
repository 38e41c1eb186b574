// The render's thread budget: what a host's variable asks for, how the
// workers share it, and the count of threads still free.
#include "effect/engine/thread_budget.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <cstdlib>

#include "effect/engine/band_board.h"
#include "effect/engine/thread_allowance.h"

namespace {

using quellor::BoardHelpersFor;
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

// Helpers of a render: the spare budget beyond a thread for each colour
// worker, no more band drivers for the three than a third of the spare
// budget each (rounded up), and never more threads for a channel than its
// bands.
TEST(ThreadBudget, BoardHelpers)
{
    const struct {
        int32_t budget, bands, helpers;
    } cases[] = {
        {1, 5, 0},   {0, 5, 0},   {4, 5, 0},  // the host's workers take it all
        {5, 5, 3},   {7, 5, 3},   {8, 5, 6},
        {15, 5, 12}, {16, 5, 12}, {16, 4, 9},  // no more threads than bands
        {64, 2, 3},  {64, 1, 0},  {64, 0, 0},
    };
    for (const auto& c : cases)
        EXPECT_EQ(BoardHelpersFor(c.budget, c.bands), c.helpers) << c.budget << "/" << c.bands;
}

TEST(ThreadBudget, Allowance)
{
    ThreadAllowance allowance(5, 2);  // two workers busy from the start
    EXPECT_EQ(allowance.Take(2), 2);
    EXPECT_EQ(allowance.Take(4), 1);  // only what is free
    EXPECT_EQ(allowance.Take(1), 0);
    {
        const ThreadAllowance::Busy worker(allowance);  // already counted
        EXPECT_EQ(allowance.Take(1), 0);
    }
    EXPECT_EQ(allowance.Take(3), 1);  // the worker's thread once it has returned
    allowance.Leave(2);
    EXPECT_EQ(allowance.Take(3), 2);
    EXPECT_EQ(allowance.Take(-1), 0);

    ThreadAllowance over(2, 4);  // more workers than the budget
    EXPECT_EQ(over.Take(1), 0);
    over.Leave(2);
    EXPECT_EQ(over.Take(1), 0);
    over.Leave();
    EXPECT_EQ(over.Take(2), 1);
}

}  // namespace

/*
 * Checks that GuardResult hands back what its callable returns and turns what the callable throws
 * into one of two result codes, telling lack of memory from other failures.
 */
#include "effect/exception_guard.h"

#include <gtest/gtest.h>

#include <new>
#include <stdexcept>

namespace {

TEST(GuardResult, PassesResultsThrough)
{
    EXPECT_EQ(quellor::GuardResult([] { return 0; }), 0);
    EXPECT_EQ(quellor::GuardResult([] { return 7; }), 7);
    EXPECT_EQ(quellor::GuardResult([] { return -3; }), -3);
}

TEST(GuardResult, OutOfMemoryBecomesFour)
{
    // The explicit return type is needed: a lambda that only throws would deduce void, not
    // int32_t.
    EXPECT_EQ(quellor::GuardResult([]() -> int32_t { throw std::bad_alloc(); }),
              kResultOutOfMemory);
    // A subclass of bad_alloc is still out of memory.
    EXPECT_EQ(quellor::GuardResult([]() -> int32_t { throw std::bad_array_new_length(); }),
              kResultOutOfMemory);
}

TEST(GuardResult, AnythingElseBecomesAnotherFailure)
{
    const int32_t fromStd =
        quellor::GuardResult([]() -> int32_t { throw std::runtime_error("x"); });
    // An int does not derive from std::exception, so a handler for that type alone would miss it.
    const int32_t fromInt = quellor::GuardResult([]() -> int32_t { throw 42; });
    for (int32_t code : {fromStd, fromInt}) {
        EXPECT_NE(code, 0);
        EXPECT_NE(code, kResultOutOfMemory);
        EXPECT_EQ(code, kResultInternalError);
    }
}

}  // namespace

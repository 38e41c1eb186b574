// What the tests of refused input files share: a private folder for one
// test's inputs and outputs, and a run of a command that keeps what it
// printed on stderr.
#ifndef QUELLOR_TESTS_REGRESSION_REFUSED_INPUT_TEST_H
#define QUELLOR_TESTS_REGRESSION_REFUSED_INPUT_TEST_H

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "host/command_runner.h"

namespace quellor::testing {

class RefusedInputTest : public ::testing::Test {
protected:
    std::string File(const std::string& name) const { return scratch_.File(name); }

    // Runs `program args` with stdin and stdout on /dev/null; the exit
    // code (-1 when it did not exit normally) and what it printed on stderr.
    static int Run(const char* program, const std::vector<std::string>& args, std::string* err)
    {
        RunOptions options;
        options.stdoutPath = "/dev/null";
        const CommandResult result = RunCommand(program, args, options);
        *err = result.err;
        return result.exitCode;
    }

private:
    ScratchFolder scratch_;
};

}  // namespace quellor::testing

#endif  // QUELLOR_TESTS_REGRESSION_REFUSED_INPUT_TEST_H

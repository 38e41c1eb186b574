// Under a memory limit (`ulimit -v 400000`) the commands died with SIGABRT
// ("terminate called without an active exception") while the image
// library loaded: its dependencies start threads at load time and end the
// process when they cannot.  Now such a load is reported as "out of
// memory" with exit code 1, and no output is written.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdlib>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

namespace {

#if defined(QUELLOR_CLI_PATH) && defined(DEFORM_CLI_PATH)
TEST(MemoryLimit, LoadingTheImageLibraryOutOfMemoryIsAFailureNotACrash)
{
#if defined(__SANITIZE_ADDRESS__) || defined(__SANITIZE_THREAD__)
    GTEST_SKIP() << "the sanitizers reserve more address space than the limit allows";
#else
    std::string pattern = "/tmp/quellor-memory-limit-XXXXXX";
    ASSERT_NE(mkdtemp(pattern.data()), nullptr);
    const std::string folder = pattern;
    const std::string input = folder + "/in.pgm";  // plain: read by the image library
    const std::string output = folder + "/out.png";
    const std::string errPath = folder + "/err";
    std::ofstream(input) << "P2 2 2 255\n0 64 128 255\n";

    const std::vector<std::vector<std::string> > commands = {
        {QUELLOR_CLI_PATH, "render", input, output, "--quiet"},
        {DEFORM_CLI_PATH, "warp", input, output, "--shape", "flag", "--amount", "0.5", "--quiet"},
    };
    for (const auto& command : commands) {
        const pid_t pid = fork();
        ASSERT_GE(pid, 0);
        if (pid == 0) {
            const rlimit limit{400000u * 1024u, 400000u * 1024u};
            setrlimit(RLIMIT_AS, &limit);
            const int err = open(errPath.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
            dup2(err, 2);
            std::vector<char*> argv;
            for (const std::string& a : command) argv.push_back(const_cast<char*>(a.c_str()));
            argv.push_back(nullptr);
            execv(argv[0], argv.data());
            _exit(127);
        }
        int status = 0;
        ASSERT_EQ(waitpid(pid, &status, 0), pid);
        std::ifstream in(errPath);
        const std::string err((std::istreambuf_iterator<char>(in)),
                              std::istreambuf_iterator<char>());
        // A machine may have the room to load within the limit; then the
        // command simply succeeds.  It never ends by a signal.
        ASSERT_TRUE(WIFEXITED(status))
            << command[1] << " ended by signal " << WTERMSIG(status) << ": " << err;
        if (WEXITSTATUS(status) != 0) {
            EXPECT_EQ(WEXITSTATUS(status), 1) << command[1] << ": " << err;
            EXPECT_NE(err.find("out of memory"), std::string::npos) << command[1] << ": " << err;
            EXPECT_NE(access(output.c_str(), F_OK), 0) << command[1];
        }
        unlink(output.c_str());
    }
    unlink(input.c_str());
    unlink(errPath.c_str());
    rmdir(folder.c_str());
#endif
}
#endif

}  // namespace

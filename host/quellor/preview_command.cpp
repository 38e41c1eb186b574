/*
 * Serves the preview page for one image until a signal arrives. RunPreview parses the arguments,
 * blocks the stop signals, starts a watcher thread that waits for them, and only then opens the
 * renderer and the server. The watcher and the main thread share two atomics: running, which
 * points to the server while it can be stopped, and done, which tells the watcher to leave. Once
 * the watcher runs, each return goes through finish, which ends and joins it.
 */
#include <pthread.h>
#include <signal.h>
#include <unistd.h>

#include <atomic>
#include <cstdio>
#include <cstdlib>
#include <thread>
#include <vector>

#include "host/command/command_arguments.h"
#include "host/command/command_line.h"
#include "host/image/layer_image.h"
#include "host/module/module_folder.h"
#include "host/preview/preview_renderer.h"
#include "host/preview/preview_server.h"
#include "host/quellor/quellor_commands.h"

namespace quellor::cli {

namespace {

const char kPreviewHelp[] =
    "Usage: quellor preview IMAGE [options]\n"
    "\n"
    "Serves a page on this machine (127.0.0.1 only) for tuning the effect on\n"
    "IMAGE in a web browser, as a compositing host shows it: the module's\n"
    "Radius, Threshold and Mode controls and the render quality, a before /\n"
    "after split to drag, Fit and 100 % zoom with panning, and the edge map a\n"
    "click away.  While a slider moves the page shows proxies rendered\n"
    "through the module's down-sampling ratio at the resolution on screen,\n"
    "and the full frame when it stops; a newer request stops an older render\n"
    "at the module's next check.  Save writes the full-resolution render next\n"
    "to IMAGE as NAME_quellor.EXT (with `quellor render`, so the file is the\n"
    "one that command writes) and shows that command line to copy.\n"
    "\n"
    "Options:\n"
    "  --port N           the port to listen on (default: a free one); the\n"
    "                     address to open is printed on standard output\n"
    "  --threads N        workers run at once, 1 to 64 (default 4)\n"
    "  --max-pixels N     refuse larger images (default 1073741824)\n"
    "  --module PATH      the module file (default: the libquellor.so installed\n"
    "                     with this program)\n"
    "  -h, --help         show this text\n"
    "\n"
    "The server answers only its own page's requests from this machine and\n"
    "reads no file but IMAGE.  Ctrl-C (or SIGTERM, SIGHUP) stops it: renders\n"
    "in progress are stopped and the exit code is 0.\n"
    "Exit codes: 0 stopped by the user; 1 the module could not be set up or\n"
    "the server could not run; 2 bad usage, the port is taken, or a missing,\n"
    "unreadable or unsupported file.\n";

// The path of the running executable, so that saves are written by this same program. readlink
// adds no terminating zero, hence the string is built from the returned length; if the link cannot
// be read, the plain name is used.
std::string ThisProgram()
{
    std::vector<char> path(4096);
    const ssize_t n = readlink("/proc/self/exe", path.data(), path.size() - 1);
    return n > 0 ? std::string(path.data(), static_cast<size_t>(n)) : std::string("quellor");
}

}  // namespace

int RunPreview(int argc, char** argv)
{
    std::string modulePath = host::DefaultModulePath();
    std::string image;
    int32_t port = 0;
    int32_t threads = 4;
    uint64_t maxPixels = host::kDefaultMaxPixels;
    host::CommandArguments args(kProgram, "preview", kPreviewHelp, argc, argv);
    while (args.Next()) {
        if (host::TakeModuleOption(args, &modulePath) || host::TakeThreadsOption(args, &threads) ||
            host::TakeMaxPixelsOption(args, &maxPixels))
            continue;
        if (args.Option("--port")) {
            // Port 0 is accepted and stands for a free port, which Bind chooses.
            if (args.Missing() || !host::ParseInt32(args.Value(), &port) || port < 0 ||
                port > 65535)
                args.Bad("--port", "not a port number from 0 to 65535");
        } else if (!args.IsPositional() || !image.empty()) {
            args.Unexpected();
        } else {
            image = args.Arg();
        }
    }
    if (args.ExitCode() >= 0) return args.ExitCode();
    if (image.empty()) return args.Usage("preview needs an IMAGE");

    // Signals go to one thread that stops the server; every other thread
    // (the server's pool, the module's workers) inherits the blocked set.
    sigset_t signals;
    sigemptyset(&signals);
    sigaddset(&signals, SIGINT);
    sigaddset(&signals, SIGTERM);
    sigaddset(&signals, SIGHUP);
    // Must come before any thread is created, since a new thread inherits the mask; a thread with
    // these signals unblocked could take one before sigwait does.
    pthread_sigmask(SIG_BLOCK, &signals, nullptr);
    std::atomic<preview::PreviewServer*> running{nullptr};
    std::atomic<bool> done{false};
    std::thread watcher([&] {
        int signal = 0;
        while (sigwait(&signals, &signal) == 0) {
            // Tested first because finish wakes this thread with a SIGTERM of its own, which must
            // not be taken for an interruption.
            if (done.load()) return;
            preview::PreviewServer* server = running.load();
            if (server == nullptr) {
                // Still reading the image: nothing to tidy up.
                std::fprintf(stderr, "quellor: interrupted\n");
                // Ends the process without running destructors, as the main thread may still be
                // busy opening the image. Ctrl-C gives 128 + 2 = 130 here, whereas once the server
                // is published it gives 0.
                std::_Exit(128 + signal);
            }
            server->Stop();
            return;
        }
    });
    // Sets done before sending the signal, so the woken watcher sees it. The join is required:
    // destroying a std::thread that is still joinable terminates the program. It also ensures the
    // watcher no longer uses the server when that goes out of scope.
    const auto finish = [&](int code) {
        done.store(true);
        pthread_kill(watcher.native_handle(), SIGTERM);
        watcher.join();
        return code;
    };

    std::string error;
    std::string errorFile;
    int failure = host::kExitUsage;
    std::unique_ptr<preview::PreviewRenderer> renderer = preview::PreviewRenderer::Open(
        modulePath, image, maxPixels, threads, &error, &errorFile, &failure);
    if (!renderer) {
        host::PrintError(kProgram, errorFile, error);
        return finish(failure);
    }
    // Declared after the renderer and so destroyed before it, which matters because the server
    // holds a plain pointer to it.
    preview::PreviewServer server(renderer.get(), preview::SaveSettings{ThisProgram()});
    if (server.Bind(port) < 0) {
        host::PrintError(kProgram, "",
                         port == 0
                             ? std::string("cannot listen on 127.0.0.1")
                             : "cannot listen on 127.0.0.1:" + std::to_string(port) + " (in use?)");
        return finish(host::kExitUsage);
    }
    // Published once the port is bound; from here on a signal stops the server instead of ending
    // the process.
    running.store(&server);
    std::printf("Preview of %s: open %s in a browser (Ctrl-C stops)\n", image.c_str(),
                server.Url().c_str());
    // Run blocks, and output to a pipe is buffered, so without the flush a program reading the
    // address would not see it.
    std::fflush(stdout);
    const bool served = server.Run();
    running.store(nullptr);
    // A false from Run is an error only if the renderer was not stopped; after a requested stop
    // the command goes on to exit code 0.
    if (!done.load() && !served && !renderer->Stopped()) {
        host::PrintError(kProgram, "", "the server stopped unexpectedly");
        return finish(host::kExitModuleError);
    }
    std::fprintf(stderr, "quellor: preview stopped\n");
    return finish(host::kExitOk);
}

}  // namespace quellor::cli

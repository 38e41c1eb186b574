// Work the extension does without the interpreter lock: a render or a warp
// with its progress callback, Ctrl-C and its failures turned into Python
// exceptions once the lock is back.
#ifndef QUELLOR_PYTHON_SRC_UNLOCKED_WORK_H
#define QUELLOR_PYTHON_SRC_UNLOCKED_WORK_H

#include <pybind11/pybind11.h>

#include <cstdint>
#include <exception>
#include <functional>
#include <string>

#include "python/src/interrupt_watch.h"

namespace quellor::python {

// How a piece of work failed, and so which exception it raises.
enum class FailureKind {
    kNone,
    kValue,      // ValueError: a bad setting or image
    kMemory,     // MemoryError
    kFile,       // quellor.ImageFileError (an OSError): an unreadable,
                 // unsupported or unwritable file
    kModule,     // OSError: the module file cannot be loaded
    kRuntime,    // RuntimeError: the module or the warp failed otherwise
    kInterrupt,  // KeyboardInterrupt
};

struct Failure {
    FailureKind kind = FailureKind::kNone;
    std::string message;

    static Failure None() { return Failure{}; }
    explicit operator bool() const { return kind != FailureKind::kNone; }
};

// Raises the exception of `failure` (interpreter lock held).
[[noreturn]] void RaiseFailure(const Failure& failure);

// The type of quellor.ImageFileError, set when the extension is imported.
void SetImageFileErrorType(pybind11::handle type);

// Made with the interpreter lock held.  Run() releases it while `work`
// runs, takes it back and raises what the work ended with: an exception of
// the progress callback as it was raised, KeyboardInterrupt when SIGINT
// came during the work (on the main thread through the interpreter's own
// handler first, so that it is raised once), else the work's Failure.
class UnlockedWork {
public:
    // `progress`: None or a callable taking (done, total).
    explicit UnlockedWork(pybind11::object progress);
    UnlockedWork(const UnlockedWork&) = delete;
    UnlockedWork& operator=(const UnlockedWork&) = delete;

    void Run(const std::function<Failure()>& work);

    // For the work, on the thread that called Run: hands (done, total) to
    // the callback, if any; true when the work should stop (Ctrl-C, or the
    // callback raised).
    bool Progress(int64_t done, int64_t total);
    // True when the work should stop.
    bool ShouldStop() const;

private:
    InterruptWatch watch_;
    pybind11::object progress_;
    std::exception_ptr callbackError_;
};

}  // namespace quellor::python

#endif  // QUELLOR_PYTHON_SRC_UNLOCKED_WORK_H

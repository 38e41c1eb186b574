/*
 * Runs C++ work with the interpreter lock released and raises its outcome as a Python exception
 * once the lock is back. The work reports through Progress, which takes the lock just for the
 * callback. An exception from the callback is parked in callbackError_, and ShouldStop then tells
 * the work to end. Afterwards Run looks at the parked exception, the interrupt and the returned
 * Failure, in that order.
 */
#include "python/src/unlocked_work.h"

namespace py = pybind11;

namespace quellor::python {

namespace {

// Borrowed: no reference is taken, so the owner must keep the type alive.
PyObject* gImageFileError = nullptr;

[[noreturn]] void Raise(PyObject* type, const std::string& message)
{
    PyErr_SetString(type, message.c_str());
    throw py::error_already_set();
}

}  // namespace

void SetImageFileErrorType(py::handle type) { gImageFileError = type.ptr(); }

UnlockedWork::UnlockedWork(py::object progress) : progress_(std::move(progress))
{
    if (!progress_.is_none() && !PyCallable_Check(progress_.ptr()))
        throw py::type_error("progress: not callable");
}

bool UnlockedWork::ShouldStop() const { return callbackError_ || watch_.Interrupted(); }

bool UnlockedWork::Progress(int64_t done, int64_t total)
{
    // Once the callback has raised it is not called again, so the first exception is the one kept.
    if (!progress_.is_none() && !callbackError_) {
        py::gil_scoped_acquire lock;
        try {
            progress_(done, total);
        } catch (...) {
            // Stored, not thrown, so that it does not unwind through the host's code.
            callbackError_ = std::current_exception();
        }
    }
    return ShouldStop();
}

void UnlockedWork::Run(const std::function<Failure()>& work)
{
    Failure failure;
    {
        py::gil_scoped_release unlock;
        try {
            failure = work();
        } catch (const std::bad_alloc&) {
            // An exception must not leave this scope, or the checks below would be skipped.
            failure = Failure{FailureKind::kMemory, "out of memory"};
        } catch (const std::exception& e) {
            failure = Failure{FailureKind::kRuntime, e.what()};
        }
    }
    if (callbackError_) std::rethrow_exception(callbackError_);
    if (watch_.Interrupted() || failure.kind == FailureKind::kInterrupt) {
        // On the main thread the interpreter's handler runs now, as it
        // would have between instructions; elsewhere it runs on the main
        // thread, and this thread raises its own KeyboardInterrupt.
        if (PyErr_CheckSignals() != 0) throw py::error_already_set();
        Raise(PyExc_KeyboardInterrupt, "interrupted");
    }
    if (failure) RaiseFailure(failure);
}

void RaiseFailure(const Failure& failure)
{
    switch (failure.kind) {
        case FailureKind::kNone:
        case FailureKind::kInterrupt:
            Raise(PyExc_KeyboardInterrupt, "interrupted");
        case FailureKind::kValue:
            Raise(PyExc_ValueError, failure.message);
        case FailureKind::kMemory:
            Raise(PyExc_MemoryError, failure.message);
        case FailureKind::kFile:
            Raise(gImageFileError != nullptr ? gImageFileError : PyExc_OSError, failure.message);
        case FailureKind::kModule:
            Raise(PyExc_OSError, failure.message);
        case FailureKind::kRuntime:
            break;
    }
    Raise(PyExc_RuntimeError, failure.message);
}

}  // namespace quellor::python

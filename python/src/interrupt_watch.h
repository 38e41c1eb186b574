// Ctrl-C while the extension works without the interpreter lock.
//
// The interpreter turns SIGINT into KeyboardInterrupt only between Python
// instructions, on its main thread; a render in C++ would not see it until
// it ended.  While at least one InterruptWatch lives, SIGINT goes to a
// handler of ours first, which counts it and then calls the interpreter's
// handler as before, so that a render polling Interrupted() stops at its
// next poll and the interpreter still raises KeyboardInterrupt as usual.
// When SIGINT is ignored or has its default action (the interpreter was
// told not to handle it), nothing is changed and nothing is counted.
#ifndef QUELLOR_PYTHON_SRC_INTERRUPT_WATCH_H
#define QUELLOR_PYTHON_SRC_INTERRUPT_WATCH_H

#include <cstdint>

namespace quellor::python {

// Made and destroyed with the interpreter lock held (which orders the
// handler's installation between threads); Interrupted() is safe from any
// thread without it.
class InterruptWatch {
public:
    InterruptWatch();
    ~InterruptWatch();
    InterruptWatch(const InterruptWatch&) = delete;
    InterruptWatch& operator=(const InterruptWatch&) = delete;

    // True once SIGINT arrived after this object was made.
    bool Interrupted() const;

private:
    uint64_t start_;
};

}  // namespace quellor::python

#endif  // QUELLOR_PYTHON_SRC_INTERRUPT_WATCH_H

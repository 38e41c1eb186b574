// Reading a fuzzer's byte string as a stream of small decisions.
//
// Every read succeeds: once the bytes run out, reads return zeros, so any
// prefix of an input is itself a valid input and the fuzzer's mutations
// (cutting, splicing) keep producing meaningful cases.
#ifndef QUELLOR_TESTS_FUZZ_FUZZ_INPUT_H
#define QUELLOR_TESTS_FUZZ_FUZZ_INPUT_H

#include <cstddef>
#include <cstdint>
#include <cstring>

namespace quellor::fuzz {

class FuzzInput {
public:
    FuzzInput(const uint8_t* data, size_t size) : data_(data), size_(size) {}

    bool Empty() const { return pos_ >= size_; }
    size_t Remaining() const { return pos_ < size_ ? size_ - pos_ : 0; }
    const uint8_t* Here() const { return data_ + (pos_ < size_ ? pos_ : size_); }

    uint8_t Byte() { return pos_ < size_ ? data_[pos_++] : 0; }
    bool Bool() { return (Byte() & 1) != 0; }

    uint16_t U16()
    {
        const uint16_t lo = Byte();
        return static_cast<uint16_t>(lo | Byte() << 8);
    }

    uint32_t U32()
    {
        const uint32_t lo = U16();
        return lo | static_cast<uint32_t>(U16()) << 16;
    }

    // A value in lo ... hi (inclusive; lo <= hi).
    int32_t Range(int32_t lo, int32_t hi)
    {
        const uint64_t span = static_cast<uint64_t>(static_cast<int64_t>(hi) - lo) + 1;
        const uint64_t v = span > 0xFFFF ? U32() : U16();
        return static_cast<int32_t>(lo + static_cast<int64_t>(v % span));
    }

    // A float from its bit pattern: any value, NaN and infinities included.
    float RawFloat()
    {
        const uint32_t bits = U32();
        float f;
        std::memcpy(&f, &bits, sizeof f);
        return f;
    }

    // A double in lo ... hi, in 65536 even steps.
    double Between(double lo, double hi) { return lo + (hi - lo) * (U16() / 65535.0); }

    // Takes up to n bytes; returns how many were taken.
    size_t Take(size_t n, const uint8_t** bytes)
    {
        const size_t k = n < Remaining() ? n : Remaining();
        *bytes = Here();
        pos_ += k;
        return k;
    }

private:
    const uint8_t* data_;
    size_t size_;
    size_t pos_ = 0;
};

// Stops the fuzzer with a crash report when an invariant fails, also in
// builds without assertions.
#define FUZZ_CHECK(condition)                                                               \
    do {                                                                                    \
        if (!(condition)) {                                                                 \
            __builtin_printf("check failed: %s (%s:%d)\n", #condition, __FILE__, __LINE__); \
            __builtin_trap();                                                               \
        }                                                                                   \
    } while (0)

}  // namespace quellor::fuzz

#endif  // QUELLOR_TESTS_FUZZ_FUZZ_INPUT_H

#pragma once

#include "Transaction.h"

#include <type_traits>

namespace zlt {

// Moves the in-values of a call with signature `Signature` into a transaction
// and, when it succeeded, its out-values back. An out-value is a reference
// (the typed calls) or a pointer (the C functions); a failed call leaves the
// caller's out-values as they were, and none is read.
template <class Signature>
struct Marshal;

template <class... P>
struct Marshal<int32_t(P...)> {
    template <class T>
    static constexpr bool isText = std::is_same_v<T, char *>;
    template <class T>
    static constexpr bool isOut = std::is_lvalue_reference_v<T> || (std::is_pointer_v<T> && !isText<T>);

    static void put([[maybe_unused]] Transaction &t, P... args)
    {
        [[maybe_unused]] size_t in = 0, out = 0;
        (putOne<P>(t, in, out, args), ...);
    }

    static void take([[maybe_unused]] const Transaction &t, P... args)
    {
        if (t.status != 0)
            return;
        [[maybe_unused]] size_t out = 0;
        (takeOne<P>(t, out, args), ...);
    }

private:
    // A value in its slot: floats as their bits.
    static int32_t word(int32_t value) { return value; }
    static int32_t word(float value) { return Transaction::bitsOf(value); }
    template <class V>
    static V value(int32_t word)
    {
        return std::is_same_v<V, float> ? V(Transaction::floatOf(word)) : V(word);
    }

    template <class T>
    static void putOne(Transaction &t, size_t &in, size_t &out, T arg)
    {
        if constexpr (isText<T>)
            t.text = arg;
        else if constexpr (isOut<T>)
            ++out;
        else
            t.in[in++] = word(arg);
    }

    template <class T>
    static void takeOne(const Transaction &t, size_t &out, T arg)
    {
        if constexpr (isText<T> || !isOut<T>)
            return;
        else if constexpr (std::is_pointer_v<T>)
            *arg = value<std::remove_pointer_t<T>>(t.out[out++]);
        else
            arg = value<std::remove_reference_t<T>>(t.out[out++]);
    }
};

} // namespace zlt

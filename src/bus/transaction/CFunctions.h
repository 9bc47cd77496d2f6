#pragma once

#include "Transaction.h"

#include <array>
#include <cstring>
#include <type_traits>
#include <utility>

namespace zlt {

// The C form of a typed signature: each out-value by pointer, as capi/zltdrv.h
// declares the operations.
template <class Typed>
struct CForm;
template <class... P>
struct CForm<int32_t(P...)> {
    template <class T>
    using Parameter = std::conditional_t<std::is_lvalue_reference_v<T>, std::remove_reference_t<T> *, T>;
    using Type = int32_t(Parameter<P>...);
};

template <Op op>
struct CSignature {
    using Type = typename CForm<typename OperationSignature<op>::Type>::Type;
};

// Calls a C function of signature `Signature` (found by its name in a library)
// with the transaction's in-values and out-slots; returns what it returned.
template <class Signature>
struct CCall;

template <class... P>
struct CCall<int32_t(P...)> {
    static int32_t invoke(void *symbol, Transaction &t) { return invokeWith(symbol, t, std::index_sequence_for<P...>{}); }

private:
    template <class T>
    static constexpr bool isOut = std::is_pointer_v<T> && !std::is_same_v<T, char *>;

    // For each parameter, its in- or out-slot.
    static constexpr std::array<size_t, sizeof...(P)> parameterSlots()
    {
        std::array<size_t, sizeof...(P)> s{};
        size_t in = 0, out = 0, i = 0;
        ((s[i++] = isOut<P> ? out++ : std::is_same_v<P, char *> ? 0 : in++), ...);
        return s;
    }

    template <class T>
    static T argument(Transaction &t, std::array<float, kMaxOutputs> &floats, size_t slot)
    {
        if constexpr (std::is_same_v<T, char *>)
            return t.text;
        else if constexpr (std::is_same_v<T, int32_t *>)
            return &t.out[slot];
        else if constexpr (std::is_same_v<T, float *>)
            return &floats[slot];
        else if constexpr (std::is_same_v<T, float>)
            return Transaction::floatOf(t.in[slot]);
        else
            return t.in[slot];
    }

    template <size_t... I>
    static int32_t invokeWith(void *symbol, Transaction &t, std::index_sequence<I...>)
    {
        int32_t (*function)(P...);
        static_assert(sizeof function == sizeof symbol);
        std::memcpy(&function, &symbol, sizeof function);
        [[maybe_unused]] constexpr auto slot = parameterSlots();
        std::array<float, kMaxOutputs> floats{};
        for (size_t k = 0; k < kMaxOutputs; ++k)
            floats[k] = Transaction::floatOf(t.out[k]);
        const int32_t result = function(argument<P>(t, floats, slot[I])...);
        for (size_t k = 0; k < kMaxOutputs; ++k)
            if (t.outIsFloat(k))
                t.out[k] = Transaction::bitsOf(floats[k]);
        return result;
    }
};

using CInvoker = int32_t (*)(void *symbol, Transaction &transaction);

// By Op: the caller of each operation's C function.
inline constexpr std::array<CInvoker, kOperationCount> kCInvokers{{
#define ZLT_C_INVOKER(name, scope, command, params, args) &CCall<CSignature<Op::name>::Type>::invoke,
    ZLT_DRIVER_OPERATIONS(ZLT_C_INVOKER)
#undef ZLT_C_INVOKER
}};

} // namespace zlt

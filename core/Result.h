/*
 * Returns either a value or an Error from a call, so that failure is part of the return type and
 * discarding it draws a compiler warning. Callers check ok() first, since reading the side that is
 * not held trips an assertion.
 */
#pragma once

#include "core/Error.h"

#include <cassert>
#include <utility>
#include <variant>

namespace tandrel {

// The outcome of an operation that can fail: a value or an Error. Result<void> carries no value.
template <class T>
class [[nodiscard]] Result {
public:
    // Both constructors are implicit, so a function can return a plain value or an Error directly.
    Result(T value) : state_(std::in_place_index<0>, std::move(value)) {}
    Result(Error error) : state_(std::in_place_index<1>, std::move(error)) {}

    bool ok() const { return state_.index() == 0; }
    explicit operator bool() const { return ok(); }

    T& value() & { assert(ok()); return std::get<0>(state_); }
    const T& value() const& { assert(ok()); return std::get<0>(state_); }
    // Moves the value out of a temporary Result, which lets move-only types be taken.
    T&& value() && { assert(ok()); return std::get<0>(std::move(state_)); }
    T* operator->() { return &value(); }
    const T* operator->() const { return &value(); }
    T& operator*() & { return value(); }
    const T& operator*() const& { return value(); }

    const Error& error() const { assert(!ok()); return std::get<1>(state_); }

private:
    std::variant<T, Error> state_;
};

template <>
class [[nodiscard]] Result<void> {
public:
    Result() = default;
    Result(Error error) : error_(std::move(error)), failed_(true) {}

    bool ok() const { return !failed_; }
    explicit operator bool() const { return ok(); }
    const Error& error() const { assert(failed_); return error_; }

private:
    Error error_;
    // Failure is a flag of its own, so even an Error with code 0 and no message counts as failed.
    bool failed_ = false;
};

using Status = Result<void>;

} // namespace tandrel

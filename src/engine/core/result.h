#pragma once

#include <cassert>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <variant>

// The engine's one way to fail: a call that can fail returns Result<T>, which holds either the
// value or a Failure with the reason in words, as the library that failed gave it where it gave
// one ("libsndfile: File contains data in an unknown format."). The reason travels up to whoever
// knows what was being done (the file, the device) and says it once through diagnostics::Say;
// nothing below that prints. Result<void> is a call that has no value to give.
//
// Libraries that throw (libopenmpt) are caught where they are called and their message becomes a
// Failure; no exception crosses an engine call. Calls on the audio path (a Read, a Rewind, a
// resampler's Process) keep a plain count or bool: they run too often for a reason in words, and
// an end there is not a failure anyone is told about.
struct Failure {
  std::string why;  // in words; empty only when a library gave none (Say then says so)
};

template <typename T>
class [[nodiscard]] Result {
 public:
  Result(T value) : state_(std::in_place_index<0>, std::move(value)) {}  // NOLINT: implicit
  Result(Failure failure) : state_(std::in_place_index<1>, std::move(failure)) {}  // NOLINT

  // True when it holds the value.
  bool ok() const { return state_.index() == 0; }
  explicit operator bool() const { return ok(); }

  // The value; only when ok().
  T& operator*() {
    assert(ok());
    return std::get<0>(state_);
  }
  const T& operator*() const {
    assert(ok());
    return std::get<0>(state_);
  }
  T* operator->() { return &**this; }
  const T* operator->() const { return &**this; }

  // The reason; only when !ok().
  const std::string& why() const {
    assert(!ok());
    return std::get<1>(state_).why;
  }
  // The failure as it is, to pass up as another Result's.
  Failure failure() const { return std::get<1>(state_); }

 private:
  std::variant<T, Failure> state_;
};

template <>
class [[nodiscard]] Result<void> {
 public:
  Result() = default;                                        // success
  Result(Failure failure) : failure_(std::move(failure)) {}  // NOLINT: implicit

  bool ok() const { return !failure_.has_value(); }
  explicit operator bool() const { return ok(); }

  // The reason; only when !ok().
  const std::string& why() const {
    assert(!ok());
    return failure_->why;
  }
  Failure failure() const { return *failure_; }

 private:
  std::optional<Failure> failure_;
};

// A failure whose reason is `context` followed by `reason` ("mpg123: " + what mpg123 said).
inline Failure FailureIn(std::string_view context, const std::string& reason) {
  return Failure{std::string(context).append(reason)};
}

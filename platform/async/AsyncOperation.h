// Asynchronous operations in the shape of the platform's: an operation with a
// result and progress, an operation of a result, an action (no result).
//
// - Bodies made by CreateAsync run on the worker pool.
// - Progress handlers run on the thread that reports (a worker); reports made
//   before a handler is attached are kept and handed to it when it is attached.
// - Completion handlers and continuations run on the dispatcher of the thread
//   that attached them (CurrentDispatcher), or inline on the completing thread
//   when that thread has none. Delivery never waits for the dispatcher's thread.
// - An exception thrown by a body ends the operation with status Error; the
//   consumer sees the exception (GetResults rethrows it) and its HRESULT.
#pragma once

#include <deque>
#include <exception>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <type_traits>
#include <utility>
#include <vector>

#include "platform/async/Dispatcher.h"
#include "platform/async/WorkerPool.h"
#include "platform/d3d11/ComBase.h"

namespace Windows::Foundation {

enum class AsyncStatus { Started = 0, Completed = 1, Canceled = 2, Error = 3 };

constexpr HRESULT E_BOUNDS = MakeHResult(0x8000000Bu);
constexpr HRESULT E_ILLEGAL_METHOD_CALL = MakeHResult(0x8000000Eu);
constexpr HRESULT E_ILLEGAL_DELEGATE_ASSIGNMENT = MakeHResult(0x80000018u);

// The HRESULT an exception stands for: the code of an HResultError, E_OUTOFMEMORY,
// E_INVALIDARG or E_BOUNDS for the matching standard exceptions, E_FAIL otherwise.
HRESULT HResultFromException(const std::exception_ptr& error);

template <class TResult, class TProgress = void>
class AsyncOperation;

namespace detail {

struct Nothing {};
template <class T>
using Stored = std::conditional_t<std::is_void_v<T>, Nothing, T>;

inline void Deliver(const std::shared_ptr<IDispatcher>& dispatcher, std::function<void()> work) {
  if (dispatcher)
    dispatcher->RunAsync(std::move(work));
  else
    work();
}

template <class TResult, class TProgress>
class AsyncState {
 public:
  using Progress = Stored<TProgress>;
  using ProgressHandler = std::function<void(const Progress&)>;

  // Runs `continuation` once the operation has ended, through `dispatcher`.
  void OnEnded(std::shared_ptr<IDispatcher> dispatcher, std::function<void()> continuation) {
    std::unique_lock lock(mutex_);
    if (status_ == AsyncStatus::Started) {
      continuations_.emplace_back(std::move(dispatcher), std::move(continuation));
      return;
    }
    lock.unlock();
    Deliver(dispatcher, std::move(continuation));
  }

  void ClaimCompletedSlot() {
    std::lock_guard lock(mutex_);
    if (completedSet_) throw HResultError(E_ILLEGAL_DELEGATE_ASSIGNMENT, "Completed handler already set");
    completedSet_ = true;
  }

  template <class... V>
  void Complete(V&&... value) {
    std::unique_lock lock(mutex_);
    if (status_ != AsyncStatus::Started) return;
    result_.emplace(std::forward<V>(value)...);
    End(AsyncStatus::Completed, lock);
  }

  void Fail(std::exception_ptr error) {
    std::unique_lock lock(mutex_);
    if (status_ != AsyncStatus::Started) return;
    error_ = std::move(error);
    End(AsyncStatus::Error, lock);
  }

  AsyncStatus Status() {
    std::lock_guard lock(mutex_);
    return status_;
  }

  std::exception_ptr Error() {
    std::lock_guard lock(mutex_);
    return error_;
  }

  Stored<TResult> Results() {
    std::lock_guard lock(mutex_);
    if (status_ == AsyncStatus::Error) std::rethrow_exception(error_);
    if (status_ != AsyncStatus::Completed) throw HResultError(E_ILLEGAL_METHOD_CALL, "operation has not completed");
    return *result_;
  }

  void Report(Progress progress) {
    std::unique_lock lock(mutex_);
    if (!progressHandler_ && pending_.size() >= kMaxPendingReports) pending_.pop_front();
    pending_.push_back(std::move(progress));
    DrainProgress(lock);
  }

  void SetProgressHandler(ProgressHandler handler) {
    std::unique_lock lock(mutex_);
    progressHandler_ = std::move(handler);
    DrainProgress(lock);
  }

 private:
  static constexpr std::size_t kMaxPendingReports = 256;

  void End(AsyncStatus status, std::unique_lock<std::mutex>& lock) {
    status_ = status;
    auto continuations = std::move(continuations_);
    lock.unlock();
    for (auto& [dispatcher, continuation] : continuations) Deliver(dispatcher, std::move(continuation));
  }

  // Hands the pending reports to the handler in order, outside the lock. Only
  // one thread delivers at a time; the others leave their reports to it.
  void DrainProgress(std::unique_lock<std::mutex>& lock) {
    if (!progressHandler_ || delivering_) return;
    delivering_ = true;
    while (!pending_.empty()) {
      auto batch = std::move(pending_);
      pending_.clear();
      ProgressHandler handler = progressHandler_;
      lock.unlock();
      for (const Progress& p : batch) handler(p);
      lock.lock();
    }
    delivering_ = false;
  }

  std::mutex mutex_;
  AsyncStatus status_ = AsyncStatus::Started;
  std::optional<Stored<TResult>> result_;
  std::exception_ptr error_;
  std::vector<std::pair<std::shared_ptr<IDispatcher>, std::function<void()>>> continuations_;
  bool completedSet_ = false;
  ProgressHandler progressHandler_;
  std::deque<Progress> pending_;
  bool delivering_ = false;
};

// Reaches an operation's state, for the factories of this header.
struct OperationAccess {
  template <class Op>
  static auto& StateOf(const Op& op) {
    return op.state_;
  }
  template <class Op>
  static auto NewState() {
    return std::make_shared<typename Op::State>();
  }
  template <class Op, class S>
  static Op Make(S state) {
    return Op(std::move(state));
  }
  template <class Op, class S, class Produce>
  static void Settle(const S& state, Produce&& produce) {
    Op::Settle(state, std::forward<Produce>(produce));
  }
};

template <class T>
struct IsAsyncOperation : std::false_type {};
template <class R, class P>
struct IsAsyncOperation<AsyncOperation<R, P>> : std::true_type {};

// What a continuation's return value becomes: a returned operation is awaited.
template <class U>
struct Unwrapped {
  using type = U;
};
template <class R, class P>
struct Unwrapped<AsyncOperation<R, P>> {
  using type = R;
};

}  // namespace detail

// Reports progress of one operation; cheap to copy, usable from any thread.
template <class TProgress>
class ProgressReporter {
 public:
  using ReportFunction = std::function<void(const TProgress&)>;
  explicit ProgressReporter(ReportFunction report) : report_(std::move(report)) {}
  void Report(const TProgress& progress) const { report_(progress); }

 private:
  ReportFunction report_;
};

template <class TResult, class TProgress>
class AsyncOperation {
  using State = detail::AsyncState<TResult, TProgress>;

 public:
  using ResultType = TResult;
  using ProgressType = TProgress;
  using CompletedHandler = std::function<void(AsyncOperation, AsyncStatus)>;

  AsyncOperation() = default;
  explicit operator bool() const noexcept { return state_ != nullptr; }

  AsyncStatus Status() const { return state_->Status(); }
  // S_OK unless the operation ended with an error.
  HRESULT ErrorCode() const {
    auto error = state_->Error();
    return error ? HResultFromException(error) : S_OK;
  }
  std::exception_ptr Error() const { return state_->Error(); }
  // The result once completed; rethrows the error of a failed operation and
  // raises E_ILLEGAL_METHOD_CALL while it is still running.
  TResult GetResults() const {
    if constexpr (std::is_void_v<TResult>)
      state_->Results();
    else
      return state_->Results();
  }

  // The one completion handler (a second raises E_ILLEGAL_DELEGATE_ASSIGNMENT),
  // called once with the final status, on the attaching thread's dispatcher.
  void Completed(CompletedHandler handler) const { Completed(std::move(handler), CurrentDispatcher()); }
  void Completed(CompletedHandler handler, std::shared_ptr<IDispatcher> dispatcher) const {
    state_->ClaimCompletedSlot();
    state_->OnEnded(std::move(dispatcher), [op = *this, handler = std::move(handler)] { handler(op, op.Status()); });
  }

  template <class P = TProgress>
  requires(!std::is_void_v<P>) void Progress(
      std::type_identity_t<std::function<void(AsyncOperation, const P&)>> handler) const {
    state_->SetProgressHandler([op = std::weak_ptr<State>(state_), handler = std::move(handler)](const P& progress) {
      if (auto state = op.lock()) handler(AsyncOperation(std::move(state)), progress);
    });
  }

  // A continuation, run on the attaching thread's dispatcher. A continuation
  // that takes the result runs only on success (an error passes on to the
  // returned operation); one that takes the operation itself always runs.
  // A continuation that returns an operation is awaited.
  template <class F>
  auto Then(F continuation) const {
    return Then(std::move(continuation), CurrentDispatcher());
  }

  template <class F>
  auto Then(F continuation, std::shared_ptr<IDispatcher> dispatcher) const {
    constexpr bool takesOperation = !InvocableWithResult<F>() && std::is_invocable_v<F, AsyncOperation>;
    using U = typename std::conditional_t<takesOperation, std::invoke_result<F, AsyncOperation>, ResultOf<F>>::type;
    using Next = AsyncOperation<typename detail::Unwrapped<U>::type>;
    auto next = std::make_shared<typename Next::State>();
    state_->OnEnded(std::move(dispatcher), [op = *this, next, continuation = std::move(continuation)]() mutable {
      try {
        if constexpr (takesOperation) {
          Next::Settle(next, [&] { return continuation(op); });
        } else if constexpr (std::is_void_v<TResult>) {
          op.GetResults();
          Next::Settle(next, [&] { return continuation(); });
        } else {
          auto value = op.GetResults();
          Next::Settle(next, [&] { return continuation(std::move(value)); });
        }
      } catch (...) {
        next->Fail(std::current_exception());
      }
    });
    return Next(next);
  }

  // An operation that has already completed with `value` (or with nothing).
  template <class... V>
  static AsyncOperation FromResult(V&&... value) {
    auto state = std::make_shared<State>();
    state->Complete(std::forward<V>(value)...);
    return AsyncOperation(std::move(state));
  }
  static AsyncOperation FromException(std::exception_ptr error) {
    auto state = std::make_shared<State>();
    state->Fail(std::move(error));
    return AsyncOperation(std::move(state));
  }

 private:
  template <class, class>
  friend class AsyncOperation;
  friend struct detail::OperationAccess;

  explicit AsyncOperation(std::shared_ptr<State> state) : state_(std::move(state)) {}

  template <class F>
  static constexpr bool InvocableWithResult() {
    if constexpr (std::is_void_v<TResult>)
      return std::is_invocable_v<F>;
    else
      return std::is_invocable_v<F, TResult>;
  }
  template <class F>
  using ResultOf = std::conditional_t<std::is_void_v<TResult>, std::invoke_result<F>,
                                      std::invoke_result<F, detail::Stored<TResult>>>;

  // Completes `state` with what `produce` returns; a returned operation is awaited.
  template <class Produce>
  static void Settle(const std::shared_ptr<State>& state, Produce&& produce) {
    using U = std::invoke_result_t<Produce>;
    if constexpr (detail::IsAsyncOperation<U>::value) {
      U inner = produce();
      inner.state_->OnEnded(nullptr, [inner, state] {
        if (auto error = inner.Error()) {
          state->Fail(error);
        } else if constexpr (std::is_void_v<typename U::ResultType>) {
          state->Complete();
        } else {
          state->Complete(inner.GetResults());
        }
      });
    } else if constexpr (std::is_void_v<U>) {
      produce();
      state->Complete();
    } else {
      state->Complete(produce());
    }
  }

  std::shared_ptr<State> state_;
};

template <class TResult>
using IAsyncOperation = AsyncOperation<TResult>;
template <class TResult, class TProgress>
using IAsyncOperationWithProgress = AsyncOperation<TResult, TProgress>;
using IAsyncAction = AsyncOperation<void>;

// Starts `body` on the worker pool and returns its operation at once. The body
// takes a ProgressReporter<TProgress> when TProgress is not void, else nothing.
template <class TResult, class TProgress = void, class F>
AsyncOperation<TResult, TProgress> CreateAsync(F body) {
  using Op = AsyncOperation<TResult, TProgress>;
  using Access = detail::OperationAccess;
  auto state = Access::NewState<Op>();
  RunOnWorkerPool([state, body = std::move(body)]() mutable {
    try {
      if constexpr (std::is_void_v<TProgress>) {
        Access::Settle<Op>(state, [&] { return body(); });
      } else {
        ProgressReporter<TProgress> reporter([weak = std::weak_ptr(state)](const TProgress& p) {
          if (auto s = weak.lock()) s->Report(p);
        });
        Access::Settle<Op>(state, [&] { return body(reporter); });
      }
    } catch (...) {
      state->Fail(std::current_exception());
    }
  });
  return Access::Make<Op>(std::move(state));
}

template <class F>
IAsyncAction CreateAsyncAction(F body) {
  return CreateAsync<void>(std::move(body));
}

// An operation completed by hand, from any thread: for work that is not a pool
// body (a dialog on the UI thread, a chain of continuations). Only the first
// SetResult or SetException counts.
template <class TResult>
class AsyncOperationSource {
  using Op = AsyncOperation<TResult>;

 public:
  AsyncOperationSource() : state_(detail::OperationAccess::NewState<Op>()) {}
  Op Operation() const { return detail::OperationAccess::Make<Op>(state_); }
  template <class... V>
  void SetResult(V&&... value) const {
    state_->Complete(std::forward<V>(value)...);
  }
  void SetException(std::exception_ptr error) const { state_->Fail(std::move(error)); }

 private:
  decltype(detail::OperationAccess::NewState<Op>()) state_;
};

}  // namespace Windows::Foundation

#pragma once

#include <exception>
#include <expected>
#include <memory>
#include <string>
#include <type_traits>
#include <utility>

#include <boost/asio/associated_executor.hpp>
#include <boost/asio/async_result.hpp>
#include <boost/asio/execution/outstanding_work.hpp>
#include <boost/asio/post.hpp>
#include <boost/asio/prefer.hpp>
#include <boost/asio/use_awaitable.hpp>

#include "runtime/blocking_pool.h"

namespace velaxis::runtime {

// Why work handed to the blocking pool produced no result.
struct BlockingFailure {
  enum class Kind { failed, dropped };
  Kind kind = Kind::failed;
  std::string message;  // the exception's text, or why the task was dropped
};

template <class R>
using BlockingResult = std::expected<R, BlockingFailure>;

namespace detail {

template <class R, class F>
BlockingResult<R> invoke_catching(F& f) {
  try {
    if constexpr (std::is_void_v<R>) {
      f();
      return {};
    } else {
      return BlockingResult<R>(f());
    }
  } catch (const std::exception& e) {
    return std::unexpected(BlockingFailure{BlockingFailure::Kind::failed, e.what()});
  } catch (...) {
    return std::unexpected(BlockingFailure{BlockingFailure::Kind::failed, "unknown exception"});
  }
}

// A completion whose event loop was torn down while the work ran. Destroying it would touch
// that loop (a coroutine frame's sockets, the work count), so it is kept, unreachable, for the
// rest of the process, which is ending anyway.
template <class Handler, class Work>
void abandon(Handler&& handler, Work&& work) {
  struct Abandoned {
    std::decay_t<Handler> handler;
    std::decay_t<Work> work;
  };
  static_cast<void>(new Abandoned{std::forward<Handler>(handler), std::forward<Work>(work)});
}

}  // namespace detail

// Runs `f` on the blocking pool and completes, on the caller's executor, with f's result or
// the failure: an exception it threw, or its having been dropped at shutdown. In a coroutine:
//   auto result = co_await async_run_blocking(pool, [] { return work(); });
template <class F, class CompletionToken = boost::asio::use_awaitable_t<>>
auto async_run_blocking(BlockingPool& pool, F f, CompletionToken&& token = {}) {
  using R = std::invoke_result_t<F&>;
  using Result = BlockingResult<R>;
  return boost::asio::async_initiate<CompletionToken, void(Result)>(
      [&pool](auto handler, F f) {
        auto work = boost::asio::prefer(boost::asio::get_associated_executor(handler),
                                        boost::asio::execution::outstanding_work.tracked);
        pool.submit([handler = std::move(handler), work = std::move(work), f = std::move(f),
                     gate = pool.delivery_gate()](BlockingPool::Disposition disposition) mutable {
          const auto deliver = [&](Result result) {
            // The work guard ends with the delivery, before the loop may be torn down.
            auto guard = std::move(work);
            boost::asio::post(guard, [handler = std::move(handler), result = std::move(result)]() mutable {
              std::move(handler)(std::move(result));
            });
          };
          if (disposition == BlockingPool::Disposition::drop) {
            // A drop happens inside submit() or shutdown(), while the caller's loop still exists.
            deliver(std::unexpected(BlockingFailure{BlockingFailure::Kind::dropped, "the blocking pool shut down"}));
            return;
          }
          Result result = detail::invoke_catching<R>(f);
          const bool delivered = gate->deliver([&] { deliver(std::move(result)); });
          if (!delivered) detail::abandon(std::move(handler), std::move(work));
        });
      },
      token, std::move(f));
}

}  // namespace velaxis::runtime

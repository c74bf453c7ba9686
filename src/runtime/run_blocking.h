#pragma once

#include <exception>
#include <expected>
#include <memory>
#include <optional>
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
#include "runtime/queued_work.h"

namespace velaxis::runtime {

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
// the failure: an exception it threw, its having been dropped at shutdown, or (below) its not
// having been started. In a coroutine:
//   auto result = co_await async_run_blocking(pool, [] { return work(); });
//
// With a QueuedWork the caller may withdraw the work while it waits for a thread, and a thread
// that takes it after its deadline completes the wait with `expired` instead of running it.
template <class F, class CompletionToken = boost::asio::use_awaitable_t<>>
auto async_run_queued(BlockingPool& pool, std::shared_ptr<QueuedWork> queued, F f, CompletionToken&& token = {}) {
  using R = std::invoke_result_t<F&>;
  using Result = BlockingResult<R>;
  return boost::asio::async_initiate<CompletionToken, void(Result)>(
      [&pool](auto handler, std::shared_ptr<QueuedWork> queued, F f) {
        auto work = boost::asio::prefer(boost::asio::get_associated_executor(handler),
                                        boost::asio::execution::outstanding_work.tracked);
        using Handler = std::decay_t<decltype(handler)>;
        using Work = std::decay_t<decltype(work)>;
        // The caller's completion and the work, taken by whoever moves the work out of the queue.
        struct Pending {
          Handler handler;
          Work work;
          std::optional<F> f;

          void complete(Result result) {
            f.reset();  // what the work captured (a request's record) goes at once
            // The work guard ends with the delivery, before the loop may be torn down.
            auto guard = std::move(work);
            boost::asio::post(guard, [handler = std::move(handler), result = std::move(result)]() mutable {
              std::move(handler)(std::move(result));
            });
          }
          void abandon() { detail::abandon(std::move(handler), std::move(work)); }
        };
        auto pending = std::make_shared<Pending>(std::move(handler), std::move(work), std::move(f));
        // N.B. Withdrawal happens on the caller's loop, which is alive then: no gate needed.
        queued->on_withdraw([pending](BlockingFailure failure) { pending->complete(std::unexpected(std::move(failure))); });
        pool.submit([pending, queued, gate = pool.delivery_gate()](BlockingPool::Disposition disposition) mutable {
          if (disposition == BlockingPool::Disposition::drop) {
            // A drop happens inside submit() or shutdown(), while the caller's loop still exists.
            if (queued->drop()) {
              pending->complete(std::unexpected(BlockingFailure{BlockingFailure::Kind::dropped, "the blocking pool shut down"}));
            }
            return;
          }
          switch (queued->start()) {
            case QueuedWork::Start::withdrawn:
              return;  // the caller has its answer already
            case QueuedWork::Start::expired: {
              const bool delivered = gate->deliver([&] {
                pending->complete(std::unexpected(BlockingFailure{BlockingFailure::Kind::expired,
                                                                  "it waited in the queue past its budget"}));
              });
              if (!delivered) pending->abandon();
              return;
            }
            case QueuedWork::Start::run:
              break;
          }
          Result result = detail::invoke_catching<R>(*pending->f);
          const bool delivered = gate->deliver([&] { pending->complete(std::move(result)); });
          if (!delivered) pending->abandon();
        });
      },
      token, std::move(queued), std::move(f));
}

// The same without a deadline or a withdrawal.
template <class F, class CompletionToken = boost::asio::use_awaitable_t<>>
auto async_run_blocking(BlockingPool& pool, F f, CompletionToken&& token = {}) {
  return async_run_queued(pool, std::make_shared<QueuedWork>(),
                          std::move(f), std::forward<CompletionToken>(token));
}

}  // namespace velaxis::runtime

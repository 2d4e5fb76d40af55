// The broker's event loops: a few threads, one io_context each, started at the first use
// and kept for the life of the process. Every broker connection and every websocket bridge
// runs on a strand of one of them, so none of them holds a thread of its own.
#pragma once

// Before Asio's headers: its awaitable uses std::exchange without including it.
#include <utility>

#include <boost/asio/io_context.hpp>
#include <boost/asio/strand.hpp>
#include <boost/asio/use_awaitable.hpp>

namespace vdr::broker::service {

namespace net = boost::asio;
// Coroutines, timers and sockets name the strand's type: a type-erased executor would cost
// an allocation in every coroutine frame.
using Executor = net::strand<net::io_context::executor_type>;
template <typename T = void>
using Task = net::awaitable<T, Executor>;
inline constexpr net::use_awaitable_t<Executor> kAwait{};

// A strand of the next loop (they are dealt in turn): one per connection, so that its
// tasks never run at once.
Executor NewStrand();

}  // namespace vdr::broker::service

#pragma once
// A TCP connect whose socket is close-on-exec from its first moment. asio
// opens the sockets of its own connects without SOCK_CLOEXEC, and a program
// that the application starts meanwhile (a browser, a helper) would inherit
// the connection and hold it open after this process has closed it, or died.
//
// The endpoints are tried in turn, as asio::async_connect tries them: the
// answer is the first that connects, or the last failure; operation_aborted
// once the socket was closed (or its connect cancelled) meanwhile. The answer
// runs on the socket's executor, never inside the call that starts it.
#include <asio.hpp>
#include <functional>

namespace rtcimp {

using ConnectAnswer = std::function<void(const asio::error_code&, const asio::ip::tcp::endpoint&)>;

// Closes socket and opens it again for protocol, its descriptor made with
// SOCK_CLOEXEC.
asio::error_code OpenCloseOnExec(asio::ip::tcp::socket& socket, const asio::ip::tcp& protocol);

// socket must outlive the answer (answer holds what keeps it).
void AsyncConnectCloseOnExec(asio::ip::tcp::socket& socket, const asio::ip::tcp::resolver::results_type& endpoints,
                             ConnectAnswer answer);

}  // namespace rtcimp

// The Boost names the server's parts share, in one place.
#pragma once

#include <boost/asio.hpp>
#include <boost/asio/ssl.hpp>
#include <boost/beast/core.hpp>
#include <boost/beast/http.hpp>
#include <boost/beast/ssl.hpp>
#include <boost/beast/websocket.hpp>
#include <boost/beast/websocket/ssl.hpp>

namespace qvhttp {
namespace net = boost::asio;
namespace beast = boost::beast;
namespace http = beast::http;
namespace websocket = beast::websocket;
namespace ssl = net::ssl;
using tcp = net::ip::tcp;
// A connection's strand on its lane, named by its type, so that a plain connection's operations are not
// type-erased.
using LaneExecutor = net::strand<net::io_context::executor_type>;
using LaneSocket = net::basic_stream_socket<tcp, LaneExecutor>;
}  // namespace qvhttp

#pragma once
// Boost.Beast for the hub's servers, and the request and response types they pass around.

#include <string_view>

#include "hub/asio.h"

#include <boost/beast/core.hpp>
#include <boost/beast/http.hpp>
#include <boost/beast/websocket.hpp>

namespace beast = boost::beast;
namespace http = boost::beast::http;
namespace websocket = boost::beast::websocket;

namespace hub::serve {

using Request = http::request<http::string_body>;
using Response = http::response<http::string_body>;

inline std::string_view View(beast::string_view text) { return {text.data(), text.size()}; }

}  // namespace hub::serve

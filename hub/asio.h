#pragma once
// Boost.Asio for the hub. Boost 1.74's Asio uses std::exchange without including
// <utility>, which GCC 12 in C++20 mode no longer pulls in by itself.

#include <utility>

#include <boost/asio.hpp>

namespace asio = boost::asio;

// A handler that throws ends only its own work: the loop reports it and runs the rest.
#include <gtest/gtest.h>

#include <stdexcept>

#include "hub/guarded_loop.h"

namespace hub {
namespace {

TEST(GuardedLoop, AHandlerThatThrowsIsReportedAndTheOthersRun) {
  asio::io_context io;
  int ran = 0;
  asio::post(io, [&] { ++ran; });
  asio::post(io, [] { throw std::runtime_error("bad bytes"); });
  asio::post(io, [] { throw 42; });
  asio::post(io, [&] { ++ran; });
  testing::internal::CaptureStderr();
  RunGuarded(io);
  const std::string report = testing::internal::GetCapturedStderr();
  EXPECT_EQ(ran, 2);
  EXPECT_EQ(report,
            "indicator-hub: an event handler failed and was abandoned: bad bytes\n"
            "indicator-hub: an event handler failed and was abandoned\n");
}

}  // namespace
}  // namespace hub

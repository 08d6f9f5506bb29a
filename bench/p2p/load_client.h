#pragma once
// The load generator of the share benchmark, the same for our server and the baseline: each
// client is a thread with an address of its own in 127.0.0.0/8 that opens a fresh connection per
// request, sends one GET and reads the answer to the end of its Content-Length.

#include <cstdint>
#include <string>
#include <vector>

namespace vorda::p2p::bench {

struct LoadPlan {
  std::uint16_t port = 0;
  std::string request;  // the bytes of one request
  int clients = 1;
  int requests = 1;          // in all, shared evenly by the clients
  std::uint64_t body_bytes;  // what a complete answer's Content-Length must say
};

struct LoadFigures {
  double seconds = 0;
  int answered = 0;
  int unanswered = 0;  // refused, reset, closed early or with another length
  std::uint64_t bytes = 0;
  double p50_ms = 0, p99_ms = 0;
};

LoadFigures run_load(const LoadPlan& plan);

// The plan and the figures as one line of text, to hand them to and from a child process (the
// load runs in one of its own, so that the server's memory and threads are measured alone).
std::vector<std::string> plan_arguments(const LoadPlan& plan);
LoadPlan plan_from_arguments(const std::vector<std::string>& arguments);
std::string figures_line(const LoadFigures& figures);
LoadFigures figures_from_line(const std::string& line);

}  // namespace vorda::p2p::bench

// A stand-in for the engine host that misbehaves on purpose, chosen by VORDA_STUB_HOST_MODE:
//   hang-init   never answers the engine's start
//   hang        starts, then never answers a route
//   crash       starts, then exits in the middle of a route
//   garbage     starts, then answers a route with a line that is not an answer
//   format:N    starts, then answers every route in engine answer format N, with bytes a line
//               protocol would have to escape (a line break, an ill-formed UTF-8 byte)
//   late        starts, then answers every route in two parts: the header and half the body at
//               once, the rest only 30 ms later
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <string>
#include <thread>

#include "routing/engine_host/host_frames.h"

int main() {
  namespace frames = vorda::routing::frames;
  const char* set = std::getenv("VORDA_STUB_HOST_MODE");
  const std::string mode = set ? set : "";
  vorda::engine_host::RequestReader requests(STDIN_FILENO);
  frames::Header header;
  std::string body;
  while (requests.next(header, body)) {
    if (header.verb == frames::kInit) {
      if (mode != "hang-init") vorda::engine_host::write_answer(frames::ok_header(0, 0), {});
      continue;
    }
    if (mode == "hang") continue;
    if (mode == "crash") ::_exit(3);
    if (mode == "garbage") {
      vorda::engine_host::write_answer("Segmentation fault (core dumped)\n", {});
    } else if (mode.starts_with("format:")) {
      const std::string answer =
          "{\"trip\":\n{\"legs\":[{\"summary\":{},\"shape\":\"a\xff\\\"b\"}]}}";
      vorda::engine_host::write_answer(frames::ok_header(std::stoi(mode.substr(7)), answer.size()),
                                       answer);
    } else if (mode == "late") {
      const std::string answer(100000, 'x');
      const std::string_view first = std::string_view(answer).substr(0, answer.size() / 2);
      vorda::engine_host::write_answer(frames::ok_header(0, answer.size()), first);
      std::this_thread::sleep_for(std::chrono::milliseconds(30));
      vorda::engine_host::write_answer("", std::string_view(answer).substr(first.size()));
    } else {
      vorda::engine_host::write_error("unknown stub mode " + mode);
    }
  }
  return 0;
}

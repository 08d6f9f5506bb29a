// Local addresses in a namespace of the test's own: a veth pair kept whole, and one whose peer
// end lies in a second namespace that the test creates and that carries the default route's
// gateway. Runs alone in its namespace (see CMakeLists.txt): it changes the adapters.

#include <gtest/gtest.h>
#include <unistd.h>

#include <cstdlib>
#include <string>

#include "p2p/local_addresses.h"
#include "testkit/test_app.h"

namespace vorda::p2p::test {
namespace {

bool sh(const std::string& command) { return std::system(command.c_str()) == 0; }

class LocalAddresses : public ::testing::Test {
 protected:
  void SetUp() override {
    peer_ = "vorda-p2p-peer-" + std::to_string(::getpid());
    ASSERT_TRUE(
        sh("ip link add vd0 type veth peer name vd1 && ip addr add 192.168.77.5/24 dev vd0 && "
           "ip link set vd0 up && ip link set vd1 up"));
    ASSERT_TRUE(sh("ip netns add " + peer_));
    ASSERT_TRUE(sh("ip link add vv0 type veth peer name vv1 && ip link set vv1 netns " + peer_ +
                   " && ip addr add 10.77.0.1/24 dev vv0 && ip link set vv0 up && "
                   "ip -n " +
                   peer_ + " addr add 10.77.0.2/24 dev vv1 && ip -n " + peer_ +
                   " link set vv1 up && ip -n " + peer_ + " link set lo up"));
  }
  void TearDown() override {
    sh("ip link del vv0 2>/dev/null; ip link del vd0 2>/dev/null; ip netns del " + peer_);
  }
  std::string peer_;
};

TEST_F(LocalAddresses, DefaultRouteAddressComesFirstAndLoopbackNever) {
  const std::vector<std::string> by_adapter{"192.168.77.5", "10.77.0.1"};
  EXPECT_EQ(local_addresses(), by_adapter);

  ASSERT_TRUE(sh("ip route add default via 10.77.0.2 dev vv0"));
  const std::vector<std::string> routed{"10.77.0.1", "192.168.77.5"};
  EXPECT_EQ(local_addresses(), routed);

  // A second adapter with the same address, and a loopback address on an adapter: no change.
  ASSERT_TRUE(sh("ip addr add 10.77.0.1/32 dev vd0 && ip addr add 127.0.0.9/8 dev vd0"));
  EXPECT_EQ(local_addresses(), routed);

  // The command answers the same list.
  testkit::TestApp app;
  EXPECT_EQ(app.invoke("get_p2p_local_addresses").text,
            R"({"addresses":["10.77.0.1","192.168.77.5"]})");
}

}  // namespace
}  // namespace vorda::p2p::test

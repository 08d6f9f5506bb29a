// Publishes many peers at once through one Avahi client, each in an entry group of its own as
// separate devices would: avahi_publish_many COUNT PORT. Prints "published" once the daemon
// has established all of them and withdraws them all on SIGTERM.

#include <avahi-client/client.h>
#include <avahi-client/publish.h>
#include <avahi-common/error.h>
#include <avahi-common/simple-watch.h>

#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

namespace {

volatile std::sig_atomic_t stop = 0;
int established = 0;

void on_group(AvahiEntryGroup*, AvahiEntryGroupState state, void*) {
  if (state == AVAHI_ENTRY_GROUP_ESTABLISHED) ++established;
  if (state == AVAHI_ENTRY_GROUP_COLLISION || state == AVAHI_ENTRY_GROUP_FAILURE) {
    std::fprintf(stderr, "an entry group failed\n");
    std::exit(1);
  }
}

}  // namespace

int main(int argc, char** argv) {
  if (argc != 3) return 2;
  const int count = std::atoi(argv[1]);
  const auto port = static_cast<std::uint16_t>(std::atoi(argv[2]));
  std::signal(SIGTERM, [](int) { stop = 1; });
  AvahiSimplePoll* poll = avahi_simple_poll_new();
  int error = 0;
  AvahiClient* client =
      avahi_client_new(avahi_simple_poll_get(poll), AvahiClientFlags(0), nullptr, nullptr, &error);
  if (!client) {
    std::fprintf(stderr, "no client: %s\n", avahi_strerror(error));
    return 1;
  }
  std::vector<AvahiEntryGroup*> groups;
  for (int i = 0; i < count; ++i) {
    const std::string id = "burst-" + std::to_string(i);
    AvahiEntryGroup* group = avahi_entry_group_new(client, on_group, nullptr);
    if (!group ||
        avahi_entry_group_add_service(
            group, AVAHI_IF_UNSPEC, AVAHI_PROTO_UNSPEC, AvahiPublishFlags(0),
            ("vadarurer-" + id).c_str(), "_vadarurer._tcp", nullptr, nullptr, port,
            ("deviceId=" + id).c_str(), "deviceType=phone", nullptr) < 0 ||
        avahi_entry_group_commit(group) < 0) {
      std::fprintf(stderr, "publishing %s: %s\n", id.c_str(),
                   avahi_strerror(avahi_client_errno(client)));
      return 1;
    }
    groups.push_back(group);
  }
  bool told = false;
  while (!stop && avahi_simple_poll_iterate(poll, 100) >= 0) {
    if (!told && established == count) {
      std::printf("published\n");
      std::fflush(stdout);
      told = true;
    }
  }
  avahi_client_free(client);  // frees the groups: the daemon sends their goodbyes
  avahi_simple_poll_free(poll);
  return 0;
}

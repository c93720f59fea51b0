#pragma once

#include <atomic>
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

typedef struct AvahiThreadedPoll AvahiThreadedPoll;
typedef struct AvahiClient AvahiClient;
typedef struct AvahiEntryGroup AvahiEntryGroup;

namespace Companion {

// The advertisement by which paired browsers find this Mac again after its
// address changed: "_fenwix-browser._tcp" at the API's port, with the pin of
// the companion's certificate authority in TXT key "f". Published through
// the Avahi daemon of the system bus, on its own thread.
class BonjourAdvertisement {
  public:
    // `txt` entries are "key=value"; the companion passes {"f=" + pin}.
    BonjourAdvertisement(std::string name, uint16_t port, std::vector<std::string> txt);
    // Another service type (tests publish "_ssh._tcp" services that point at nothing).
    BonjourAdvertisement(std::string type, std::string name, uint16_t port, std::vector<std::string> txt);
    ~BonjourAdvertisement();
    BonjourAdvertisement(const BonjourAdvertisement&) = delete;
    BonjourAdvertisement& operator=(const BonjourAdvertisement&) = delete;

    // Whether the daemon has registered the service.
    bool isEstablished() const { return m_established.load(); }

  private:
    static void clientChanged(AvahiClient* client, int state, void* data);
    static void groupChanged(AvahiEntryGroup* group, int state, void* data);
    void publish(AvahiClient* client);

    std::string m_type;
    std::string m_name;
    uint16_t m_port;
    std::vector<std::string> m_txt;
    AvahiThreadedPoll* m_poll = nullptr;
    AvahiClient* m_client = nullptr;
    AvahiEntryGroup* m_group = nullptr;
    std::atomic<bool> m_established{false};
};

} // namespace Companion

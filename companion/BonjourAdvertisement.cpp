#include "companion/BonjourAdvertisement.h"

#include <avahi-client/client.h>
#include <avahi-client/publish.h>
#include <avahi-common/alternative.h>
#include <avahi-common/malloc.h>
#include <avahi-common/thread-watch.h>

namespace Companion {

namespace {
constexpr const char* kServiceType = "_fenwix-browser._tcp";
}

BonjourAdvertisement::BonjourAdvertisement(std::string name, uint16_t port, std::vector<std::string> txt)
    : BonjourAdvertisement(kServiceType, std::move(name), port, std::move(txt)) {}

BonjourAdvertisement::BonjourAdvertisement(std::string type, std::string name, uint16_t port,
                                           std::vector<std::string> txt)
    : m_type(std::move(type)), m_name(std::move(name)), m_port(port), m_txt(std::move(txt)) {
    m_poll = avahi_threaded_poll_new();
    if (!m_poll)
        return;
    int error = 0;
    avahi_threaded_poll_lock(m_poll);
    m_client = avahi_client_new(
        avahi_threaded_poll_get(m_poll), AVAHI_CLIENT_NO_FAIL,
        [](AvahiClient* c, AvahiClientState s, void* d) { clientChanged(c, s, d); }, this, &error);
    avahi_threaded_poll_unlock(m_poll);
    avahi_threaded_poll_start(m_poll);
}

BonjourAdvertisement::~BonjourAdvertisement() {
    if (!m_poll)
        return;
    avahi_threaded_poll_stop(m_poll);
    if (m_group)
        avahi_entry_group_free(m_group);
    if (m_client)
        avahi_client_free(m_client);
    avahi_threaded_poll_free(m_poll);
}

void BonjourAdvertisement::clientChanged(AvahiClient* client, int state, void* data) {
    auto* self = static_cast<BonjourAdvertisement*>(data);
    if (state == AVAHI_CLIENT_S_RUNNING) {
        self->publish(client);
    } else if (state == AVAHI_CLIENT_S_COLLISION || state == AVAHI_CLIENT_S_REGISTERING) {
        self->m_established = false;
        if (self->m_group)
            avahi_entry_group_reset(self->m_group);
    }
}

void BonjourAdvertisement::groupChanged(AvahiEntryGroup* group, int state, void* data) {
    auto* self = static_cast<BonjourAdvertisement*>(data);
    if (state == AVAHI_ENTRY_GROUP_ESTABLISHED) {
        self->m_established = true;
    } else if (state == AVAHI_ENTRY_GROUP_COLLISION) {
        // Another Mac uses the name: take the next one ("Studio #2").
        char* alternative = avahi_alternative_service_name(self->m_name.c_str());
        self->m_name = alternative;
        avahi_free(alternative);
        self->publish(avahi_entry_group_get_client(group));
    }
}

void BonjourAdvertisement::publish(AvahiClient* client) {
    if (!m_group)
        m_group = avahi_entry_group_new(
            client, [](AvahiEntryGroup* g, AvahiEntryGroupState s, void* d) { groupChanged(g, s, d); }, this);
    if (!m_group)
        return;
    avahi_entry_group_reset(m_group);
    AvahiStringList* txt = nullptr;
    for (const auto& entry : m_txt)
        txt = avahi_string_list_add(txt, entry.c_str());
    if (avahi_entry_group_add_service_strlst(m_group, AVAHI_IF_UNSPEC, AVAHI_PROTO_UNSPEC,
                                             AvahiPublishFlags(0), m_name.c_str(), m_type.c_str(), nullptr,
                                             nullptr, m_port, txt) == 0)
        avahi_entry_group_commit(m_group);
    avahi_string_list_free(txt);
}

} // namespace Companion

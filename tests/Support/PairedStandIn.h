#pragma once

#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

#include "FenwixBrowserKit/Links/Pairing.h"
#include "Support/TempDir.h"
#include "companion/DevSites.h"
#include "companion/Hub.h"
#include "companion/PairedApi.h"

// The companion stand-in's side of a paired Mac, in the test's process on
// the test's main context: its hub, its two dev sites and its HTTPS API for
// paired browsers (on 127.0.0.1 and ::1), over a data folder of the test.
class PairedStandIn {
  public:
    static constexpr const char* Code = "K7Q-2LM";

    explicit PairedStandIn(Companion::PairedApiOptions options = defaults())
        : PairedStandIn(std::move(options), true) {}

    // A stand-in on 127.0.0.1 at the port another listener holds on ::1 only,
    // for the tests of a Mac whose first address never answers. The port was
    // free on ::1 alone, so another test may hold it on 127.0.0.1: a taken
    // port means a fresh listener and another try.
    template <typename Listener> struct BesideListener {
        std::unique_ptr<Listener> listener;
        std::unique_ptr<PairedStandIn> mac;
    };
    template <typename Listener, typename Listen>
    static BesideListener<Listener> besideIPv6Listener(Listen listen, Companion::PairedApiOptions options) {
        options.ipv6 = false;
        std::string lastError;
        for (int attempt = 0; attempt < 20; ++attempt) {
            std::unique_ptr<Listener> listener = listen();
            if (listener->port() == 0)
                continue;
            options.port = listener->port();
            auto mac = std::unique_ptr<PairedStandIn>(new PairedStandIn(options, false));
            if (mac->api)
                return {std::move(listener), std::move(mac)};
            lastError = mac->startError;
        }
        ADD_FAILURE() << "no port was free on both loopback addresses: " << lastError;
        return {};
    }

  private:
    PairedStandIn(Companion::PairedApiOptions options, bool reportFailure) {
        folder.root = dirs.path() / "Fenwix";
        auto startedHub = Companion::Hub::start(Companion::makeToken());
        auto startedSites = Companion::DevSites::start(folder);
        if (!startedHub || !startedSites) {
            ADD_FAILURE() << "the stand-in's hub or sites didn't start";
            return;
        }
        hub = std::move(startedHub).value();
        sites = std::move(startedSites).value();
        auto startedApi = Companion::PairedApi::start(folder, *hub, *sites, std::move(options));
        if (!startedApi) {
            startError = startedApi.error().message;
            if (reportFailure)
                ADD_FAILURE() << "the stand-in's API didn't start: " << startError;
            return;
        }
        api = std::move(startedApi).value();
    }

  public:
    static Companion::PairedApiOptions defaults() {
        Companion::PairedApiOptions options;
        options.pairingCode = Code;
        options.name = "Studio";
        options.advertise = false;
        return options;
    }

    int64_t port() const { return api->port(); }
    std::string pin() const { return api->pin(); }
    // The pairing link's code for these hosts, as the stand-in shows it.
    Fenwix::PairingCode code(std::vector<std::string> hosts) const {
        return Fenwix::PairingCode{std::move(hosts), port(), Code, pin(), "Studio"};
    }

    TestSupport::TempDir dirs;
    Companion::DataFolder folder;
    std::unique_ptr<Companion::Hub> hub;
    std::unique_ptr<Companion::DevSites> sites;
    std::unique_ptr<Companion::PairedApi> api;
    std::string startError;
};

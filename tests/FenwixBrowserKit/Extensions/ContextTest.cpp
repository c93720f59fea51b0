#include <gtest/gtest.h>

#include "FenwixBrowserKit/Extensions/WebExtensionController.h"
#include "FenwixBrowserKit/Extensions/WebExtensionMessagePort.h"

using namespace Fenwix;
using Status = WebExtensionContext::PermissionStatus;

namespace {

std::shared_ptr<WebExtensionContext> contextFor(const char* manifest) {
    auto extension = WebExtension::parse(manifest);
    EXPECT_TRUE(extension.ok());
    return std::make_shared<WebExtensionContext>(std::move(extension).value());
}

constexpr const char* Demo = R"({"manifest_version": 3, "name": "Demo", "permissions": ["storage"],
    "host_permissions": ["*://*.test/*"], "options_page": "/opt/options.html",
    "icons": {"16": "i16.png", "128": "i128.png"},
    "action": {"default_title": "Demo action", "default_popup": "popup.html", "default_icon": {"32": "a32.png", "64": "a64.png"}}})";

struct RecordingDelegate : WebExtensionControllerDelegate {
    std::vector<std::string> calls;
    void didUpdateAction(WebExtensionAction& action, WebExtensionContext&) override {
        calls.push_back("update " + action.badgeText());
    }
    void presentPopup(WebExtensionAction& action, WebExtensionContext&, ErrorCompletion completion) override {
        calls.push_back("popup " + action.popupURL().value_or(""));
        completion(std::nullopt);
    }
};

TEST(WebExtensionContextTest, AddressesComeFromItsOwnUniqueIdentifier) {
    auto a = contextFor(Demo);
    auto b = contextFor(Demo);
    EXPECT_NE(a->uniqueIdentifier(), b->uniqueIdentifier());
    EXPECT_EQ(a->uniqueIdentifier().size(), 36u);
    EXPECT_EQ(a->uniqueIdentifier().find_first_not_of("0123456789abcdef-"), std::string::npos);
    EXPECT_EQ(a->baseURL(), "fenwix-extension://" + a->uniqueIdentifier() + "/");
    EXPECT_EQ(a->optionsPageURL(), a->baseURL() + "opt/options.html");
    EXPECT_EQ(a->action().popupURL(), a->baseURL() + "popup.html");
    EXPECT_FALSE(contextFor(R"({"manifest_version": 3})")->optionsPageURL());
}

TEST(WebExtensionContextTest, PermissionAndPatternStatuses) {
    auto context = contextFor(Demo);
    auto pattern = MatchPattern::parse("*://*.test/*").value();
    EXPECT_EQ(context->permissionStatus("storage"), Status::RequestedExplicitly);
    EXPECT_EQ(context->permissionStatus("tabs"), Status::Unknown);
    EXPECT_EQ(context->matchPatternStatus(pattern), Status::RequestedExplicitly);
    EXPECT_FALSE(context->hasPermission("storage"));
    EXPECT_FALSE(context->hasAccessTo("http://app.test/"));

    context->setPermissionStatus("storage", Status::GrantedExplicitly);
    context->setMatchPatternStatus(pattern, Status::GrantedExplicitly);
    EXPECT_EQ(static_cast<int>(context->permissionStatus("storage")), 3);
    EXPECT_TRUE(context->hasPermission("storage"));
    EXPECT_TRUE(context->hasAccessTo("http://app.test/"));
    EXPECT_FALSE(context->hasAccessTo("http://other.example/"));

    context->setMatchPatternStatus(pattern, Status::DeniedExplicitly);
    EXPECT_FALSE(context->hasAccessTo("http://app.test/"));
}

TEST(WebExtensionContextTest, ActionLabelIconsAndChanges) {
    auto context = contextFor(Demo);
    auto& action = context->action();
    EXPECT_EQ(action.label(), "Demo action");
    struct Case {
        int size;
        const char* path;
    };
    for (auto c : {Case{16, "a32.png"}, Case{32, "a32.png"}, Case{33, "a64.png"}, Case{512, "a64.png"}}) {
        SCOPED_TRACE(c.size);
        EXPECT_EQ(action.iconPath(c.size), c.path);
    }
    // Without icons of its own the action shows the extension's.
    auto plain =
        contextFor(R"({"manifest_version": 3, "name": "P", "icons": {"16": "i16.png"}, "action": {}})");
    EXPECT_EQ(plain->action().iconPath(128), "i16.png");
    EXPECT_EQ(plain->action().label(), "P");
    EXPECT_FALSE(plain->action().presentsPopup());

    int changes = 0;
    action.signalChanged().connect([&] { ++changes; });
    action.setBadgeText("3");
    action.setBadgeText("3");
    action.setLabel("Other");
    action.setEnabled(false);
    action.setEnabled(false);
    EXPECT_EQ(changes, 3);
    EXPECT_EQ(action.label(), "Other");
    EXPECT_FALSE(action.isEnabled());
}

TEST(WebExtensionControllerTest, LoadsEachContextOnceAndPassesActionChangesToItsDelegate) {
    WebExtensionController controller;
    RecordingDelegate delegate;
    controller.setDelegate(&delegate);
    auto context = contextFor(Demo);
    ASSERT_TRUE(controller.load(context).ok());
    EXPECT_TRUE(context->isLoaded());
    EXPECT_EQ(controller.context(context->uniqueIdentifier()), context);

    auto again = controller.load(context);
    ASSERT_FALSE(again.ok());
    EXPECT_EQ(again.error().message, "The extension is already loaded.");
    WebExtensionController other;
    EXPECT_FALSE(other.load(context).ok());

    context->action().setBadgeText("7");
    context->performAction(nullptr);
    EXPECT_EQ(delegate.calls,
              (std::vector<std::string>{"update 7", "popup " + context->baseURL() + "popup.html"}));

    ASSERT_TRUE(controller.unload(*context).ok());
    EXPECT_FALSE(context->isLoaded());
    auto twice = controller.unload(*context);
    ASSERT_FALSE(twice.ok());
    EXPECT_EQ(twice.error().message, "The extension isn't loaded.");
    // Unloaded, its changes reach nobody.
    context->action().setBadgeText("8");
    EXPECT_EQ(delegate.calls.size(), 2u);
}

TEST(WebExtensionControllerTest, AnActionWithoutPopupIsClickedForTheTab) {
    WebExtensionController controller;
    RecordingDelegate delegate;
    controller.setDelegate(&delegate);
    auto context = contextFor(R"({"manifest_version": 3, "action": {}})");
    ASSERT_TRUE(controller.load(context).ok());
    int clicks = 0;
    context->signalActionClicked().connect([&](WebExtensionTab* tab) {
        EXPECT_EQ(tab, nullptr);
        ++clicks;
    });
    context->performAction(nullptr);
    EXPECT_EQ(clicks, 1);
    EXPECT_TRUE(delegate.calls.empty());
    // Without an action nothing happens at all.
    auto bare = contextFor(R"({"manifest_version": 3})");
    EXPECT_EQ(bare->actionForTab(nullptr), nullptr);
}

TEST(WebExtensionMessagePortTest, DisconnectsOnceFromEitherSide) {
    WebExtensionMessagePort port("com.example.host");
    std::vector<Platform::Json::Value> toExtension, toApp;
    int extensionHeardClose = 0, appHeardClose = 0;
    int taken = 0;
    port.toExtension = [&](const auto& m, auto done) {
        toExtension.push_back(m);
        done();
    };
    port.messageHandler = [&](const auto& m) { toApp.push_back(m); };
    port.extensionDisconnected = [&](auto) { ++extensionHeardClose; };
    port.disconnectHandler = [&](auto) { ++appHeardClose; };

    // The sender hears once that each message was taken, or never will be.
    ASSERT_TRUE(port.sendMessage({{"a", 1}}, [&] { ++taken; }).ok());
    EXPECT_EQ(taken, 1);
    port.receive({{"b", 2}});
    EXPECT_EQ(toExtension.size(), 1u);
    EXPECT_EQ(toApp.size(), 1u);

    port.disconnect();
    port.disconnect();
    port.disconnectedByExtension();
    EXPECT_EQ(extensionHeardClose, 1);
    EXPECT_EQ(appHeardClose, 0);
    EXPECT_TRUE(port.isDisconnected());
    auto sent = port.sendMessage({{"c", 3}}, [&] { ++taken; });
    ASSERT_FALSE(sent.ok());
    EXPECT_EQ(taken, 2);
    EXPECT_EQ(sent.error().message, "The message port is disconnected.");
    port.receive({{"d", 4}});
    EXPECT_EQ(toApp.size(), 1u);
}

} // namespace

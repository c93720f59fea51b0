#include "TrellikClient/ScriptBridge.h"

#include <webkit/webkit.h>

#include "Platform/Json.h"
#include "Platform/MainContext.h"
#include "Platform/Unicode.h"
#include "TrellikScripts/TrellikScripts.h"

namespace Trellik {

namespace {

constexpr std::string_view FrameKey = "frame";
constexpr std::string_view BodyKey = "body";
constexpr std::string_view SignalPrefix = "script-message-received::";

struct Binding {
    std::shared_ptr<ScriptBridge> bridge;
    std::string name;
};

void onScriptMessage(WebKitUserContentManager*, JSCValue* value, gpointer data) {
    auto* binding = static_cast<Binding*>(data);
    if (auto text = ScriptBridge::messageText(value, ScriptBridge::MostMessageLength))
        binding->bridge->receive(binding->name, *text);
}

constexpr const char* LengthFunctionKey = "trellik-kit-text-length";

int64_t defaultPort(std::string_view scheme) {
    if (scheme == "https")
        return 443;
    if (scheme == "http")
        return 80;
    return 0;
}

// JavaScript's URL gives IPv6 hosts in brackets; GUri gives them without.
std::string bareHost(std::string_view host) {
    if (host.size() >= 2 && host.front() == '[' && host.back() == ']')
        host = host.substr(1, host.size() - 2);
    return Platform::Unicode::lowercased(host);
}

} // namespace

std::optional<std::string> ScriptBridge::messageText(JSCValue* value, size_t most) {
    if (!value || !jsc_value_is_string(value))
        return std::nullopt;
    // The length is asked of the engine: reading the text would copy it whole.
    JSCContext* context = jsc_value_get_context(value);
    auto* length = static_cast<JSCValue*>(g_object_get_data(G_OBJECT(context), LengthFunctionKey));
    if (!length) {
        auto made = Platform::adoptGRef(jsc_context_evaluate(context, "(text) => text.length", -1));
        if (!made || !jsc_value_is_function(made.get()))
            return std::nullopt;
        length = made.release();
        g_object_set_data_full(G_OBJECT(context), LengthFunctionKey, length, g_object_unref);
    }
    auto counted = Platform::adoptGRef(jsc_value_function_call(length, JSC_TYPE_VALUE, value, G_TYPE_NONE));
    if (!counted || !jsc_value_is_number(counted.get()) || jsc_value_to_double(counted.get()) > double(most))
        return std::nullopt;
    Platform::GOwnedString text(jsc_value_to_string(value));
    if (!text)
        return std::nullopt;
    return std::string(text.get());
}

void ScriptBridge::registerHandler(WebKitUserContentManager* manager, std::string_view name) {
    std::string handler(name);
    // A manager that already has the handler belongs to another client: its
    // messages could not be told apart from ours.
    if (!webkit_user_content_manager_register_script_message_handler(manager, handler.c_str(),
                                                                     TrellikClient::contentWorld)) {
        g_critical(
            "The script-message handler %s is taken: each agent client needs a content manager of its own.",
            handler.c_str());
        return;
    }
    std::string signal = std::string(SignalPrefix) + handler;
    g_signal_connect_data(
        manager, signal.c_str(), G_CALLBACK(onScriptMessage), new Binding{shared_from_this(), handler},
        [](gpointer data, GClosure*) { delete static_cast<Binding*>(data); }, GConnectFlags(0));
}

void ScriptBridge::registerEvaluationHandler(WebKitUserContentManager* manager) {
    std::string handler(TrellikScripts::Handler::evaluateName);
    if (!webkit_user_content_manager_register_script_message_handler(manager, handler.c_str(), nullptr)) {
        g_critical(
            "The script-message handler %s is taken: each agent client needs a content manager of its own.",
            handler.c_str());
        return;
    }
    struct Evaluations {
        std::shared_ptr<ScriptBridge> bridge;
    };
    std::string signal = std::string(SignalPrefix) + handler;
    g_signal_connect_data(
        manager, signal.c_str(), G_CALLBACK(+[](WebKitUserContentManager*, JSCValue* value, gpointer data) {
            auto& bridge = *static_cast<Evaluations*>(data)->bridge;
            // The page may post here too: a text longer than any answer is not read.
            auto text = messageText(value, MostEvaluationLength);
            if (auto* client = bridge.client(); client && text)
                client->evaluationAnswered(*text);
        }),
        new Evaluations{shared_from_this()},
        [](gpointer data, GClosure*) { delete static_cast<Evaluations*>(data); }, GConnectFlags(0));
}

void ScriptBridge::receive(std::string_view handlerName, std::string_view json) {
    Platform::assertMainThread("ScriptBridge::receive");
    auto parsed = Platform::Json::Value::parse(json, nullptr, false);
    if (parsed.is_discarded() || !parsed.is_object())
        return;
    auto body = parsed.find(BodyKey);
    auto frame = parsed.find(FrameKey);
    if (body == parsed.end() || !body->is_object() || frame == parsed.end() || !frame->is_object())
        return;

    TrellikClient* client = this->client();
    if (!client)
        return;

    auto bodyValue = JSONValue::fromJson(*body);
    const JSONValue::Object* members = bodyValue.objectValue();
    if (!members)
        return;

    if (handlerName == TrellikScripts::Handler::pickName) {
        client->report(handlerName, *members, true);
        return;
    }

    SecurityOrigin origin;
    bool isMainFrame = false;
    if (auto main = frame->find("main"); main != frame->end() && main->is_boolean())
        isMainFrame = main->get<bool>();
    if (auto protocol = frame->find("protocol"); protocol != frame->end() && protocol->is_string())
        origin.protocol = protocol->get<std::string>();
    if (auto host = frame->find("host"); host != frame->end() && host->is_string())
        origin.host = host->get<std::string>();
    if (auto port = frame->find("port"); port != frame->end() && port->is_number_integer())
        origin.port = port->get<int64_t>();

    if (handlerName == TrellikScripts::Handler::frameName) {
        // Only the relay posts these (a page's own scripts cannot reach the
        // handler), and only from frames below the top one.
        if (!isMainFrame)
            client->frameDocumentEnded(origin);
        return;
    }
    if (!isMainFrame && !isFromPageOrigin(*client, origin))
        return;
    client->report(handlerName, *members, client->trusts(origin));
}

bool ScriptBridge::isFromPageOrigin(const TrellikClient& client, const SecurityOrigin& origin) const {
    auto url = client.shownURL();
    if (!url)
        return false;
    auto page = parseURL(*url);
    if (!page || page->scheme.empty() || page->host.empty())
        return false;
    int64_t fallback = defaultPort(page->scheme);
    int64_t pagePort = page->port >= 0 ? page->port : fallback;
    int64_t framePort = origin.port != 0 ? origin.port : fallback;
    return Platform::Unicode::lowercased(origin.protocol) == page->scheme &&
           bareHost(origin.host) == bareHost(page->host) && framePort == pagePort;
}

} // namespace Trellik

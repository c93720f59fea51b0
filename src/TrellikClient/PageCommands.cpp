// Running page scripts, loading pages and the commands that move and read the page.
#include "TrellikClient/TrellikClient.h"

#include <webkit/webkit.h>

#include "Platform/Json.h"
#include "TrellikClient/ClientText.h"
#include "TrellikClient/Refusals.h"
#include "TrellikScripts/TrellikScripts.h"

namespace Trellik {

namespace {

constexpr std::string_view NavigateNeedsURL = "navigate needs a full URL, like https://app.test/";
constexpr std::chrono::milliseconds LoadSettle{50};
constexpr std::chrono::milliseconds LoadTimeLimit{60000};

GVariant* toVariant(const TrellikClient::ScriptArgument& argument) {
    if (const auto* textValue = std::get_if<std::string>(&argument))
        return g_variant_new_string(textValue->c_str());
    if (const auto* integer = std::get_if<int64_t>(&argument))
        return g_variant_new_int64(*integer);
    // WebKit passes no Booleans either: they travel as JSON text too.
    if (const auto* boolean = std::get_if<bool>(&argument))
        return g_variant_new_string(*boolean ? "true" : "false");
    // WebKit passes no arrays: a list travels as JSON text that the script reads back.
    JSONValue::Array list;
    for (const auto& item : std::get<std::vector<std::string>>(argument))
        list.emplace_back(item);
    auto text = Platform::Json::dump(JSONValue(std::move(list)).toJson());
    return g_variant_new_string(text ? text->c_str() : "[]");
}

GVariant* toVariant(const TrellikClient::ScriptArguments& arguments) {
    GVariantBuilder map;
    g_variant_builder_init(&map, G_VARIANT_TYPE("a{sv}"));
    for (const auto& [key, value] : arguments)
        g_variant_builder_add(&map, "{sv}", key.c_str(), toVariant(value));
    return g_variant_builder_end(&map);
}

JSONValue fromJSC(JSCValue* value) {
    if (!value || jsc_value_is_undefined(value) || jsc_value_is_null(value))
        return JSONValue::null();
    Platform::GOwnedString json(jsc_value_to_json(value, 0));
    if (!json)
        return JSONValue::null();
    auto parsed = Platform::Json::parse(json.get());
    return parsed ? JSONValue::fromJson(*parsed) : JSONValue::null();
}

// One script call under way: WebKit answers it through the callback, which
// owns this.
struct ScriptCall {
    Platform::GRef<WebKitWebView> view;
    Platform::Completion<JSONValue> done;
};

// A call that failed without the script throwing, held until the main loop is idle.
struct HeldFailure {
    Platform::Completion<JSONValue> done;
    Platform::Error error;
};

void scriptAnswered(GObject*, GAsyncResult* result, gpointer data) {
    std::unique_ptr<ScriptCall> call(static_cast<ScriptCall*>(data));
    Platform::GErrorOut error;
    auto value = Platform::adoptGRef(
        webkit_web_view_call_async_javascript_function_finish(call->view.get(), result, error.out()));
    if (value) {
        call->done.resolve(fromJSC(value.get()));
        return;
    }
    auto failure = error.toError();
    if (failure.domain == g_quark_to_string(WEBKIT_JAVASCRIPT_ERROR) &&
        failure.code == WEBKIT_JAVASCRIPT_ERROR_SCRIPT_FAILED) {
        call->done.fail(std::move(failure));
        return;
    }
    // When the web process ends, WebKit fails the calls under way with words
    // of its own ("Unsupported result type") before it tells the view. Such a
    // failure waits for the main loop to be idle: the view's end, told
    // meanwhile, answers the call with what happened instead.
    g_idle_add_full(
        G_PRIORITY_DEFAULT_IDLE,
        +[](gpointer held) -> gboolean {
            auto* failed = static_cast<HeldFailure*>(held);
            failed->done.fail(std::move(failed->error));
            return G_SOURCE_REMOVE;
        },
        new HeldFailure{call->done, std::move(failure)},
        +[](gpointer held) { delete static_cast<HeldFailure*>(held); });
}

// Runs an agent's script so that a value too large to answer with is refused
// in the page, before it is copied out of it: JSON text at least as long as
// the limit in UTF-16 units is at least as many bytes in UTF-8. (Anything
// smaller that still ends up too large is caught when the answer is encoded.)
std::string sizeCheckedScript(const std::string& script) {
    return "const __fenwixValue = await (async () => {\n" + script +
           "\n})();\n"
           "let __fenwixSize = 0;\n"
           "try {\n"
           "    const text = JSON.stringify(__fenwixValue);\n"
           "    __fenwixSize = text === undefined ? 0 : text.length;\n"
           "} catch {}\n"
           "if (__fenwixSize > " +
           std::to_string(MaxEvaluateResultLength) + ")\n    throw new Error(\"" +
           std::string(EvaluateResultTooLarge) +
           "\");\n"
           "return __fenwixValue;";
}

// A text as a JavaScript string literal.
std::string literal(const std::string& text) {
    auto dumped = Platform::Json::dump(Platform::Json::Value(text));
    return dumped ? *dumped : std::string("\"\"");
}

// The compact JSON text of a parameter, as a page script reads it.
Platform::Result<std::string> jsonText(const JSONValue& value) {
    return Platform::Json::dump(value.toJson());
}

struct LoadOutcome {
    const TrellikClient* client;
    std::optional<std::string> error;

    // The failure in the agent's words: the engine's own names the address,
    // which an agent must not learn of a site it may not use.
    void failed(const char* uri, const std::string& why) {
        if (error)
            return;
        if (!client->mayUse(text(uri)))
            error = std::string(Refusals::TabRefusal);
        else
            error = "couldn't load " + text(uri) + ": " + why;
    }
};

gboolean onLoadFailed(WebKitWebView*, WebKitLoadEvent, gchar* uri, GError* error, gpointer data) {
    // A load that another one replaced, or that became a download, did not fail.
    if (g_error_matches(error, WEBKIT_NETWORK_ERROR, WEBKIT_NETWORK_ERROR_CANCELLED) ||
        g_error_matches(error, WEBKIT_POLICY_ERROR,
                        WEBKIT_POLICY_ERROR_FRAME_LOAD_INTERRUPTED_BY_POLICY_CHANGE))
        return FALSE;
    static_cast<LoadOutcome*>(data)->failed(uri, text(error ? error->message : nullptr));
    return FALSE;
}

gboolean onTLSFailed(WebKitWebView*, gchar* uri, GTlsCertificate*, GTlsCertificateFlags, gpointer data) {
    static_cast<LoadOutcome*>(data)->failed(uri, "the site's TLS certificate is not trusted");
    return FALSE;
}

} // namespace

Platform::Task<Platform::Result<JSONValue>> TrellikClient::runScript(std::string source,
                                                                     ScriptArguments arguments) {
    if (!m_webView)
        co_return Platform::errorOf(CommandError::Failed, std::string(NoWebView));
    for (const auto& [key, value] : arguments)
        if (std::holds_alternative<std::vector<std::string>>(value) || std::holds_alternative<bool>(value))
            source = key + " = JSON.parse(" + key + ");\n" + source;
    auto variant = Platform::retainGRef(toVariant(arguments));
    auto result = co_await callInDocument(std::move(source), std::move(variant), contentWorld);
    if (!result)
        co_return failureFromScriptError(result.takeError());
    co_return result;
}

Platform::Error TrellikClient::failureFromScriptError(Platform::Error error) {
    // WebKitGTK reports a script's exception as a script-failed error whose
    // message is the exception's text.
    if (error.domain != g_quark_to_string(WEBKIT_JAVASCRIPT_ERROR) ||
        error.code != WEBKIT_JAVASCRIPT_ERROR_SCRIPT_FAILED || error.message.empty())
        return error;
    std::string message = std::move(error.message);
    constexpr std::string_view prefix = "Error: ";
    if (message.starts_with(prefix))
        message.erase(0, prefix.size());
    return Platform::errorOf(CommandError::Failed, std::move(message));
}

// WebKit never answers a call whose document went away while it ran (its
// promise is dropped with the document): the commit of the next document
// fails it instead, so that the command answers.
Platform::Task<Platform::Result<JSONValue>>
TrellikClient::callInDocument(std::string body, Platform::GRef<GVariant> arguments, const char* world) {
    if (!m_webView)
        co_return Platform::errorOf(CommandError::Failed, std::string(NoWebView));
    auto* call = new ScriptCall{m_webView, {}};
    Platform::Completion<JSONValue> done = call->done;
    std::erase_if(m_scriptsInDocument, [](const auto& pending) { return pending.isSettled(); });
    m_scriptsInDocument.push_back(done);
    webkit_web_view_call_async_javascript_function(m_webView.get(), body.c_str(), -1, arguments.get(), world,
                                                   nullptr, nullptr, scriptAnswered, call);
    co_return co_await done.wait();
}

Platform::Task<Platform::Result<JSONValue>> TrellikClient::evaluateInPage(std::string script,
                                                                          std::string guard) {
    if (!m_webView)
        co_return Platform::errorOf(CommandError::Failed, std::string(NoWebView));
    auto alive = lifetime();
    Platform::GOwnedString random(g_uuid_string_random());
    const std::string id = random.get();
    // Started synchronously: the engine answers this part at once, with no
    // promise of the page's to wait on. The agent's script keeps its own
    // "return", "await" and errors inside the async function it becomes.
    std::string start = guard +
                        "(() => {\n"
                        "if (typeof __trellikSettle !== \"function\")\n"
                        "    return false;\n"
                        "__trellikSettle(" +
                        literal(id) + ", (async () => {\n" + script + "\n})(), " +
                        std::to_string(MaxEvaluateResultLength) + ", " +
                        literal(std::string(EvaluateResultTooLarge)) +
                        ");\n"
                        "return true;\n"
                        "})()";
    Platform::Completion<JSONValue> answer;
    m_evaluations.emplace(id, answer);
    std::erase_if(m_scriptsInDocument, [](const auto& pending) { return pending.isSettled(); });
    m_scriptsInDocument.push_back(answer);
    auto view = m_webView;
    auto started = co_await Platform::gioAsync([&](GAsyncReadyCallback callback, gpointer data) {
        webkit_web_view_evaluate_javascript(view.get(), start.c_str(), -1, nullptr, nullptr, nullptr,
                                            callback, data);
    });
    Platform::GErrorOut error;
    auto begun = Platform::adoptGRef(
        webkit_web_view_evaluate_javascript_finish(view.get(), started.get(), error.out()));
    if (alive.expired())
        co_return Platform::errorOf(CommandError::Failed, std::string(NoWebView));
    if (!begun) {
        m_evaluations.erase(id);
        auto failure = error.toError();
        // A script that runs when its web process ends (one that never
        // returns, stopped by the person or the browser) is failed by WebKit
        // with words of its own. The view's end, told by now or on the main
        // loop's next turn, says what happened instead.
        const bool thrown = failure.domain == g_quark_to_string(WEBKIT_JAVASCRIPT_ERROR) &&
                            failure.code == WEBKIT_JAVASCRIPT_ERROR_SCRIPT_FAILED;
        if (!thrown && !m_webProcessEnd) {
            co_await Platform::sleepFor(std::chrono::milliseconds(0));
            if (alive.expired())
                co_return Platform::errorOf(CommandError::Failed, std::string(NoWebView));
        }
        if (m_webProcessEnd) {
            answer.fail(webProcessEndedError());
            co_return webProcessEndedError();
        }
        answer.fail(Platform::errorOf(CommandError::Failed, std::string(Refusals::DocumentChanged)));
        co_return failureFromScriptError(std::move(failure));
    }
    if (!jsc_value_to_boolean(begun.get())) {
        // A document that never ran the settling half (WebKit runs no user
        // script in some of its own): no page script ran before this one either.
        m_evaluations.erase(id);
        answer.fail(Platform::errorOf(CommandError::Failed, std::string(Refusals::DocumentChanged)));
        auto value = co_await callInDocument(guard + sizeCheckedScript(script), nullptr, nullptr);
        if (!value)
            co_return failureFromScriptError(value.takeError());
        co_return value;
    }
    auto value = co_await answer.wait();
    if (alive.expired())
        co_return Platform::errorOf(CommandError::Failed, std::string(NoWebView));
    m_evaluations.erase(id);
    co_return value;
}

void TrellikClient::evaluationAnswered(std::string_view text) {
    auto idEnd = text.find('\n');
    auto kindEnd = idEnd == std::string_view::npos ? idEnd : text.find('\n', idEnd + 1);
    if (kindEnd == std::string_view::npos)
        return;
    auto pending = m_evaluations.find(std::string(text.substr(0, idEnd)));
    if (pending == m_evaluations.end())
        return;
    auto answer = pending->second;
    m_evaluations.erase(pending);
    std::string_view kind = text.substr(idEnd + 1, kindEnd - idEnd - 1);
    std::string_view rest = text.substr(kindEnd + 1);
    if (kind == "value") {
        auto parsed = Platform::Json::parse(rest);
        answer.resolve(parsed ? JSONValue::fromJson(*parsed) : JSONValue::null());
        return;
    }
    // As the engine words an exception: its text, without a leading "Error: ".
    std::string message(rest);
    constexpr std::string_view prefix = "Error: ";
    if (message.starts_with(prefix))
        message.erase(0, prefix.size());
    answer.fail(Platform::errorOf(CommandError::Failed, std::move(message)));
}

Platform::Task<Platform::Result<JSONValue>>
TrellikClient::runScriptAdmitted(std::string source, ScriptArguments arguments, Admitted admitted) {
    if (!admitted)
        co_return co_await runScript(std::move(source), std::move(arguments));
    if (!m_webView)
        co_return Platform::errorOf(CommandError::Failed, std::string(NoWebView));
    auto held = stillAdmitted(admitted);
    CO_TRY(held);
    auto result = co_await runScript(guarded(source), std::move(arguments));
    co_return inOtherDocument(std::move(result), admitted);
}

Platform::Result<JSONValue> TrellikClient::inOtherDocument(Platform::Result<JSONValue> result,
                                                           const Admitted& admitted) const {
    if (result || (result.error().message != Refusals::OtherDocument &&
                   result.error().message != Refusals::DocumentChanged))
        return result;
    if (auto held = stillAdmitted(admitted); !held)
        return held.takeError();
    return Platform::errorOf(CommandError::Failed, std::string(Refusals::DocumentChanged));
}

Platform::Task<void> TrellikClient::waitForLoad() {
    auto alive = lifetime();
    co_await Platform::sleepFor(LoadSettle);
    if (alive.expired() || !m_webView || !webkit_web_view_is_loading(m_webView.get()))
        co_return;
    Platform::Completion<bool> waiter;
    auto released = waiter.wait();
    m_loadWaiters.push_back(std::move(waiter));
    Platform::CancellationToken timer;
    auto release = [](TrellikClient* client, std::weak_ptr<char> alive,
                      Platform::CancellationToken token) -> Platform::Task<void> {
        bool elapsed = co_await Platform::sleepFor(LoadTimeLimit, token);
        // A wait that ended some other way cancels its timer.
        if (!elapsed || alive.expired())
            co_return;
        for (auto& pending : std::exchange(client->m_loadWaiters, {}))
            pending.resolve(false);
    };
    Platform::spawn(release(this, alive, timer));
    co_await released;
    timer.cancel();
}

Platform::Task<Platform::Result<void>> TrellikClient::watchLoad(LoadStart start, std::string url) {
    auto alive = lifetime();
    auto outcome = std::make_shared<LoadOutcome>(LoadOutcome{this, std::nullopt});
    Platform::SignalHandler failed(
        m_webView.get(),
        g_signal_connect(m_webView.get(), "load-failed", G_CALLBACK(onLoadFailed), outcome.get()));
    m_mainFailure.reset();
    Platform::SignalHandler tls(m_webView.get(),
                                g_signal_connect(m_webView.get(), "load-failed-with-tls-errors",
                                                 G_CALLBACK(onTLSFailed), outcome.get()));
    switch (start) {
    case LoadStart::URL:
        webkit_web_view_load_uri(m_webView.get(), url.c_str());
        break;
    case LoadStart::Back:
        webkit_web_view_go_back(m_webView.get());
        break;
    case LoadStart::Forward:
        webkit_web_view_go_forward(m_webView.get());
        break;
    case LoadStart::Reload:
        // A view whose process ended reloads its history's current entry in
        // a new one; a view that has none (its page came from no load)
        // would stay as it is, so the shown address is loaded instead.
        if (m_webProcessEnd && m_shownURL &&
            !webkit_back_forward_list_get_current_item(
                webkit_web_view_get_back_forward_list(m_webView.get())))
            webkit_web_view_load_uri(m_webView.get(), m_shownURL->c_str());
        else
            webkit_web_view_reload(m_webView.get());
        break;
    }
    co_await waitForLoad();
    // What a site answered with an error status is no page the agent asked
    // for, whether the view shows the site's own page for it or the browser's.
    if (!alive.expired() && m_mainFailure) {
        const auto& [address, status] = *m_mainFailure;
        const char* phrase = soup_status_get_phrase(status);
        outcome->failed(address.c_str(), "the site answered " + std::to_string(status) +
                                             (phrase && *phrase ? std::string(" ") + phrase : ""));
    }
    if (outcome->error)
        co_return Platform::errorOf(CommandError::Failed, *outcome->error);
    // The load never started a process (nothing to load), or the new one ended too.
    if (!alive.expired() && m_webProcessEnd)
        co_return webProcessEndedError();
    co_return Platform::Result<void>{};
}

Platform::Task<Platform::Result<void>> TrellikClient::load(std::string url) {
    if (!m_webView)
        co_return Platform::Result<void>{};
    co_return co_await watchLoad(LoadStart::URL, std::move(url));
}

Platform::Task<JSONValue> TrellikClient::loadedPageInfo() {
    // WebKit hands a document's title to the view from a task of its own,
    // which for a small page runs after the load has finished: read then, the
    // view still has no title. The document already has it, so the answer
    // takes it from there.
    auto info = pageInfo();
    const auto* url = info.member("url");
    if (!m_webView || webkit_web_view_is_loading(m_webView.get()) || !url || !url->stringValue() ||
        url->stringValue()->empty())
        co_return info;
    std::string shown = *url->stringValue();
    auto alive = lifetime();
    auto title = co_await callInDocument("return document.title", nullptr, contentWorld);
    if (alive.expired())
        co_return info;
    info = pageInfo();
    // Only a title of the page that loaded: the page may have moved on meanwhile.
    url = info.member("url");
    if (!title || !title->stringValue() || !url || url->stringValue() == nullptr ||
        *url->stringValue() != shown)
        co_return info;
    auto summary = *info.objectValue();
    summary["title"] = JSONValue(*title->stringValue());
    co_return JSONValue(std::move(summary));
}

Platform::Task<Platform::Result<void>> TrellikClient::startPick() {
    auto result = co_await runScript(TrellikScripts::pick(), {});
    CO_TRY(result);
    co_return Platform::Result<void>{};
}

Platform::Task<Platform::Result<JSONValue>>
TrellikClient::pageCommand(BrowserMethod method, JSONValue::Object params, Admitted admitted) {
    CommandParams read(params);
    auto alive = lifetime();
    switch (method) {
    case BrowserMethod::Navigate: {
        std::string url = read.text("url");
        auto parsed = parseURL(url);
        if (!parsed || parsed->scheme.empty())
            co_return Platform::errorOf(CommandError::Failed, std::string(NavigateNeedsURL));
        m_hooks.show(false);
        auto loaded = co_await load(parsed->href);
        if (alive.expired())
            co_return Platform::errorOf(CommandError::Failed, std::string(NoWebView));
        CO_TRY(loaded);
        co_return co_await loadedPageInfo();
    }
    case BrowserMethod::PageInfo:
        co_return pageInfo();
    case BrowserMethod::PageContent: {
        std::string script = "return document.body ? document.body.innerText : ''";
        if (admitted) {
            auto held = stillAdmitted(admitted);
            CO_TRY(held);
            script = guarded(script);
        }
        auto textResult = co_await callInDocument(std::move(script), nullptr, contentWorld);
        if (alive.expired())
            co_return Platform::errorOf(CommandError::Failed, std::string(NoWebView));
        if (!textResult)
            textResult = inOtherDocument(std::move(textResult), admitted);
        CO_TRY(textResult);
        auto info = pageInfo();
        const auto* body = textResult->stringValue();
        co_return JSONValue(JSONValue::Object{{"url", *info.member("url")},
                                              {"title", *info.member("title")},
                                              {"text", JSONValue(body ? *body : std::string())}});
    }
    case BrowserMethod::Evaluate: {
        std::string guard;
        if (admitted) {
            auto held = stillAdmitted(admitted);
            CO_TRY(held);
            guard = documentGuard(shownURL());
        }
        auto value = co_await evaluateInPage(read.text("script"), std::move(guard));
        if (alive.expired())
            co_return Platform::errorOf(CommandError::Failed, std::string(NoWebView));
        if (!value)
            co_return inOtherDocument(value.takeError(), admitted);
        co_return JSONValue(JSONValue::Object{{"value", std::move(*value)}});
    }
    case BrowserMethod::History: {
        std::string action = read.text("action");
        LoadStart start = LoadStart::Reload;
        // "history" works on any tab, so that an agent can leave a page it
        // may not use; but it never asks such a site for a page: not the
        // shown one again, not one of the tab's history.
        auto* list = webkit_web_view_get_back_forward_list(m_webView.get());
        auto mayGoTo = [&](WebKitBackForwardListItem* item) {
            const char* uri = item ? webkit_back_forward_list_item_get_uri(item) : nullptr;
            return !admitted || mayUse(uri && *uri ? std::optional<std::string>(uri) : std::nullopt);
        };
        if (action == "back") {
            if (!webkit_web_view_can_go_back(m_webView.get()))
                co_return Platform::errorOf(CommandError::Failed, "there's no earlier page");
            if (!mayGoTo(webkit_back_forward_list_get_back_item(list)))
                co_return Platform::errorOf(CommandError::Failed, std::string(Refusals::EarlierPageRefusal));
            start = LoadStart::Back;
        } else if (action == "forward") {
            if (!webkit_web_view_can_go_forward(m_webView.get()))
                co_return Platform::errorOf(CommandError::Failed, "there's no later page");
            if (!mayGoTo(webkit_back_forward_list_get_forward_item(list)))
                co_return Platform::errorOf(CommandError::Failed, std::string(Refusals::LaterPageRefusal));
            start = LoadStart::Forward;
        } else if (action != "reload") {
            co_return Platform::errorOf(CommandError::Failed, "history's action is back, forward or reload");
        } else if (admitted && !mayUse(shownURL())) {
            co_return Platform::errorOf(CommandError::Failed, std::string(Refusals::TabRefusal));
        }
        auto loaded = co_await watchLoad(start, std::string());
        if (alive.expired())
            co_return Platform::errorOf(CommandError::Failed, std::string(NoWebView));
        CO_TRY(loaded);
        co_return co_await loadedPageInfo();
    }
    default:
        co_return Platform::errorOf(CommandError::Failed,
                                    "this browser doesn't support " + std::string(method.rawValue()));
    }
}

Platform::Task<Platform::Result<JSONValue>>
TrellikClient::scriptCommand(BrowserMethod method, JSONValue::Object params, Admitted admitted) {
    CommandParams read(params);
    std::string source;
    ScriptArguments arguments;
    switch (method) {
    case BrowserMethod::Interactions: {
        auto actions = jsonText(read.any("actions", JSONValue(JSONValue::Array{})));
        CO_TRY(actions);
        source = TrellikScripts::interactions();
        arguments = {{"actions", *actions},
                     {"showCursor", m_showsAgentCursor && !m_identity.headless},
                     {"cursorColor", m_agentCursorColor}};
        break;
    }
    case BrowserMethod::Elements:
        source = TrellikScripts::elements();
        arguments = {{"selector", read.text("selector")}, {"limit", read.integer("limit", 200)}};
        break;
    case BrowserMethod::WaitFor:
        source = TrellikScripts::waitFor();
        arguments = {{"selector", read.text("selector")},
                     {"text", read.text("text")},
                     {"gone", read.boolean("gone", false)},
                     {"visible", read.boolean("visible", true)},
                     {"timeout", std::clamp<int64_t>(read.integer("timeout", 10000), 100, 60000)}};
        break;
    case BrowserMethod::Dom:
        source = TrellikScripts::domTree();
        arguments = {{"selector", read.text("selector")}, {"depth", read.integer("depth", 3)}};
        break;
    case BrowserMethod::Element: {
        std::string selector = read.text("selector");
        if (selector.empty())
            co_return Platform::errorOf(CommandError::Failed, "element needs a selector");
        std::vector<std::string> properties;
        if (const auto* list = read.member("properties"); list && list->arrayValue())
            for (const auto& item : *list->arrayValue())
                if (const auto* name = item.stringValue())
                    properties.push_back(*name);
        source = TrellikScripts::element();
        arguments = {{"selector", selector}, {"properties", std::move(properties)}};
        break;
    }
    case BrowserMethod::Highlight:
        source = TrellikScripts::highlight();
        arguments = {{"selector", read.text("selector")}};
        break;
    case BrowserMethod::Performance:
        source = TrellikScripts::performance();
        break;
    case BrowserMethod::DispatchInput: {
        auto events = jsonText(read.any("events", JSONValue(JSONValue::Array{})));
        CO_TRY(events);
        source = TrellikScripts::dispatchInput();
        arguments = {{"events", *events}};
        break;
    }
    default:
        co_return Platform::errorOf(CommandError::Failed,
                                    "this browser doesn't support " + std::string(method.rawValue()));
    }
    auto result = co_await runScriptAdmitted(std::move(source), std::move(arguments), std::move(admitted));
    CO_TRY(result);
    if (method == BrowserMethod::Interactions)
        co_return JSONValue(JSONValue::Object{{"results", std::move(*result)}});
    if (method == BrowserMethod::DispatchInput) {
        auto count = result->numberValue();
        co_return JSONValue(JSONValue::Object{{"dispatched", JSONValue(count ? *count : 0.0)}});
    }
    co_return result;
}

} // namespace Trellik

#include "FenwixBrowserKit/Extensions/ExtensionAPIScript.h"

#include <cctype>
#include <string_view>

#include "FenwixBrowserKit/Extensions/WebExtensionContext.h"

namespace Fenwix::ExtensionAPIScript {

namespace {

// The API over `send(method, args)`, which answers a promise of the reply.
// Callbacks, when given last, get the value, and runtime.lastError while an
// error is reported to them. Events come through one long-waiting call per
// document, made once the first listener is added.
constexpr std::string_view Core = R"JS(
  let lastError;
  const invoke = (method, args) => {
    args = Array.from(args);
    const callback = args.length && typeof args[args.length - 1] === "function" ? args.pop() : null;
    while (args.length && args[args.length - 1] === undefined) args.pop();
    const promise = send(method, args.map((a) => (a === undefined ? null : a))).then((v) =>
      v === null ? undefined : v);
    if (!callback) return promise;
    promise.then(
      (value) => callback(value),
      (error) => {
        lastError = { message: String(error && error.message !== undefined ? error.message : error) };
        try { callback(); } finally { lastError = undefined; }
      });
    return undefined;
  };
  const call = (method) => (...args) => invoke(method, args);
  const events = new Map();
  let listening = false;
  // Each run of the wait loop has a number: a loop whose page has stopped
  // waiting since ends.
  let waits = 0;
  const listenerID = (crypto.randomUUID ? crypto.randomUUID() : String(Math.random()).slice(2));
  let nativePorts = 0;
  const onDisconnectHooks = new Map();
  const openPorts = new Map();
  const listen = () => {
    if (listening) return;
    listening = true;
    const run = ++waits;
    const wait = () => send("events.wait", [listenerID]).then((batch) => {
      if (run !== waits) return;
      for (const { event, args } of batch || []) {
        if (event.startsWith("nativePort.disconnect.")) {
          const hook = onDisconnectHooks.get(event.slice("nativePort.disconnect.".length));
          if (hook) { onDisconnectHooks.delete(event.slice("nativePort.disconnect.".length)); hook(args[0]); }
          continue;
        }
        for (const listener of [...(events.get(event) || [])]) {
          try { listener(...args); } catch (error) { console.error(error); }
        }
      }
      wait();
    }, () => { if (run === waits) listening = false; });
    wait();
  };
  // A document that is left stops waiting, and the browser lets its events
  // and its native ports go: its ports are closed here too. Back from the
  // back-forward cache it waits again.
  addEventListener("pagehide", () => {
    if (!listening) return;
    listening = false;
    ++waits;
    for (const close of [...openPorts.values()]) close();
    send("events.stop", [listenerID]).catch(() => {});
  });
  addEventListener("pageshow", (event) => {
    if (event.persisted && [...events.values()].some((listeners) => listeners.length)) listen();
  });
  const event = (name) => {
    events.set(name, []);
    const listeners = () => events.get(name);
    return Object.freeze({
      addListener(listener) {
        if (typeof listener !== "function" || listeners().includes(listener)) return;
        listeners().push(listener);
        listen();
      },
      removeListener(listener) {
        const at = listeners().indexOf(listener);
        if (at >= 0) listeners().splice(at, 1);
      },
      hasListener(listener) { return listeners().includes(listener); },
      hasListeners() { return listeners().length > 0; },
    });
  };
  const api = {
    runtime: {
      id: ID,
      getURL: (path) => BASE + String(path).replace(/^\/+/, ""),
      openOptionsPage: call("runtime.openOptionsPage"),
      sendNativeMessage: call("runtime.sendNativeMessage"),
      connectNative: (application) => {
        const portID = listenerID + ":" + String(++nativePorts);
        const onMessage = event("nativePort.message." + portID);
        const onDisconnect = event("nativePort.disconnect." + portID);
        let open = true;
        // The document left: the browser has ended the port without a word.
        const close = () => {
          open = false;
          openPorts.delete(portID);
          onDisconnectHooks.delete(portID);
          events.delete("nativePort.message." + portID);
          events.delete("nativePort.disconnect." + portID);
        };
        const ended = (message) => {
          if (!open) return;
          open = false;
          openPorts.delete(portID);
          events.delete("nativePort.message." + portID);
          const listeners = events.get("nativePort.disconnect." + portID) || [];
          events.delete("nativePort.disconnect." + portID);
          if (message !== null && message !== undefined) lastError = { message: String(message) };
          try {
            for (const listener of [...listeners]) {
              try { listener(port); } catch (error) { console.error(error); }
            }
          } finally { lastError = undefined; }
        };
        const port = Object.freeze({
          name: String(application),
          onMessage, onDisconnect,
          postMessage(message) {
            if (!open) throw new Error("Attempting to use a disconnected port object");
            send("runtime.portPostMessage", [portID, message === undefined ? null : message]).catch(() => {});
          },
          disconnect() {
            if (!open) return;
            open = false;
            openPorts.delete(portID);
            send("runtime.portDisconnect", [portID]).catch(() => {});
          },
        });
        // The end comes as an event, or as the refusal of the connection itself.
        onDisconnectHooks.set(portID, ended);
        openPorts.set(portID, close);
        listen();
        send("runtime.connectNative", [String(application), portID]).then(() => {},
          (error) => ended(error && error.message !== undefined ? error.message : String(error)));
        return port;
      },
      get lastError() { return lastError; },
    },
    tabs: {
      TAB_ID_NONE: -1,
      query: call("tabs.query"), get: call("tabs.get"), getCurrent: call("tabs.getCurrent"),
      create: call("tabs.create"), update: call("tabs.update"), remove: call("tabs.remove"),
      reload: call("tabs.reload"), goBack: call("tabs.goBack"), goForward: call("tabs.goForward"),
      getZoom: call("tabs.getZoom"), setZoom: call("tabs.setZoom"),
      onCreated: event("tabs.onCreated"), onRemoved: event("tabs.onRemoved"),
      onActivated: event("tabs.onActivated"), onUpdated: event("tabs.onUpdated"),
    },
    windows: {
      WINDOW_ID_NONE: -1, WINDOW_ID_CURRENT: -2,
      getAll: call("windows.getAll"), getCurrent: call("windows.getCurrent"),
      getLastFocused: call("windows.getLastFocused"), get: call("windows.get"),
      create: call("windows.create"), update: call("windows.update"),
      onCreated: event("windows.onCreated"), onRemoved: event("windows.onRemoved"),
      onFocusChanged: event("windows.onFocusChanged"),
    },
    action: {
      setBadgeText: call("action.setBadgeText"), getBadgeText: call("action.getBadgeText"),
      setTitle: call("action.setTitle"), getTitle: call("action.getTitle"),
      enable: call("action.enable"), disable: call("action.disable"), isEnabled: call("action.isEnabled"),
      setPopup: call("action.setPopup"), getPopup: call("action.getPopup"),
      onClicked: event("action.onClicked"),
    },
    permissions: { request: call("permissions.request"), contains: call("permissions.contains") },
    storage: {
      local: {
        get: call("storage.local.get"), set: call("storage.local.set"),
        remove: call("storage.local.remove"), clear: call("storage.local.clear"),
      },
      onChanged: event("storage.onChanged"),
    },
  };
  for (const name of ["chrome", "browser"])
    Object.defineProperty(globalThis, name, { value: api, configurable: true, writable: true });
)JS";

// An answer the browser gives after the call has returned there comes as a
// refusal whose message carries it behind a mark: the browser answers values
// only in the engine's context of the call, which is not its to keep.
constexpr std::string_view Settle = R"JS(const settle = (error) => {
    const message = error && error.message;
    if (typeof message === "string" && message.startsWith("__LATER__"))
      return JSON.parse(message.slice("__LATER__".length));
    throw error;
  };)JS";

constexpr std::string_view ContentHead = R"JS((() => {
  "use strict";
  const ID = "__ID__", BASE = "__BASE__";
  const handler = window.webkit && window.webkit.messageHandlers["__HANDLER__"];
  if (!handler) return;
  __SETTLE__
  const send = (method, args) => handler.postMessage({ method, args }).then((text) => JSON.parse(text), settle);
)JS";

// The extension's own pages: the page world's calls come as events on the
// document, with their replies sent back the same way.
constexpr std::string_view Relay = R"JS((() => {
  "use strict";
  const handler = window.webkit && window.webkit.messageHandlers["__PAGE_HANDLER__"];
  if (!handler || location.protocol !== "fenwix-extension:" || location.host !== "__ID__") return;
  __SETTLE__
  document.addEventListener("__CALL__", (event) => {
    let request;
    try { request = JSON.parse(event.detail); } catch { return; }
    const answer = (reply) => document.dispatchEvent(
      new CustomEvent("__REPLY__", { detail: JSON.stringify({ id: request.id, ...reply }) }));
    handler.postMessage({ method: String(request.method), args: Array.isArray(request.args) ? request.args : [] })
      .then((text) => JSON.parse(text), settle)
      .then(
        (value) => answer({ ok: true, value: value === undefined ? null : value }),
        (error) => answer({ ok: false, error: String(error && error.message !== undefined ? error.message : error) }));
  });
})();
)JS";

constexpr std::string_view PageHead = R"JS((() => {
  "use strict";
  const ID = "__ID__", BASE = "__BASE__";
  if (location.protocol !== "fenwix-extension:" || location.host !== ID) return;
  const pending = new Map();
  let next = 1;
  document.addEventListener("__REPLY__", (event) => {
    let reply;
    try { reply = JSON.parse(event.detail); } catch { return; }
    const waiting = pending.get(reply.id);
    if (!waiting) return;
    pending.delete(reply.id);
    if (reply.ok) waiting.resolve(reply.value);
    else waiting.reject(new Error(reply.error));
  });
  const send = (method, args) => new Promise((resolve, reject) => {
    const id = next++;
    pending.set(id, { resolve, reject });
    document.dispatchEvent(new CustomEvent("__CALL__", { detail: JSON.stringify({ id, method, args }) }));
  });
  // A worker's importScripts, for the worker run as a page script: each
  // file is fetched and run before the call returns, as in a worker.
  Object.defineProperty(globalThis, "importScripts", {
    configurable: true, writable: true,
    value: (...urls) => {
      for (const url of urls) {
        const address = new URL(String(url), document.baseURI).href;
        const request = new XMLHttpRequest();
        request.open("GET", address, false);
        try { request.send(); } catch { request.abort(); }
        if (request.status !== 200) throw new DOMException("Couldn't load " + address, "NetworkError");
        (0, eval)(request.responseText + "\n//# sourceURL=" + address);
      }
    },
  });
)JS";

constexpr std::string_view Tail = "})();\n";

void replaceAll(std::string& text, std::string_view from, const std::string& to) {
    for (size_t at = text.find(from); at != std::string::npos; at = text.find(from, at + to.size()))
        text.replace(at, from.size(), to);
}

std::string fill(std::string text, const WebExtensionContext& context) {
    replaceAll(text, "__SETTLE__", std::string(Settle));
    replaceAll(text, "__LATER__", std::string(LaterAnswerMark));
    replaceAll(text, "__ID__", context.uniqueIdentifier());
    replaceAll(text, "__BASE__", context.baseURL());
    replaceAll(text, "__HANDLER__", handlerName(context));
    replaceAll(text, "__PAGE_HANDLER__", pageHandlerName(context));
    replaceAll(text, "__CALL__", "fenwix-extension-call-" + context.uniqueIdentifier());
    replaceAll(text, "__REPLY__", "fenwix-extension-reply-" + context.uniqueIdentifier());
    return text;
}

// A path of the extension's folder as a URL path: every byte but the
// unreserved ones and "/" percent-encoded, so it also is safe in an attribute.
std::string urlPath(std::string_view path) {
    static constexpr char hex[] = "0123456789ABCDEF";
    while (path.starts_with('/'))
        path.remove_prefix(1);
    std::string out = "/";
    for (unsigned char c : path) {
        if (std::isalnum(c) || c == '-' || c == '_' || c == '.' || c == '~' || c == '/') {
            out.push_back(char(c));
        } else {
            out.push_back('%');
            out.push_back(hex[c >> 4]);
            out.push_back(hex[c & 15]);
        }
    }
    return out;
}

} // namespace

std::string handlerName(const WebExtensionContext& context) {
    return "fenwixExtension-" + context.uniqueIdentifier();
}

std::string pageHandlerName(const WebExtensionContext& context) {
    return "fenwixExtensionPage-" + context.uniqueIdentifier();
}

std::string contentScript(const WebExtensionContext& context) {
    return fill(std::string(ContentHead) + std::string(Core) + std::string(Tail), context);
}

std::string relayScript(const WebExtensionContext& context) {
    return fill(std::string(Relay), context);
}

std::string pageScript(const WebExtensionContext& context) {
    return fill(std::string(PageHead) + std::string(Core) + std::string(Tail), context);
}

std::string backgroundPage(const WebExtensionContext& context) {
    std::string page = "<!DOCTYPE html>\n<meta charset=\"utf-8\">\n";
    const auto& background = context.extension().background();
    if (!background)
        return page;
    if (background->serviceWorker) {
        // A worker's relative addresses (importScripts, fetch) are read
        // against the worker's own address.
        std::string worker = urlPath(*background->serviceWorker);
        page += "<base href=\"" + worker.substr(0, worker.rfind('/') + 1) + "\">\n";
        page += std::string("<script") + (background->isModule ? " type=\"module\"" : "") + " src=\"" +
                worker + "\"></script>\n";
        return page;
    }
    for (const auto& script : background->scripts)
        page += std::string("<script") + (background->isModule ? " type=\"module\"" : "") + " src=\"" +
                urlPath(script) + "\"></script>\n";
    return page;
}

} // namespace Fenwix::ExtensionAPIScript

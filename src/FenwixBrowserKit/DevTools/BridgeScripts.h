#pragma once

// The scripts that join the DevTools frontend and the page's agent: the
// frontend side stands in for the WebSocket the frontend expects, the page
// side hands the agent's messages to the page's relay.
namespace Fenwix::BridgeScripts {

// The frontend's socket. The frontend opens its protocol connection as a
// WebSocket; this class stands in for it and speaks through script messages.
// Page world, main frame only, before the frontend's own scripts.
inline constexpr const char* BridgeScript = R"JS((() => {
    // Under the C locale the engine reports a language ("c") that is no
    // language tag, and the frontend's first Intl.Locale throws: it then
    // never starts. It gets English instead.
    try {
        new Intl.Locale(navigator.language);
    } catch (e) {
        Object.defineProperty(Navigator.prototype, "language", { get: () => "en-US", configurable: true });
        Object.defineProperty(Navigator.prototype, "languages", { get: () => ["en-US"], configurable: true });
    }
    const doc = document;
    const Custom = CustomEvent;
    class BridgeSocket extends EventTarget {
        constructor(url) {
            super();
            this.url = String(url);
            this.readyState = 0;
            this.protocol = "";
            this.extensions = "";
            this.binaryType = "blob";
            window.__fenwixCDP = this;
            setTimeout(() => {
                if (this.readyState !== 0)
                    return;
                this.readyState = 1;
                this._fire("open", new Event("open"));
            }, 0);
        }
        send(data) {
            if (this.readyState !== 1)
                return;
            // The relay of this frame's own world posts it with the frame it came from.
            doc.dispatchEvent(new Custom("fenwix-devtools:send", { detail: String(data) }));
        }
        close() {
            if (this.readyState === 3)
                return;
            this.readyState = 3;
            this._fire("close", new CloseEvent("close", { code: 1000, wasClean: true }));
        }
        deliver(data) {
            if (this.readyState !== 1)
                return;
            this._fire("message", new MessageEvent("message", { data }));
        }
        _fire(type, event) {
            const handler = this["on" + type];
            if (typeof handler === "function")
                handler.call(this, event);
            this.dispatchEvent(event);
        }
    }
    for (const [name, value] of [["CONNECTING", 0], ["OPEN", 1], ["CLOSING", 2], ["CLOSED", 3]]) {
        Object.defineProperty(BridgeSocket, name, { value });
        Object.defineProperty(BridgeSocket.prototype, name, { value });
    }
    window.WebSocket = BridgeSocket;
})();)JS";

// Runs in the frontend's own world of every frame: only there is the handler,
// so a frame cannot claim to be another. Posts what the socket sent with
// what this world knows of the frame.
inline constexpr const char* FrontendRelayScript = R"JS((() => {
    const handlers = window.webkit && window.webkit.messageHandlers;
    const handler = handlers && handlers.fenwixCDP;
    if (!handler)
        return;
    document.addEventListener("fenwix-devtools:send", (event) => {
        if (typeof event.detail !== "string")
            return;
        handler.postMessage({
            frame: { main: window === window.top, protocol: location.protocol.replace(/:$/, "") },
            body: event.detail,
        });
    }, true);
})();)JS";

// Hands each agent message to the relay of the page's frame (the agent
// client's world), which posts it to "fenwixCDP" with its frame.
inline constexpr const char* PageScriptTail =
    "self.chobitsu && ((d, E, s) => chobitsu.setOnMessage(m => d.dispatchEvent(new E(\"trellik-kit:report\", "
    "{ detail: s({ name: \"fenwixCDP\", body: m }) })))) (document, CustomEvent, JSON.stringify);";

inline constexpr const char* SendToAgent = "self.chobitsu && chobitsu.sendRawMessage(m)";
inline constexpr const char* DeliverToFrontend = "window.__fenwixCDP && window.__fenwixCDP.deliver(m)";

} // namespace Fenwix::BridgeScripts

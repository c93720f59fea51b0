// Runs in the isolated "trellik-kit" world of every frame, before any page
// script. The page-world scripts (console, network) cannot reach the native
// handlers: those exist only in this world. They hand each report to this
// frame's relay as a DOM event, and the relay posts it with what this world
// itself knows of the frame (whether it is the top frame, its origin), which
// the page cannot forge.
(() => {
    const handlers = window.webkit && window.webkit.messageHandlers;
    if (!handlers || globalThis.trellikKitPost)
        return;
    // "fenwixCDP": the DevTools agent's protocol texts, posted only when the
    // page registered that handler in this world.
    const fromPage = new Set(["agentConsole", "agentNetwork", "fenwixCDP"]);
    const parse = JSON.parse;

    function frameInfo() {
        let protocol = "", host = "", port = 0;
        try {
            if (self.origin && self.origin !== "null") {
                const origin = new URL(self.origin);
                protocol = origin.protocol.replace(/:$/, "");
                host = origin.hostname;
                port = origin.port ? Number(origin.port) : 0;
            }
        } catch (e) {}
        return { main: window === window.top, protocol, host, port };
    }

    function post(name, body) {
        const handler = handlers[name];
        if (handler)
            handler.postMessage({ frame: frameInfo(), body });
    }

    // Any page can send reports of its own, of any size: what crosses to the
    // browser is cut here first (the browser holds each report to its own
    // limits again). Texts keep 10,000 characters, as the page-world scripts
    // cut their own; objects and lists their first hundred members.
    const most = 10000;
    function bounded(value, depth) {
        if (typeof value === "string")
            return value.length > most + 1 ? value.slice(0, most) + "\u2026" : value;
        if (!value || typeof value !== "object" || depth > 3)
            return typeof value === "object" && value ? null : value;
        if (Array.isArray(value))
            return value.slice(0, 100).map((item) => bounded(item, depth + 1));
        const out = {};
        for (const key of Object.keys(value).slice(0, 100))
            out[bounded(key, depth + 1)] = bounded(value[key], depth + 1);
        return out;
    }

    document.addEventListener("trellik-kit:report", (event) => {
        let report;
        try {
            report = parse(event.detail);
        } catch (e) {
            return;
        }
        if (report && typeof report.name === "string" && fromPage.has(report.name))
            post(report.name, report.name === "fenwixCDP" ? report.body : bounded(report.body, 0));
    }, true);

    // For the scripts of this world itself (the element picker).
    Object.defineProperty(globalThis, "trellikKitPost", { value: post });

    if (window === window.top)
        return;
    // A frame's document tells the browser it started, before it can paint,
    // so that a picture of the page taken meanwhile is known to be stale.
    post("agentFrame", { url: location.href });
    // The top frame's census of its frames (frame-census.js) asks each frame
    // with a message of its own. The answer's origin is the one the engine
    // stamps on it, which no page can choose. This listener runs before any
    // of the page's own and keeps the question from them.
    window.addEventListener("message", (event) => {
        const data = event.data;
        if (!event.isTrusted || event.source !== window.top || !data || typeof data.trellikKitCensus !== "string")
            return;
        event.stopImmediatePropagation();
        event.source.postMessage({ trellikKitCensusReply: data.trellikKitCensus, url: location.href }, "*");
    }, true);
})();

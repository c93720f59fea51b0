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

    // Each message crosses to the browser as one JSON text, whose size the
    // browser can weigh before it reads any of it.
    const stringify = JSON.stringify;
    function post(name, body) {
        const handler = handlers[name];
        if (!handler)
            return;
        let text;
        try {
            text = stringify({ frame: frameInfo(), body });
        } catch (e) {
            return;
        }
        if (typeof text === "string" && text.length <= (name === "fenwixCDP" ? mostProtocolText : mostMessage))
            handler.postMessage(text);
    }

    // Any page can send reports of its own, of any size and shape: what
    // crosses to the browser is cut here first (the browser holds each
    // report to its own limits again). Texts keep 10,000 characters, as the
    // page-world scripts cut their own; objects and lists their first
    // hundred members, three levels deep; and a whole report holds at most
    // 128 Ki characters of text, past which texts are left empty and
    // members out.
    const most = 10000;
    const mostReport = 128 * 1024;
    // What one message may come to, written out: a report at its largest,
    // every character escaped; the DevTools agent's protocol texts, which
    // are the page's own description of itself, may be larger.
    const mostMessage = 1024 * 1024;
    const mostProtocolText = 32 * 1024 * 1024;
    function bounded(value, depth, budget) {
        if (typeof value === "string") {
            const kept = value.length > most + 1 ? value.slice(0, most) + "\u2026" : value;
            if (kept.length > budget.left) {
                budget.left = 0;
                return "";
            }
            budget.left -= kept.length;
            return kept;
        }
        if (!value || typeof value !== "object" || depth > 3)
            return typeof value === "object" && value ? null : value;
        if (Array.isArray(value)) {
            const out = [];
            for (const item of value.slice(0, 100)) {
                if (budget.left <= 0)
                    break;
                out.push(bounded(item, depth + 1, budget));
            }
            return out;
        }
        const out = {};
        for (const key of Object.keys(value).slice(0, 100)) {
            if (budget.left <= 0)
                break;
            const name = bounded(key, depth + 1, budget);
            out[name] = bounded(value[key], depth + 1, budget);
        }
        return out;
    }

    document.addEventListener("trellik-kit:report", (event) => {
        const detail = event.detail;
        if (typeof detail !== "string" || detail.length > mostProtocolText + 1024)
            return;
        let report;
        try {
            report = parse(detail);
        } catch (e) {
            return;
        }
        if (!report || typeof report.name !== "string" || !fromPage.has(report.name))
            return;
        if (report.name === "fenwixCDP")
            post(report.name, report.body);
        else
            post(report.name, bounded(report.body, 0, { left: mostReport }));
    }, true);

    // For the scripts of this world itself (the element picker).
    Object.defineProperty(globalThis, "trellikKitPost", { value: post });

    // The browser learns of every frame's document from the engine itself;
    // a frame's document tells it when it goes (its frame removed, or moved
    // to another document), so that a page without it is the agents' again.
    // Only the engine's own event counts; one kept with its page for the
    // way back is not gone.
    if (window !== window.top)
        window.addEventListener("pagehide", (event) => {
            if (event.isTrusted && !event.persisted)
                post("agentFrame", {});
        }, true);
})();

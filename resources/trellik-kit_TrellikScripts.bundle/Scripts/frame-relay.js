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

    document.addEventListener("trellik-kit:report", (event) => {
        let report;
        try {
            report = parse(event.detail);
        } catch (e) {
            return;
        }
        if (report && typeof report.name === "string" && fromPage.has(report.name))
            post(report.name, report.body);
    }, true);

    // For the scripts of this world itself (the element picker).
    Object.defineProperty(globalThis, "trellikKitPost", { value: post });
})();

// Page world, every frame, document start: passes each console entry (and
// uncaught errors) to this frame's relay as {level, text}.
(() => {
    if (window.__trellikConsoleInstalled)
        return;
    Object.defineProperty(window, "__trellikConsoleInstalled", { value: true });

    const dispatch = EventTarget.prototype.dispatchEvent;
    const Custom = CustomEvent;
    const stringify = JSON.stringify;
    const maxText = 10000;

    function post(level, text) {
        if (text.length > maxText)
            text = text.slice(0, maxText) + "…";
        try {
            const detail = stringify({ name: "agentConsole", body: { level, text } });
            dispatch.call(document, new Custom("trellik-kit:report", { detail }));
        } catch (e) {}
    }

    function describe(value) {
        if (typeof value === "string")
            return value;
        if (value instanceof Error)
            return value.stack ? `${value.name}: ${value.message}\n${value.stack}` : `${value.name}: ${value.message}`;
        if (value === undefined || typeof value === "function" || typeof value === "symbol")
            return String(value);
        if (value instanceof Node)
            return value.outerHTML !== undefined ? value.outerHTML.slice(0, 200) : value.nodeName;
        try {
            const text = stringify(value);
            return text === undefined ? String(value) : text;
        } catch (e) {
            return String(value);
        }
    }

    for (const level of ["log", "info", "warn", "error", "debug"]) {
        const original = console[level];
        if (typeof original !== "function")
            continue;
        console[level] = function (...args) {
            post(level, args.map(describe).join(" "));
            return original.apply(this, args);
        };
    }

    window.addEventListener("error", (event) => {
        const where = event.filename ? ` (${event.filename}:${event.lineno})` : "";
        post("error", `${event.message || "Script error"}${where}`);
    });
    window.addEventListener("unhandledrejection", (event) => {
        post("error", `Unhandled rejection: ${describe(event.reason)}`);
    });
})();

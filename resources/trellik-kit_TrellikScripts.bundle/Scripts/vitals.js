// "trellik-kit" world, main frame, document start: measures the page's Core
// Web Vitals as the page runs and keeps them in this world for the
// performance script. Entry types the engine does not support stay absent.
(() => {
    if (globalThis.trellikVitals)
        return;
    const vitals = { lcp: null, cls: null, inp: null, fcp: null, ttfb: null, longTasks: null };
    Object.defineProperty(globalThis, "trellikVitals", { value: vitals });

    const supported = (typeof PerformanceObserver === "function" && PerformanceObserver.supportedEntryTypes) || [];
    function observe(type, handle, options) {
        if (!supported.includes(type))
            return;
        try {
            new PerformanceObserver((list) => list.getEntries().forEach(handle))
                .observe(Object.assign({ type, buffered: true }, options));
        } catch (e) {}
    }

    observe("paint", (entry) => {
        if (entry.name === "first-contentful-paint")
            vitals.fcp = entry.startTime;
    });
    observe("largest-contentful-paint", (entry) => {
        vitals.lcp = entry.renderTime || entry.loadTime || entry.startTime;
    });
    let sessionValue = 0, sessionStart = 0, sessionLast = 0;
    observe("layout-shift", (entry) => {
        if (entry.hadRecentInput)
            return;
        if (entry.startTime - sessionLast > 1000 || entry.startTime - sessionStart > 5000) {
            sessionValue = 0;
            sessionStart = entry.startTime;
        }
        sessionLast = entry.startTime;
        sessionValue += entry.value;
        vitals.cls = Math.max(vitals.cls || 0, sessionValue);
    });
    observe("event", (entry) => {
        if (entry.interactionId)
            vitals.inp = Math.max(vitals.inp || 0, entry.duration);
    }, { durationThreshold: 16 });
    observe("navigation", (entry) => {
        vitals.ttfb = entry.responseStart;
    });
    // The main thread's tasks over 50 ms, and how long past 50 ms they blocked it.
    observe("longtask", (entry) => {
        const tasks = vitals.longTasks || (vitals.longTasks = { count: 0, ms: 0 });
        tasks.count += 1;
        tasks.ms += Math.max(0, entry.duration - 50);
    });
})();

// "performance": timing of the current document, its resources and the
// vitals measured since it started. Each vital that has a value is an object
// with its value ("ms", or "value" for the layout-shift score) and its rating:
// "good", "needs-improvement" or "poor" by the usual Core Web Vitals limits.
// A vital not measured yet (INP before any interaction) is left out.
const navigation = performance.getEntriesByType("navigation")[0];
const resources = performance.getEntriesByType("resource");
const vitals = globalThis.trellikVitals || {};
const round = (value) => (typeof value === "number" && Number.isFinite(value) ? Math.round(value * 10) / 10 : null);
const orNull = (value) => (value === null || value === undefined ? null : value);

const byType = {};
let transferred = 0;
for (const entry of resources) {
    const type = entry.initiatorType || "other";
    const bytes = entry.transferSize || 0;
    const kind = byType[type] || (byType[type] = { count: 0, bytes: 0 });
    kind.count += 1;
    kind.bytes += bytes;
    transferred += bytes;
}

const paints = {};
for (const entry of performance.getEntriesByType("paint"))
    paints[entry.name] = round(entry.startTime);

// [good up to, poor above]
const limits = { lcp: [2500, 4000], cls: [0.1, 0.25], inp: [200, 500], fcp: [1800, 3000], ttfb: [800, 1800] };
const rating = (key, value) =>
    value <= limits[key][0] ? "good" : value > limits[key][1] ? "poor" : "needs-improvement";
const measured = {
    lcp: round(vitals.lcp),
    cls: typeof vitals.cls === "number" && Number.isFinite(vitals.cls) ? Math.round(vitals.cls * 1000) / 1000 : null,
    inp: round(vitals.inp),
    fcp: round(orNull(vitals.fcp) !== null ? vitals.fcp : paints["first-contentful-paint"]),
    ttfb: round(orNull(vitals.ttfb) !== null ? vitals.ttfb : navigation && navigation.responseStart),
};
const vitalsReport = {};
for (const key of Object.keys(measured)) {
    const value = measured[key];
    if (value === null)
        continue;
    vitalsReport[key] = key === "cls" ? { value, rating: rating(key, value) } : { ms: value, rating: rating(key, value) };
}

const timing = navigation ? {
    dns: round(navigation.domainLookupEnd - navigation.domainLookupStart),
    connect: round(navigation.connectEnd - navigation.connectStart),
    request: round(navigation.responseStart - navigation.requestStart),
    response: round(navigation.responseEnd - navigation.responseStart),
    domInteractive: round(navigation.domInteractive),
    domContentLoaded: round(navigation.domContentLoadedEventEnd),
    load: round(navigation.loadEventEnd),
} : null;

const report = {
    url: location.href,
    vitals: vitalsReport,
    timing,
    navigation: navigation ? Object.assign({ type: navigation.type, transferSize: navigation.transferSize || 0 }, timing) : null,
    paint: paints,
    resources: { count: resources.length, bytes: transferred, transferSize: transferred, byType },
    dom: { elements: document.getElementsByTagName("*").length },
};
// Long tasks where the engine reports them.
if (vitals.longTasks)
    report.longTasks = { count: vitals.longTasks.count, ms: round(vitals.longTasks.ms) };
return report;

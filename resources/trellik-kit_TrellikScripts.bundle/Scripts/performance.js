// "performance": timing of the current document, its resources and the
// vitals measured since it started.
const navigation = performance.getEntriesByType("navigation")[0];
const resources = performance.getEntriesByType("resource");
const vitals = globalThis.trellikVitals || {};
const round = (value) => (typeof value === "number" && Number.isFinite(value) ? Math.round(value * 10) / 10 : null);

const byType = {};
let transferred = 0;
for (const entry of resources) {
    const type = entry.initiatorType || "other";
    byType[type] = (byType[type] || 0) + 1;
    transferred += entry.transferSize || 0;
}

const paints = {};
for (const entry of performance.getEntriesByType("paint"))
    paints[entry.name] = round(entry.startTime);

return {
    url: location.href,
    vitals: {
        lcp: round(vitals.lcp),
        cls: typeof vitals.cls === "number" ? Math.round(vitals.cls * 1000) / 1000 : null,
        inp: round(vitals.inp),
        fcp: round(vitals.fcp !== null && vitals.fcp !== undefined ? vitals.fcp : paints["first-contentful-paint"]),
        ttfb: round(vitals.ttfb !== null && vitals.ttfb !== undefined ? vitals.ttfb : navigation && navigation.responseStart),
    },
    navigation: navigation ? {
        type: navigation.type,
        dns: round(navigation.domainLookupEnd - navigation.domainLookupStart),
        connect: round(navigation.connectEnd - navigation.connectStart),
        request: round(navigation.responseStart - navigation.requestStart),
        response: round(navigation.responseEnd - navigation.responseStart),
        domInteractive: round(navigation.domInteractive),
        domContentLoaded: round(navigation.domContentLoadedEventEnd),
        load: round(navigation.loadEventEnd),
        transferSize: navigation.transferSize || 0,
    } : null,
    paint: paints,
    resources: { count: resources.length, transferSize: transferred, byType },
    dom: { elements: document.getElementsByTagName("*").length },
};

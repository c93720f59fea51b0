// The search report's collector: what search engines, answer engines and
// link-preview apps read of the page, gathered in one pass. Runs as the body
// of an async function in the client's own world, so the page's replacements
// of fetch, JSON or DOM methods are not seen.

// The first meta element named n (name attribute, else property attribute,
// compared without regard to case): its content, "" without one, null without
// such an element.
function meta(n) {
    const wanted = n.toLowerCase();
    const metas = all("meta");
    const byAttribute = (attribute) =>
        metas.find((element) => (element.getAttribute(attribute) ?? "").toLowerCase() === wanted);
    const element = byAttribute("name") ?? byAttribute("property");
    if (!element)
        return null;
    return element.getAttribute("content") ?? "";
}

function all(selector) {
    return Array.from(document.querySelectorAll(selector));
}

// A text file of the page's origin, fetched without cookies: its first
// 200,000 units when the answer is OK and the file itself, null for any other
// answer or a failure. Many servers answer every path with their own page, or
// send a missing file on to it: an HTML answer is not the file.
async function text(path) {
    try {
        const response = await fetch(new URL(path, location.origin), { credentials: "omit" });
        if (!response.ok)
            return null;
        const type = (response.headers.get("Content-Type") ?? "").toLowerCase();
        if (type.includes("html"))
            return null;
        const body = await response.text();
        if (/^\s*<(!doctype\s+html|html|head|body)[\s>]/i.test(body.slice(0, 1024)))
            return null;
        return body.slice(0, 200000);
    } catch (e) {
        return null;
    }
}

// The resolved href of a link, which for href="" is the page's own address; a
// link without the attribute (or no link) is null.
function linkHref(element) {
    return (element && element.href) || null;
}

function schemaTypes() {
    const types = [];
    const walk = (value) => {
        if (Array.isArray(value)) {
            for (const item of value)
                walk(item);
            return;
        }
        if (!value || typeof value !== "object")
            return;
        const type = value["@type"];
        if (type) {
            if (Array.isArray(type)) {
                for (const item of type)
                    types.push(String(item));
            } else {
                types.push(String(type));
            }
        }
        if (value["@graph"])
            walk(value["@graph"]);
    };
    for (const script of all('script[type="application/ld+json" i]')) {
        try {
            walk(JSON.parse(script.textContent ?? ""));
        } catch (e) {
            types.push("(invalid JSON-LD)");
        }
    }
    return types;
}

function socialTags() {
    const tags = [];
    for (const element of all("meta")) {
        const property = element.getAttribute("property");
        const name = element.getAttribute("name");
        const social = (value) => {
            const lower = (value ?? "").toLowerCase();
            return lower.startsWith("og:") || lower.startsWith("twitter:");
        };
        if (!social(property) && !social(name))
            continue;
        tags.push([(property ?? name).toLowerCase(), element.getAttribute("content") ?? ""]);
    }
    return tags;
}

function icon() {
    const touch = all('link[rel="apple-touch-icon" i]')[0];
    if (touch)
        return linkHref(touch);
    const any = all("link[rel]").find((element) =>
        element.getAttribute("rel").toLowerCase().split(/\s+/).includes("icon"));
    return linkHref(any);
}

const images = all("img");
return {
    url: location.href,
    path: location.pathname,
    title: document.title || "",
    description: meta("description"),
    robots: meta("robots"),
    canonical: linkHref(all('link[rel="canonical" i]')[0]),
    lang: document.documentElement?.getAttribute("lang") ?? "",
    viewport: meta("viewport"),
    hreflang: all('link[rel="alternate" i][hreflang]').map((element) => element.getAttribute("hreflang")),
    headings: all("h1, h2, h3").slice(0, 60).map((element) => [
        Number(element.tagName.charAt(1)),
        (element.textContent ?? "").trim().replace(/\s+/g, " ").slice(0, 140),
    ]),
    images: images.length,
    imagesWithoutAlt: images.filter((element) => !element.hasAttribute("alt")).length,
    words: (document.body ? document.body.innerText : "").split(/\s+/).filter((word) => word.length > 0).length,
    jsonLD: schemaTypes(),
    social: socialTags(),
    icon: icon(),
    robotsTxt: await text("/robots.txt"),
    llmsTxt: await text("/llms.txt"),
};

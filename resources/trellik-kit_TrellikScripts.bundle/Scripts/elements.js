// "elements": the elements that match "selector", or the page's interactive
// elements when it is empty, at most "limit" of them.
const interactive = "a[href], button, input, select, textarea, summary, [role=button], [role=link], " +
    "[role=checkbox], [role=tab], [role=menuitem], [contenteditable=''], [contenteditable=true], [tabindex]";
let matches;
try {
    matches = Array.from(document.querySelectorAll(selector || interactive));
} catch (e) {
    throw new Error(`"${selector}" isn't a valid CSS selector`);
}
const max = Math.max(0, Number(limit) || 0);

function uniqueSelector(element) {
    if (element.id && document.querySelectorAll(`#${CSS.escape(element.id)}`).length === 1)
        return `#${CSS.escape(element.id)}`;
    const parts = [];
    for (let node = element; node && node.nodeType === Node.ELEMENT_NODE; node = node.parentElement) {
        if (node.id && document.querySelectorAll(`#${CSS.escape(node.id)}`).length === 1) {
            parts.unshift(`#${CSS.escape(node.id)}`);
            break;
        }
        let part = node.localName;
        const parent = node.parentElement;
        if (parent) {
            const same = Array.from(parent.children).filter((child) => child.localName === node.localName);
            if (same.length > 1)
                part += `:nth-of-type(${same.indexOf(node) + 1})`;
        }
        parts.unshift(part);
    }
    return parts.join(" > ");
}

const elements = matches.filter((element) => !element.closest("[data-agent-cursor]")).slice(0, max).map((element) => {
    const rect = element.getBoundingClientRect();
    const style = getComputedStyle(element);
    const text = (element.innerText || element.value || element.getAttribute("aria-label") || "").trim().replace(/\s+/g, " ");
    const entry = {
        selector: uniqueSelector(element),
        tag: element.localName,
        text: text.slice(0, 120),
        visible: rect.width > 0 && rect.height > 0 && style.visibility !== "hidden" && style.display !== "none",
        rect: { x: Math.round(rect.x), y: Math.round(rect.y), width: Math.round(rect.width), height: Math.round(rect.height) },
    };
    for (const name of ["href", "type", "name", "role", "placeholder"]) {
        const value = element.getAttribute(name);
        if (value !== null)
            entry[name] = value;
    }
    if (element.disabled)
        entry.disabled = true;
    return entry;
});
return { count: matches.length, elements };

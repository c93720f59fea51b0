// "elements": the elements that match "selector", or the page's interactive
// elements when it is empty, at most "limit" of them.
const interactive = "a[href], button, input, select, textarea, summary, [role=button], [role=link], " +
    "[role=checkbox], [role=tab], [role=menuitem], [contenteditable=''], [contenteditable=true], [tabindex]";
const matches = trellikQuery(selector || interactive);
const max = Math.max(0, Number(limit) || 0);

const elements = matches.filter((element) => !element.closest("[data-agent-cursor]")).slice(0, max).map((element) => {
    const rect = element.getBoundingClientRect();
    const style = getComputedStyle(element);
    const text = (element.innerText || element.value || element.getAttribute("aria-label") || "").trim().replace(/\s+/g, " ");
    const entry = {
        selector: trellikSelectorFor(element),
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

// "highlight": outlines every element that matches "selector" for a few
// seconds; an empty selector removes the outlines.
document.querySelectorAll("[data-trellik-highlight]").forEach((node) => node.remove());
if (!selector)
    return { highlighted: 0 };
let matches;
try {
    matches = Array.from(document.querySelectorAll(selector));
} catch (e) {
    throw new Error(`"${selector}" isn't a valid CSS selector`);
}
for (const element of matches) {
    const rect = element.getBoundingClientRect();
    const box = document.createElement("div");
    box.setAttribute("data-trellik-highlight", "");
    box.style.cssText = "position:absolute;pointer-events:none;z-index:2147483646;border:2px solid #FF9F0A;" +
        "background:rgba(255,159,10,0.15);border-radius:3px;" +
        `left:${rect.left + scrollX}px;top:${rect.top + scrollY}px;width:${rect.width}px;height:${rect.height}px`;
    document.documentElement.appendChild(box);
    setTimeout(() => box.remove(), 4000);
}
return { highlighted: matches.length };

// Selector helpers shared by the dom, element, elements and pick scripts
// (joined in front of them into one function body).
function trellikQuery(selector) {
    if (!selector)
        return [];
    try {
        return Array.from(document.querySelectorAll(selector));
    } catch (e) {
        throw new Error(`"${selector}" isn't a valid CSS selector`);
    }
}

// A CSS selector that finds exactly this element in its document.
function trellikSelectorFor(element) {
    if (!(element instanceof Element))
        return "";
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

function trellikDescribe(element) {
    const rect = element.getBoundingClientRect();
    const text = (element.innerText || element.textContent || "").trim().replace(/\s+/g, " ");
    return {
        selector: trellikSelectorFor(element),
        tag: element.localName,
        id: element.id || undefined,
        classes: element.classList.length ? Array.from(element.classList) : undefined,
        text: text ? text.slice(0, 200) : undefined,
        rect: { x: Math.round(rect.x), y: Math.round(rect.y), width: Math.round(rect.width), height: Math.round(rect.height) },
    };
}

// "dom": the element tree under "selector" (the document element when it is
// empty), "depth" levels deep.
const maxChildren = 50;
const limit = Math.max(0, Math.min(Number(depth) || 0, 20));

function visit(element, level) {
    const node = { tag: element.localName };
    if (element.id)
        node.id = element.id;
    if (element.classList.length)
        node.classes = Array.from(element.classList);
    const attributes = {};
    for (const name of ["href", "src", "name", "type", "role", "aria-label", "placeholder", "value"]) {
        const value = element.getAttribute(name);
        if (value !== null)
            attributes[name] = value.slice(0, 200);
    }
    if (Object.keys(attributes).length)
        node.attributes = attributes;
    const ownText = Array.from(element.childNodes)
        .filter((child) => child.nodeType === Node.TEXT_NODE)
        .map((child) => child.textContent.trim())
        .filter(Boolean)
        .join(" ");
    if (ownText)
        node.text = ownText.slice(0, 200);
    const children = Array.from(element.children).filter((child) => !child.hasAttribute("data-agent-cursor"));
    if (level < limit) {
        node.children = children.slice(0, maxChildren).map((child) => visit(child, level + 1));
        if (children.length > maxChildren)
            node.more = children.length - maxChildren;
    } else if (children.length) {
        node.childCount = children.length;
    }
    return node;
}

const roots = selector ? trellikQuery(selector) : [document.documentElement];
if (!roots.length)
    return { found: 0, nodes: [] };
return { found: roots.length, nodes: roots.slice(0, maxChildren).map((root) => ({ selector: trellikSelectorFor(root), ...visit(root, 0) })) };

// Lets the person pick an element: outlines the element under the pointer
// and posts the chosen one's selector to "agentPick". Escape cancels.
if (globalThis.trellikPickStop)
    globalThis.trellikPickStop();

const overlay = document.createElement("div");
overlay.setAttribute("data-agent-cursor", "");
overlay.style.cssText = "position:fixed;pointer-events:none;z-index:2147483647;border:2px solid #0A84FF;" +
    "background:rgba(10,132,255,0.12);border-radius:3px;display:none";
document.documentElement.appendChild(overlay);

function target(event) {
    const element = document.elementFromPoint(event.clientX, event.clientY);
    return element && element !== overlay ? element : null;
}
function onMove(event) {
    const element = target(event);
    if (!element) {
        overlay.style.display = "none";
        return;
    }
    const rect = element.getBoundingClientRect();
    Object.assign(overlay.style, {
        display: "block", left: `${rect.left}px`, top: `${rect.top}px`, width: `${rect.width}px`, height: `${rect.height}px`,
    });
}
function onClick(event) {
    event.preventDefault();
    event.stopPropagation();
    const element = target(event);
    stop();
    globalThis.trellikKitPost("agentPick", { selector: element ? trellikSelectorFor(element) : "" });
}
function onKey(event) {
    if (event.key === "Escape") {
        stop();
        globalThis.trellikKitPost("agentPick", {});
    }
}
function stop() {
    document.removeEventListener("mousemove", onMove, true);
    document.removeEventListener("click", onClick, true);
    document.removeEventListener("keydown", onKey, true);
    overlay.remove();
    globalThis.trellikPickStop = null;
}
document.addEventListener("mousemove", onMove, true);
document.addEventListener("click", onClick, true);
document.addEventListener("keydown", onKey, true);
globalThis.trellikPickStop = stop;
return null;

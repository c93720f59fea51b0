// "dispatch_input": dispatches the input events in "events" (the JSON text of
// an array of {kind: mouse|wheel|key|touch, type, x, y, button, clickCount,
// deltaX, deltaY, key, code, keyCode, text, points, modifiers}) at their
// targets and answers how many were dispatched.
const list = JSON.parse(events);
if (!Array.isArray(list))
    return 0;
const buttonIndex = { left: 0, middle: 1, right: 2 };
const buttonMask = { left: 1, right: 2, middle: 4 };
let pressedTarget = null;
let dispatched = 0;

function targetAt(x, y) {
    return document.elementFromPoint(x, y) || document.body || document.documentElement;
}
function modifiersOf(event) {
    const bits = Number(event.modifiers) || 0;
    return { altKey: !!(bits & 1), ctrlKey: !!(bits & 2), metaKey: !!(bits & 4), shiftKey: !!(bits & 8) };
}
function typeText(target, text) {
    if (!text || !target || !("value" in target || target.isContentEditable))
        return;
    if (!document.execCommand("insertText", false, text) && "value" in target) {
        target.value += text;
        target.dispatchEvent(new Event("input", { bubbles: true }));
    }
}

for (const event of list) {
    if (!event || typeof event !== "object")
        continue;
    const modifiers = modifiersOf(event);
    const x = Number(event.x) || 0, y = Number(event.y) || 0;
    switch (event.kind) {
    case "mouse": {
        const target = targetAt(x, y);
        const held = event.button && event.button !== "none";
        const init = Object.assign({
            bubbles: true, cancelable: true, composed: true, view: window, clientX: x, clientY: y,
            button: buttonIndex[event.button] || 0, buttons: held ? buttonMask[event.button] || 0 : 0,
            detail: Number(event.clickCount) || 1,
        }, modifiers);
        if (event.type === "pressed") {
            pressedTarget = target;
            target.dispatchEvent(new MouseEvent("mousedown", init));
            if (target.focus)
                target.focus();
        } else if (event.type === "released") {
            target.dispatchEvent(new MouseEvent("mouseup", init));
            if (pressedTarget === target || !pressedTarget)
                target.dispatchEvent(new MouseEvent(init.button === 2 ? "contextmenu" : "click", init));
            if (init.detail === 2)
                target.dispatchEvent(new MouseEvent("dblclick", init));
            pressedTarget = null;
        } else {
            target.dispatchEvent(new MouseEvent("mousemove", init));
        }
        ++dispatched;
        break;
    }
    case "wheel": {
        const target = targetAt(x, y);
        const deltaX = Number(event.deltaX) || 0, deltaY = Number(event.deltaY) || 0;
        const accepted = target.dispatchEvent(new WheelEvent("wheel", Object.assign({
            bubbles: true, cancelable: true, composed: true, view: window, clientX: x, clientY: y, deltaX, deltaY,
        }, modifiers)));
        if (accepted)
            scrollBy(deltaX, deltaY);
        ++dispatched;
        break;
    }
    case "key": {
        const target = document.activeElement || document.body;
        const init = Object.assign({
            bubbles: true, cancelable: true, composed: true, key: event.key || event.text || "", code: event.code || "",
            keyCode: Number(event.keyCode) || 0,
        }, modifiers);
        if (event.type === "up") {
            target.dispatchEvent(new KeyboardEvent("keyup", init));
        } else {
            if (target.dispatchEvent(new KeyboardEvent("keydown", init)))
                typeText(target, event.text);
            if (event.type !== "down")
                target.dispatchEvent(new KeyboardEvent("keyup", init));
        }
        ++dispatched;
        break;
    }
    case "touch": {
        const points = Array.isArray(event.points) ? event.points : [];
        const first = points[0] || { x, y };
        const target = targetAt(Number(first.x) || 0, Number(first.y) || 0);
        const name = { down: "touchstart", pressed: "touchstart", up: "touchend", released: "touchend" }[event.type] || "touchmove";
        try {
            const touches = points.map((point) => new Touch({
                identifier: Number(point.id) || 0, target, clientX: Number(point.x) || 0, clientY: Number(point.y) || 0,
            }));
            target.dispatchEvent(new TouchEvent(name, Object.assign({
                bubbles: true, cancelable: true, composed: true, touches: name === "touchend" ? [] : touches, changedTouches: touches,
            }, modifiers)));
        } catch (e) {
            // Engines without touch events take the first point as a pointer.
            target.dispatchEvent(new MouseEvent(name === "touchstart" ? "mousedown" : name === "touchend" ? "mouseup" : "mousemove", {
                bubbles: true, cancelable: true, clientX: Number(first.x) || 0, clientY: Number(first.y) || 0,
            }));
        }
        ++dispatched;
        break;
    }
    default:
        break;
    }
}
return dispatched;

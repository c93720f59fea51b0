// "interactions": carries out the actions in "actions" (the JSON text of an
// array) one after the other and answers one result per action, stopping at
// the first that fails. An action is an object with "type": click, dblclick,
// hover, fill, type, press, select, check, uncheck, focus, scroll or wait;
// "selector" (or "x" and "y") names its target, "text"/"value" what to type
// or choose, "key" the key to press, "ms" how long to wait.
const list = JSON.parse(actions);
const steps = Array.isArray(list) ? list : [list];
const results = [];

function find(action) {
    if (typeof action.selector === "string" && action.selector) {
        let element;
        try {
            element = document.querySelector(action.selector);
        } catch (e) {
            throw new Error(`"${action.selector}" isn't a valid CSS selector`);
        }
        if (!element)
            throw new Error(`nothing matches "${action.selector}"`);
        return element;
    }
    if (typeof action.x === "number" && typeof action.y === "number") {
        const element = document.elementFromPoint(action.x, action.y);
        if (!element)
            throw new Error(`nothing is at ${action.x}, ${action.y}`);
        return element;
    }
    throw new Error(`${action.type} needs a selector or x and y`);
}

async function reach(element) {
    element.scrollIntoView({ block: "center", inline: "center" });
    const rect = element.getBoundingClientRect();
    const x = rect.left + rect.width / 2, y = rect.top + rect.height / 2;
    await trellikCursor.moveTo(x, y);
    return { x, y };
}

function mouse(element, name, point, extra) {
    return element.dispatchEvent(new MouseEvent(name, Object.assign({
        bubbles: true, cancelable: true, composed: true, view: window, clientX: point.x, clientY: point.y, button: 0,
    }, extra)));
}

function setValue(element, value) {
    const prototype = element instanceof HTMLTextAreaElement ? HTMLTextAreaElement.prototype
        : element instanceof HTMLSelectElement ? HTMLSelectElement.prototype : HTMLInputElement.prototype;
    const setter = Object.getOwnPropertyDescriptor(prototype, "value");
    if (setter && setter.set)
        setter.set.call(element, value);
    else
        element.value = value;
    element.dispatchEvent(new Event("input", { bubbles: true }));
    element.dispatchEvent(new Event("change", { bubbles: true }));
}

function key(element, name) {
    const init = { bubbles: true, cancelable: true, composed: true, key: name };
    const accepted = element.dispatchEvent(new KeyboardEvent("keydown", init));
    if (accepted && name === "Enter" && element.form && element.localName === "input")
        element.form.requestSubmit ? element.form.requestSubmit() : element.form.submit();
    element.dispatchEvent(new KeyboardEvent("keyup", init));
}

async function perform(action) {
    const type = String(action.type || "");
    const text = action.text !== undefined ? String(action.text) : action.value !== undefined ? String(action.value) : "";
    switch (type) {
    case "click":
    case "dblclick": {
        const element = find(action);
        const point = await reach(element);
        await trellikCursor.pulse();
        mouse(element, "mousedown", point, { detail: 1 });
        if (element.focus)
            element.focus();
        mouse(element, "mouseup", point, { detail: 1 });
        element.click();
        if (type === "dblclick")
            mouse(element, "dblclick", point, { detail: 2 });
        return { selector: action.selector };
    }
    case "hover": {
        const element = find(action);
        const point = await reach(element);
        mouse(element, "mouseover", point);
        mouse(element, "mouseenter", point);
        mouse(element, "mousemove", point);
        return { selector: action.selector };
    }
    case "fill":
    case "type": {
        const element = find(action);
        await reach(element);
        element.focus();
        if (element.isContentEditable) {
            if (type === "fill")
                element.textContent = "";
            document.execCommand("insertText", false, text);
        } else {
            setValue(element, type === "fill" ? text : (element.value || "") + text);
        }
        return { selector: action.selector, value: element.isContentEditable ? element.textContent : element.value };
    }
    case "press": {
        const element = action.selector || action.x !== undefined ? find(action) : document.activeElement || document.body;
        key(element, String(action.key || text || "Enter"));
        return { key: String(action.key || text || "Enter") };
    }
    case "select": {
        const element = find(action);
        if (!(element instanceof HTMLSelectElement))
            throw new Error(`"${action.selector}" isn't a select element`);
        const option = Array.from(element.options).find((o) => o.value === text || o.text.trim() === text);
        if (!option)
            throw new Error(`"${action.selector}" has no option "${text}"`);
        await reach(element);
        setValue(element, option.value);
        return { selector: action.selector, value: option.value };
    }
    case "check":
    case "uncheck": {
        const element = find(action);
        await reach(element);
        if (element.checked !== (type === "check"))
            element.click();
        return { selector: action.selector, checked: !!element.checked };
    }
    case "focus": {
        const element = find(action);
        element.focus();
        return { selector: action.selector };
    }
    case "scroll": {
        if (action.selector) {
            const element = find(action);
            await reach(element);
        } else {
            scrollBy(Number(action.deltaX || action.dx) || 0, Number(action.deltaY || action.dy) || 0);
        }
        return { scrollX, scrollY };
    }
    case "wait": {
        const ms = Math.max(0, Math.min(Number(action.ms) || 0, 10000));
        await new Promise((resolve) => setTimeout(resolve, ms));
        return { waited: ms };
    }
    default:
        throw new Error(`unknown action "${type}"`);
    }
}

for (const action of steps) {
    if (!action || typeof action !== "object") {
        results.push({ ok: false, error: "an action is an object with a type" });
        break;
    }
    try {
        results.push(Object.assign({ ok: true, type: action.type }, await perform(action)));
    } catch (error) {
        results.push({ ok: false, type: action.type, error: error && error.message ? error.message : String(error) });
        break;
    }
}
return results;

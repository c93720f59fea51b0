// "edit_storage": changes one entry of local or session storage. "action" is
// "set", "remove" or "clear".
let store;
if (area === "local")
    store = localStorage;
else if (area === "session")
    store = sessionStorage;
else
    throw new Error(`storage area is local or session, not "${area}"`);
switch (action) {
case "set":
    if (!key)
        throw new Error("set needs a key");
    store.setItem(key, value);
    return { area, action, key, value };
case "remove":
    if (!key)
        throw new Error("remove needs a key");
    store.removeItem(key);
    return { area, action, key };
case "clear": {
    const removed = store.length;
    store.clear();
    return { area, action, removed };
}
default:
    throw new Error(`storage action is set, remove or clear, not "${action}"`);
}

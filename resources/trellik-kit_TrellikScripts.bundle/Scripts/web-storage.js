// "storage": the page's local and session storage; the client adds the cookies.
function snapshot(area) {
    const entries = {};
    try {
        const store = area === "local" ? localStorage : sessionStorage;
        for (let i = 0; i < store.length; ++i) {
            const key = store.key(i);
            entries[key] = store.getItem(key);
        }
    } catch (e) {
        return null;
    }
    return entries;
}
return { origin: location.origin, localStorage: snapshot("local"), sessionStorage: snapshot("session") };

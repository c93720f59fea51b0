// Runs in the client's own world of the top frame: every frame of the page,
// at every depth, with its origin and address, as [{origin, url}]. A frame
// of the top frame's origin is read directly; any other is asked, and its
// answer's origin is the one the engine stamps on the message. A frame that
// does not answer within a second is listed with an empty origin, and so is
// one entry for all frames past the first thousand.
const most = 1000;
const found = [];
const asked = new Map();
(function walk(parent) {
    for (let i = 0; i < parent.length; ++i) {
        if (found.length === most) {
            found.push({ origin: "", url: "" });
            return;
        }
        if (found.length > most)
            return;
        const frame = parent[i];
        const entry = { origin: "", url: "" };
        found.push(entry);
        try {
            entry.url = String(frame.location.href);
            entry.origin = String(frame.origin);
        } catch (e) {
            const token = crypto.randomUUID();
            asked.set(token, { frame, entry });
            frame.postMessage({ trellikKitCensus: token }, "*");
        }
        walk(frame);
    }
})(window);
if (asked.size > 0) {
    await new Promise((resolve) => {
        const timer = setTimeout(done, 1000);
        function done() {
            clearTimeout(timer);
            window.removeEventListener("message", listen, true);
            resolve();
        }
        function listen(event) {
            const data = event.data;
            const token = data && data.trellikKitCensusReply;
            const question = typeof token === "string" ? asked.get(token) : undefined;
            if (!event.isTrusted || !question || event.source !== question.frame)
                return;
            question.entry.origin = String(event.origin);
            question.entry.url = typeof data.url === "string" ? data.url : "";
            asked.delete(token);
            if (asked.size === 0)
                done();
        }
        window.addEventListener("message", listen, true);
    });
}
return found;

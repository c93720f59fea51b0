// Page world, top frame, document start, before any script of the page: the
// settling half of an agent's "evaluate". The agent's script runs among the
// page's own globals, which the page may replace (Promise and its "then",
// JSON, String, the message handlers); what answers the agent must not use
// them. So the engine's own functions are kept here before the page can
// touch them, under a name the page cannot take over or remove.
//
// __trellikSettle(id, promise, most, tooLarge) waits for the promise the
// agent's script made and posts one text to "agentEvaluate": the id, a line
// feed, "value" or "error", a line feed, then the value as JSON text or the
// error's text. A text longer than `most` UTF-16 units never leaves the page:
// the error `tooLarge` goes instead, so that the agent always hears an answer
// the browser reads (it refuses longer messages unread).
(() => {
    const handlers = window.webkit && window.webkit.messageHandlers;
    const handler = handlers && handlers.agentEvaluate;
    if (!handler || Object.getOwnPropertyDescriptor(window, "__trellikSettle"))
        return;
    const post = handler.postMessage;
    const apply = Reflect.apply;
    const then = Promise.prototype.then;
    const define = Object.defineProperty;
    const stringify = JSON.stringify;
    const toText = String;

    function answer(id, kind, text) {
        try {
            apply(post, handler, [id + "\n" + kind + "\n" + text]);
        } catch (e) {}
    }

    function describe(error) {
        try {
            return toText(error);
        } catch (e) {
            return "the script threw a value that has no text";
        }
    }

    function settle(id, promise, most, tooLarge) {
        const bounded = (kind, text) => {
            if (text.length > most)
                answer(id, "error", tooLarge);
            else
                answer(id, kind, text);
        };
        // Its own "constructor" keeps "then" from asking the page's Promise
        // for the promise it makes.
        try {
            define(promise, "constructor", { value: undefined });
        } catch (e) {}
        apply(then, promise, [
            (value) => {
                let text;
                try {
                    text = stringify(value);
                } catch (e) {
                    bounded("error", describe(e));
                    return;
                }
                bounded("value", text === undefined ? "null" : text);
            },
            (error) => bounded("error", describe(error)),
        ]);
    }

    define(window, "__trellikSettle", { value: settle });
})();

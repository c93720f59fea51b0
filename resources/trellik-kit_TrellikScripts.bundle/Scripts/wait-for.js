// "wait_for": waits until an element matching "selector" (and containing
// "text", when given), or the text alone anywhere in the page, is present
// ("gone" false) or absent ("gone" true). "visible" asks for a visible match.
// Gives up after "timeout" milliseconds.
const started = performance.now();

function isVisible(element) {
    const rect = element.getBoundingClientRect();
    const style = getComputedStyle(element);
    return rect.width > 0 && rect.height > 0 && style.visibility !== "hidden" && style.display !== "none";
}

function present() {
    if (selector) {
        let matches;
        try {
            matches = Array.from(document.querySelectorAll(selector));
        } catch (e) {
            throw new Error(`"${selector}" isn't a valid CSS selector`);
        }
        return matches.some((element) =>
            (!text || (element.innerText || element.textContent || "").includes(text)) && (!visible || isVisible(element)));
    }
    if (text)
        return (document.body ? document.body.innerText : "").includes(text);
    return document.readyState === "complete";
}

return await new Promise((resolve, reject) => {
    let observer = null, timer = null;
    function finish(met) {
        if (observer)
            observer.disconnect();
        clearTimeout(timer);
        resolve({ met, gone, elapsed: Math.round(performance.now() - started) });
    }
    function check() {
        try {
            if (present() !== gone) {
                finish(true);
                return true;
            }
        } catch (error) {
            if (observer)
                observer.disconnect();
            clearTimeout(timer);
            reject(error);
            return true;
        }
        return false;
    }
    if (check())
        return;
    observer = new MutationObserver(check);
    observer.observe(document, { subtree: true, childList: true, attributes: true, characterData: true });
    const poll = setInterval(() => { if (check()) clearInterval(poll); }, 100);
    timer = setTimeout(() => {
        clearInterval(poll);
        finish(false);
    }, timeout);
});

// The agent's on-page cursor, joined in front of the interactions script.
// Its elements carry data-agent-cursor, by which screenshots hide them.
const trellikCursor = (() => {
    const enabled = showCursor === true;
    const color = /^#[0-9a-fA-F]{3,8}$/.test(cursorColor || "") ? cursorColor : "#0A84FF";
    let element = document.querySelector("div[data-agent-cursor][data-trellik-cursor]");

    function ensure() {
        if (!enabled)
            return null;
        if (element && element.isConnected)
            return element;
        element = document.createElement("div");
        element.setAttribute("data-agent-cursor", "");
        element.setAttribute("data-trellik-cursor", "");
        element.style.cssText = "position:fixed;left:0;top:0;width:20px;height:20px;z-index:2147483647;" +
            "pointer-events:none;transition:transform 250ms ease-out;transform:translate(-40px,-40px)";
        element.innerHTML = `<svg width="20" height="20" viewBox="0 0 20 20" xmlns="http://www.w3.org/2000/svg">` +
            `<path d="M2 2 L2 17 L6.5 12.5 L9.5 19 L12 18 L9 11.5 L15 11.5 Z" fill="${color}" stroke="white" stroke-width="1.5"/></svg>`;
        document.documentElement.appendChild(element);
        return element;
    }

    return {
        async moveTo(x, y) {
            const cursor = ensure();
            if (!cursor)
                return;
            cursor.style.transform = `translate(${Math.round(x)}px, ${Math.round(y)}px)`;
            await new Promise((resolve) => setTimeout(resolve, 260));
        },
        async pulse() {
            const cursor = ensure();
            if (!cursor || !cursor.animate)
                return;
            await cursor.animate([{ opacity: 1 }, { opacity: 0.4 }, { opacity: 1 }], { duration: 180 }).finished.catch(() => {});
        },
    };
})();

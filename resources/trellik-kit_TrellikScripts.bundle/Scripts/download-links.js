// The client's world, every frame, document start: tells the page the address
// of a clicked link that asks to be downloaded (a "download" attribute), just
// before the navigation that the click starts. As in every browser, only a
// link of the document's own origin (or a data: link) may ask that; a click
// that the page's own handlers cancelled starts nothing and is not told.
(() => {
    if (window.__fenwixDownloadLinks)
        return;
    window.__fenwixDownloadLinks = true;
    window.addEventListener('click', (event) => {
        if (event.defaultPrevented || !(event.target instanceof Element))
            return;
        const link = event.target.closest('a[download], area[download]');
        if (!link || !link.href)
            return;
        if (link.protocol !== 'data:' && link.origin !== window.location.origin)
            return;
        window.webkit.messageHandlers.fenwixDownloadLink.postMessage(link.href);
    });
})();

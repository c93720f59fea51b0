// The client's world, main frame, run on demand: the body of an asynchronous
// function that ranks the icon links by the distance of their first declared
// size from 32, tries each in turn and then the site's /favicon.ico, and
// returns the first usable image as a data URL, or null. The host fills in
// the largest size accepted, in bytes.
const asciiLower = (text) => text.replace(/[A-Z]/g, (c) => c.toLowerCase());
const isIconLink = (link) => {
    const rel = link.getAttribute('rel') || '';
    if (asciiLower(rel) === 'apple-touch-icon')
        return true;
    return rel.split(/[\t\n\f\r ]+/).some((token) => asciiLower(token) === 'icon');
};
const rankOf = (link) => {
    const match = /(\d+)x/.exec(link.getAttribute('sizes') || '');
    return match ? Math.abs(parseInt(match[1], 10) - 32) : 1000;
};
const ranked = Array.from(document.querySelectorAll('link'))
    .filter(isIconLink)
    .map((link, index) => ({ link, index, rank: rankOf(link) }))
    .sort((a, b) => a.rank - b.rank || a.index - b.index);
const candidates = [];
for (const entry of ranked) {
    try {
        candidates.push(new URL(entry.link.getAttribute('href') || '', document.baseURI).href);
    } catch (e) {
    }
}
candidates.push(new URL('/favicon.ico', location.href).href);
for (const address of candidates) {
    try {
        const response = await fetch(address, { credentials: 'include' });
        if (response.status < 200 || response.status > 299)
            continue;
        const type = response.headers.get('content-type');
        if (type !== null && !asciiLower(type.trim()).startsWith('image/'))
            continue;
        const body = await response.blob();
        if (body.size === 0 || body.size > %MAX%)
            continue;
        return await new Promise((resolve, reject) => {
            const reader = new FileReader();
            reader.onload = () => resolve(reader.result);
            reader.onerror = () => reject(reader.error);
            reader.readAsDataURL(body);
        });
    } catch (e) {
    }
}
return null;

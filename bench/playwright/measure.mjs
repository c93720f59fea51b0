// Playwright driving Chromium over CDP on the page a benchmark hands over, so
// that the agent benchmarks can show the automation browser's figures from the
// same run beside their own. Prints one line of JSON.
//
//   node measure.mjs evaluate <page.html>          {"median_us", "p95_us"}
//   node measure.mjs evaluate_animated <page.html> the same while the page animates
//   node measure.mjs screenshot <page.html>        {"median_ms"}
//   node measure.mjs screencast <page.html> <width> {"fps"}
//   node measure.mjs tabs_memory <url>             {"pss_per_tab_mb", "processes"}: ten more
//                                                  pages of the same site in one context
//
// CHROMIUM names the browser (Debian's /usr/bin/chromium when unset).
import { readdirSync, readFileSync } from 'node:fs';
import { chromium } from 'playwright-core';

const [mode, pageFile, widthText] = process.argv.slice(2);
const modes = ['evaluate', 'evaluate_animated', 'screenshot', 'screencast', 'tabs_memory'];
if (!modes.includes(mode) || !pageFile) {
    console.error('usage: node measure.mjs ' + modes.join('|') + ' <page.html or url> [width]');
    process.exit(2);
}

const percentile = (values, fraction) => {
    const sorted = [...values].sort((a, b) => a - b);
    return sorted[Math.min(sorted.length - 1, Math.floor(sorted.length * fraction))];
};

// The same animation the benchmarks run in their own view: the counter
// changes on every animation frame, so no picture repeats the last one.
const animation = `window.ticking = true; let n = 0;
    const step = () => { document.getElementById('counter').textContent = ++n;
        if (window.ticking) requestAnimationFrame(step); };
    requestAnimationFrame(step);`;

// The processes this one started (the browser and its children), by the
// parent named in each /proc/<pid>/stat, and their proportional set sizes.
const children = () => {
    const parents = new Map();
    for (const entry of readdirSync('/proc')) {
        if (!/^\d+$/.test(entry)) continue;
        try {
            const stat = readFileSync(`/proc/${entry}/stat`, 'utf8');
            parents.set(Number(entry), Number(stat.slice(stat.lastIndexOf(')') + 2).split(' ')[1]));
        } catch {}
    }
    const found = [];
    const todo = [process.pid];
    while (todo.length) {
        const parent = todo.pop();
        for (const [pid, ppid] of parents) if (ppid === parent) { found.push(pid); todo.push(pid); }
    }
    return found;
};
const pssMB = (pids) => {
    let kB = 0;
    for (const pid of pids) {
        try {
            const match = /^Pss:\s+(\d+)/m.exec(readFileSync(`/proc/${pid}/smaps_rollup`, 'utf8'));
            if (match) kB += Number(match[1]);
        } catch {}
    }
    return kB / 1024;
};
const settle = () => new Promise((resolve) => setTimeout(resolve, 3000));

const browser = await chromium.launch({ executablePath: process.env.CHROMIUM || '/usr/bin/chromium' });
try {
    const context = await browser.newContext({ viewport: { width: 1280, height: 800 } });
    const page = await context.newPage();
    if (mode !== 'tabs_memory') await page.setContent(readFileSync(pageFile, 'utf8'));
    let figures;
    if (mode === 'tabs_memory') {
        await page.goto(pageFile);
        await settle();
        const before = pssMB(children());
        for (let i = 0; i < 10; ++i) await (await context.newPage()).goto(pageFile);
        await settle();
        const pids = children();
        figures = { pss_per_tab_mb: (pssMB(pids) - before) / 10, processes: pids.length };
    } else if (mode === 'evaluate' || mode === 'evaluate_animated') {
        if (mode === 'evaluate_animated') await page.evaluate(animation);
        for (let i = 0; i < 200; ++i) await page.evaluate('1+1');
        const times = [];
        for (let i = 0; i < 2000; ++i) {
            const start = process.hrtime.bigint();
            await page.evaluate('1+1');
            times.push(Number(process.hrtime.bigint() - start) / 1000);
        }
        figures = { median_us: percentile(times, 0.5), p95_us: percentile(times, 0.95) };
    } else if (mode === 'screenshot') {
        for (let i = 0; i < 3; ++i) await page.screenshot({ type: 'png' });
        const times = [];
        for (let i = 0; i < 30; ++i) {
            const start = process.hrtime.bigint();
            await page.screenshot({ type: 'png' });
            times.push(Number(process.hrtime.bigint() - start) / 1e6);
        }
        figures = { median_ms: percentile(times, 0.5) };
    } else {
        const width = Number(widthText) || 1280;
        await page.evaluate(animation);
        const session = await page.context().newCDPSession(page);
        const arrivals = [];
        session.on('Page.screencastFrame', (frame) => {
            arrivals.push(process.hrtime.bigint());
            session.send('Page.screencastFrameAck', { sessionId: frame.sessionId }).catch(() => {});
        });
        await session.send('Page.startScreencast', {
            format: 'jpeg',
            quality: 60,
            maxWidth: width,
            maxHeight: Math.round((800 * width) / 1280),
        });
        // Counted from the first frame on, for three seconds, as the benchmarks do.
        while (arrivals.length === 0) await new Promise((resolve) => setTimeout(resolve, 5));
        const first = arrivals.length;
        const start = process.hrtime.bigint();
        await new Promise((resolve) => setTimeout(resolve, 3000));
        const seconds = Number(process.hrtime.bigint() - start) / 1e9;
        await session.send('Page.stopScreencast');
        figures = { fps: (arrivals.length - first) / seconds };
    }
    console.log(JSON.stringify(figures));
} finally {
    await browser.close();
}

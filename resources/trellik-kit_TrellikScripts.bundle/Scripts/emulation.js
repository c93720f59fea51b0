// Page world, every frame, document start, and once in the page shown: the
// emulated media type and colour scheme. An expression that evaluates to the
// function; the host appends the call with the window and what it wants
// ({media, scheme}, empty texts for none).
(function emulate(win, wanted) {
  const key = Symbol.for('trellik.emulation');
  // The frames of the document shown take the change too, where they are of its origin.
  for (let i = 0; i < win.frames.length; ++i) {
    try {
      emulate(win.frames[i], wanted);
    } catch (e) {
    }
  }
  let state = win[key];
  if (!state && !wanted.media && !wanted.scheme)
    return;
  if (!state) {
    state = { original: win.matchMedia, originals: new WeakMap(), observing: false };
    Object.defineProperty(win, key, { value: state, configurable: true });
  }
  state.media = wanted.media;
  state.scheme = wanted.scheme;
  const original = state.original;
  const exchanges = () => !!state.scheme &&
      state.scheme !== (original.call(win, '(prefers-color-scheme: dark)').matches ? 'dark' : 'light');
  const exchanged = (text) => text.replace(/(prefers-color-scheme\s*:\s*)(dark|light)\b/gi,
      (all, feature, value) => feature + (value.toLowerCase() === 'dark' ? 'light' : 'dark'));

  if (!state.media && !state.scheme) {
    win.matchMedia = original;
  } else {
    win.matchMedia = function matchMedia(query) {
      const text = String(query);
      const name = text.trim().toLowerCase();
      if (state.media && (name === 'print' || name === 'screen' || name === state.media)) {
        const list = original.call(win, 'all');
        Object.defineProperty(list, 'matches', { value: name === state.media, configurable: true });
        Object.defineProperty(list, 'media', { value: text, configurable: true });
        return list;
      }
      if (!exchanges())
        return original.call(win, query);
      const list = original.call(win, exchanged(text));
      Object.defineProperty(list, 'media', { value: original.call(win, text).media, configurable: true });
      return list;
    };
  }

  function fixList(owner, list) {
    let text = state.originals.get(owner);
    if (text === undefined) {
      if (!/prefers-color-scheme/i.test(list.mediaText))
        return;
      text = list.mediaText;
      state.originals.set(owner, text);
    }
    const want = exchanges() ? exchanged(text) : text;
    if (list.mediaText !== want)
      list.mediaText = want;
  }
  function fixRules(rules) {
    for (const rule of rules) {
      if (rule.media)
        fixList(rule, rule.media);
      if (rule.styleSheet)
        fixSheet(rule.styleSheet);
      if (rule.cssRules)
        fixRules(rule.cssRules);
    }
  }
  function fixSheet(sheet) {
    // An imported sheet's media list is its import rule's, handled with the rule.
    if (sheet.media && !sheet.ownerRule)
      fixList(sheet, sheet.media);
    let rules;
    try {
      rules = sheet.cssRules;
    } catch (e) {
      return;
    }
    fixRules(rules);
  }
  state.fixAll = function () {
    for (const sheet of win.document.styleSheets)
      fixSheet(sheet);
    for (const sheet of win.document.adoptedStyleSheets || [])
      fixSheet(sheet);
  };
  if (!state.observing) {
    state.observing = true;
    new win.MutationObserver(() => state.fixAll())
        .observe(win.document, { childList: true, subtree: true, characterData: true });
    win.document.addEventListener('load', () => state.fixAll(), true);
    win.document.addEventListener('DOMContentLoaded', () => state.fixAll());
    // When the display's own scheme changes, what must be exchanged changes with it.
    original.call(win, '(prefers-color-scheme: dark)').addEventListener('change', () => state.fixAll());
  }
  state.fixAll();
})

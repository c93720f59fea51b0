// What the page's media queries see: the emulated media type of "set_media"
// and the colour scheme the host applies.
//
// WebKitGTK has neither a per-view media type nor a per-view appearance (its
// pages follow the dark-theme preference of the whole display), so both are
// emulated by one script in the page's own world, run at the start of every
// document of every frame and once in the page already shown and its frames
// of the same origin:
// - matchMedia: a query made only of a media type ("print", "screen", the
//   emulated type) answers by the emulated type; any other query answers as
//   the engine does, with "prefers-color-scheme: dark" and "light" exchanged
//   while the emulated scheme differs from the display's.
// - Style sheets: the media lists of rules, imports and sheets that name
//   prefers-color-scheme get the same exchange (and lose it again when the
//   emulation ends), so the page's own rules style it as the scheme says.
//   Sheets that come later (parsed, inserted, loaded) are handled as they
//   arrive. Sheets of another origin cannot be read and keep the display's
//   scheme, as do the engine's own colours (form controls, scroll bars) and
//   frames of another origin until their next document.
#include "TrellikClient/TrellikClient.h"

#include <webkit/webkit.h>

#include "Platform/Json.h"

namespace Trellik {

namespace {

constexpr const char* EmulationScript = R"JS((function emulate(win, wanted) {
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
}))JS";

} // namespace

void TrellikClient::emulateColorScheme(std::string scheme) {
    m_emulatedScheme = scheme == "dark" || scheme == "light" ? std::move(scheme) : std::string();
    applyEmulation();
}

void TrellikClient::applyEmulation() {
    if (!m_webView)
        return;
    Platform::Json::Value wanted{{"media", m_emulatedMedia}, {"scheme", m_emulatedScheme}};
    auto argument = Platform::Json::dump(wanted);
    std::string source =
        std::string(EmulationScript) + "(window, " + (argument ? *argument : std::string("{}")) + ");\n";
    auto* manager = webkit_web_view_get_user_content_manager(m_webView.get());
    if (m_emulationScript)
        webkit_user_content_manager_remove_script(manager, m_emulationScript.get());
    m_emulationScript.reset();
    if (!m_emulatedMedia.empty() || !m_emulatedScheme.empty()) {
        m_emulationScript.reset(webkit_user_script_new(source.c_str(), WEBKIT_USER_CONTENT_INJECT_ALL_FRAMES,
                                                       WEBKIT_USER_SCRIPT_INJECT_AT_DOCUMENT_START, nullptr,
                                                       nullptr),
                                webkit_user_script_unref);
        webkit_user_content_manager_add_script(manager, m_emulationScript.get());
    }
    // The document already shown takes the change at once.
    webkit_web_view_evaluate_javascript(m_webView.get(), source.c_str(), -1, nullptr, nullptr, nullptr,
                                        nullptr, nullptr);
}

} // namespace Trellik

#include "FenwixBrowserKit/Extensions/ChromeWebStore.h"

namespace Fenwix::ChromeWebStore {

// Runs first in a store extension's background context. Every supplied piece
// is made once and cached by key; engine functions read through the wrappers
// come back bound to their object, the same bound function each time.
std::string_view shimScript() {
    static constexpr std::string_view script = R"JS((() => {
  "use strict";
  const root = globalThis;
  const engine = root.chrome || root.browser || {};
  const made = new Map();
  const once = (key, make) => {
    if (!made.has(key)) made.set(key, make());
    return made.get(key);
  };
  const inertEvent = () => ({
    addListener() {},
    removeListener() {},
    hasListener() { return false; },
    hasListeners() { return false; },
  });
  const answer = (value) => (...args) => {
    const callback = args.find((arg) => typeof arg === "function");
    if (callback) { callback(value); return undefined; }
    return Promise.resolve(value);
  };
  const inertSetting = () => ({
    get: answer({ value: false, levelOfControl: "not_controllable" }),
    set: answer(undefined),
    clear: answer(undefined),
    onChange: inertEvent(),
  });
  const events = (names) => Object.fromEntries(names.map((name) => [name, inertEvent()]));

  const namespaces = {
    notifications: () => ({
      create: answer(""),
      update: answer(false),
      clear: answer(false),
      getAll: answer({}),
      getPermissionLevel: answer("denied"),
      ...events(["onClicked", "onClosed", "onButtonClicked", "onShowSettings", "onPermissionLevelChanged"]),
    }),
    privacy: () => ({
      services: {
        passwordSavingEnabled: inertSetting(),
        autofillAddressEnabled: inertSetting(),
        autofillCreditCardEnabled: inertSetting(),
        autofillEnabled: inertSetting(),
      },
      network: { webRTCIPHandlingPolicy: inertSetting() },
      websites: {},
    }),
    management: () => ({
      getSelf: answer({ installType: "normal", enabled: true }),
      getAll: answer([]),
      get: answer(undefined),
      ...events(["onInstalled", "onUninstalled", "onEnabled", "onDisabled"]),
    }),
    idle: () => ({
      queryState: answer("active"),
      setDetectionInterval() {},
      onStateChanged: inertEvent(),
    }),
    downloads: () => ({
      download: answer(undefined),
      search: answer([]),
      ...events(["onCreated", "onChanged", "onDeterminingFilename"]),
    }),
  };

  const eventTable = {
    webNavigation: ["onBeforeNavigate", "onCommitted", "onDOMContentLoaded", "onCompleted", "onErrorOccurred",
      "onCreatedNavigationTarget", "onReferenceFragmentUpdated", "onTabReplaced", "onHistoryStateUpdated"],
    tabs: ["onCreated", "onUpdated", "onMoved", "onActivated", "onHighlighted", "onDetached", "onAttached",
      "onRemoved", "onReplaced", "onZoomChange"],
    windows: ["onCreated", "onRemoved", "onFocusChanged", "onBoundsChanged"],
    runtime: ["onStartup", "onInstalled", "onSuspend", "onSuspendCanceled", "onUpdateAvailable", "onConnect",
      "onConnectExternal", "onMessage", "onMessageExternal", "onRestartRequired", "onUserScriptMessage"],
    webRequest: ["onBeforeRequest", "onBeforeSendHeaders", "onSendHeaders", "onHeadersReceived", "onAuthRequired",
      "onResponseStarted", "onBeforeRedirect", "onCompleted", "onErrorOccurred", "onActionIgnored"],
    contextMenus: ["onClicked"],
    commands: ["onCommand"],
    alarms: ["onAlarm"],
    action: ["onClicked"],
    permissions: ["onAdded", "onRemoved"],
    cookies: ["onChanged"],
    storage: ["onChanged"],
    declarativeNetRequest: ["onRuleMatchedDebug"],
  };

  const storageAreas = {
    managed: () => ({ get: answer({}), getBytesInUse: answer(0), onChanged: inertEvent() }),
  };

  const bound = new WeakMap();
  const pass = (target, value) => {
    if (typeof value !== "function") return value;
    let perObject = bound.get(value);
    if (!perObject) { perObject = new WeakMap(); bound.set(value, perObject); }
    let fn = perObject.get(target);
    if (!fn) { fn = value.bind(target); perObject.set(target, fn); }
    return fn;
  };

  const wrapNamespace = (name, target) => once("ns." + name, () => new Proxy(target, {
    get(object, key) {
      const value = Reflect.get(object, key);
      if (value === undefined && typeof key === "string") {
        if (eventTable[name].includes(key)) return once(name + "." + key, inertEvent);
        if (name === "storage" && Object.hasOwn(storageAreas, key))
          return once("storage." + key, storageAreas[key]);
      }
      return pass(object, value);
    },
  }));

  const top = new Proxy(engine, {
    get(object, key) {
      const value = Reflect.get(object, key);
      if (typeof key === "string") {
        if (value === undefined && Object.hasOwn(namespaces, key)) return once(key, namespaces[key]);
        if (value !== null && typeof value === "object" && Object.hasOwn(eventTable, key))
          return wrapNamespace(key, value);
      }
      return pass(object, value);
    },
  });

  for (const name of ["chrome", "browser"]) {
    try {
      Object.defineProperty(root, name, { value: top, configurable: true, writable: true });
    } catch (e) {}
  }
})();
)JS";
    return script;
}

} // namespace Fenwix::ChromeWebStore

// Page world, every frame, document start: reports each fetch() and
// XMLHttpRequest to this frame's relay as a NetworkRequest, once when it
// starts (done false) and once when it ends (done true), under one id.
(() => {
    if (window.__trellikNetworkInstalled)
        return;
    Object.defineProperty(window, "__trellikNetworkInstalled", { value: true });

    const dispatch = EventTarget.prototype.dispatchEvent;
    const Custom = CustomEvent;
    const stringify = JSON.stringify;
    const now = () => performance.now();
    const prefix = Math.random().toString(36).slice(2, 8);
    let counter = 0;

    function post(request) {
        try {
            const detail = stringify({ name: "agentNetwork", body: request });
            dispatch.call(document, new Custom("trellik-kit:report", { detail }));
        } catch (e) {}
    }

    function absolute(url) {
        try {
            return new URL(url, location.href).href;
        } catch (e) {
            return String(url);
        }
    }

    function headersOf(headers) {
        const out = {};
        try {
            new Headers(headers || {}).forEach((value, key) => { out[key] = value; });
        } catch (e) {}
        return out;
    }

    function begin(type, method, url, requestHeaders) {
        const request = {
            id: `${prefix}-${++counter}`,
            url: absolute(url),
            method: (method || "GET").toUpperCase(),
            type,
            started: Date.now(),
            startedAt: now(),
            done: false,
            page: location.href,
            requestHeaders,
        };
        post(request);
        return request;
    }

    function end(request, fields) {
        const finished = Object.assign({}, request, fields, { done: true });
        finished.responseEnd = now();
        finished.duration = finished.responseEnd - request.startedAt;
        post(finished);
    }

    const originalFetch = window.fetch;
    if (typeof originalFetch === "function") {
        window.fetch = function (input, init) {
            let url = input, method = init && init.method, headers = init && init.headers;
            if (input instanceof Request) {
                url = input.url;
                method = method || input.method;
                headers = headers || input.headers;
            }
            const request = begin("fetch", method, url, headersOf(headers));
            return originalFetch.apply(this, arguments).then((response) => {
                const responseHeaders = headersOf(response.headers);
                const length = Number(response.headers.get("content-length"));
                end(request, {
                    status: response.status,
                    responseStart: now(),
                    responseHeaders,
                    contentType: response.headers.get("content-type") || undefined,
                    size: Number.isFinite(length) && response.headers.has("content-length") ? length : undefined,
                });
                return response;
            }, (error) => {
                end(request, { error: String(error && error.message || error) });
                throw error;
            });
        };
    }

    const XHR = window.XMLHttpRequest;
    if (XHR) {
        const open = XHR.prototype.open;
        const send = XHR.prototype.send;
        const setHeader = XHR.prototype.setRequestHeader;
        const state = new WeakMap();
        XHR.prototype.open = function (method, url) {
            state.set(this, { method, url, headers: {} });
            return open.apply(this, arguments);
        };
        XHR.prototype.setRequestHeader = function (name, value) {
            const info = state.get(this);
            if (info)
                info.headers[String(name).toLowerCase()] = String(value);
            return setHeader.apply(this, arguments);
        };
        XHR.prototype.send = function () {
            const info = state.get(this);
            if (info) {
                const request = begin("xhr", info.method, info.url, info.headers);
                let responseStart;
                this.addEventListener("readystatechange", () => {
                    if (this.readyState === 2 && responseStart === undefined)
                        responseStart = now();
                });
                this.addEventListener("loadend", () => {
                    const responseHeaders = {};
                    for (const line of (this.getAllResponseHeaders() || "").trim().split(/[\r\n]+/)) {
                        const at = line.indexOf(":");
                        if (at > 0)
                            responseHeaders[line.slice(0, at).trim().toLowerCase()] = line.slice(at + 1).trim();
                    }
                    const fields = { responseStart, responseHeaders, contentType: responseHeaders["content-type"] };
                    if (this.status)
                        fields.status = this.status;
                    else
                        fields.error = "the request failed";
                    end(request, fields);
                });
            }
            return send.apply(this, arguments);
        };
    }
})();

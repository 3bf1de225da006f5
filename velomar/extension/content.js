// Remembers what the user right-clicked, so that the context-menu entry can
// hand over a link's text or a picture's alternative text as the comment.
"use strict";

(() => {
    const api = globalThis.browser ?? globalThis.chrome;
    let last = {text: "", alt: ""};

    function anchorFrom(element) {
        for (let e = element; e; e = e.parentElement)
            if (e instanceof HTMLAnchorElement) return e;
        return null;
    }

    document.addEventListener(
        "contextmenu",
        (event) => {
            const target = event.target instanceof Element ? event.target : null;
            if (!target) return;
            if (target instanceof HTMLAreaElement || target instanceof HTMLImageElement) {
                last = {text: "", alt: target.alt || ""};
                return;
            }
            const anchor = anchorFrom(target);
            last = {text: anchor ? anchor.innerText.trim() : "", alt: ""};
        },
        true,
    );

    api.runtime.onMessage.addListener((message, _sender, reply) => {
        if (message && message.type === "velomarContext") reply(last);
    });
})();

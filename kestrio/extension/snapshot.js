// What the extension runs inside the page. Each function is handed to
// scripting.executeScript on its own, so it must not use anything from
// outside its body.
"use strict";

// The page snapshot of platform/BrowserSnapshot.md, read in the top frame as
// the page's own script would see it: frames of the same origin are read
// through, a frame of another origin refuses access and gives only the
// address its element names. activeFrame is the path of frame indices to the
// window the user acted in; null follows the keyboard focus.
function kestrioPageSnapshot(activeFrame) {
    // document.all up to the HTML element: the doctype and comments before it
    // ("!") and the element itself, which holds the whole page. Readers stop
    // there; the elements inside it would repeat the page once per level.
    function elements(doc) {
        const all = [];
        for (let n = doc.firstChild; n; n = n.nextSibling) {
            if (n.nodeType === Node.DOCUMENT_TYPE_NODE) {
                all.push({tagName: "!", outerHTML: new XMLSerializer().serializeToString(n)});
            } else if (n.nodeType === Node.COMMENT_NODE) {
                all.push({tagName: "!", outerHTML: "<!--" + n.data + "-->"});
            } else if (n.nodeType === Node.ELEMENT_NODE) {
                all.push({tagName: n.tagName, outerHTML: n.outerHTML});
                break;
            }
        }
        return all;
    }

    function readable(win) {
        try {
            return win.document && win.document.documentElement !== undefined ? win.document : null;
        } catch (e) {
            return null; // another origin
        }
    }

    // The element of doc that holds the frame window child.
    function frameElement(doc, child) {
        for (const el of doc.querySelectorAll("iframe, frame, object, embed")) {
            if (el.contentWindow === child) return el;
        }
        return null;
    }

    function describeWindow(win, address) {
        const doc = readable(win);
        if (!doc) return {url: address, accessDenied: true};
        const selection = win.getSelection ? String(win.getSelection() || "") : "";
        const out = {
            url: win.location.href,
            document: {
                title: doc.title,
                links: Array.from(doc.links, (a) => ({href: a.href, innerText: a.innerText || ""})),
                images: Array.from(doc.images, (img) => ({src: img.src || img.currentSrc || ""})),
                all: elements(doc),
                selection: selection,
            },
        };
        const frames = [];
        for (let i = 0; i < win.frames.length; ++i) {
            const child = win.frames[i];
            const el = frameElement(doc, child);
            const named = el ? el.src || el.data || "" : "";
            frames.push(describeWindow(child, named));
        }
        if (frames.length) out.frames = frames;
        return out;
    }

    // The focused frame: follow the active element into frames we may read.
    function focusPath() {
        const path = [];
        let win = window;
        for (;;) {
            const doc = readable(win);
            const el = doc && doc.activeElement;
            if (!el || !el.contentWindow) return path;
            let i = 0;
            while (i < win.frames.length && win.frames[i] !== el.contentWindow) ++i;
            if (i === win.frames.length) return path;
            path.push(i);
            win = el.contentWindow;
        }
    }

    return {
        format: "browser-page-snapshot",
        version: 1,
        window: describeWindow(window, location.href),
        activeFrame: Array.isArray(activeFrame) ? activeFrame : focusPath(),
    };
}

// Run in the frame the user clicked: its path of frame indices from the top.
// Only what another origin's window lets anyone read is used.
function kestrioFramePath() {
    const path = [];
    let win = window;
    while (win !== win.parent) {
        const parent = win.parent;
        let i = 0;
        while (i < parent.frames.length && parent.frames[i] !== win) ++i;
        path.unshift(i);
        win = parent;
    }
    return path;
}

// Kestrio's extension: "Save page with Kestrio" on the toolbar and in the
// context menu of a page or a selection builds the snapshot of the page as
// shown (snapshot.js) and hands it to Kestrio over native messaging as the
// Start call; Kestrio then shows its save dialog. Messages and their chunks
// are described in kestrio/app/AutomationHost.h and platform/BrowserSnapshot.md.
"use strict";

if (typeof importScripts === "function") importScripts("snapshot.js");

const HOST = "kestrio.kesapp";
const TITLE = "Save page with Kestrio";
const MENU_ID = "kestrio-save";
// UTF-16 units of JSON text per message: at most 768 KB once encoded, under
// the 1 MB that any browser passes to or from a native host in one message.
const CHUNK_CHARS = 128 * 1024;

let lastCall = 0;

// Each run of the action, newest last; each settles with what happened once
// Kestrio has ended (read by the extension's test, handy when debugging).
globalThis.kestrioRuns = [];

function createMenu() {
    chrome.contextMenus.removeAll(() => {
        chrome.contextMenus.create({id: MENU_ID, title: TITLE, contexts: ["page", "frame", "selection"]});
    });
}
chrome.runtime.onInstalled.addListener(createMenu);
chrome.runtime.onStartup.addListener(createMenu);

chrome.action.onClicked.addListener((tab) => run(tab, 0));
chrome.contextMenus.onClicked.addListener((info, tab) => {
    if (info.menuItemId === MENU_ID) run(tab, info.frameId || 0);
});

function run(tab, frameId) {
    const done = savePage(tab, frameId).catch((e) => ({error: String(e && e.message || e)}));
    globalThis.kestrioRuns.push(done);
    done.then((outcome) => showOutcome(tab, outcome));
    return done;
}

async function savePage(tab, frameId) {
    let activeFrame = null; // the toolbar: the frame that has the focus
    if (frameId) {
        try {
            const [r] = await inject({target: {tabId: tab.id, frameIds: [frameId]}, func: kestrioFramePath});
            activeFrame = r.result;
        } catch (e) {
            // A frame of another site the page may not read: its page is saved.
            activeFrame = [];
        }
    }
    const [r] = await inject({target: {tabId: tab.id}, func: kestrioPageSnapshot, args: [activeFrame]});
    return handOver(r.result);
}

// The access to the page that a click grants may reach the page's process a
// little after the click's event reaches us: a refusal is tried again after
// the tasks already queued have run, a few times.
async function inject(details) {
    for (let tries = 1; ; ++tries) {
        try {
            return await chrome.scripting.executeScript(details);
        } catch (e) {
            if (tries === 5 || !/access|permission/i.test(String(e && e.message))) throw e;
            await new Promise((resolve) => setTimeout(resolve, 0));
        }
    }
}

// Starts Kestrio, calls Start, then lets go of the object but keeps the
// connection, over which Kestrio asks for downloads until it ends.
function handOver(snapshot) {
    return new Promise((resolve) => {
        const outcome = {answer: null, navigated: [], downloads: []};
        const started = []; // downloads being started
        const id = ++lastCall;
        const port = chrome.runtime.connectNative(HOST);
        let transfer = null;
        port.onMessage.addListener((m) => {
            if (typeof m.navigate === "string") {
                outcome.navigated.push(m.navigate);
                started.push(chrome.downloads.download({url: m.navigate}).then(
                    (downloadId) => outcome.downloads.push(downloadId),
                    (e) => (outcome.error = "Cannot download " + m.navigate + ": " + e.message)));
                return;
            }
            const ours = (m.answer === "Start" && m.id === id) || (transfer && m.transfer === transfer);
            if (!ours || outcome.answer) return;
            outcome.answer = m;
            if (!m.ok) {
                outcome.error = (m.error && m.error.message) || "Kestrio refused the page.";
                port.disconnect();
                resolve(outcome);
                return;
            }
            port.postMessage({call: "Release", id: "release-" + id});
        });
        port.onDisconnect.addListener(() => {
            const e = chrome.runtime.lastError;
            if (e && !outcome.answer) outcome.error = e.message;
            Promise.allSettled(started).then(() => resolve(outcome));
        });
        transfer = send(port, {call: "Start", id: id, snapshot: snapshot});
    });
}

// Posts the message whole when it is short, else in numbered chunks of its
// JSON text; gives the chunks' transfer id, or null.
function send(port, message) {
    const text = JSON.stringify(message);
    if (text.length <= CHUNK_CHARS) {
        port.postMessage(message);
        return null;
    }
    const pieces = [];
    for (let at = 0; at < text.length;) {
        let end = Math.min(at + CHUNK_CHARS, text.length);
        const last = text.charCodeAt(end - 1);
        if (end < text.length && last >= 0xd800 && last <= 0xdbff) --end; // keep a pair whole
        pieces.push(text.slice(at, end));
        at = end;
    }
    const transfer = "start-" + message.id + "-" + Date.now();
    pieces.forEach((data, i) => port.postMessage({transfer: transfer, chunk: i, of: pieces.length, data: data}));
    return transfer;
}

// A failure shows on the toolbar button of the tab, with the reason as its title.
function showOutcome(tab, outcome) {
    if (!outcome.error) {
        chrome.action.setBadgeText({tabId: tab.id, text: ""});
        chrome.action.setTitle({tabId: tab.id, title: TITLE});
        return;
    }
    console.error("Kestrio:", outcome.error);
    chrome.action.setBadgeText({tabId: tab.id, text: "!"});
    chrome.action.setTitle({tabId: tab.id, title: "Kestrio: " + outcome.error});
}

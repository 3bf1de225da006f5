// Velomar's browser companion: a context-menu entry on links and pictures,
// and the capture of downloads the browser starts. Every decision and every
// hand-over goes to Velomar's native-messaging host (messages in README.md);
// the matching rule is Velomar's own and is never repeated here.
"use strict";

const api = globalThis.browser ?? globalThis.chrome;
const HOST = "org.velomar.api";
const MENU_ID = "velomar-download";
// Our messages stay well under the host's limit of 64 KiB.
const MAX_MESSAGE = 60000;
const MAX_COMMENT = 4096;

// Outcomes, for whoever drives the extension (tests, debugging).
globalThis.velomarLog = [];

function ask(message) {
    return api.runtime.sendNativeMessage(HOST, message);
}

function utf8Length(s) {
    return new TextEncoder().encode(s).length;
}

// Shortens the comment, then drops the referrer, until the message fits;
// null when even the address alone does not.
function fitted(message) {
    const m = {...message, comment: (message.comment || "").slice(0, MAX_COMMENT)};
    if (utf8Length(JSON.stringify(m)) <= MAX_MESSAGE) return m;
    m.comment = "";
    if (utf8Length(JSON.stringify(m)) <= MAX_MESSAGE) return m;
    m.referer = "";
    return utf8Length(JSON.stringify(m)) <= MAX_MESSAGE ? m : null;
}

async function handOver(url, comment, referer, how) {
    const message = fitted({type: "add", url, comment, referer});
    let answer;
    if (!message) answer = {ok: false, error: "address too long"};
    else {
        try {
            answer = await ask(message);
        } catch (e) {
            answer = {ok: false, error: String(e && e.message ? e.message : e)};
        }
    }
    globalThis.velomarLog.push({how, url, comment, referer, answer});
    return answer;
}

async function installMenu() {
    let title = "";
    try {
        const hello = await ask({type: "hello"});
        title = hello && hello.menuText;
    } catch (e) {
        globalThis.velomarLog.push({how: "hello", error: String(e)});
    }
    globalThis.velomarMenuTitle = title || "Download by Velomar...";
    await api.contextMenus.removeAll();
    api.contextMenus.create({
        id: MENU_ID,
        title: title || "Download by Velomar...",
        contexts: ["link", "image"],
    });
}

api.runtime.onInstalled.addListener(installMenu);
api.runtime.onStartup.addListener(installMenu);

// What the page's script tells about the element clicked.
async function clickedDetails(tab, frameId) {
    try {
        return (await api.tabs.sendMessage(tab.id, {type: "velomarContext"}, {frameId})) || {};
    } catch {
        return {};
    }
}

async function menuClicked(info, tab) {
    if (info.menuItemId !== MENU_ID) return;
    const details = tab ? await clickedDetails(tab, info.frameId || 0) : {};
    const picture = info.mediaType === "image";
    const url = info.linkUrl || info.srcUrl;
    const comment = picture ? details.alt || "" : details.text || info.linkText || "";
    if (url) await handOver(url, comment, info.pageUrl || "", "menu");
}
api.contextMenus.onClicked.addListener((info, tab) => {
    menuClicked(info, tab);
});
// Reachable for a driver of the browser, where no menu can be clicked.
globalThis.velomarMenuClicked = menuClicked;

function capturable(url) {
    return /^(https?|ftp):/i.test(url || "");
}

// Asks Velomar about a download the browser started; a captured one is
// cancelled and removed from the browser's list and handed over.
async function decide(item) {
    if (item.byExtensionId && item.byExtensionId === api.runtime.id) return false;
    const url = item.finalUrl || item.url;
    if (!capturable(url) || url.length > MAX_MESSAGE / 2) return false;
    let answer;
    try {
        answer = await ask({type: "shouldCapture", url});
    } catch (e) {
        globalThis.velomarLog.push({how: "shouldCapture", url, error: String(e)});
        return false;
    }
    globalThis.velomarLog.push({how: "asked", url, capture: !!(answer && answer.capture)});
    if (!answer || !answer.capture) return false;
    try {
        await api.downloads.cancel(item.id);
        await api.downloads.erase({id: item.id});
    } catch {
        // already over: it is handed over all the same
    }
    await handOver(answer.url || url, "", item.referrer || "", "download");
    return true;
}

if (api.downloads.onDeterminingFilename) {
    // Chromium holds the download until it has a name: nothing is written
    // before Velomar has answered.
    api.downloads.onDeterminingFilename.addListener((item, suggest) => {
        decide(item).then((captured) => {
            if (!captured) suggest();
        });
        return true;
    });
} else {
    api.downloads.onCreated.addListener((item) => {
        decide(item);
    });
}

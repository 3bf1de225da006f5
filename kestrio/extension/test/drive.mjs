// Drives headless Chromium with Kestrio's extension loaded: opens a page,
// selects the text of one element, presses the extension's toolbar button
// and waits until Kestrio, started by the browser, has ended and the
// downloads it handed back to the browser are over. Prints the outcome of the
// extension's run as one JSON line.
//
// Started by kestrio/app/Extension_test.cpp, which serves the pages and sets
// the environment that the browser passes on to Kestrio. Arguments:
//   node drive.mjs <extension folder> <user data folder> <page address> <selector>
// Exit status: 0 done, 1 failed, 77 Chromium cannot start here (skip).
import {chromium} from "playwright-core";
import fs from "node:fs";

const [extension, userData, address, selector] = process.argv.slice(2);
const bound = 30000; // ms, for every wait below

function executable() {
    for (const p of ["/usr/lib/chromium/chromium", "/usr/bin/chromium"])
        if (fs.existsSync(p)) return p;
    return null;
}

async function main() {
    const exe = executable();
    if (!exe) {
        console.log("SKIP: Chromium is not installed (Debian package chromium)");
        return 77;
    }
    let context;
    try {
        context = await chromium.launchPersistentContext(userData, {
            executablePath: exe,
            headless: true,
            timeout: bound,
            ignoreDefaultArgs: ["--disable-extensions"],
            args: [
                `--disable-extensions-except=${extension}`,
                `--load-extension=${extension}`,
                "--enable-unsafe-extension-debugging",
            ],
        });
    } catch (e) {
        console.log(`SKIP: Chromium cannot start here: ${e.message.split("\n")[0]}`);
        return 77;
    }
    try {
        let [worker] = context.serviceWorkers();
        if (!worker) worker = await context.waitForEvent("serviceworker", {timeout: bound});
        const id = new URL(worker.url()).host;

        const page = await context.newPage();
        await page.goto(address, {waitUntil: "load", timeout: bound});
        await page.evaluate((sel) => {
            const range = document.createRange();
            range.selectNodeContents(document.querySelector(sel));
            const s = getSelection();
            s.removeAllRanges();
            s.addRange(range);
        }, selector);

        // The toolbar button, as a click on it: the browser grants the
        // extension the page (activeTab) as it does for the user.
        const browserSession = await context.browser().newBrowserCDPSession();
        const {targetInfos} = await browserSession.send("Target.getTargets", {filter: [{type: "tab"}]});
        const tab = targetInfos.find((t) => t.url === page.url());
        if (!tab) throw new Error(`no tab shows ${page.url()}`);
        await browserSession.send("Extensions.triggerAction", {id, targetId: tab.targetId});

        const outcome = await worker.evaluate(async (limit) => {
            const start = Date.now();
            while (!globalThis.kestrioRuns.length) {
                if (Date.now() - start > limit) return {error: "the action did not run"};
                await new Promise((r) => setTimeout(r, 20));
            }
            return await globalThis.kestrioRuns[globalThis.kestrioRuns.length - 1];
        }, bound);
        // Downloads that Kestrio handed back to the browser, once they end.
        outcome.downloadStates = await worker.evaluate(
            ({ids, limit}) =>
                Promise.all(
                    ids.map(
                        (downloadId) =>
                            new Promise((resolve) => {
                                const finish = (state) => {
                                    chrome.downloads.onChanged.removeListener(changed);
                                    clearTimeout(timer);
                                    resolve(state);
                                };
                                const check = async () => {
                                    const [d] = await chrome.downloads.search({id: downloadId});
                                    if (d && d.state !== "in_progress") finish(d.state);
                                };
                                const changed = (delta) => delta.id === downloadId && check();
                                const timer = setTimeout(() => finish("timed out"), limit);
                                chrome.downloads.onChanged.addListener(changed);
                                check();
                            }),
                    ),
                ),
            {ids: outcome.downloads || [], limit: bound},
        );
        // Where a context-menu click in each frame would hand the page over:
        // the frames' paths as the extension finds them from inside.
        outcome.framePaths = await worker.evaluate(async (url) => {
            const [tab] = await chrome.tabs.query({url});
            const found = await chrome.scripting.executeScript({
                target: {tabId: tab.id, allFrames: true},
                func: kestrioFramePath,
            });
            return found.map((r) => r.result);
        }, page.url());
        console.log(JSON.stringify({extensionId: id, ...outcome}));
        return outcome.error ? 1 : 0;
    } finally {
        await context.close();
    }
}

main().then(
    (code) => process.exit(code),
    (e) => {
        console.log(`FAILED: ${e.stack || e}`);
        process.exit(1);
    },
);

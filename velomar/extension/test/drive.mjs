// Drives headless Chromium with Velomar's extension loaded against a page of
// the test's server, and prints what the extension did as one JSON line.
//
// Started by velomar/desktop/BrowserExtension_test.cpp, which runs Velomar
// and the server and sets the environment the browser passes on to the host.
//   node drive.mjs <extension folder> <user data folder> <page address> <mode>
// mode "on": clicks the links #zip and #asp, then runs the context-menu
// handler on the link #menu; mode "off": clicks #zip only.
// Exit status: 0 done, 1 failed, 77 Chromium cannot start here (skip).
import {chromium} from "playwright-core";
import {spawn} from "node:child_process";
import fs from "node:fs";

const [extension, userData, address, mode] = process.argv.slice(2);
const bound = 30000; // ms, for every wait below

function executable() {
    for (const p of ["/usr/lib/chromium/chromium", "/usr/bin/chromium"])
        if (fs.existsSync(p)) return p;
    return null;
}

// Waits in the extension until its log has `n` entries that `how` names.
function logged(worker, how, n) {
    return worker.evaluate(
        async ({how, n, limit}) => {
            const start = Date.now();
            const found = () => globalThis.velomarLog.filter((e) => how.includes(e.how));
            while (found().length < n) {
                if (Date.now() - start > limit) break;
                await new Promise((r) => setTimeout(r, 20));
            }
            return found();
        },
        {how, n, limit: bound},
    );
}

async function main() {
    const exe = executable();
    if (!exe) {
        console.log("SKIP: Chromium is not installed (Debian package chromium)");
        return 77;
    }
    // Started here rather than by Playwright's launcher, which would take
    // over the browser's downloads and keep them from the extension.
    const browserProcess = spawn(
        exe,
        [
            "--headless=new",
            "--no-sandbox",
            "--no-first-run",
            "--no-default-browser-check",
            "--remote-debugging-port=0",
            `--user-data-dir=${userData}`,
            `--disable-extensions-except=${extension}`,
            `--load-extension=${extension}`,
            "about:blank",
        ],
        {stdio: ["ignore", "ignore", "pipe"]},
    );
    let browser;
    try {
        const endpoint = await new Promise((resolve, reject) => {
            let text = "";
            const timer = setTimeout(() => reject(new Error("no DevTools endpoint")), bound);
            browserProcess.stderr.on("data", (chunk) => {
                text += chunk;
                const m = text.match(/DevTools listening on (ws:\/\/\S+)/);
                if (m) {
                    clearTimeout(timer);
                    resolve(m[1]);
                }
            });
            browserProcess.on("exit", (code) => reject(new Error(`exited with ${code}: ${text}`)));
            browserProcess.on("error", reject);
        });
        browser = await chromium.connectOverCDP(endpoint, {noDefaults: true, timeout: bound});
    } catch (e) {
        browserProcess.kill("SIGKILL");
        console.log(`SKIP: Chromium cannot start here: ${e.message.split("\n")[0]}`);
        return 77;
    }
    const context = browser.contexts()[0];
    try {
        let [worker] = context.serviceWorkers();
        if (!worker) worker = await context.waitForEvent("serviceworker", {timeout: bound});
        const id = new URL(worker.url()).host;
        const menuTitle = await worker.evaluate(async (limit) => {
            const start = Date.now();
            while (!globalThis.velomarMenuTitle && Date.now() - start < limit)
                await new Promise((r) => setTimeout(r, 20));
            return globalThis.velomarMenuTitle;
        }, bound);

        const page = await context.newPage();
        await page.goto(address, {waitUntil: "load", timeout: bound});
        const outcome = {extensionId: id, menuTitle};
        await page.click("#zip");
        outcome.zip = await logged(worker, ["asked"], 1);
        if (mode === "on") {
            outcome.zipHandOver = await logged(worker, ["download"], 1);
            await page.click("#asp");
            outcome.asp = (await logged(worker, ["asked"], 2)).slice(1);
            // The context menu as the user opens it on the link: the page's
            // script sees the event, then the entry's handler runs.
            await page.click("#menu", {button: "right"});
            await worker.evaluate(async (pageUrl) => {
                const [tab] = await chrome.tabs.query({url: pageUrl});
                const link = new URL("/files/menu.zip", pageUrl).href;
                await globalThis.velomarMenuClicked(
                    {menuItemId: "velomar-download", linkUrl: link, pageUrl, frameId: 0},
                    tab,
                );
            }, page.url());
            outcome.menu = await logged(worker, ["menu"], 1);
        }
        // What became of the downloads in the browser itself.
        outcome.downloads = await worker.evaluate(async () =>
            (await chrome.downloads.search({})).map((d) => ({url: d.url, state: d.state})),
        );
        console.log(JSON.stringify(outcome));
        return 0;
    } finally {
        await browser.close().catch(() => {});
        browserProcess.kill("SIGTERM");
        await new Promise((r) => (browserProcess.exitCode !== null ? r() : browserProcess.on("exit", r)));
    }
}

main().then(
    (code) => process.exit(code),
    (e) => {
        console.log(`FAILED: ${e.stack || e}`);
        process.exit(1);
    },
);

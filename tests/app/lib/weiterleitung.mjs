// An address that carries the installer's one-time key reaches the default handler as a
// private page of the program's data folder that forwards to it; the key itself never shows
// in a command line.
import assert from "node:assert/strict";
import fs from "node:fs";
import path from "node:path";
import { createRequire } from "node:module";
import { fileURLToPath, pathToFileURL } from "node:url";

const require = createRequire(import.meta.url);
const { chromium } = require("../../node_modules/playwright-core");

const KENNUNG = "de.klubwerk-cms.client";

const entity = { amp: "&", lt: "<", gt: ">", quot: "\"", "#39": "'" };
const html = (text) => text.replace(/&(amp|lt|gt|quot|#39);/g, (_, n) => entity[n]);

// The handler's entry (what the browser was given): the forwarding page, private to the user
// in a private folder. Returns the address it forwards to, which both its refresh and its
// link name.
export function weiterleitungLesen(umgebung, eintrag) {
  assert.doesNotMatch(eintrag, /schluessel/, "no key on the command line");
  // GIO hands a local file to a handler that takes addresses as its path.
  const datei = eintrag.startsWith("file:") ? fileURLToPath(eintrag) : eintrag;
  const ordner = path.join(umgebung.daten, KENNUNG, "weiterleitung");
  assert.equal(path.dirname(datei), ordner);
  assert.match(path.basename(datei), /^weiter-[0-9a-f]{32}\.html$/);
  const st = fs.lstatSync(datei);
  assert.ok(st.isFile(), "a file, not a link");
  assert.equal(st.mode & 0o777, 0o600);
  assert.equal(fs.lstatSync(ordner).mode & 0o777, 0o700);
  const inhalt = fs.readFileSync(datei, "utf8");
  const auffrischen = /<meta http-equiv="refresh" content="0; url=([^"]*)">/.exec(inhalt);
  const verweis = /<a id="ziel" href="([^"]*)">/.exec(inhalt);
  assert.ok(auffrischen && verweis, inhalt);
  assert.equal(html(auffrischen[1]), html(verweis[1]));
  return html(verweis[1]);
}

// Opens the page in a browser of its own; resolves with the address it lands on.
export async function weiterleitungFolgen(eintrag) {
  const args = ["--headless", "--disable-gpu", "--no-first-run", "--no-proxy-server",
    "--host-resolver-rules=MAP * ~NOTFOUND, EXCLUDE 127.0.0.1, EXCLUDE localhost"];
  if (process.getuid && process.getuid() === 0) args.push("--no-sandbox");
  const browser = await chromium.launch({ executablePath: "/usr/bin/chromium", headless: true, args });
  try {
    const page = await browser.newPage();
    await page.goto(eintrag.startsWith("file:") ? eintrag : pathToFileURL(eintrag).href);
    await page.waitForURL((u) => u.protocol !== "file:", { timeout: 15000 });
    return page.url();
  } finally {
    await browser.close();
  }
}

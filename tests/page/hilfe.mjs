// Shared harness of the page tests: the page as our own serving code delivers it, Debian's
// chromium through playwright-core, and a fake host bridge under the real global name.
import { spawn } from "node:child_process";
import { existsSync } from "node:fs";
import path from "node:path";
import { fileURLToPath } from "node:url";
import { createRequire } from "node:module";

const require = createRequire(import.meta.url);
const { chromium } = require("../node_modules/playwright-core");

const hier = path.dirname(fileURLToPath(import.meta.url));
export const quellen = path.resolve(hier, "../..");

function serverPfad() {
  const bau = process.env.KLUBWERK_BAU
    ? path.resolve(process.env.KLUBWERK_BAU)
    : path.join(quellen, "build", "test");
  return path.join(bau, "klubwerk-seiten-server");
}

// Starts the asset server on a free loopback port; resolves with its base address.
export async function seitenServerStarten() {
  const programm = serverPfad();
  if (!existsSync(programm)) {
    throw new Error(`${programm} fehlt: erst bauen (cmake --build … --target klubwerk-seiten-server) `
      + "oder KLUBWERK_BAU auf den Bauordner setzen");
  }
  const kind = spawn(programm, ["--port", "0"], { stdio: ["ignore", "pipe", "inherit"] });
  const basis = await new Promise((ok, nein) => {
    let puffer = "";
    const frist = setTimeout(() => nein(new Error("Seiten-Server meldet keine Adresse")), 10000);
    kind.stdout.on("data", (d) => {
      puffer += d;
      // The first line is the port.
      const zeile = puffer.match(/^(\d+)\r?\n/);
      if (zeile) { clearTimeout(frist); ok(`http://127.0.0.1:${zeile[1]}`); }
    });
    kind.on("exit", (code) => { clearTimeout(frist); nein(new Error(`Seiten-Server endete (${code})`)); });
  });
  kind.stdout.resume();
  return { basis, beenden: () => { if (kind.exitCode === null) kind.kill("SIGTERM"); } };
}

export async function browserStarten() {
  const args = [
    "--headless", "--disable-gpu", "--disable-quic", "--no-first-run",
    "--disable-background-networking", "--disable-component-update", "--disable-sync",
    "--no-proxy-server",
    // Nothing but loopback is ever resolved; other hosts are answered by route interception.
    "--host-resolver-rules=MAP * ~NOTFOUND, EXCLUDE 127.0.0.1, EXCLUDE localhost",
  ];
  if (process.getuid && process.getuid() === 0) args.push("--no-sandbox");
  return chromium.launch({ executablePath: "/usr/bin/chromium", headless: true, args });
}

// The fake bridge: a frozen window.klubwerk whose invoke goes to the test's handler in node
// and rejects with the plain error string, as the host's bridge does; `start` is what the host
// tells of the page's start, when given.
function bruecke(start) {
  const handler = {};
  const invoke = (befehl, args) => window.__klubwerkBefehl(befehl, args === undefined ? null : args)
    .then((a) => (Object.hasOwn(a, "err") ? Promise.reject(a.err) : a.ok));
  const listen = (name, fn) => {
    (handler[name] ||= []).push(fn);
    return Promise.resolve(() => {});
  };
  Object.defineProperty(window, "__klubwerkEreignis", {
    value: (name, payload) => { for (const fn of handler[name] || []) fn({ event: name, payload }); },
  });
  const k = start ? { invoke, listen, start: Object.freeze(start) } : { invoke, listen };
  Object.defineProperty(window, "klubwerk", { value: Object.freeze(k) });
}

export class Fehler {
  constructor(text) { this.text = text; }
}

// Opens the page in a fresh context. `antworten` maps a command to a value, a `Fehler`, or a
// function (args, n) returning either (it may be async; n counts that command's calls).
// Commands without an entry answer null. `speicher` presets localStorage; `start` is the
// host's word on the start ({ umschalt, nachAbsturz }).
export async function seiteOeffnen(browser, basis, { antworten = {}, speicher, uhr = false, start } = {}) {
  const context = await browser.newContext();
  const aufrufe = [];
  const konsole = [];
  const zaehler = {};
  await context.exposeFunction("__klubwerkBefehl", async (befehl, args) => {
    aufrufe.push({ befehl, args });
    zaehler[befehl] = (zaehler[befehl] || 0) + 1;
    let a = Object.hasOwn(antworten, befehl) ? antworten[befehl] : null;
    try {
      if (typeof a === "function") a = await a(args, zaehler[befehl]);
    } catch (e) {
      return { err: e instanceof Fehler ? e.text : String(e) };
    }
    if (a instanceof Fehler) return { err: a.text };
    return { ok: a === undefined ? null : a };
  });
  await context.addInitScript(bruecke, start ?? null);
  if (speicher) {
    await context.addInitScript((werte) => {
      for (const [k, v] of Object.entries(werte)) localStorage.setItem(k, v);
    }, speicher);
  }
  const page = await context.newPage();
  page.on("console", (m) => { if (m.type() === "error") konsole.push(m.text()); });
  page.on("pageerror", (e) => konsole.push(String(e)));
  if (uhr) {
    // Time stands still from the start; the test moves it with page.clock.runFor.
    await page.clock.install({ time: 0 });
    await page.clock.pauseAt(1);
  }
  await page.goto(basis + "/index.html");
  await page.waitForFunction(() => document.documentElement.dataset.skript === "ok");
  return {
    page, context, aufrufe, konsole,
    befehle: () => aufrufe.map((a) => a.befehl),
    aufrufeVon: (befehl) => aufrufe.filter((a) => a.befehl === befehl).map((a) => a.args),
    ereignis: (name, payload) => page.evaluate(([n, p]) => window.__klubwerkEreignis(n, p), [name, payload]),
    text: (id) => page.locator("#" + id).textContent(),
    // Clicks a button and waits until its action has ended (busy enables it again).
    klick: async (selektor) => {
      await page.click(selektor);
      await page.waitForFunction((sel) => !document.querySelector(sel).disabled, selektor);
    },
    sichtbar: (id) => page.locator("#" + id).isVisible(),
    schliessen: () => context.close(),
  };
}

// A promise the test resolves by hand, to hold a command open.
export function offen() {
  let loesen;
  const p = new Promise((ok) => { loesen = ok; });
  return { p, loesen };
}

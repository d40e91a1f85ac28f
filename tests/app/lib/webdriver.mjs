// Drives the real program through WebKitWebDriver. The program must be built with
// -DKLUBWERK_AUTOMATION=ON; the driver starts it with "--automation" and the session's first
// window is `main`. Every test gets its own HOME and XDG folders (umgebungBauen), so no test
// sees another's storage, and a fake default handler that logs what it was given.
import { spawn } from "node:child_process";
import fs from "node:fs";
import net from "node:net";
import os from "node:os";
import path from "node:path";
import { fileURLToPath } from "node:url";

const hier = path.dirname(fileURLToPath(import.meta.url));
export const quellen = path.resolve(hier, "../../..");

// The build folder: $KLUBWERK_BAU, else build/test.
export function bauOrdner() {
  return path.resolve(process.env.KLUBWERK_BAU || path.join(quellen, "build/test"));
}

// The program under test: $KLUBWERK_PROGRAMM, else klubwerk-cms in the build folder.
export function programmPfad() {
  return path.resolve(process.env.KLUBWERK_PROGRAMM || path.join(bauOrdner(), "klubwerk-cms"));
}

export function freierPort() {
  return new Promise((resolve, reject) => {
    const s = net.createServer();
    s.unref();
    s.on("error", reject);
    s.listen(0, "127.0.0.1", () => {
      const { port } = s.address();
      s.close(() => resolve(port));
    });
  });
}

export const warten = (ms) => new Promise((r) => setTimeout(r, ms));

// An isolated environment: HOME, XDG_{DATA,CONFIG,CACHE}_HOME, the desktop folder, and a
// default handler for https, http, mailto and tel whose every call appends its argument to
// `handlerLog`. `aufraeumen()` removes the folder.
export function umgebungBauen({ basis = process.env, extra = {} } = {}) {
  const wurzel = fs.mkdtempSync(path.join(os.tmpdir(), "klubwerk-app-"));
  const home = path.join(wurzel, "home");
  const daten = path.join(home, ".local/share");
  const konfig = path.join(home, ".config");
  const cache = path.join(home, ".cache");
  const desktop = path.join(home, "Desktop");
  for (const d of [daten, konfig, cache, desktop, path.join(daten, "applications")]) fs.mkdirSync(d, { recursive: true });

  const handlerLog = path.join(wurzel, "handler.log");
  const handler = path.join(wurzel, "handler.sh");
  fs.writeFileSync(handler, `#!/bin/sh\nprintf '%s\\n' "$1" >> '${handlerLog}'\n`, { mode: 0o755 });
  fs.writeFileSync(
    path.join(daten, "applications", "klubwerk-test-handler.desktop"),
    ["[Desktop Entry]", "Type=Application", "Name=Klubwerk test handler", `Exec=${handler} %u`, "NoDisplay=true",
      "MimeType=x-scheme-handler/https;x-scheme-handler/http;x-scheme-handler/mailto;x-scheme-handler/tel;", ""].join("\n"),
  );
  fs.writeFileSync(
    path.join(konfig, "mimeapps.list"),
    ["[Default Applications]", ...["https", "http", "mailto", "tel"].map((s) => `x-scheme-handler/${s}=klubwerk-test-handler.desktop`), ""].join("\n"),
  );
  fs.writeFileSync(path.join(konfig, "user-dirs.dirs"), `XDG_DESKTOP_DIR="${desktop}"\n`);

  const env = {
    ...basis,
    HOME: home,
    XDG_DATA_HOME: daten,
    XDG_CONFIG_HOME: konfig,
    XDG_CACHE_HOME: cache,
    XDG_DATA_DIRS: "/usr/local/share:/usr/share",
    no_proxy: "127.0.0.1,localhost,::1",
    NO_PROXY: "127.0.0.1,localhost,::1",
    ...extra,
  };
  for (const k of ["http_proxy", "https_proxy", "HTTP_PROXY", "HTTPS_PROXY", "all_proxy", "ALL_PROXY"]) if (!(k in extra)) delete env[k];

  return {
    wurzel, home, daten, konfig, cache, desktop, handlerLog, env,
    // What the fake handler was given, one entry per call.
    geoeffnet() {
      return fs.existsSync(handlerLog) ? fs.readFileSync(handlerLog, "utf8").split("\n").filter(Boolean) : [];
    },
    aufraeumen() {
      // The webview's helper processes may still be writing their caches for a moment.
      fs.rmSync(wurzel, { recursive: true, force: true, maxRetries: 10, retryDelay: 100 });
    },
  };
}

class WebDriverFehler extends Error {
  constructor(status, wert) {
    super(`WebDriver ${status}: ${wert?.error ?? ""} ${wert?.message ?? JSON.stringify(wert)}`);
    this.status = status;
    this.wert = wert;
  }
}

// A running WebKitWebDriver on a free loopback port.
export class Treiber {
  static async starten({ env = process.env } = {}) {
    const port = await freierPort();
    const kind = spawn("WebKitWebDriver", [`--port=${port}`, "--host=127.0.0.1"], { env, stdio: ["ignore", "pipe", "pipe"] });
    const t = new Treiber(kind, port);
    kind.stdout.on("data", (d) => t.ausgabe.push(d.toString()));
    kind.stderr.on("data", (d) => t.ausgabe.push(d.toString()));
    for (let i = 0; i < 100; i++) {
      try {
        const r = await fetch(`${t.basis}/status`);
        if (r.ok) return t;
      } catch {}
      await warten(50);
    }
    t.beenden();
    throw new Error(`WebKitWebDriver did not answer on port ${port}: ${t.ausgabe.join("")}`);
  }

  constructor(kind, port) {
    this.kind = kind;
    this.port = port;
    this.basis = `http://127.0.0.1:${port}`;
    this.ausgabe = [];
  }

  get pid() {
    return this.kind.pid;
  }

  async anfrage(methode, pfad, koerper) {
    const r = await fetch(this.basis + pfad, {
      method: methode,
      headers: koerper === undefined ? {} : { "content-type": "application/json" },
      body: koerper === undefined ? undefined : JSON.stringify(koerper),
    });
    const text = await r.text();
    const json = text ? JSON.parse(text) : {};
    if (!r.ok) throw new WebDriverFehler(r.status, json.value);
    return json.value;
  }

  // A session on the program: binary and arguments ("--automation" is added).
  async sitzung({ binary = programmPfad(), args = [], seitenladen = 10000, skript = 15000 } = {}) {
    const wert = await this.anfrage("POST", "/session", {
      capabilities: {
        alwaysMatch: {
          "webkitgtk:browserOptions": { binary, args: ["--automation", ...args] },
          timeouts: { pageLoad: seitenladen, script: skript },
        },
      },
    });
    return new Sitzung(this, wert.sessionId, wert.capabilities);
  }

  beenden() {
    if (this.kind.exitCode === null && this.kind.signalCode === null) this.kind.kill("SIGTERM");
  }
}

export class Sitzung {
  constructor(treiber, id, faehigkeiten) {
    this.treiber = treiber;
    this.id = id;
    this.faehigkeiten = faehigkeiten;
  }

  anfrage(methode, pfad, koerper) {
    return this.treiber.anfrage(methode, `/session/${this.id}${pfad}`, koerper);
  }

  // Runs `skript` (a function body) in the current window; `arguments` holds `args`.
  ausfuehren(skript, args = []) {
    return this.anfrage("POST", "/execute/sync", { script: skript, args });
  }

  // Like ausfuehren; the last element of `arguments` is the callback to call with the result.
  ausfuehrenAsync(skript, args = []) {
    return this.anfrage("POST", "/execute/async", { script: skript, args });
  }

  // invoke through the page's bridge: {ok: value} or {err: text}.
  aufrufen(befehl, args) {
    return this.ausfuehrenAsync(
      `const fertig = arguments[arguments.length - 1];
       const a = arguments.length > 2 ? arguments[1] : undefined;
       window.klubwerk.invoke(arguments[0], a).then((ok) => fertig({ ok }), (err) => fertig({ err }));`,
      args === undefined ? [befehl] : [befehl, args],
    );
  }

  // Waits until `bedingung` (a function body returning a truthy value) holds in the page.
  async warteAuf(bedingung, { frist = 10000, args = [] } = {}) {
    const ende = Date.now() + frist;
    let letzter;
    while (Date.now() < ende) {
      try {
        letzter = await this.ausfuehren(bedingung, args);
        if (letzter) return letzter;
      } catch (e) {
        letzter = e;
      }
      await warten(100);
    }
    throw new Error(`condition not met within ${frist} ms: ${bedingung} (last: ${letzter})`);
  }

  titel() { return this.anfrage("GET", "/title"); }
  adresse() { return this.anfrage("GET", "/url"); }
  fensterRechteck() { return this.anfrage("GET", "/window/rect"); }
  fenster() { return this.anfrage("GET", "/window/handles"); }
  fensterWechseln(handle) { return this.anfrage("POST", "/window", { handle }); }
  navigieren(url) { return this.anfrage("POST", "/url", { url }); }
  zeitlimits(werte) { return this.anfrage("POST", "/timeouts", werte); }

  async beenden() {
    try {
      await this.treiber.anfrage("DELETE", `/session/${this.id}`);
    } catch {}
  }
}

function lebt(pid) {
  try {
    const stat = fs.readFileSync(`/proc/${pid}/stat`, "utf8");
    return stat.slice(stat.lastIndexOf(")") + 2, stat.lastIndexOf(")") + 3) !== "Z";
  } catch {
    return false;
  }
}

// The PIDs of a process and all its descendants (from /proc).
export function prozessBaum(wurzelPid) {
  const kinder = new Map();
  for (const eintrag of fs.readdirSync("/proc")) {
    if (!/^\d+$/.test(eintrag)) continue;
    try {
      const stat = fs.readFileSync(`/proc/${eintrag}/stat`, "utf8");
      const ppid = Number(stat.slice(stat.lastIndexOf(")") + 2).split(" ")[1]);
      if (!kinder.has(ppid)) kinder.set(ppid, []);
      kinder.get(ppid).push(Number(eintrag));
    } catch {}
  }
  const alle = [];
  const offen = [wurzelPid];
  while (offen.length) {
    const p = offen.pop();
    alle.push(p);
    offen.push(...(kinder.get(p) ?? []));
  }
  return alle;
}

// The program's PID among the driver's descendants (its executable is `binary`).
export function programmPid(treiberPid, binary = programmPfad()) {
  const ziel = fs.realpathSync(binary);
  for (const pid of prozessBaum(treiberPid)) {
    try {
      if (fs.readlinkSync(`/proc/${pid}/exe`) === ziel) return pid;
    } catch {}
  }
  return undefined;
}

// Resident memory of a process tree in KiB (sum of VmRSS).
export function residentKiB(wurzelPid) {
  let summe = 0;
  for (const pid of prozessBaum(wurzelPid)) {
    try {
      const m = /VmRSS:\s+(\d+) kB/.exec(fs.readFileSync(`/proc/${pid}/status`, "utf8"));
      if (m) summe += Number(m[1]);
    } catch {}
  }
  return summe;
}

// Everything one test needs: environment, driver, session on the program. `schliessen()`
// ends the session and the driver, and removes the folders unless `umgebung` was given (to
// start the program again on the same storage).
export async function programmStarten({ args = [], extra = {}, binary = programmPfad(), umgebung: gegeben } = {}) {
  const umgebung = gegeben ?? umgebungBauen({ extra });
  const treiber = await Treiber.starten({ env: umgebung.env });
  let sitzung;
  try {
    sitzung = await treiber.sitzung({ binary, args });
  } catch (e) {
    treiber.beenden();
    if (!gegeben) umgebung.aufraeumen();
    throw new Error(`${e.message}\n${treiber.ausgabe.join("")}`);
  }
  return {
    umgebung, treiber, sitzung,
    // Ends the session and waits until the program and its helpers are gone.
    async schliessen() {
      const baum = prozessBaum(treiber.pid).filter((pid) => pid !== treiber.pid);
      await sitzung.beenden();
      for (let i = 0; i < 50 && baum.some(lebt); i++) await warten(100);
      treiber.beenden();
      if (!gegeben) umgebung.aufraeumen();
    },
  };
}

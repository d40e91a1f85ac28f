// Helpers for the program tests of the install wizard: the test sshd, PHP's built-in server
// running as the SFTP user (as a web space runs the scripts it serves) on the program's own
// shipped runtime or on an old PHP, a relay that can hold the SSH stream, a stand-in proxy for
// the vendor's address, and the WebDriver element calls that type and click as a user does.
import { execFile, execFileSync, spawn } from "node:child_process";
import fs from "node:fs";
import net from "node:net";
import os from "node:os";
import path from "node:path";
import { promisify } from "node:util";

import { closeRequest, waitFor, xWindows } from "./fenster-hilfe.mjs";
import { freierPort, programmPfad, programmPid, prozessBaum, quellen, warten } from "./lib/webdriver.mjs";

const ausfuehren = promisify(execFile);
const peers = path.join(quellen, "scripts/peers");
const ELEMENT = "element-6066-11e4-a52e-4f735466cecf";

export const istRoot = typeof process.getuid === "function" && process.getuid() === 0;

// Polls `bedingung` (may be async) until it gives a truthy value; fails after `frist` ms with
// `was` and the last value or error seen.
export async function bisWahr(was, bedingung, { frist = 15000, takt = 100 } = {}) {
  const ende = Date.now() + frist;
  let letzter;
  for (;;) {
    try {
      letzter = await bedingung();
      if (letzter) return letzter;
    } catch (e) {
      letzter = e;
    }
    if (Date.now() > ende) throw new Error(`${was}: not within ${frist} ms (last: ${letzter?.stack ?? JSON.stringify(letzter)})`);
    await warten(takt);
  }
}

// ---- the test sshd ----

// scripts/peers/sshd-start with `args`; its KEY=VALUE lines as an object, plus `beenden()`.
export async function sshdStarten(args = []) {
  const { stdout } = await ausfuehren(path.join(peers, "sshd-start"), args, { timeout: 60000 });
  const werte = {};
  for (const zeile of stdout.split("\n")) {
    const i = zeile.indexOf("=");
    if (i > 0) werte[zeile.slice(0, i)] = zeile.slice(i + 1);
  }
  for (const k of ["port", "pid", "log", "schluessel", "benutzer", "passwort", "home"]) {
    if (!(k in werte)) throw new Error(`sshd-start gave no ${k}: ${stdout}`);
  }
  return {
    ...werte,
    port: Number(werte.port),
    pid: Number(werte.pid),
    protokoll() {
      return fs.readFileSync(werte.log, "utf8");
    },
    // Ends every session process by its PID (deepest first); the listener keeps accepting.
    async sitzungenBeenden() {
      await ausfuehren(path.join(peers, "sshd-stop"), ["--sitzungen", String(werte.pid)], { timeout: 60000 });
    },
    async beenden() {
      await ausfuehren(path.join(peers, "sshd-stop"), [String(werte.pid)], { timeout: 60000 });
    },
  };
}

// The fingerprint and key type of a public key as OpenSSH prints them.
export async function sshFingerabdruck(oeffentlicherSchluessel) {
  const { stdout } = await ausfuehren("ssh-keygen", ["-l", "-E", "sha256", "-f", oeffentlicherSchluessel]);
  const m = /^\d+ (SHA256:\S+) .*\((\S+)\)\s*$/.exec(stdout.trim());
  if (!m) throw new Error(`unexpected ssh-keygen output: ${stdout}`);
  return { fingerabdruck: m[1], typ: m[2] };
}

export async function benutzerIds(name) {
  const uid = Number((await ausfuehren("id", ["-u", name])).stdout.trim());
  const gid = Number((await ausfuehren("id", ["-g", name])).stdout.trim());
  return { uid, gid };
}

// ---- PHP's built-in server ----

function portAntwortet(port) {
  return new Promise((resolve) => {
    const s = net.connect({ host: "127.0.0.1", port }, () => {
      s.destroy();
      resolve(true);
    });
    s.on("error", () => resolve(false));
  });
}

// Debian 12's PHP 8.2 (package php8.2-cli): a hoster's PHP that is too old for the CMS.
export const altePhp = "/usr/bin/php8.2";

let laufzeit;
// The PHP runtime that ships beside the program under test, copied once per test file into a
// folder of mode 0755 below the temporary folder: the SFTP user that plays the web space
// cannot read into the build folder. The copy is removed when the process ends.
export function phpLaufzeit() {
  if (laufzeit) return laufzeit;
  const quelle = path.join(path.dirname(fs.realpathSync(programmPfad())), "resources/php");
  if (!fs.existsSync(path.join(quelle, "php"))) throw new Error(`${quelle}/php fehlt: erst bauen (Ziel klubwerk_php_laufzeit)`);
  const wurzel = fs.mkdtempSync(path.join(os.tmpdir(), "klubwerk-php-"));
  process.on("exit", () => fs.rmSync(wurzel, { recursive: true, force: true }));
  const ziel = path.join(wurzel, "php");
  fs.cpSync(quelle, ziel, { recursive: true, verbatimSymlinks: true });
  const freigeben = (p) => {
    const st = fs.lstatSync(p);
    if (st.isSymbolicLink()) return;
    fs.chmodSync(p, st.isDirectory() || st.mode & 0o100 ? 0o755 : 0o644);
    if (st.isDirectory()) for (const n of fs.readdirSync(p)) freigeben(path.join(p, n));
  };
  fs.chmodSync(wurzel, 0o755);
  freigeben(ziel);
  laufzeit = ziel;
  return laufzeit;
}

// `PHP_VERSION` of a PHP program.
export const phpVersion = (programm) => execFileSync(programm, ["-r", "echo PHP_VERSION;"], { encoding: "utf8" });

// The extensions the unpack script asks for that `programm`, started as the web space starts
// it, does not load, in the script's order.
export function phpFehlendeErweiterungen(programm) {
  const liste = ["pdo_sqlite", "mbstring", "intl", "gd", "sodium", "fileinfo", "openssl", "zip", "curl"];
  // A JSON list of texts is PHP's short array syntax as well.
  const skript = `echo json_encode(array_values(array_filter(${JSON.stringify(liste)}, fn($e) => !extension_loaded($e))));`;
  return JSON.parse(execFileSync(programm, ["-r", skript], { encoding: "utf8", env: phpUmgebung() }));
}

function phpUmgebung() {
  const env = { ...process.env };
  delete env.PHP_CLI_SERVER_WORKERS;
  return env;
}

// `php -S 127.0.0.1:PORT -t docroot` as uid/gid, in a process group of its own (the server's
// workers outlive a signal to the parent alone); its log (one line per connection and request)
// goes to `protokoll`. `port` may be given when it had to be known before. `programm` is the
// shipped runtime unless given.
export async function phpStarten({ docroot, uid, gid, protokoll, port, programm }) {
  port ??= await freierPort();
  programm ??= path.join(phpLaufzeit(), "php");
  const env = phpUmgebung();
  const log = fs.openSync(protokoll, "a");
  let kind;
  try {
    kind = spawn(programm, ["-S", `127.0.0.1:${port}`, "-t", docroot], {
      uid, gid, env, cwd: docroot, detached: true, stdio: ["ignore", log, log],
    });
  } finally {
    fs.closeSync(log);
  }
  const beendet = new Promise((resolve) => kind.once("exit", resolve));
  const server = {
    port,
    pid: kind.pid,
    protokoll() {
      return fs.readFileSync(protokoll, "utf8");
    },
    // Ends the whole group; waits for the server's exit, with SIGKILL after 5 s.
    async beenden() {
      if (kind.exitCode !== null || kind.signalCode !== null) return;
      try {
        process.kill(-kind.pid, "SIGTERM");
      } catch {}
      const frist = setTimeout(() => {
        try {
          process.kill(-kind.pid, "SIGKILL");
        } catch {}
      }, 5000);
      await beendet;
      clearTimeout(frist);
    },
  };
  try {
    await bisWahr(`php -S on port ${port}`, async () => {
      if (kind.exitCode !== null) throw new Error(`php -S ended with ${kind.exitCode}: ${server.protokoll()}`);
      return portAntwortet(port);
    }, { frist: 10000, takt: 50 });
  } catch (e) {
    await server.beenden();
    throw e;
  }
  return server;
}

// ---- elements, as a user reaches them ----

export class Seite {
  constructor(sitzung) {
    this.sitzung = sitzung;
  }

  async #sichtbare(using, value) {
    const alle = await this.sitzung.anfrage("POST", "/elements", { using, value });
    const sichtbar = [];
    for (const e of alle) {
      if (await this.sitzung.anfrage("GET", `/element/${e[ELEMENT]}/displayed`)) sichtbar.push(e[ELEMENT]);
    }
    return sichtbar;
  }

  // The one shown element for a CSS selector.
  async element(css) {
    const sichtbar = await this.#sichtbare("css selector", css);
    if (sichtbar.length !== 1) throw new Error(`${sichtbar.length} shown elements for ${css}`);
    return sichtbar[0];
  }

  // The one shown button with this label; waits until it is shown and enabled.
  async knopf(beschriftung, { frist = 10000 } = {}) {
    if (beschriftung.includes('"')) throw new Error("label with a double quote");
    const xpath = `//button[normalize-space(.)="${beschriftung}"]`;
    return bisWahr(`button „${beschriftung}“ shown and enabled`, async () => {
      const sichtbar = await this.#sichtbare("xpath", xpath);
      if (sichtbar.length > 1) throw new Error(`${sichtbar.length} shown buttons „${beschriftung}“`);
      if (sichtbar.length === 0) return false;
      return (await this.sitzung.anfrage("GET", `/element/${sichtbar[0]}/enabled`)) && sichtbar[0];
    }, { frist });
  }

  async klicken(beschriftung) {
    const k = await this.knopf(beschriftung);
    await this.sitzung.anfrage("POST", `/element/${k}/click`, {});
    return k;
  }

  // Clears the shown field and types `text` into it.
  async tippen(css, text) {
    const e = await this.element(css);
    await this.sitzung.anfrage("POST", `/element/${e}/clear`, {});
    await this.sitzung.anfrage("POST", `/element/${e}/value`, { text });
  }

  // textContent of an element, null when there is none; `sichtbar` whether it is shown.
  zustand(css) {
    return this.sitzung.ausfuehren(
      `const e = document.querySelector(arguments[0]);
       if (!e) return null;
       return { text: e.textContent, innen: e.innerText, sichtbar: e.getClientRects().length > 0 && !e.closest("[hidden]"),
                wert: "value" in e ? e.value : undefined, aus: e.disabled === true };`,
      [css],
    );
  }

  // Waits until the button is enabled again after its command: the command has answered.
  async warteAufAntwort(knopfId, { frist = 60000 } = {}) {
    await bisWahr(`#${knopfId} enabled again`, async () => (await this.zustand(`#${knopfId}`))?.aus === false, { frist });
  }
}

// ---- between the program and its peers ----

// A TCP relay on a free 127.0.0.1 port to `zielPort`. `anhalten(n)` lets n more bytes of the
// client's stream through and then holds the rest (the client's writes back up, as on a stalled
// line); `freigeben()` lets everything through again. `zumServer` counts, per connection in
// the order they came, the bytes passed on to the server.
export async function relaisStarten(zielPort) {
  const verbindungen = [];
  let rest = Infinity;
  let wartend = [];
  const server = net.createServer((client) => {
    const ziel = net.connect({ host: "127.0.0.1", port: zielPort });
    const v = { client, ziel, zumServer: 0, gehalten: null };
    verbindungen.push(v);
    const weiter = (daten) => {
      ziel.write(daten);
      v.zumServer += daten.length;
    };
    client.on("data", (daten) => {
      if (v.gehalten) {
        v.gehalten.push(daten);
        return;
      }
      if (daten.length <= rest) {
        rest -= daten.length;
        weiter(daten);
        return;
      }
      const n = rest;
      rest = 0;
      weiter(daten.subarray(0, n));
      v.gehalten = [daten.subarray(n)];
      client.pause();
      wartend.push(() => {
        const g = v.gehalten;
        v.gehalten = null;
        for (const d of g) weiter(d);
        client.resume();
      });
    });
    ziel.on("data", (daten) => client.write(daten));
    const ende = () => {
      client.destroy();
      ziel.destroy();
    };
    for (const s of [client, ziel]) {
      s.on("close", ende);
      s.on("error", ende);
    }
  });
  await new Promise((resolve) => server.listen(0, "127.0.0.1", resolve));
  return {
    port: server.address().port,
    zumServer: () => verbindungen.map((v) => v.zumServer),
    // Whether a connection holds back bytes of its client.
    haelt: () => verbindungen.some((v) => v.gehalten && !v.client.destroyed),
    anhalten(n) {
      rest = n;
    },
    freigeben() {
      rest = Infinity;
      const w = wartend;
      wartend = [];
      for (const f of w) f();
    },
    beenden() {
      for (const v of verbindungen) {
        v.client.destroy();
        v.ziel.destroy();
      }
      return new Promise((resolve) => server.close(resolve));
    },
  };
}

// An HTTP proxy on 127.0.0.1 that refuses every request with 403 and records its request
// line. Given to the program as https_proxy, it stands for the vendor's server: the program
// asks for the newest package, the request goes nowhere and no name is resolved.
export async function proxyStarten() {
  const anfragen = [];
  const server = net.createServer((s) => {
    let kopf = "";
    s.on("data", (d) => {
      kopf += d.toString("latin1");
      if (!kopf.includes("\r\n\r\n")) return;
      anfragen.push(kopf.slice(0, kopf.indexOf("\r\n")));
      s.end("HTTP/1.1 403 Forbidden\r\nContent-Length: 0\r\nConnection: close\r\n\r\n");
    });
    s.on("error", () => {});
  });
  await new Promise((resolve) => server.listen(0, "127.0.0.1", resolve));
  return {
    adresse: `http://127.0.0.1:${server.address().port}`,
    anfragen: () => [...anfragen],
    beenden: () => new Promise((resolve) => server.close(resolve)),
  };
}

// ---- the program's files ----

const zipInhalte = new Map();
// The file entries of a zip archive, name to content (read once per archive and test file).
export function zipDateien(zip) {
  if (!zipInhalte.has(zip)) zipInhalte.set(zip, zipLesen(zip));
  return zipInhalte.get(zip);
}

function zipLesen(zip) {
  const ziel = fs.mkdtempSync(path.join(os.tmpdir(), "klubwerk-zip-"));
  try {
    execFileSync("unzip", ["-q", "-o", zip, "-d", ziel]);
    const namen = execFileSync("unzip", ["-Z1", zip], { encoding: "utf8", maxBuffer: 64 << 20 }).split("\n")
      .filter((n) => n && !n.endsWith("/"));
    return new Map(namen.map((n) => [n, fs.readFileSync(path.join(ziel, n))]));
  } finally {
    fs.rmSync(ziel, { recursive: true, force: true });
  }
}

// Every file of `zip` lies below `ordner` with the same bytes; the names that differ, else [].
export function abweichungen(zip, ordner) {
  const falsch = [];
  for (const [name, inhalt] of zipDateien(zip)) {
    const pfad = path.join(ordner, name);
    if (!fs.existsSync(pfad) || !fs.readFileSync(pfad).equals(inhalt)) falsch.push(name);
  }
  return falsch;
}

// ---- the wizard as a user goes through it ----

async function ohneFehler(seite, ...zeilen) {
  for (const z of zeilen) {
    const text = (await seite.zustand(`#${z}`))?.text;
    if (text) throw new Error(`${z}: ${text}`);
  }
}

// Step 2's access form filled in and sent, the fingerprint shown and confirmed, and the start
// folder `start` listed. Gives the fingerprint shown.
export async function anmelden(seite, { port, benutzer, passwort }, start) {
  await seite.tippen("#host", "127.0.0.1");
  await seite.tippen("#port", String(port));
  await seite.tippen("#benutzer", benutzer);
  await seite.tippen("#passwort", passwort);
  await seite.klicken("Verbinden");
  await seite.warteAufAntwort("b-verbinden");
  await ohneFehler(seite, "err2");
  const fp = await seite.zustand("#fp code");
  if (!fp?.sichtbar || !fp.text) throw new Error("no fingerprint shown");
  await seite.klicken("Fingerabdruck stimmt – weiter");
  await seite.warteAufAntwort("b-fp-ok");
  await warteAufOrdner(seite, start);
  return fp.text;
}

// Waits until the folder browser shows `pfad`.
export async function warteAufOrdner(seite, pfad) {
  await bisWahr(`the folder ${pfad}`, async () => {
    await ohneFehler(seite, "err2", "err2b");
    const z = await seite.zustand("#o-pfad");
    return z.sichtbar && z.text === pfad;
  }, { frist: 60000 });
}

// "Anlegen" with `name` in the folder `eltern` shown; waits until the new folder is shown.
export async function ordnerAnlegen(seite, eltern, name) {
  await seite.tippen("#o-neu", name);
  await seite.klicken("Anlegen");
  await warteAufOrdner(seite, `${eltern}/${name}`);
}

// "Diesen Ordner verwenden" until step 3 shows (twice for a folder that is not empty).
export async function ordnerWaehlen(seite) {
  for (let i = 0; i < 2; i++) {
    await seite.klicken("Diesen Ordner verwenden");
    if ((await seite.zustand('[data-schritt="3"]')).sichtbar) return;
  }
  throw new Error(`step 3 not shown: ${(await seite.zustand("#o-warnung")).text}`);
}

// "Prüfen" with `domain`; gives the success line, or fails with the step's error line.
export async function domainPruefen(seite, domain) {
  await seite.tippen("#domain", domain);
  await seite.klicken("Prüfen");
  await seite.warteAufAntwort("b-pruefen", { frist: 120000 });
  await ohneFehler(seite, "err3");
  const ok = await seite.zustand("#pruef-ok");
  if (!ok.sichtbar) throw new Error("no verdict shown");
  return ok.text;
}

// Records every state of step 4's progress line (text, number, bar width) from now on, as
// the page shows it; `verlauf()` gives them in order, repeats dropped.
export async function fortschrittAufzeichnen(sitzung) {
  await sitzung.ausfuehren(`
    const $ = (id) => document.getElementById(id);
    const verlauf = (window.kwVerlauf = []);
    const merken = () => {
      const z = { text: $("fort-text").textContent, zahl: $("fort-zahl").textContent, balken: $("fort-balken").style.width };
      const l = verlauf[verlauf.length - 1];
      if (!l || l.text !== z.text || l.zahl !== z.zahl || l.balken !== z.balken) verlauf.push(z);
    };
    const o = new MutationObserver(merken);
    for (const id of ["fort-text", "fort-zahl", "fort-balken"]) {
      o.observe($(id), { childList: true, characterData: true, subtree: true, attributes: true });
    }
    merken();`);
  return { verlauf: () => sitzung.ausfuehren("return window.kwVerlauf") };
}

// ---- the program's own processes ----

export function laeuft(pid) {
  try {
    process.kill(pid, 0);
    return true;
  } catch {
    return false;
  }
}

// PHP's built-in server among the program's descendants (below its supervisor, which carries
// the same arguments): its process group (the supervisor's PID), port and program file.
export function lokalerServer(programm) {
  for (const pid of prozessBaum(programm)) {
    try {
      const argv = fs.readFileSync(`/proc/${pid}/cmdline`, "utf8").split("\0");
      const m = /^127\.0\.0\.1:(\d+)$/.exec(argv[argv.indexOf("-S") + 1] ?? "");
      const exe = fs.readlinkSync(`/proc/${pid}/exe`);
      if (!argv.includes("-S") || !m || path.basename(exe) === "server-waechter") continue;
      const stat = fs.readFileSync(`/proc/${pid}/stat`, "utf8");
      const gruppe = Number(stat.slice(stat.lastIndexOf(")") + 2).split(" ")[2]);
      return { pid: gruppe, port: Number(m[1]), exe };
    } catch {}
  }
  return null;
}

// Ends the program of `programmStarten` as the user does, by closing its windows, so that its
// exit stops the local server too; a server left behind all the same is ended by its PID.
export async function programmBeenden(p, binary = programmPfad()) {
  const pid = programmPid(p.treiber.pid, binary);
  if (pid) {
    const baum = prozessBaum(pid);
    const server = lokalerServer(pid);
    for (const w of (await xWindows(pid)).filter((w) => w.mapped)) await closeRequest(w.id).catch(() => {});
    await waitFor("the program's end", () => !baum.some(laeuft), 15000).catch(() => {});
    if (server && laeuft(server.pid)) process.kill(-server.pid, "SIGTERM");
  }
  await p.schliessen();
}

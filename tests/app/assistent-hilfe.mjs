// Helpers for the program test of the install wizard: the test sshd, PHP's built-in server
// running as the SFTP user (as a web space runs the scripts it serves), and the WebDriver
// element calls that type and click as a user does.
import { execFile, spawn } from "node:child_process";
import fs from "node:fs";
import net from "node:net";
import path from "node:path";
import { promisify } from "node:util";

import { freierPort, quellen, warten } from "./lib/webdriver.mjs";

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

// `php -S 127.0.0.1:PORT -t docroot` as uid/gid, in a process group of its own (the server's
// workers outlive a signal to the parent alone); its log (one line per connection and request)
// goes to `protokoll`. `port` may be given when it had to be known before.
export async function phpStarten({ docroot, uid, gid, protokoll, port }) {
  port ??= await freierPort();
  const env = { ...process.env };
  delete env.PHP_CLI_SERVER_WORKERS;
  const log = fs.openSync(protokoll, "a");
  let kind;
  try {
    kind = spawn("/usr/bin/php", ["-S", `127.0.0.1:${port}`, "-t", docroot], {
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

// The local site with the real program, its shipped PHP runtime and package: from the start
// screen to the local screen, the PC check, the start, the window `lokal`, back to the page
// when it closes, and the desktop shortcut's direct start into the (fake) default browser;
// no server outlives a program killed with SIGKILL, and two programs on one site folder give
// one server.
import { test } from "node:test";
import assert from "node:assert/strict";
import fs from "node:fs";
import net from "node:net";
import path from "node:path";
import { programmPid, programmStarten, prozessBaum, umgebungBauen, warten } from "./lib/webdriver.mjs";
import { weiterleitungFolgen, weiterleitungLesen } from "./lib/weiterleitung.mjs";
import { andereFensterAdressen, closeRequest, waitFor, webProzesse, xWindows } from "./fenster-hilfe.mjs";

const TITEL = "Klubwerk CMS \u2013 lokale Vorbereitung";
const ELEMENT = "element-6066-11e4-a52e-4f735466cecf";
const START_DAUER = 120000;  // unpacking, migrations and the server's readiness on a slow machine

async function klicken(sitzung, css) {
  const e = await sitzung.anfrage("POST", "/element", { using: "css selector", value: css });
  await sitzung.anfrage("POST", `/element/${e[ELEMENT]}/click`, {});
}

const pageWindow = async (programm) => (await xWindows(programm)).find((w) => w.title === "Klubwerk CMS");

// PHP's built-in server among the program's children: its PID and port.
function phpServer(programm) {
  for (const pid of prozessBaum(programm)) {
    let argv;
    try {
      argv = fs.readFileSync(`/proc/${pid}/cmdline`, "utf8").split("\0");
    } catch {
      continue;
    }
    const i = argv.indexOf("-S");
    const m = i >= 0 ? /^127\.0\.0\.1:(\d+)$/.exec(argv[i + 1] ?? "") : null;
    if (m) return { pid, port: Number(m[1]) };
  }
  return null;
}

function laeuft(pid) {
  try {
    process.kill(pid, 0);
    return true;
  } catch {
    return false;
  }
}

// Alive and not a zombie (an orphan's zombie waits for whoever adopts it).
function lebendig(pid) {
  try {
    const stat = fs.readFileSync(`/proc/${pid}/stat`, "utf8");
    return stat[stat.lastIndexOf(")") + 2] !== "Z";
  } catch {
    return false;
  }
}

// Whether a connection to 127.0.0.1:port is accepted.
const antwortet = (port) =>
  new Promise((fertig) => {
    const s = net.connect({ host: "127.0.0.1", port });
    s.once("connect", () => { s.destroy(); fertig(true); });
    s.once("error", () => fertig(false));
  });

// What the page shows of the local screen.
const zustand = (sitzung) =>
  sitzung.ausfuehren(`
    const $ = (id) => document.getElementById(id);
    return {
      sichtbar: !$("s-lokal").hidden,
      start: $("b-lokal-start").textContent,
      startAn: !$("b-lokal-start").disabled,
      browser: !$("b-lokal-browser").hidden,
      stand: $("lokal-stand").textContent,
      liste: [...$("lokal-liste").children].map((li) => li.className + " " + li.textContent),
      fehler: $("err-lokal").textContent,
      text: $("lokal-text").textContent,
    };`);

async function pruefungBestanden(sitzung) {
  return waitFor("the PC check", async () => {
    const z = await zustand(sitzung);
    if (z.fehler) throw new Error(z.fehler);
    return z.startAn && z.liste.length === 1 && z.liste[0].startsWith("ok ") ? z : false;
  }, 90000);
}

// Ends the program as the user does, by closing its last window, so the exit stops the
// server; a server left behind all the same is ended by its PID.
async function beenden(p, server) {
  const pid = programmPid(p.treiber.pid);
  const main = pid && (await pageWindow(pid));
  if (pid && main?.mapped) {
    // The web processes write into the home folder until they are gone.
    const baum = prozessBaum(pid);
    await closeRequest(main.id);
    await waitFor("the program's end", () => !baum.some(laeuft), 15000).catch(() => {});
  }
  if (server && laeuft(server.pid)) process.kill(-server.pid, "SIGTERM");
  await p.schliessen();
}

test("local site in the window lokal, back to the refreshed page, shortcut on the desktop", async (t) => {
  const p = await programmStarten({ extra: {} });
  let server;
  t.after(() => beenden(p, server));
  const { sitzung } = p;
  await sitzung.warteAuf("return document.documentElement.dataset.skript === 'ok'");
  const programm = programmPid(p.treiber.pid);

  await t.test("from the start screen to the local screen with a passing check", async () => {
    await klicken(sitzung, "#b-zu-lokal");
    const z = await pruefungBestanden(sitzung);
    assert.equal(z.sichtbar, true);
    assert.equal(z.start, "Lokale Website einrichten");
    assert.equal(z.browser, false);
    assert.equal(z.stand, "");
  });

  await t.test("the start opens the maximized window lokal on the local site and hides the page", async () => {
    await klicken(sitzung, "#b-lokal-start");
    const lokal = await waitFor("the window lokal", async () => {
      const z = await zustand(sitzung).catch(() => null);
      if (z?.fehler) throw new Error(z.fehler);
      return (await xWindows(programm)).find((w) => w.title === TITEL && w.mapped);
    }, START_DAUER);
    assert.equal(lokal.maximized, true);
    assert.deepEqual([lokal.width, lokal.height], [1400, 920], "the restored size");
    assert.ok(!lokal.minSize || (lokal.minSize[0] < 960 && lokal.minSize[1] < 640), `no minimum size: ${lokal.minSize}`);
    await waitFor("the page hidden", async () => (await pageWindow(programm))?.mapped === false);

    server = phpServer(programm);
    assert.ok(server, "PHP's server runs as the program's child");
    const geoeffnet = await andereFensterAdressen(sitzung);
    assert.equal(geoeffnet.length, 1);
    assert.match(geoeffnet[0], new RegExp(`^http://127\\.0\\.0\\.1:${server.port}/`), "the window shows the local site");
    const admin = await fetch(`http://127.0.0.1:${server.port}/admin`);
    assert.equal(admin.status, 200);
    assert.match(await admin.text(), /Verwaltung/);
  });

  await t.test("the desktop shortcut starts the program with the switch", async () => {
    const dateien = fs.readdirSync(p.umgebung.desktop).filter((f) => f.endsWith(".desktop"));
    assert.equal(dateien.length, 1, `one shortcut: ${dateien}`);
    const inhalt = fs.readFileSync(path.join(p.umgebung.desktop, dateien[0]), "utf8");
    assert.match(inhalt, /^Exec=.*--lokal-browser$/m);
    assert.match(inhalt, /^Type=Application$/m);
  });

  await t.test("a second lokal_oeffnen replaces the window through its close request", async () => {
    const alt = (await xWindows(programm)).find((w) => w.title === TITEL && w.mapped);
    const antwort = await sitzung.aufrufen("lokal_oeffnen", { url: `http://127.0.0.1:${server.port}/admin` });
    assert.deepEqual(antwort, { ok: null });
    const neu = await waitFor("the new window lokal", async () => {
      const offen = (await xWindows(programm)).filter((w) => w.title === TITEL && w.mapped);
      return offen.length === 1 && offen[0].id !== alt.id ? offen[0] : false;
    });
    assert.equal(neu.maximized, true);
    await waitFor("the page hidden again", async () => (await pageWindow(programm))?.mapped === false);
  });

  await t.test("closing lokal brings the page back with a fresh status and check", async () => {
    const lokal = (await xWindows(programm)).find((w) => w.title === TITEL && w.mapped);
    assert.equal((await pageWindow(programm))?.mapped, false, "hidden before");
    await closeRequest(lokal.id);
    await waitFor("the page shown", async () => (await pageWindow(programm))?.mapped === true);
    await waitFor("the window lokal gone", async () => !(await xWindows(programm)).some((w) => w.title === TITEL && w.mapped));
    const z = await waitFor("the refreshed screen", async () => {
      const z = await zustand(sitzung);
      return z.browser && z.startAn ? z : false;
    }, 90000);
    assert.equal(z.sichtbar, true);
    assert.notEqual(z.start, "Lokale Website einrichten", "the site exists now");
    assert.match(z.stand, /^Version V\d+(\.\d+)* · gespeichert auf diesem PC$/);
    // Closing the window does not stop the site.
    assert.equal((await fetch(`http://127.0.0.1:${server.port}/admin`)).status, 200);
  });

  await t.test("closing the last window ends the program and its server", async () => {
    const pid = programm;
    const baum = prozessBaum(pid);
    await closeRequest((await pageWindow(programm)).id);
    await waitFor("the program's end", () => !laeuft(pid), 15000);
    await waitFor("the server's end", () => !laeuft(server.pid), 15000);
    await waitFor("the web processes' end", () => !baum.some(laeuft), 15000);
  });
});

test("started with --lokal-browser the page opens the local site in the default browser", async (t) => {
  const p = await programmStarten({ args: ["--lokal-browser"] });
  let server;
  t.after(() => beenden(p, server));
  const { sitzung } = p;
  const programm = programmPid(p.treiber.pid);

  // The site is not set up yet: the address carries the installer's key, so the browser gets
  // the private page that forwards to it.
  const eintrag = await waitFor("the browser call", () => p.umgebung.geoeffnet()[0], START_DAUER);
  const adresse = weiterleitungLesen(p.umgebung, eintrag);
  const m = /^http:\/\/127\.0\.0\.1:(\d+)\/install\?schluessel=([0-9a-f]+)&art=verein$/.exec(adresse);
  assert.ok(m, `the local install address: ${adresse}`);
  assert.equal(fs.readFileSync(p.umgebung.handlerLog, "utf8").includes(m[2]), false, "the key never reached the handler");
  assert.equal(await weiterleitungFolgen(eintrag), adresse);
  assert.equal((await fetch(adresse)).status < 500, true);
  server = phpServer(programm);
  assert.equal(server?.port, Number(m[1]));

  const z = await zustand(sitzung);
  assert.equal(z.sichtbar, true);
  assert.equal(z.text, "Die lokale Website ist im Browser geöffnet. Dieses Fenster bitte offen lassen, solange du daran arbeitest.");
  assert.equal((await pageWindow(programm))?.mapped, true, "the page stays shown");
  assert.equal((await xWindows(programm)).some((w) => w.title === TITEL), false, "no window lokal");
  await warten(300);
  assert.equal(p.umgebung.geoeffnet().length, 1);

  // Loaded again after its web process ended, the page opens nothing a second time; the server
  // goes on.
  const vorher = webProzesse(programm);
  for (const pid of vorher) process.kill(pid, "SIGKILL");
  await waitFor("main's new web process", () => webProzesse(programm).some((pid) => !vorher.includes(pid)));
  await warten(3000);
  assert.equal(p.umgebung.geoeffnet().length, 1, "the browser is not opened again");
  assert.equal((await fetch(adresse)).status < 500, true, "the local site still answers");
  assert.equal(phpServer(programm)?.pid, server.pid);
});

test("a program killed with SIGKILL leaves no server behind", async (t) => {
  const p = await programmStarten({ args: ["--lokal-browser"] });
  let server;
  let baum = [];
  t.after(async () => {
    // The killed program's web processes write into its folders until they notice.
    await waitFor("the killed program's helpers gone", () => !baum.some(lebendig), 15000).catch(() => {});
    await beenden(p, server);
  });
  const programm = programmPid(p.treiber.pid);
  await waitFor("the browser call", () => p.umgebung.geoeffnet()[0], START_DAUER);
  server = phpServer(programm);
  assert.ok(server, "PHP's server runs as the program's child");
  assert.equal(await antwortet(server.port), true);
  const serverprozesse = prozessBaum(server.pid);

  baum = prozessBaum(programm);
  process.kill(programm, "SIGKILL");
  const anfang = Date.now();
  while (Date.now() - anfang < 5000 && (await antwortet(server.port))) await warten(20);
  const dauer = Date.now() - anfang;
  assert.ok(dauer < 2000, `the port answered for ${dauer} ms after the kill`);
  await waitFor("the server's processes gone", () => !serverprozesse.some(lebendig), 2000);
});

test("two programs started at once on one site give one server and one clear answer", async (t) => {
  const umgebung = umgebungBauen();
  const programme = await Promise.all([1, 2].map(() => programmStarten({ args: ["--lokal-browser"], umgebung })));
  t.after(async () => {
    for (const p of programme) await beenden(p, phpServer(programmPid(p.treiber.pid)));
    umgebung.aufraeumen();
  });

  const antwort = (p) =>
    waitFor("the start's answer", async () => {
      const z = await zustand(p.sitzung).catch(() => null);
      if (z?.fehler) return { fehler: z.fehler };
      return z?.text.startsWith("Die lokale Website ist im Browser geöffnet") ? { geoeffnet: true } : false;
    }, START_DAUER);
  const antworten = await Promise.all(programme.map(antwort));
  assert.deepEqual(
    antworten.filter((a) => a.fehler).map((a) => a.fehler),
    ["Klubwerk CMS ist ein zweites Mal geöffnet und arbeitet dort schon mit der lokalen Website. Bitte dort weiterarbeiten oder das andere Fenster schließen."],
  );
  const server = programme.map((p) => phpServer(programmPid(p.treiber.pid))).filter(Boolean);
  assert.equal(server.length, 1, "one PHP server");
  assert.equal(umgebung.geoeffnet().length, 1, "one browser call");
  assert.equal((await fetch(`http://127.0.0.1:${server[0].port}/api/v1/instance`)).status, 200);
});

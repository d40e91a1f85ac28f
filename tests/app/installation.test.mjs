// The whole install job in the real program against real peers: the test sshd, the web space
// served by the program's own PHP runtime as the SFTP user, and a proxy standing in for the
// vendor's server (the program asks it for the newest package and falls back to the shipped
// one). A fresh installation up to the CMS's installer, the club window and the next start;
// the upload of a site prepared on this PC; and a transfer whose connection is cut midway.
import assert from "node:assert/strict";
import { spawn } from "node:child_process";
import fs from "node:fs";
import path from "node:path";
import { after, before, test } from "node:test";

import { programmPfad, programmPid, programmStarten, prozessBaum, umgebungBauen, warten } from "./lib/webdriver.mjs";
import { andereFensterAdressen, closeRequest, waitFor, xWindows } from "./fenster-hilfe.mjs";
import { weiterleitungLesen } from "./lib/weiterleitung.mjs";
import {
  Seite, abweichungen, anmelden, benutzerIds, bisWahr, domainPruefen, fortschrittAufzeichnen, istRoot, laeuft, lokalerServer,
  ordnerAnlegen, ordnerWaehlen, phpLaufzeit, phpStarten, phpVersion, programmBeenden, proxyStarten, relaisStarten,
  sshFingerabdruck, sshdStarten, warteAufOrdner,
} from "./assistent-hilfe.mjs";

const skip = istRoot ? false : "needs root: the test sshd creates its user with useradd and runs sshd";
const SETUP_DATEIEN = ["klubwerk-paket.zip", "setup-schluessel.txt", "public/setup-entpacken.php"];
const HINWEIS_ENDE = "). Es wird das eingebaute Paket verwendet – Neueres kommt danach als normales Update.";
const LOKAL_TITEL = "Klubwerk CMS \u2013 lokale Vorbereitung";

let sshd;
let benutzer;
before(async () => {
  if (!istRoot) return;
  sshd = await sshdStarten(["--benutzer", "kwinstall"]);
  benutzer = await benutzerIds(sshd.benutzer);
});
after(async () => {
  await sshd?.beenden();
});

const ressourcen = (programm) => path.join(path.dirname(fs.realpathSync(programm)), "resources");

// Everything one test needs beside the program: a fresh folder name in the test user's home,
// the vendor's stand-in proxy and an isolated environment that routes HTTPS through it.
async function vorbereiten(t, was) {
  const proxy = await proxyStarten();
  const umgebung = umgebungBauen({ extra: { https_proxy: proxy.adresse } });
  const name = `${was}-${process.pid}-${Date.now()}`;
  const ordner = path.join(sshd.home, name);
  const aufraeumen = [];
  t.after(async () => {
    for (const f of aufraeumen.reverse()) await f().catch(() => {});
    await proxy.beenden();
    umgebung.aufraeumen();
    fs.rmSync(ordner, { recursive: true, force: true });
  });
  return { proxy, umgebung, name, ordner, danach: (f) => aufraeumen.push(f) };
}

// What the hoster does when the user points the domain at the folder: the web space serves
// {ordner}/public, on the program's own PHP runtime, as the SFTP user.
async function webspaceStarten(v) {
  const docroot = path.join(v.ordner, "public");
  fs.mkdirSync(docroot, { recursive: true });
  fs.chownSync(docroot, benutzer.uid, benutzer.gid);
  const web = await phpStarten({ docroot, ...benutzer, protokoll: path.join(v.umgebung.wurzel, "webspace.log") });
  v.danach(() => web.beenden());
  return { ...web, domain: `localhost:${web.port}`, site: `http://localhost:${web.port}` };
}

async function starten(v) {
  const p = await programmStarten({ umgebung: v.umgebung });
  v.danach(() => programmBeenden(p));
  const s = p.sitzung;
  await s.zeitlimits({ pageLoad: 10000, script: 120000 });
  await s.warteAuf("return document.readyState === 'complete' && document.documentElement.dataset.skript === 'ok'");
  return { p, s, seite: new Seite(s) };
}

// Steps 2 and 3: access, a new folder `v.name` in the start folder, the web space, the domain
// check passed; "Weiter" shows step 4. Gives the web space.
async function bisSchrittVier(seite, v, { port = sshd.port } = {}) {
  const fp = await anmelden(seite, { ...sshd, port }, sshd.home);
  assert.equal(fp, (await sshFingerabdruck(sshd.schluessel)).fingerabdruck);
  await ordnerAnlegen(seite, sshd.home, v.name);
  await ordnerWaehlen(seite);
  assert.equal((await seite.zustand("#ziel-ordner")).text, `${v.ordner}/public`);
  const web = await webspaceStarten(v);
  const version = phpVersion(path.join(phpLaufzeit(), "php"));
  assert.match(version, /^8\.4\.\d+$/, "the shipped runtime");
  assert.equal(await domainPruefen(seite, web.domain), `✓ Die Domain zeigt auf den richtigen Ordner (${web.site}, PHP ${
    version}). Hinweis: noch ohne SSL – bitte im Kundenmenü einschalten.`);
  await seite.klicken("Weiter");
  await bisWahr("step 4", async () => (await seite.zustand('[data-schritt="4"]')).sichtbar);
  return web;
}

// The transfer pass from "Übertragen" (or "Erneut versuchen") until step 5 shows or `err4`
// has a text; gives that text, empty on success.
async function uebertragen(seite, knopf = "Übertragen") {
  await seite.klicken(knopf);
  return bisWahr("the end of the transfer", async () => {
    if ((await seite.zustand('[data-schritt="5"]')).sichtbar) return { fehler: "" };
    const z = await seite.zustand("#b-uebertragen");
    const fehler = (await seite.zustand("#err4")).text;
    return fehler && !z.aus ? { fehler } : false;
  }, { frist: 180000 }).then((e) => e.fehler);
}

// The package line of the shipped package when the vendor cannot be reached.
async function paketZeilePruefen(seite, v, programm) {
  const version = JSON.parse(fs.readFileSync(path.join(ressourcen(programm), "paket.json"), "utf8")).version;
  const zeile = (await seite.zustand("#paket-info")).text;
  const anfang = `Version V${version} (im Setup enthalten) – Das neueste Paket konnte nicht geladen werden (`;
  assert.ok(zeile.startsWith(anfang), zeile);
  assert.ok(zeile.includes(HINWEIS_ENDE), zeile);
  // The one request that left the program for the vendor went to the proxy: nothing resolved.
  assert.equal(v.proxy.anfragen().length, 1, v.proxy.anfragen().join("\n"));
  assert.match(v.proxy.anfragen()[0], /^CONNECT [a-z0-9.-]+:443 HTTP\/1\.1$/);
  return zeile.slice(0, zeile.indexOf(HINWEIS_ENDE) + HINWEIS_ENDE.length);
}

// The progress line's states: in this order, each step's percentages rising to 100 %; packing,
// and an upload before its first figure, show no number.
function verlaufPruefen(verlauf, schritte) {
  const texte = verlauf.map((z) => z.text).filter((t, i, a) => t !== a[i - 1]);
  assert.deepEqual(texte, schritte, JSON.stringify(verlauf));
  const packen = verlauf.filter((z) => z.text.startsWith("Lokale Website wird eingepackt"));
  assert.ok(packen.every((z) => z.zahl === ""), JSON.stringify(packen));
  for (const schritt of schritte.filter((t) => t.startsWith("Wird") || t.startsWith("Vorbereitete"))) {
    const zahlen = verlauf.filter((z) => z.text === schritt && z.zahl !== "").map((z) => Number.parseInt(z.zahl, 10));
    assert.deepEqual(zahlen, [...zahlen].sort((a, b) => a - b), `${schritt}: ${zahlen}`);
    assert.equal(zahlen.at(-1), 100, `${schritt}: ${zahlen}`);
  }
  assert.equal(verlauf.at(-1).balken, "100%");
}

// After unpacking: the package's files with their bytes, and none of the setup's own files.
function webspacePruefen(ordner, paket) {
  assert.deepEqual(abweichungen(paket, ordner), [], "every file of the package, byte for byte");
  for (const d of SETUP_DATEIEN) assert.equal(fs.existsSync(path.join(ordner, d)), false, `${d} is gone`);
}

// "Einrichtung im Browser öffnen": the one address given to the default handler.
async function einrichtungOeffnen(seite, v, web) {
  await seite.klicken("Einrichtung im Browser öffnen");
  const eintrag = await waitFor("the install address at the default handler", () => v.umgebung.geoeffnet()[0]);
  await warten(300);
  assert.deepEqual(v.umgebung.geoeffnet(), [eintrag]);
  const adresse = weiterleitungLesen(v.umgebung, eintrag);
  const m = new RegExp(`^${web.site.replace(/[.]/g, "\\.")}/install\\?schluessel=([0-9a-f]{48})&art=verein$`).exec(adresse);
  assert.ok(m, adresse);
  assert.equal(fs.readFileSync(path.join(v.ordner, "storage/install-token"), "utf8"), m[1], "the token the unpacking left");
  return adresse;
}

test("install job: start screen, wizard, transfer, the CMS's installer, the club window and the next start", {
  skip, timeout: 300000,
}, async (t) => {
  const v = await vorbereiten(t, "neu");
  const { p, s, seite } = await starten(v);
  const programm = programmPid(p.treiber.pid);

  await seite.klicken("Noch keine Website? Neue Website installieren …");
  await seite.klicken("Los geht's");
  const web = await bisSchrittVier(seite, v);
  assert.equal((await seite.zustand("#fort-text")).text, "Bereit");
  assert.equal((await seite.zustand("#paket-info")).sichtbar, false);

  const fortschritt = await fortschrittAufzeichnen(s);
  assert.equal(await uebertragen(seite), "");
  await paketZeilePruefen(seite, v, programmPfad());
  verlaufPruefen(await fortschritt.verlauf(), ["Bereit", "Paket wird vorbereitet", "Wird hochgeladen", "Wird auf dem Server entpackt"]);
  assert.equal((await seite.zustand('[data-schritt="5"] h2')).text, "4. Website einrichten");
  assert.equal((await seite.zustand('[data-schritt="5"] [data-modus="neu"]')).sichtbar, true);
  webspacePruefen(v.ordner, path.join(ressourcen(programmPfad()), "paket.zip"));

  // The browser would now show the CMS's installer: it takes the key and sets the site up.
  const adresse = await einrichtungOeffnen(seite, v, web);
  const antwort = await fetch(adresse);
  const seiteText = await antwort.text();
  assert.equal(antwort.status, 200, seiteText);
  assert.match(seiteText, /Art: verein · vorbereitete Website: nein/);
  const installiert = fs.statSync(path.join(v.ordner, "storage/installed"));
  assert.equal(installiert.uid, benutzer.uid, "written by the web space");

  // "Fertig – Admin öffnen": the setup's files are cleaned up and the club window opens on /admin.
  const verein = (await (await fetch(`${web.site}/api/v1/instance`)).json()).name;
  await seite.klicken("Fertig – Admin öffnen");
  const club = await waitFor("the club window", async () => (await xWindows(programm)).find((w) => w.title === verein && w.mapped), 30000);
  assert.equal(club.maximized, true);
  await waitFor("the request for /admin", () => /\[200\]: GET \/admin$/m.test(web.protokoll()));
  assert.deepEqual(await andereFensterAdressen(s), [`${web.site}/admin`]);
  webspacePruefen(v.ordner, path.join(ressourcen(programmPfad()), "paket.zip"));

  // The next start connects by itself.
  await programmBeenden(p);
  const vorher = web.protokoll().length;
  const zweiter = spawn(programmPfad(), [], { env: v.umgebung.env, stdio: "ignore" });
  const ende = new Promise((resolve) => zweiter.on("exit", (code, signal) => resolve({ code, signal })));
  v.danach(async () => {
    if (zweiter.exitCode === null) zweiter.kill("SIGTERM");
  });
  const wieder = await waitFor("the club window of the next start", async () =>
    (await xWindows(zweiter.pid)).find((w) => w.title === verein && w.mapped), 30000);
  const neu = web.protokoll().slice(vorher);
  assert.match(neu, /GET \/api\/v1\/instance$/m, neu);
  await waitFor("the request for /admin", () => /\[200\]: GET \/admin$/m.test(web.protokoll().slice(vorher)));
  const baum = prozessBaum(zweiter.pid);
  await closeRequest(wieder.id);
  let frist;
  const zuLange = new Promise((resolve) => (frist = setTimeout(() => resolve("still running"), 15000)));
  assert.deepEqual(await Promise.race([ende, zuLange]), { code: 0, signal: null });
  clearTimeout(frist);
  await waitFor("the web processes' end", () => !baum.some(laeuft), 15000);
});

// Every file below `ordner` called `name`.
function finden(ordner, name) {
  const treffer = [];
  for (const e of fs.readdirSync(ordner, { withFileTypes: true, recursive: true })) {
    if (e.name === name) treffer.push(path.join(e.parentPath ?? e.path, e.name));
  }
  return treffer;
}

test("prepared site: check and start on the local screen, then the wizard uploads the package and the site", {
  skip, timeout: 300000,
}, async (t) => {
  const v = await vorbereiten(t, "lokal");
  const { p, s, seite } = await starten(v);
  const programm = programmPid(p.treiber.pid);
  const fehlerLokal = async () => {
    const f = (await seite.zustand("#err-lokal")).text;
    if (f) throw new Error(`err-lokal: ${f}`);
  };

  await seite.klicken("Erst auf dem PC vorbereiten, später hochladen …");
  await bisWahr("the passed PC check", async () => {
    await fehlerLokal();
    const liste = await s.ausfuehren("return [...document.getElementById('lokal-liste').children].map((li) => li.className + ' ' + li.textContent)");
    return liste.length === 1 && liste[0] === "ok Alles vorhanden – PHP, Erweiterungen, Speicherort und lokaler Webserver.";
  }, { frist: 90000 });

  // The start sets the site up on the shipped runtime and shows its installer in the window `lokal`.
  await seite.klicken("Lokale Website einrichten");
  const fenster = await bisWahr("the window lokal", async () => {
    await fehlerLokal();
    return (await xWindows(programm)).find((w) => w.title === LOKAL_TITEL && w.mapped);
  }, { frist: 120000 });
  const server = lokalerServer(programm);
  assert.ok(server, "PHP's server runs as the program's child");
  assert.ok(server.exe.startsWith(path.join(ressourcen(programmPfad()), "php") + "/"), `the shipped runtime: ${server.exe}`);
  const instanz = await fetch(`http://127.0.0.1:${server.port}/api/v1/instance`);
  assert.equal(instanz.status, 200);
  const site = await bisWahr("the local site set up", () => {
    const fertig = finden(v.umgebung.daten, "installed").filter((f) => f.endsWith(path.join("lokal", "storage", "installed")));
    return fertig.length === 1 && path.dirname(path.dirname(fertig[0]));
  }, { frist: 30000 });

  // Closing the window brings the screen back, now with the upload.
  await closeRequest(fenster.id);
  await seite.knopf("Fertig – jetzt hochladen", { frist: 90000 });
  await seite.klicken("Fertig – jetzt hochladen");
  assert.equal((await seite.zustand("#zugang h2")).text, "1. Zugang zum Webhosting");
  const web = await bisSchrittVier(seite, v);
  assert.equal((await seite.zustand('[data-schritt="4"] [data-modus="lokal"]')).sichtbar, true);

  const fortschritt = await fortschrittAufzeichnen(s);
  assert.equal(await uebertragen(seite), "");
  verlaufPruefen(await fortschritt.verlauf(), ["Bereit", "Paket wird vorbereitet", "Wird hochgeladen", "Wird auf dem Server entpackt",
    "Lokale Website wird eingepackt", "Lokale Website wird eingepackt …", "Vorbereitete Website wird hochgeladen"]);
  const exporte = finden(v.umgebung.cache, "klubwerk-vorbereitet.zip");
  assert.equal(exporte.length, 1, exporte.join("\n"));
  const paketZeile = await paketZeilePruefen(seite, v, programmPfad());
  const mb = Math.round(fs.statSync(exporte[0]).size / 1048576);
  const zeile = (await seite.zustand("#paket-info")).text;
  assert.ok(zeile.startsWith(paketZeile), zeile);
  assert.match(zeile.slice(paketZeile.length), new RegExp(`^ · Vorbereitete Website: \\d+ News, \\d+ Seiten, \\d+ Dateien \\(${mb} MB\\)$`));

  // On the web space: the program's files and, beside them, the prepared site as it was packed.
  webspacePruefen(v.ordner, path.join(ressourcen(programmPfad()), "paket.zip"));
  const hochgeladen = path.join(v.ordner, "storage/app/vorbereitet.zip");
  assert.ok(fs.readFileSync(hochgeladen).equals(fs.readFileSync(exporte[0])), "vorbereitet.zip byte for byte");
  assert.equal(fs.statSync(hochgeladen).uid, benutzer.uid);
  assert.ok(fs.existsSync(path.join(site, "artisan")), site);

  assert.equal((await seite.zustand('[data-schritt="5"] [data-modus="lokal"]')).sichtbar, true);
  const adresse = await einrichtungOeffnen(seite, v, web);
  const antwort = await fetch(adresse);
  const text = await antwort.text();
  assert.equal(antwort.status, 200, text);
  assert.match(text, /Art: verein · vorbereitete Website: ja/);
});

test("a connection cut during the transfer: the error, a new connection, and the retry that continues", {
  skip, timeout: 300000,
}, async (t) => {
  const v = await vorbereiten(t, "abbruch");
  const relais = await relaisStarten(sshd.port);
  v.danach(() => relais.beenden());
  const paket = path.join(ressourcen(programmPfad()), "paket.zip");
  const groesse = fs.statSync(paket).size;
  assert.ok(groesse > 1 << 20, `a package of many SFTP writes: ${groesse} bytes`);
  const { s, seite } = await starten(v);

  await seite.klicken("Noch keine Website? Neue Website installieren …");
  await seite.klicken("Los geht's");
  await bisSchrittVier(seite, v, { port: relais.port });

  // Four fifths of the package get through, then the line stalls and the server's session ends.
  const ziel = path.join(v.ordner, "klubwerk-paket.zip");
  const groesseAufServer = () => fs.statSync(ziel, { throwIfNoEntry: false })?.size ?? 0;
  relais.anhalten(Math.floor((groesse * 4) / 5));
  await seite.klicken("Übertragen");
  const teil = await bisWahr("a partly written package, the rest held on the line", async () => {
    if (!relais.haelt()) return false;
    const a = groesseAufServer();
    await warten(300);
    return a > 0 && a === groesseAufServer() && a;
  }, { frist: 60000 });
  assert.ok(teil < groesse, `${teil} of ${groesse}`);
  await sshd.sitzungenBeenden();
  const fehler = await bisWahr("the transfer's error", async () => {
    const f = (await seite.zustand("#err4")).text;
    return f && !(await seite.zustand("#b-uebertragen")).aus && f;
  }, { frist: 60000 });
  assert.ok(fehler.startsWith("Übertragung abgebrochen – „Erneut versuchen“ setzt fort: "), fehler);
  assert.equal((await seite.zustand("#b-uebertragen")).text, "Erneut versuchen");
  assert.equal(groesseAufServer(), teil, "what reached the server stays there");
  relais.freigeben();

  // The dropped connection stays dropped: a retry on it names the SSH failure and writes
  // nothing; the user connects again in step 2 and comes back.
  assert.match(await uebertragen(seite, "Erneut versuchen"), /^\[[A-Za-z]+\(-?\d+\)\] \S/);
  assert.equal(groesseAufServer(), teil);
  await seite.klicken("Zurück");
  await seite.klicken("Zurück");
  await seite.klicken("Zurück zum Zugang");
  await anmelden(seite, { ...sshd, port: relais.port }, sshd.home);
  await seite.klicken(`📁 ${v.name}`);
  await warteAufOrdner(seite, v.ordner);
  await ordnerWaehlen(seite);
  await seite.klicken("Weiter");
  assert.equal((await seite.zustand("#paket-info")).sichtbar, true, "the package is kept");

  const vorher = relais.zumServer().at(-1);
  const fortschritt = await fortschrittAufzeichnen(s);
  assert.equal(await uebertragen(seite, "Erneut versuchen"), "");
  // The upload read the server's last window back and went on where its copy ends: only the
  // bytes the server lacked went over the line (SSH and SFTP add a few bytes per write of
  // ~30 KB, and the read requests a few more).
  const fehlte = groesse - teil;
  const gesendet = relais.zumServer().at(-1) - vorher;
  assert.ok(gesendet >= fehlte && gesendet < fehlte * 1.01 + 32768, `${gesendet} bytes for the ${fehlte} the server lacked`);
  // The first entry is what the failed attempt left on the page; until its first figure the
  // new attempt shows none.
  const erste = (await fortschritt.verlauf()).slice(1).find((z) => z.text === "Wird hochgeladen" && z.zahl !== "");
  assert.ok(Number.parseInt(erste.zahl, 10) >= Math.floor((teil * 100) / groesse), `${erste.zahl} after ${teil} of ${groesse}`);

  // The digest check of the unpacking passed, and every file is as in the package.
  webspacePruefen(v.ordner, paket);
  assert.equal((await seite.zustand('[data-schritt="5"] h2')).text, "4. Website einrichten");
});

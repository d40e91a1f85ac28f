// The club window with the real program: the start screen connects to the stand-in CMS, the
// window `club` shows its administration area under its navigation rule, closing it ends the
// program with exit code 0, and the next start connects by itself.
import { test } from "node:test";
import assert from "node:assert/strict";
import { spawn } from "node:child_process";
import fs from "node:fs";
import http from "node:http";
import { Treiber, freierPort, programmPfad, programmPid, programmStarten, prozessBaum, umgebungBauen, warten } from "./lib/webdriver.mjs";
import { andereFensterAdressen, closeRequest, dreimalBeenden, umschaltHalten, waitFor, webProzesse, xWindows } from "./fenster-hilfe.mjs";
import { cmsStarten } from "./cms.mjs";

const ELEMENT = "element-6066-11e4-a52e-4f735466cecf";
const VEREIN = "Turnverein Musterstadt";
const EXTERN = "https://example.org/";

async function element(sitzung, css) {
  const e = await sitzung.anfrage("POST", "/element", { using: "css selector", value: css });
  return e[ELEMENT];
}

function laeuft(pid) {
  try {
    process.kill(pid, 0);
    return true;
  } catch {
    return false;
  }
}

test("club window: connect from the start screen, navigation rule, exit on close, automatic connection next time", async (t) => {
  const umgebung = umgebungBauen();
  // The stand-in's admin page follows its external link (to EXTERN) once after loading.
  const cms = await cmsStarten(umgebung.wurzel, { klick: "extern" });
  // A local address that the page's automatic connection does not skip (it skips 127.0.0.1).
  const adresse = `http://localhost:${cms.port}`;
  let treiber;
  let sitzung;
  let zweiter;
  let programm;  // the PID whose windows count
  const fenster = async (titel) => (await xWindows(programm)).filter((w) => w.title === titel);
  const pageWindow = async () => (await fenster("Klubwerk CMS"))[0];
  t.after(async () => {
    await sitzung?.beenden();
    treiber?.beenden();
    if (zweiter && zweiter.exitCode === null) zweiter.kill("SIGTERM");
    cms.beenden();
    await warten(100);
    umgebung.aufraeumen();
  });

  await t.test("the address typed on the start screen opens /admin in the maximized club window", async () => {
    treiber = await Treiber.starten({ env: umgebung.env });
    sitzung = await treiber.sitzung({ binary: programmPfad() });
    await sitzung.warteAuf("return document.documentElement.dataset.skript === 'ok'");
    programm = programmPid(treiber.pid);
    const main = await waitFor("the page's window", pageWindow);
    assert.equal(main.mapped, true);

    await sitzung.anfrage("POST", `/element/${await element(sitzung, "#url")}/value`, { text: `  ${adresse}/verein/start?x=1#oben ` });
    await sitzung.anfrage("POST", `/element/${await element(sitzung, "#f button[type=submit]")}/click`, {});

    const club = await waitFor("the club window", async () => (await fenster(VEREIN)).find((w) => w.mapped));
    assert.equal(club.maximized, true);
    assert.deepEqual([club.width, club.height], [1400, 920], "the restored size");
    assert.deepEqual(club.minSize, [960, 640]);
    await waitFor("the page hidden", async () => (await pageWindow())?.mapped === false);
    await waitFor("the request for /admin", () => cms.anfragen().includes("GET /admin"));
    assert.equal(cms.anfragen().some((a) => a.includes("/verein/start")), false, "path, query and fragment are replaced");
  });

  await t.test("a link to another host goes to the default handler and the window stays", async () => {
    await waitFor("the handler call", () => umgebung.geoeffnet().includes(EXTERN));
    await warten(500);
    assert.deepEqual(umgebung.geoeffnet(), [EXTERN]);
    const club = (await fenster(VEREIN)).find((w) => w.mapped);
    assert.ok(club, "the club window is still open");
    // The refused navigation left the window on /admin: nothing else was asked of the site.
    assert.deepEqual(cms.anfragen().filter((a) => a.startsWith("GET /admin")), ["GET /admin"]);
  });

  await t.test("a second open_club replaces the window and the program keeps running", async () => {
    const alt = (await fenster(VEREIN)).find((w) => w.mapped);
    const antwort = await sitzung.aufrufen("open_club", { url: adresse, title: "Zweiter Aufruf" });
    assert.deepEqual(antwort, { ok: null });
    const neu = await waitFor("the new club window", async () => (await fenster("Zweiter Aufruf")).find((w) => w.mapped));
    assert.equal(neu.maximized, true);
    await waitFor("the old window gone", async () => !(await fenster(VEREIN)).some((w) => w.mapped));
    assert.notEqual(neu.id, alt.id);
    assert.equal((await pageWindow())?.mapped, false);
    await warten(500);
    assert.ok(laeuft(programm), "the program still runs");
    // Last, since WebDriver's switching between windows may present `main` again.
    assert.deepEqual(await andereFensterAdressen(sitzung), [`${adresse}/admin`]);
  });

  await t.test("closing the club window ends the program", async () => {
    const pid = programm;
    assert.ok(pid, "the program runs under the driver");
    const baum = prozessBaum(pid);
    const club = (await fenster("Zweiter Aufruf")).find((w) => w.mapped);
    await closeRequest(club.id);
    await waitFor("the program's end", () => !laeuft(pid), 15000);
    // Its web processes too, so that the next start finds the stored address.
    await waitFor("the web processes' end", () => !baum.some(laeuft), 15000);
    await sitzung.beenden();
    sitzung = undefined;
    treiber.beenden();
    treiber = undefined;
  });

  await t.test("the next start connects by itself, and closing club gives exit code 0", async () => {
    const vorher = cms.anfragen().length;
    zweiter = spawn(programmPfad(), [], { env: umgebung.env, stdio: ["ignore", "inherit", "inherit"] });
    programm = zweiter.pid;
    const ende = new Promise((resolve) => zweiter.on("exit", (code, signal) => resolve({ code, signal })));
    const club = await waitFor("the club window of the second start", async () => (await fenster(VEREIN)).find((w) => w.mapped));
    assert.equal(club.maximized, true);
    await waitFor("the page hidden", async () => (await pageWindow())?.mapped === false);
    const neu = cms.anfragen().slice(vorher);
    assert.ok(neu.includes("GET /api/v1/instance"), `the instance check ran: ${neu}`);
    await waitFor("the request for /admin", () => cms.anfragen().slice(vorher).includes("GET /admin"));
    const baum = prozessBaum(zweiter.pid);
    await closeRequest(club.id);
    const ergebnis = await Promise.race([ende, warten(15000).then(() => "still running")]);
    assert.deepEqual(ergebnis, { code: 0, signal: null });
    // The web processes write into the home folder until they are gone.
    await waitFor("the web processes' end", () => !baum.some(laeuft), 15000);
  });
});

// A club site of the test's own on localhost; 127.0.0.1 on the same port is another host.
function clubSeiten() {
  const anfragen = [];
  const server = http.createServer((req, res) => {
    anfragen.push(`${req.headers.host.split(":")[0]} ${req.url}`);
    const html = (body) => {
      res.writeHead(200, { "content-type": "text/html; charset=utf-8" });
      res.end(`<!doctype html><html><head><meta charset="utf-8"><title>Verwaltung</title></head><body>${body}</body></html>`);
    };
    const fremd = `http://127.0.0.1:${server.address().port}`;
    if (req.url === "/admin") html(`<h1>Verwaltung</h1><iframe src="${fremd}/einbettung"></iframe>`);
    // Its picture is asked for only when the frame's document was shown.
    else if (req.url === "/einbettung") html(`<img src="/einbettung-bild.svg">`);
    else if (req.url === "/weiter") {
      res.writeHead(302, { location: `${fremd}/ziel-umleitung` });
      res.end();
    } else if (req.url.startsWith("/weiter-nach?")) {
      res.writeHead(302, { location: decodeURIComponent(req.url.slice("/weiter-nach?".length)) });
      res.end();
    } else if (req.url.endsWith(".svg")) {
      res.writeHead(200, { "content-type": "image/svg+xml" });
      res.end(`<svg xmlns="http://www.w3.org/2000/svg" width="4" height="4"/>`);
    } else html(`<p>${req.url}</p>`);
  });
  return {
    anfragen,
    starten: () => new Promise((r) => server.listen(0, "127.0.0.1", () => r(server.address().port))),
    beenden: () => server.close(),
  };
}

test("club window: embedded frames of other hosts, script and redirect navigations, failed loads, ended web processes", async (t) => {
  const seiten = clubSeiten();
  const port = await seiten.starten();
  const club = `http://localhost:${port}`;
  const fremd = `http://127.0.0.1:${port}`;
  const p = await programmStarten();
  const { sitzung } = p;
  t.after(async () => {
    const pid = programmPid(p.treiber.pid);
    await p.schliessen();
    seiten.beenden();
    // Without its session the driver may leave the program running.
    if (pid && laeuft(pid)) process.kill(pid, "SIGTERM");
  });
  await sitzung.warteAuf("return document.documentElement.dataset.skript === 'ok'");
  const programm = programmPid(p.treiber.pid);
  const vorher = new Set(webProzesse(programm));
  assert.deepEqual(await sitzung.aufrufen("open_club", { url: club, title: VEREIN }), { ok: null });
  const adminAnfragen = () => seiten.anfragen.filter((a) => a === "localhost /admin").length;
  // Runs `skript` in the club window, read or driven through WebDriver; the session returns
  // to main.
  const imClub = async (skript, args = []) => {
    const main = await sitzung.anfrage("GET", "/window");
    const handles = (await sitzung.fenster()).filter((h) => h !== main);
    assert.equal(handles.length, 1);
    await sitzung.fensterWechseln(handles[0]);
    try {
      return await sitzung.ausfuehren(skript, args);
    } finally {
      await sitzung.fensterWechseln(main);
    }
  };

  await t.test("a frame of another host loads in the club window", async () => {
    await waitFor("the frame's picture", () => seiten.anfragen.includes("127.0.0.1 /einbettung-bild.svg"));
    assert.deepEqual(p.umgebung.geoeffnet(), [], "a frame's load is never handed to the system");
  });

  await t.test("script and redirect navigations of the main frame to another host go to the default handler", async () => {
    await imClub("window.location.href = arguments[0]; return true;", [`${fremd}/ziel-skript`]);
    await waitFor("the handler call for the script", () => p.umgebung.geoeffnet().includes(`${fremd}/ziel-skript`));
    await imClub("window.location.href = '/weiter'; return true;");
    await waitFor("the handler call for the redirect", () => p.umgebung.geoeffnet().includes(`${fremd}/ziel-umleitung`));
    await warten(300);
    assert.deepEqual(p.umgebung.geoeffnet(), [`${fremd}/ziel-skript`, `${fremd}/ziel-umleitung`]);
    assert.ok((await xWindows(programm)).some((w) => w.title === VEREIN && w.mapped), "the club window stays");
    assert.equal(await imClub("return location.href"), `${club}/admin`, "the window stays on its page");
  });

  await t.test("a main-frame load of another host that fails before any response goes to the default handler", async () => {
    // Nothing listens on this port.
    const tot = `http://127.0.0.1:${await freierPort()}`;
    const faelle = [
      ["script", `${tot}/tot-skript`, `window.location.href = ${JSON.stringify(`${tot}/tot-skript`)};`],
      ["redirect", `${tot}/tot-umleitung`, `window.location.href = ${JSON.stringify(`/weiter-nach?${encodeURIComponent(`${tot}/tot-umleitung`)}`)};`],
    ];
    for (const [name, ziel, skript] of faelle) {
      const vorher = p.umgebung.geoeffnet().length;
      await imClub(`${skript} return true;`);
      await waitFor(`the handler call for the ${name}`, () => p.umgebung.geoeffnet().length > vorher);
      await warten(500);
      assert.deepEqual(p.umgebung.geoeffnet().slice(vorher), [ziel], `${name}: handed on once`);
      assert.equal(await imClub("return location.href"), `${club}/admin`, `${name}: the window stays on its page`);
    }
  });

  await t.test("an ended web process reloads the site; a second end soon after shows the error text", async () => {
    const geladen = adminAnfragen();
    await dreimalBeenden({
      label: "club",
      prozesse: () => webProzesse(programm).filter((pid) => !vorher.has(pid)),
      ausgabe: () => p.treiber.ausgabe.join(""),
      neuGeladen: () => waitFor("the site loaded again", () => adminAnfragen() > geladen),
    });
    assert.equal(adminAnfragen(), geladen + 1, "no further reload");
    assert.ok((await xWindows(programm)).some((w) => w.title === VEREIN && w.mapped), "the club window stays");
  });
});

// A club site of the test's own on localhost whose instance check answers `name`; it logs
// every request.
function vereinsSeite() {
  const seite = { anfragen: [], name: VEREIN };
  const server = http.createServer((req, res) => {
    seite.anfragen.push(req.url);
    if (req.url === "/api/v1/instance") {
      res.writeHead(200, { "content-type": "application/json", "access-control-allow-origin": "*" });
      res.end(JSON.stringify({ name: seite.name }));
      return;
    }
    res.writeHead(200, { "content-type": "text/html; charset=utf-8" });
    res.end(`<!doctype html><html><head><meta charset="utf-8"><title>Verwaltung</title></head><body>${req.url}</body></html>`);
  });
  seite.starten = () => new Promise((r) => server.listen(0, "127.0.0.1", () => r(server.address().port)));
  seite.beenden = () => server.close();
  return seite;
}

// The oldest of the program's web processes: main's, which loads first.
function aeltesterWebProzess(programm) {
  const beginn = (pid) => Number(fs.readFileSync(`/proc/${pid}/stat`, "utf8").split(") ")[1].split(" ")[19]);
  return webProzesse(programm).sort((a, b) => beginn(a) - beginn(b))[0];
}

test("the page's start sequence: a huge club name, Shift held at start, a reload after main's web process ended", async (t) => {
  const umgebung = umgebungBauen();
  const seite = vereinsSeite();
  const adresse = `http://localhost:${await seite.starten()}`;
  // 20 MiB of a three-byte character: the title is cut before the one that would not fit.
  seite.name = "€".repeat(Math.ceil((20 << 20) / 3));
  const titel = "€".repeat(1333);
  let p;
  let loslassen;
  t.after(async () => {
    await loslassen?.();
    await schliessen();
    seite.beenden();
    umgebung.aufraeumen();
  });
  // Each step starts the program anew on the same storage; one left over from a failed step
  // ends first.
  const schliessen = async () => {
    const pid = p && programmPid(p.treiber.pid);
    await p?.schliessen();
    if (pid && laeuft(pid)) process.kill(pid, "SIGTERM");
    p = undefined;
  };
  const starten = async () => {
    await schliessen();
    p = await programmStarten({ umgebung });
    await p.sitzung.warteAuf("return document.documentElement.dataset.skript === 'ok'");
    return programmPid(p.treiber.pid);
  };
  const clubFenster = async (programm) => (await xWindows(programm)).find((w) => w.title === titel && w.mapped);

  await t.test("a club name of 20 MiB gives a cut title, and the program goes on", async () => {
    const programm = await starten();
    await p.sitzung.anfrage("POST", `/element/${await element(p.sitzung, "#url")}/value`, { text: adresse });
    await p.sitzung.anfrage("POST", `/element/${await element(p.sitzung, "#f button[type=submit]")}/click`, {});
    const club = await waitFor("the club window", () => clubFenster(programm), 30000);
    assert.equal(Buffer.byteLength(club.title), 3999);
    await waitFor("the request for /admin", () => seite.anfragen.includes("/admin"));
    await warten(500);
    assert.ok(laeuft(programm), "the program still runs");
  });

  await t.test("Shift held before the window appears keeps the stored address from being checked", async () => {
    seite.anfragen.length = 0;
    loslassen = await umschaltHalten();
    const programm = await starten();
    // Well past the page's 400 ms before it connects on its own.
    await p.sitzung.warteAuf("return performance.now() > 2000", { frist: 20000 });
    await loslassen();
    loslassen = undefined;
    assert.deepEqual(seite.anfragen, []);
    assert.equal(await p.sitzung.ausfuehren("return document.getElementById('url').value"), adresse);
    assert.ok((await xWindows(programm)).some((w) => w.title === "Klubwerk CMS" && w.mapped), "the page stays shown");
  });

  await t.test("after main's web process ended the page comes back without connecting again", async () => {
    seite.anfragen.length = 0;
    const programm = await starten();
    const club = await waitFor("the club window of the automatic connection", () => clubFenster(programm), 30000);
    await waitFor("the request for /admin", () => seite.anfragen.includes("/admin"));
    assert.deepEqual(seite.anfragen, ["/api/v1/instance", "/admin"]);
    const main = aeltesterWebProzess(programm);
    const vorher = new Set(webProzesse(programm));
    process.kill(main, "SIGKILL");
    await waitFor("main's new web process", () => webProzesse(programm).some((pid) => !vorher.has(pid)));
    // Well past the 400 ms after which the page's start sequence would connect.
    await warten(3000);
    assert.deepEqual(seite.anfragen, ["/api/v1/instance", "/admin"], "the site sees no request");
    const jetzt = await clubFenster(programm);
    assert.equal(jetzt?.id, club.id, "the club window is the same and still shown");
    assert.ok(laeuft(programm), "the program still runs");
  });
});

// The club window with the real program: the start screen connects to the stand-in CMS, the
// window `club` shows its administration area under its navigation rule, closing it ends the
// program with exit code 0, and the next start connects by itself.
import { test } from "node:test";
import assert from "node:assert/strict";
import { spawn } from "node:child_process";
import { Treiber, programmPfad, programmPid, prozessBaum, umgebungBauen, warten } from "./lib/webdriver.mjs";
import { andereFensterAdressen, closeRequest, waitFor, xWindows } from "./fenster-hilfe.mjs";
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

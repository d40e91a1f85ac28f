// The frame and the start screen: the served page under its real policy, the automatic
// connection and the instance check of the club website.
import { test, before, after } from "node:test";
import assert from "node:assert/strict";
import net from "node:net";
import http from "node:http";
import { spawn } from "node:child_process";
import fs from "node:fs";
import os from "node:os";
import path from "node:path";
import { seitenServerStarten, browserStarten, seiteOeffnen, Fehler, quellen } from "./hilfe.mjs";

const KEIN_CMS = "Unter dieser Adresse wurde kein Klubwerk CMS gefunden. Bitte Adresse prüfen.";
let server, browser, ohneCors;

before(async () => {
  server = await seitenServerStarten();
  browser = await browserStarten();
  // A real website without CORS permission: the browser withholds its answer.
  ohneCors = http.createServer((req, res) => {
    res.writeHead(200, { "content-type": "application/json" });
    res.end(JSON.stringify({ name: "Fremd" }));
  });
  await new Promise((ok) => ohneCors.listen(0, "127.0.0.1", ok));
});
after(async () => {
  await browser?.close();
  server?.beenden();
  ohneCors?.close();
});

// Answers the club website inside the browser; records every request that reaches it.
async function klubwebsite(s, muster, antwort) {
  const anfragen = [];
  await s.context.route(muster, async (route) => {
    const r = route.request();
    anfragen.push({ url: r.url(), methode: r.method(), accept: r.headers()["accept"] });
    await route.fulfill({ headers: { "access-control-allow-origin": "*" }, ...antwort });
  });
  return anfragen;
}

const json = (wert) => ({ status: 200, contentType: "application/json", body: JSON.stringify(wert) });

async function bis(s, bedingung, text = "Bedingung") {
  for (let i = 0; i < 250; i++) {
    if (await bedingung()) return;
    await new Promise((ok) => setTimeout(ok, 20));
  }
  assert.fail(`${text} nicht erreicht; Befehle: ${s.befehle().join(", ")}`);
}

async function geschlossenerPort() {
  const srv = net.createServer();
  await new Promise((ok) => srv.listen(0, "127.0.0.1", ok));
  const { port } = srv.address();
  await new Promise((ok) => srv.close(ok));
  return port;
}

test("the served page runs its script and applies its style under the completed policy", async () => {
  const s = await seiteOeffnen(browser, server.basis);
  try {
    const antwort = await s.page.request.get(server.basis + "/index.html");
    const politik = antwort.headers()["content-security-policy"];
    assert.match(politik, /script-src [^;]*'sha256-[A-Za-z0-9+/]{43}='/);
    assert.match(politik, /style-src [^;]*'nonce-\d+'/);
    const stil = await s.page.evaluate(() => ({
      hintergrund: getComputedStyle(document.body).backgroundColor,
      fehlerzeile: getComputedStyle(document.getElementById("err")).whiteSpace,
      lokal: getComputedStyle(document.getElementById("s-lokal")).display,
    }));
    assert.deepEqual(stil, { hintergrund: "rgb(38, 40, 78)", fehlerzeile: "pre-line", lokal: "none" });
    assert.equal(await s.sichtbar("s-start"), true);
    assert.equal(await s.sichtbar("s-assistent"), false);
    // Only the start-up command is sent at load.
    assert.deepEqual(s.befehle(), ["lokal_direkt"]);
    assert.deepEqual(s.konsole, []);
  } finally {
    await s.schliessen();
  }
});

test("without a stored address the field is empty and nothing connects", async () => {
  const s = await seiteOeffnen(browser, server.basis, { uhr: true });
  try {
    const anfragen = await klubwebsite(s, "**/api/v1/instance", json({ name: "X" }));
    await s.page.clock.runFor(2000);
    assert.equal(await s.page.inputValue("#url"), "");
    assert.deepEqual(anfragen, []);
    assert.deepEqual(s.befehle(), ["lokal_direkt"]);
  } finally {
    await s.schliessen();
  }
});

test("a stored address connects on its own: the check at the root, open_club with the stored address", async () => {
  const gespeichert = "https://www.sv-musterdorf.example/verein/news?seite=2#oben";
  const s = await seiteOeffnen(browser, server.basis, { uhr: true, speicher: { clubUrl: gespeichert } });
  try {
    const anfragen = await klubwebsite(s, "https://www.sv-musterdorf.example/**", json({ name: "SV Musterdorf <b>1920</b>" }));
    assert.equal(await s.page.inputValue("#url"), gespeichert);
    await s.page.clock.runFor(399);
    assert.deepEqual(anfragen, []);
    await s.page.clock.runFor(10);
    await bis(s, () => s.aufrufeVon("open_club").length > 0, "open_club");
    assert.deepEqual(anfragen, [{
      url: "https://www.sv-musterdorf.example/api/v1/instance", methode: "GET", accept: "application/json",
    }]);
    assert.deepEqual(s.aufrufeVon("open_club"), [{ url: gespeichert, title: "SV Musterdorf <b>1920</b>" }]);
    assert.equal(await s.text("err"), "");
  } finally {
    await s.schliessen();
  }
});

test("the automatic connection is skipped for Shift, for a stored 127.0.0.1 address and after a crash only", async () => {
  const sv = "https://www.sv-musterdorf.example";
  const faelle = [
    { name: "Shift pressed at start", gespeichert: sv, shift: true, verbindet: false },
    { name: "Shift held before the window appeared", gespeichert: sv, start: { umschalt: true, nachAbsturz: false }, verbindet: false },
    { name: "loaded again after a crash", gespeichert: sv, start: { umschalt: false, nachAbsturz: true }, verbindet: false },
    { name: "the host's plain start", gespeichert: sv, start: { umschalt: false, nachAbsturz: false }, verbindet: true },
    { name: "stored local address", gespeichert: "http://127.0.0.1:8790/admin", shift: false, verbindet: false },
    { name: "localhost is not excepted", gespeichert: "http://localhost:8790", shift: false, verbindet: true },
  ];
  for (const f of faelle) {
    const s = await seiteOeffnen(browser, server.basis, { uhr: true, speicher: { clubUrl: f.gespeichert }, start: f.start });
    try {
      const anfragen = await klubwebsite(s, "**/api/v1/instance", json({ name: "SV" }));
      if (f.shift) await s.page.keyboard.press("Shift");
      await s.page.clock.runFor(1000);
      if (f.verbindet) await bis(s, () => s.aufrufeVon("open_club").length > 0, f.name);
      else await new Promise((ok) => setTimeout(ok, 200));
      assert.equal(anfragen.length, f.verbindet ? 1 : 0, f.name);
      assert.equal(s.aufrufeVon("open_club").length, f.verbindet ? 1 : 0, f.name);
      // Started again after a crash, the page does not start the local site either.
      assert.equal(s.aufrufeVon("lokal_direkt").length, f.start?.nachAbsturz ? 0 : 1, f.name);
      assert.equal(await s.page.inputValue("#url"), f.gespeichert, f.name);
    } finally {
      await s.schliessen();
    }
  }
});

test("pressing Verbinden on a stored local address checks it as usual", async () => {
  const s = await seiteOeffnen(browser, server.basis, { uhr: true, speicher: { clubUrl: "http://127.0.0.1:8790" } });
  try {
    const anfragen = await klubwebsite(s, "http://127.0.0.1:8790/**", json({ name: "Lokal" }));
    await s.page.click("#f button[type=submit]");
    await bis(s, () => s.aufrufeVon("open_club").length > 0);
    assert.equal(anfragen[0].url, "http://127.0.0.1:8790/api/v1/instance");
    assert.deepEqual(s.aufrufeVon("open_club"), [{ url: "http://127.0.0.1:8790", title: "Lokal" }]);
  } finally {
    await s.schliessen();
  }
});

test("every failing check gives the one fixed text and leaves clubUrl as it was", async () => {
  const zu = await geschlossenerPort();
  const faelle = [
    { name: "404", adresse: "https://klub.example", antwort: { status: 404, contentType: "application/json", body: "{}" } },
    { name: "HTML with 200", adresse: "https://klub.example/", antwort: { status: 200, contentType: "text/html", body: "<!doctype html><p>Hallo</p>" } },
    { name: "no CORS permission", adresse: `http://127.0.0.1:${ohneCors.address().port}/verein` },
    { name: "refused connection", adresse: `http://127.0.0.1:${zu}` },
    { name: "plain http to another host", adresse: "http://klub.example", antwort: json({ name: "X" }) },
  ];
  for (const f of faelle) {
    const s = await seiteOeffnen(browser, server.basis, { uhr: true, speicher: { clubUrl: "https://alt.example" } });
    try {
      const anfragen = f.antwort ? await klubwebsite(s, "**/api/v1/instance", f.antwort) : [];
      await s.page.fill("#url", "  " + f.adresse + "  ");
      await s.page.click("#f button[type=submit]");
      await bis(s, async () => (await s.text("err")) !== "", f.name);
      assert.equal(await s.text("err"), KEIN_CMS, f.name);
      assert.equal(await s.page.evaluate(() => localStorage.getItem("clubUrl")), "https://alt.example", f.name);
      assert.deepEqual(s.aufrufeVon("open_club"), [], f.name);
      // The policy refuses plain http to other hosts before anything leaves the browser.
      if (f.name === "plain http to another host") assert.deepEqual(anfragen, []);
    } finally {
      await s.schliessen();
    }
  }
});

test("a missing or empty name gives the title Klubwerk CMS", async () => {
  const faelle = [
    { name: "no name", body: {} },
    { name: "empty name", body: { name: "" } },
    { name: "null name", body: { name: null } },
  ];
  for (const f of faelle) {
    const s = await seiteOeffnen(browser, server.basis, { uhr: true });
    try {
      await klubwebsite(s, "**/api/v1/instance", json(f.body));
      await s.page.fill("#url", "https://klub.example");
      await s.page.click("#f button[type=submit]");
      await bis(s, () => s.aufrufeVon("open_club").length > 0, f.name);
      assert.deepEqual(s.aufrufeVon("open_club"), [{ url: "https://klub.example", title: "Klubwerk CMS" }], f.name);
      assert.equal(await s.page.evaluate(() => localStorage.getItem("clubUrl")), "https://klub.example", f.name);
    } finally {
      await s.schliessen();
    }
  }
});

test("the card: min(34rem, 92vw) wide plus its 2rem padding on each side, narrower padding in narrow windows", async () => {
  const s = await seiteOeffnen(browser, server.basis);
  try {
    // [window width, content width, padding]: at 760 (the window's default) and wider the card
    // is 34rem plus its padding; in a narrow window the whole card is 92vw wide.
    for (const [breite, inhalt, polster] of [[1280, 34 * 16, 32], [760, 34 * 16, 32], [400, 0.92 * 400 - 40, 20]]) {
      await s.page.setViewportSize({ width: breite, height: 800 });
      const masse = await s.page.evaluate(() => {
        const m = document.querySelector("main");
        const p = parseFloat(getComputedStyle(m).paddingLeft);
        return { aussen: m.getBoundingClientRect().width, innen: m.clientWidth - 2 * p, polster: p };
      });
      assert.ok(Math.abs(masse.innen - inhalt) < 0.5, `${breite}: content ${masse.innen} vs ${inhalt}`);
      assert.ok(Math.abs(masse.aussen - (inhalt + 2 * polster)) < 0.5 && masse.polster === polster, `${breite}: card ${JSON.stringify(masse)}`);
    }
  } finally {
    await s.schliessen();
  }
});

test("open_club failures show unchanged: a line break gives two lines, an empty text an empty line", async () => {
  let antwort = new Fehler("Fenster konnte nicht erstellt werden\n<i>zweite</i> Zeile");
  const s = await seiteOeffnen(browser, server.basis, { uhr: true, antworten: { open_club: () => antwort } });
  try {
    await klubwebsite(s, "**/api/v1/instance", json({ name: "SV" }));
    await s.page.fill("#url", "https://klub.example");
    await s.page.click("#f button[type=submit]");
    await bis(s, async () => (await s.text("err")) !== "");
    const zeile = await s.page.evaluate(() => {
      const e = document.getElementById("err");
      return { text: e.innerText, kinder: e.children.length, hoehe: e.getBoundingClientRect().height };
    });
    assert.equal(zeile.text, "Fenster konnte nicht erstellt werden\n<i>zweite</i> Zeile");
    assert.equal(zeile.kinder, 0);
    const einzeilig = await s.page.evaluate(() => parseFloat(getComputedStyle(document.getElementById("err")).lineHeight));
    assert.ok(zeile.hoehe >= 2 * einzeilig - 1, `two lines high: ${zeile.hoehe} vs ${einzeilig}`);
    // The address was stored before open_club, so the next start tries again.
    assert.equal(await s.page.evaluate(() => localStorage.getItem("clubUrl")), "https://klub.example");

    antwort = new Fehler("");
    await s.page.click("#f button[type=submit]");
    await bis(s, () => s.aufrufeVon("open_club").length === 2);
    await new Promise((ok) => setTimeout(ok, 100));
    assert.equal(await s.text("err"), "");
  } finally {
    await s.schliessen();
  }
});

test("the start screen's buttons lead to wizard step 1 and to the local screen", async () => {
  const s = await seiteOeffnen(browser, server.basis, {
    uhr: true, speicher: { clubUrl: "https://klub.example" },
    antworten: { lokal_status: { vorhanden: false, eingerichtet: false, version: "", paket_version: "1.3.5" }, lokal_pruefen: [] },
  });
  try {
    const anfragen = await klubwebsite(s, "**/api/v1/instance", json({ name: "SV" }));
    await s.page.click("text=Noch keine Website? Neue Website installieren …");
    assert.equal(await s.sichtbar("s-start"), false);
    assert.equal(await s.page.locator("[data-schritt='1']").isVisible(), true);
    assert.deepEqual(await s.page.$$eval("#schritte span", (l) => l.map((x) => x.className)), ["an", "", "", "", ""]);
    // Once another screen is shown the timer does not connect.
    await s.page.clock.runFor(1000);
    assert.deepEqual(anfragen, []);
    await s.page.click("[data-schritt='1'] [data-zu='0']");
    assert.equal(await s.sichtbar("s-start"), true);
    await s.page.click("#b-zu-lokal");
    await bis(s, () => s.befehle().includes("lokal_pruefen"));
    assert.equal(await s.sichtbar("s-lokal"), true);
    assert.equal(await s.sichtbar("s-start"), false);
  } finally {
    await s.schliessen();
  }
});

test("the stand-in CMS on 127.0.0.1 passes the check with its CORS answer and names the club", async () => {
  const port = await geschlossenerPort();
  // A copy of the CMS assembled in the build folder (the CMS writes its caches), served by the
  // shipped PHP runtime; its router takes the folder it runs in as the document root.
  const bau = path.resolve(process.env.KLUBWERK_BAU || path.join(quellen, "build", "test"));
  const ordner = fs.mkdtempSync(path.join(os.tmpdir(), "klubwerk-cms-"));
  const cms = path.join(ordner, "cms");
  fs.cpSync(path.join(bau, "cms"), cms, { recursive: true });
  const php = spawn(path.join(bau, "resources/php/php"), ["-S", `127.0.0.1:${port}`, "-t", path.join(cms, "public"),
    path.join(cms, "vendor/laravel/framework/src/Illuminate/Foundation/resources/server.php")],
  { cwd: path.join(cms, "public"), stdio: "ignore" });
  const ende = new Promise((ok) => php.on("exit", ok));
  const s = await seiteOeffnen(browser, server.basis, { uhr: true });
  try {
    for (let i = 0; i < 100; i++) {
      const offen = await new Promise((ok) => {
        const c = net.connect(port, "127.0.0.1", () => { c.end(); ok(true); }).on("error", () => ok(false));
      });
      if (offen) break;
      await new Promise((ok) => setTimeout(ok, 50));
    }
    const adresse = `http://127.0.0.1:${port}/admin/seiten?x=1`;
    await s.page.fill("#url", adresse);
    await s.page.click("#f button[type=submit]");
    await bis(s, () => s.aufrufeVon("open_club").length > 0, "open_club");
    assert.deepEqual(s.aufrufeVon("open_club"), [{ url: adresse, title: "Turnverein Musterstadt" }]);
    assert.equal(await s.text("err"), "");
  } finally {
    await s.schliessen();
    php.kill("SIGTERM");
    await ende;
    fs.rmSync(ordner, { recursive: true, force: true });
  }
});

test("a server that takes the connection and never answers gives the fixed text after 15 s", async () => {
  // Accepts and reads, never writes.
  const stumm = net.createServer((sock) => { sock.on("error", () => {}); });
  await new Promise((ok) => stumm.listen(0, "127.0.0.1", ok));
  const adresse = `http://127.0.0.1:${stumm.address().port}`;
  const s = await seiteOeffnen(browser, server.basis, { uhr: true });
  try {
    let angenommen = false;
    stumm.once("connection", () => { angenommen = true; });
    await s.page.fill("#url", adresse);
    await s.page.click("#f button[type=submit]");
    await bis(s, () => angenommen, "connection");
    await s.page.clock.runFor(14900);
    assert.equal(await s.text("err"), "");
    await s.page.clock.runFor(200);
    await bis(s, async () => (await s.text("err")) !== "", "error line");
    assert.equal(await s.text("err"), KEIN_CMS);
    assert.equal(await s.page.evaluate(() => localStorage.getItem("clubUrl")), null);
    assert.deepEqual(s.aufrufeVon("open_club"), []);
  } finally {
    await s.schliessen();
    stumm.close();
  }
});

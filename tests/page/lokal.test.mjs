// The local preparation screen against a fake bridge: status, PC check, start in the window
// or the browser, the direct start, the host's call-in and the wizard's pass in mode "lokal".
import { test, before, after } from "node:test";
import assert from "node:assert/strict";
import { seitenServerStarten, browserStarten, seiteOeffnen, Fehler, offen } from "./hilfe.mjs";

let server, browser;
before(async () => {
  server = await seitenServerStarten();
  browser = await browserStarten();
});
after(async () => {
  await browser?.close();
  server?.beenden();
});

const ADRESSE = "http://127.0.0.1:8790/install?schluessel=abc&art=verein";
const status = (felder) => ({ vorhanden: true, eingerichtet: true, version: "1.3.5", paket_version: "1.3.5", laeuft: false, ordner: "/home/u/.local/share/x/website", ...felder });
const PRUEF_OK = [
  { name: "PHP", ok: true, hinweis: "8.2.7", link: null, link_text: null },
  { name: "Speicherort", ok: true, hinweis: "beschreibbar", link: null, link_text: null },
];
const ALLES_DA = "Alles vorhanden – PHP, Erweiterungen, Speicherort und lokaler Webserver.";
const LAEUFT = "Dieser PC wird geprüft – das kann bis zu einer Minute dauern, wenn ein Virenscanner mitprüft …";
const IM_BROWSER = "Die lokale Website ist im Browser geöffnet. Dieses Fenster bitte offen lassen, solange du daran arbeitest.";

async function oeffnen(antworten = {}) {
  return seiteOeffnen(browser, server.basis, {
    antworten: { lokal_status: status({}), lokal_pruefen: PRUEF_OK, lokal_starten: ADRESSE, ...antworten },
  });
}

// Shows the screen from the start screen and waits until its check has ended.
async function zeigen(s) {
  const vorher = s.aufrufeVon("lokal_pruefen").length;
  await s.page.click("#b-zu-lokal");
  await bisGesendet(s, "lokal_pruefen", vorher + 1);
  await pruefungFertig(s);
}

async function bisGesendet(s, befehl, anzahl = 1) {
  for (let i = 0; i < 250; i++) {
    if (s.aufrufeVon(befehl).length >= anzahl) return;
    await new Promise((ok) => setTimeout(ok, 20));
  }
  assert.fail(`${befehl} nicht gesendet; Befehle: ${s.befehle().join(", ")}`);
}

const pruefungFertig = (s) => s.page.waitForFunction(() => !document.querySelector("#lokal-liste .laeuft"));

const liste = (s) => s.page.$$eval("#lokal-liste li", (l) => l.map((li) => ({
  klasse: li.className,
  fett: [...li.querySelectorAll("b")].map((b) => b.textContent),
  text: li.textContent,
  link: li.querySelector("a")?.textContent ?? null,
})));

const knoepfe = (s) => s.page.evaluate(() => Object.fromEntries(
  ["b-lokal-start", "b-lokal-pruefen", "b-lokal-browser", "lokal-browser-hinweis", "b-lokal-hoch"].map((id) => {
    const e = document.getElementById(id);
    return [id, `${e.hidden ? "verborgen" : "sichtbar"}${e.disabled ? ",aus" : ""}`];
  })));

test("the status decides the start label, the buttons shown and the version line", async () => {
  const faelle = [
    {
      name: "no local site", status: status({ vorhanden: false, eingerichtet: false, version: "" }),
      start: "Lokale Website einrichten", browser: false, hoch: false, stand: "",
    },
    {
      name: "unpacked, not set up, older than the package", status: status({ eingerichtet: false, version: "1.3.4" }),
      start: "Einrichtung fortsetzen", browser: true, hoch: false,
      stand: "Version V1.3.4 (wird beim Öffnen auf V1.3.5 aktualisiert) · gespeichert auf diesem PC",
    },
    {
      name: "set up, same version", status: status({}),
      start: "Lokale Website öffnen", browser: true, hoch: true, stand: "Version V1.3.5 · gespeichert auf diesem PC",
    },
    {
      name: "no package version", status: status({ paket_version: "" }),
      start: "Lokale Website öffnen", browser: true, hoch: true, stand: "Version V1.3.5 · gespeichert auf diesem PC",
    },
    {
      name: "texts compared only: a newer site still gets the note", status: status({ version: "1.10.0", paket_version: "1.9.0" }),
      start: "Lokale Website öffnen", browser: true, hoch: true,
      stand: "Version V1.10.0 (wird beim Öffnen auf V1.9.0 aktualisiert) · gespeichert auf diesem PC",
    },
  ];
  for (const f of faelle) {
    const s = await oeffnen({ lokal_status: f.status });
    try {
      await zeigen(s);
      assert.equal(await s.text("b-lokal-start"), f.start, f.name);
      assert.equal(await s.sichtbar("b-lokal-browser"), f.browser, f.name);
      assert.equal(await s.sichtbar("lokal-browser-hinweis"), f.browser, f.name);
      assert.equal(await s.sichtbar("b-lokal-hoch"), f.hoch, f.name);
      assert.equal(await s.text("lokal-stand"), f.stand, f.name);
      assert.equal(await s.text("err-lokal"), "", f.name);
    } finally {
      await s.schliessen();
    }
  }
});

test("a failing status shows its text, keeps labels and visibility, and the check runs all the same", async () => {
  let antwort = status({ eingerichtet: false, version: "1.3.4" });
  const s = await oeffnen({ lokal_status: () => antwort });
  try {
    await zeigen(s);
    antwort = new Fehler("Der Ordner für die lokale Website ist nicht bekannt.");
    await s.page.evaluate(() => window.lokalZurueck && window.lokalZurueck());
    await bisGesendet(s, "lokal_pruefen", 2);
    await pruefungFertig(s);
    assert.equal(await s.text("err-lokal"), "Der Ordner für die lokale Website ist nicht bekannt.");
    assert.equal(await s.text("b-lokal-start"), "Einrichtung fortsetzen");
    assert.equal(await s.sichtbar("b-lokal-browser"), true);
    assert.equal(await s.text("lokal-stand"), "Version V1.3.4 (wird beim Öffnen auf V1.3.5 aktualisiert) · gespeichert auf diesem PC");
    assert.deepEqual((await liste(s)).map((p) => p.text), [ALLES_DA]);
  } finally {
    await s.schliessen();
  }
});

test("the check list: every item with its mark when one fails, links opened only through the host", async () => {
  const punkte = [
    { name: "PHP", ok: true, hinweis: "8.2.7 läuft", link: null, link_text: null },
    { name: "Erweiterung <intl>", ok: false, hinweis: "fehlt – <b>nachinstallieren</b>", link: "https://hilfe.klubwerk.example/intl", link_text: "Anleitung" },
    { name: "Port", ok: false, hinweis: "belegt", link: "https://hilfe.klubwerk.example/port", link_text: "" },
    { name: "Speicherort", ok: true, hinweis: "beschreibbar" },
  ];
  const s = await oeffnen({ lokal_pruefen: punkte, extern_oeffnen: new Fehler("kein Browser") });
  try {
    await zeigen(s);
    assert.deepEqual(await liste(s), [
      { klasse: "ok", fett: ["PHP: "], text: "PHP: 8.2.7 läuft", link: null },
      { klasse: "fehlt", fett: ["Erweiterung <intl>: "], text: "Erweiterung <intl>: fehlt – <b>nachinstallieren</b>Anleitung", link: "Anleitung" },
      { klasse: "fehlt", fett: ["Port: "], text: "Port: belegthttps://hilfe.klubwerk.example/port", link: "https://hilfe.klubwerk.example/port" },
      { klasse: "ok", fett: ["Speicherort: "], text: "Speicherort: beschreibbar", link: null },
    ]);
    const marken = await s.page.$$eval("#lokal-liste li", (l) => l.map((li) => getComputedStyle(li, "::before").content));
    assert.deepEqual(marken, ['"✓ "', '"✗ "', '"✗ "', '"✓ "']);
    assert.deepEqual(await knoepfe(s), {
      "b-lokal-start": "sichtbar,aus", "b-lokal-pruefen": "sichtbar", "b-lokal-browser": "sichtbar",
      "lokal-browser-hinweis": "sichtbar", "b-lokal-hoch": "sichtbar",
    });
    const vorher = s.page.url();
    await s.page.click("#lokal-liste a >> text=Anleitung");
    await s.page.click("#lokal-liste a >> text=https://hilfe.klubwerk.example/port");
    await bisGesendet(s, "extern_oeffnen", 2);
    assert.deepEqual(s.aufrufeVon("extern_oeffnen"), [
      { url: "https://hilfe.klubwerk.example/intl" }, { url: "https://hilfe.klubwerk.example/port" },
    ]);
    await new Promise((ok) => setTimeout(ok, 100));
    assert.equal(s.page.url(), vorher);
    assert.equal(await s.text("err-lokal"), "");
    assert.deepEqual(s.konsole, []);
  } finally {
    await s.schliessen();
  }
});

test("the start stays disabled until a check passes; Erneut prüfen runs the check alone", async () => {
  const halt = offen();
  const antworten = [
    async () => { await halt.p; return [{ name: "PHP", ok: false, hinweis: "fehlt", link: null, link_text: null }]; },
    () => new Fehler("PHP konnte nicht gestartet werden\nzweite Zeile"),
    () => [],
  ];
  const s = await oeffnen({ lokal_status: new Fehler("Status fehlt"), lokal_pruefen: () => antworten.shift()() });
  try {
    await s.page.click("#b-zu-lokal");
    await bisGesendet(s, "lokal_pruefen");
    assert.deepEqual(await liste(s), [{ klasse: "laeuft", fett: [], text: LAEUFT, link: null }]);
    assert.equal(await s.sichtbar("lokal-pruefung"), true);
    assert.deepEqual(await knoepfe(s), {
      "b-lokal-start": "sichtbar,aus", "b-lokal-pruefen": "verborgen,aus", "b-lokal-browser": "verborgen",
      "lokal-browser-hinweis": "verborgen", "b-lokal-hoch": "verborgen",
    });
    assert.equal(await s.page.isEnabled("#b-lokal-zurueck"), true);
    await s.ereignis("lokal-fortschritt", "PHP wird geprüft …");
    assert.equal(await s.text("lokal-text"), "PHP wird geprüft …");
    halt.loesen();
    await pruefungFertig(s);
    // The end of a check clears the progress line.
    assert.equal(await s.text("lokal-text"), "");
    assert.equal(await s.page.isDisabled("#b-lokal-start"), true);
    assert.equal(await s.sichtbar("b-lokal-pruefen"), true);
    assert.equal(await s.text("err-lokal"), "Status fehlt");

    await s.page.click("#b-lokal-pruefen");
    await bisGesendet(s, "lokal_pruefen", 2);
    await pruefungFertig(s);
    assert.deepEqual(await liste(s), [{ klasse: "fehlt", fett: [], text: "PHP konnte nicht gestartet werden\nzweite Zeile", link: null }]);
    assert.equal(await s.page.isDisabled("#b-lokal-start"), true);
    assert.equal(await s.text("err-lokal"), "Status fehlt", "Erneut prüfen leaves the error line alone");

    await s.page.click("#b-lokal-pruefen");
    await bisGesendet(s, "lokal_pruefen", 3);
    await pruefungFertig(s);
    assert.deepEqual(await liste(s), [{ klasse: "ok", fett: [], text: ALLES_DA, link: null }]);
    assert.equal(await s.page.isEnabled("#b-lokal-start"), true);
    assert.equal(await s.sichtbar("b-lokal-pruefen"), false);
    assert.deepEqual(s.befehle().filter((b) => b === "lokal_status"), ["lokal_status"]);
  } finally {
    await s.schliessen();
  }
});

test("opening in the window and in the browser; failures show with their line breaks", async () => {
  let starten = ADRESSE;
  const s = await oeffnen({ lokal_starten: () => starten, lokal_browser: (a, n) => (n === 1 ? new Fehler("Browser fehlt") : null) });
  try {
    await zeigen(s);
    await s.ereignis("lokal-fortschritt", "Website wird gestartet …");
    await s.klick("#b-lokal-start");
    assert.deepEqual(s.befehle().slice(-2), ["lokal_starten", "lokal_oeffnen"]);
    assert.deepEqual(s.aufrufeVon("lokal_oeffnen"), [{ url: ADRESSE }]);
    assert.deepEqual(s.aufrufeVon("lokal_starten"), [null]);
    assert.equal(await s.text("lokal-text"), "");

    await s.klick("#b-lokal-browser");
    assert.deepEqual(s.aufrufeVon("lokal_browser"), [{ url: ADRESSE }]);
    assert.equal(await s.text("lokal-text"), IM_BROWSER);
    assert.equal(await s.text("err-lokal"), "Browser fehlt");
    assert.equal(await s.sichtbar("s-lokal"), true);

    starten = new Fehler("PHP: fehlt\nPort: belegt https://hilfe.klubwerk.example/port");
    await s.klick("#b-lokal-start");
    assert.equal(await s.page.innerText("#err-lokal"), "PHP: fehlt\nPort: belegt https://hilfe.klubwerk.example/port");
    assert.equal(s.aufrufeVon("lokal_oeffnen").length, 1);
  } finally {
    await s.schliessen();
  }
});

test("the direct start opens the browser only after a passed check", async () => {
  const faelle = [
    {
      name: "passed, no site yet", direkt: true, status: status({ vorhanden: false, eingerichtet: false, version: "" }), pruefen: PRUEF_OK,
      befehle: ["lokal_direkt", "lokal_status", "lokal_pruefen", "lokal_starten", "lokal_browser"], screen: "s-lokal",
    },
    {
      name: "failed check", direkt: true, status: status({}), pruefen: [{ name: "PHP", ok: false, hinweis: "fehlt", link: null, link_text: null }],
      befehle: ["lokal_direkt", "lokal_status", "lokal_pruefen"], screen: "s-lokal",
    },
    { name: "no switch", direkt: false, status: status({}), pruefen: PRUEF_OK, befehle: ["lokal_direkt"], screen: "s-start" },
    { name: "failing lokal_direkt", direkt: new Fehler("x"), status: status({}), pruefen: PRUEF_OK, befehle: ["lokal_direkt"], screen: "s-start" },
    { name: "truthy but not true", direkt: "true", status: status({}), pruefen: PRUEF_OK, befehle: ["lokal_direkt"], screen: "s-start" },
  ];
  for (const f of faelle) {
    const s = await oeffnen({ lokal_direkt: f.direkt, lokal_status: f.status, lokal_pruefen: f.pruefen });
    try {
      if (f.befehle.length > 1) await bisGesendet(s, f.befehle.at(-1));
      await new Promise((ok) => setTimeout(ok, 300));
      assert.deepEqual(s.befehle(), f.befehle, f.name);
      assert.equal(await s.sichtbar(f.screen), true, f.name);
      if (f.befehle.includes("lokal_browser")) {
        assert.deepEqual(s.aufrufeVon("lokal_browser"), [{ url: ADRESSE }], f.name);
        assert.equal(await s.text("lokal-text"), IM_BROWSER, f.name);
      }
      if (f.screen === "s-lokal") {
        // Mode "lokal": the wizard's first step leads back to this screen.
        await s.page.evaluate(() => zeige(1));
        assert.equal(await s.sichtbar("s-lokal"), true, f.name);
      }
    } finally {
      await s.schliessen();
    }
  }
});

test("window.lokalZurueck, as the host calls it, shows the screen with fresh status and check", async () => {
  let st = status({ eingerichtet: false });
  let pruef = [{ name: "PHP", ok: false, hinweis: "fehlt", link: null, link_text: null }];
  const s = await oeffnen({ lokal_status: () => st, lokal_pruefen: () => pruef });
  try {
    await zeigen(s);
    assert.equal(await s.text("b-lokal-start"), "Einrichtung fortsetzen");
    st = status({});
    pruef = PRUEF_OK;
    await s.page.evaluate(() => { document.getElementById("err-lokal").textContent = "alt"; });
    await s.page.evaluate(() => { document.getElementById("s-lokal").hidden = true; });
    await s.page.evaluate("window.lokalZurueck && window.lokalZurueck()");
    await bisGesendet(s, "lokal_pruefen", 2);
    await pruefungFertig(s);
    assert.equal(await s.sichtbar("s-lokal"), true);
    assert.equal(await s.text("err-lokal"), "");
    assert.equal(await s.text("b-lokal-start"), "Lokale Website öffnen");
    assert.equal(await s.sichtbar("b-lokal-hoch"), true);
    assert.deepEqual((await liste(s)).map((p) => p.text), [ALLES_DA]);
    assert.equal(await s.page.isEnabled("#b-lokal-start"), true);
    assert.deepEqual(s.befehle().filter((b) => b.startsWith("lokal_")), ["lokal_direkt", "lokal_status", "lokal_pruefen", "lokal_status", "lokal_pruefen"]);
  } finally {
    await s.schliessen();
  }
});

test("progress texts of the local commands set the line as text and an empty one clears it", async () => {
  const s = await oeffnen();
  try {
    for (const [payload, text] of [["Website wird entpackt … 40 %", "Website wird entpackt … 40 %"], ["<b>fett</b>", "<b>fett</b>"], ["", ""]]) {
      await s.ereignis("lokal-fortschritt", payload);
      assert.equal(await s.text("lokal-text"), text);
      assert.equal(await s.page.$$eval("#lokal-text *", (l) => l.length), 0);
    }
  } finally {
    await s.schliessen();
  }
});

test("back leaves mode lokal: the start screen's install button leads to step 1 again", async () => {
  const s = await oeffnen();
  try {
    await zeigen(s);
    await s.page.click("#b-lokal-zurueck");
    assert.equal(await s.sichtbar("s-start"), true);
    assert.equal(await s.sichtbar("s-lokal"), false);
    await s.page.click("#s-start [data-zu='1']");
    assert.equal(await s.page.locator("[data-schritt='1']").isVisible(), true);
  } finally {
    await s.schliessen();
  }
});

test("the wizard's pass in mode lokal packs and uploads the prepared site on every pass", async () => {
  const halt = offen();
  const hochladenHalt = offen();
  const exporte = [
    { pfad: "/home/u/.cache/klubwerk/klubwerk-vorbereitet.zip", groesse: 5767168, news: 3, seiten: 4, dateien: 5, version: "1.3.5" },
    { pfad: "/home/u/.cache/klubwerk/klubwerk-vorbereitet.zip", groesse: 524288, news: 7, seiten: 8, dateien: 9, version: "1.3.5" },
  ];
  const s = await oeffnen({
    setup_verbinden: { fingerabdruck: "SHA256:" + "z".repeat(43), schluesseltyp: "ED25519" },
    setup_ordner_liste: (a) => ({ pfad: a.pfad === "" ? "/" : a.pfad, ordner: [], eintraege: 0 }),
    setup_domain_pruefen: { adresse: "https://sv.example", fehlende_erweiterungen: [], php: "8.3.1", php_ok: true, schreibbar: true },
    setup_paket_holen: { version: "1.3.5", quelle: "eingebaut", pfad: "/opt/paket.zip", sha256: "cd".repeat(32), groesse: 9, hinweis: null },
    lokal_einpacken: async (a, n) => { if (n === 1) await halt.p; return exporte[n - 1]; },
    setup_vorbereitet_hochladen: async (a, n) => {
      if (n > 1) return null;
      await hochladenHalt.p;
      return new Fehler("Übertragung abgebrochen");
    },
  });
  try {
    await zeigen(s);
    await s.page.click("#b-lokal-hoch");
    assert.equal(await s.page.locator("[data-schritt='2']").isVisible(), true);
    assert.deepEqual(await s.page.$$eval("#schritte span", (l) => l.map((x) => x.className)), ["an", "an", "", "", ""]);
    // Step 2's back button returns to this screen in mode lokal.
    await s.page.click("#zugang [data-zu='1']");
    await bisGesendet(s, "lokal_pruefen", 2);
    await pruefungFertig(s);
    assert.equal(await s.sichtbar("s-lokal"), true);
    await s.page.click("#b-lokal-hoch");

    await s.page.fill("#host", "ssh.sv.example");
    await s.page.fill("#benutzer", "u1");
    await s.page.fill("#passwort", "pw");
    await s.klick("#b-verbinden");
    await s.klick("#b-fp-ok");
    await s.klick("#b-o-waehlen");
    await s.page.fill("#domain", "sv.example");
    await s.klick("#b-pruefen");
    await s.page.click("#b-domain-weiter");
    assert.deepEqual(await s.page.$$eval("[data-schritt='4'] [data-modus]", (l) => l.map((e) => !e.hidden)), [true]);

    const start = s.aufrufe.length;
    // The line as the unpacking leaves it: full.
    await s.ereignis("setup-fortschritt", { schritt: "entpacken", aktuell: 3, gesamt: 3 });
    const linie = () => s.page.evaluate(() => ({
      text: document.getElementById("fort-text").textContent,
      zahl: document.getElementById("fort-zahl").textContent,
      breite: document.getElementById("fort-balken").style.width,
      laeuft: getComputedStyle(document.getElementById("fort-balken")).animationName !== "none",
    }));
    await s.page.click("#b-uebertragen");
    await bisGesendet(s, "lokal_einpacken");
    // Packing reports no figure: no number, a moving part of the bar instead of a full one.
    let l = await linie();
    assert.deepEqual([l.text, l.zahl, l.laeuft], ["Lokale Website wird eingepackt", "", true]);
    await s.page.waitForFunction(() => document.getElementById("fort-balken").getBoundingClientRect().width
      < document.querySelector(".balken").getBoundingClientRect().width / 2);
    await s.ereignis("lokal-fortschritt", "Lokale Website wird eingepackt …");
    assert.equal(await s.text("fort-text"), "Lokale Website wird eingepackt …");
    assert.equal(await s.text("lokal-text"), "Lokale Website wird eingepackt …");
    halt.loesen();
    await bisGesendet(s, "setup_vorbereitet_hochladen");
    l = await linie();
    assert.deepEqual([l.text, l.zahl, l.laeuft], ["Vorbereitete Website wird hochgeladen", "", true]);
    await s.ereignis("setup-fortschritt", { schritt: "vorbereitet", aktuell: 1, gesamt: 4 });
    l = await linie();
    assert.deepEqual([l.zahl, l.laeuft, l.breite], ["25 %", false, "25%"]);
    // Texts of local commands after the packing stay on the local screen.
    await s.ereignis("lokal-fortschritt", "PC wird geprüft …");
    assert.equal(await s.text("fort-text"), "Vorbereitete Website wird hochgeladen");
    hochladenHalt.loesen();
    await s.page.waitForFunction(() => !document.getElementById("b-uebertragen").disabled);
    assert.deepEqual(s.aufrufe.slice(start).map((a) => [a.befehl, a.args]), [
      ["setup_paket_holen", { domain: "sv.example" }],
      ["setup_hochladen", { ordner: "/", pfad: "/opt/paket.zip" }],
      ["setup_entpacken", { sha256: "cd".repeat(32) }],
      ["lokal_einpacken", null],
      ["setup_vorbereitet_hochladen", { ordner: "/", pfad: exporte[0].pfad }],
    ]);
    assert.equal(await s.text("err4"), "Übertragung abgebrochen");
    assert.equal(await s.text("b-uebertragen"), "Erneut versuchen");
    assert.equal(await s.text("paket-info"), "Version V1.3.5 (im Setup enthalten) · Vorbereitete Website: 3 News, 4 Seiten, 5 Dateien (6 MB)");

    const zweiter = s.aufrufe.length;
    await s.klick("#b-uebertragen");
    assert.deepEqual(s.aufrufe.slice(zweiter).map((a) => a.befehl), ["lokal_einpacken", "setup_vorbereitet_hochladen"]);
    assert.equal(await s.text("paket-info"), "Version V1.3.5 (im Setup enthalten) · Vorbereitete Website: 7 News, 8 Seiten, 9 Dateien (1 MB)");
    assert.equal(await s.page.locator("[data-schritt='5']").isVisible(), true);
    assert.deepEqual(await s.page.$$eval("[data-schritt='5'] [data-modus]", (l) => l.filter((e) => !e.hidden).map((e) => e.dataset.modus)), ["lokal"]);
  } finally {
    await s.schliessen();
  }
});

test("a packing that fails stops the moving bar and shows its text", async () => {
  const s = await oeffnen({
    setup_verbinden: { fingerabdruck: "SHA256:" + "z".repeat(43), schluesseltyp: "ED25519" },
    setup_ordner_liste: (a) => ({ pfad: a.pfad === "" ? "/" : a.pfad, ordner: [], eintraege: 0 }),
    setup_domain_pruefen: { adresse: "https://sv.example", fehlende_erweiterungen: [], php: "8.3.1", php_ok: true, schreibbar: true },
    setup_paket_holen: { version: "1.3.5", quelle: "eingebaut", pfad: "/opt/paket.zip", sha256: "cd".repeat(32), groesse: 9, hinweis: null },
    lokal_einpacken: new Fehler("Einpacken fehlgeschlagen"),
  });
  try {
    await zeigen(s);
    await s.page.click("#b-lokal-hoch");
    await s.page.fill("#host", "ssh.sv.example");
    await s.klick("#b-verbinden");
    await s.klick("#b-fp-ok");
    await s.klick("#b-o-waehlen");
    await s.klick("#b-pruefen");
    await s.page.click("#b-domain-weiter");
    await s.klick("#b-uebertragen");
    assert.equal(await s.text("err4"), "Einpacken fehlgeschlagen");
    assert.deepEqual(await s.page.evaluate(() => {
      const b = document.getElementById("fort-balken");
      return [document.getElementById("fort-zahl").textContent, getComputedStyle(b).animationName, b.style.width];
    }), ["", "none", "0%"]);
  } finally {
    await s.schliessen();
  }
});

// The install wizard against a fake bridge: connecting with the fingerprint confirmed first,
// the folder browser, the domain verdicts, the transfer pass with resume, and finishing.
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

const FP = "SHA256:" + "q".repeat(43);
const PAKET = { version: "1.3.5", quelle: "eingebaut", pfad: "/tmp/klubwerk/paket.zip", sha256: "ab".repeat(32), groesse: 1000, hinweis: null };
const DOMAIN_OK = {
  adresse: "https://www.sv-musterdorf.example", fehlende_erweiterungen: [], ok: true,
  ordner: "/klubwerk", php: "8.3.4", php_ok: true, schreibbar: true,
};
const standard = {
  setup_verbinden: { fingerabdruck: FP, schluesseltyp: "ED25519" },
  setup_ordner_liste: (a) => ({ pfad: a.pfad === "" ? "/" : a.pfad, ordner: [], eintraege: 0 }),
  setup_domain_pruefen: DOMAIN_OK,
  setup_paket_holen: PAKET,
  setup_einrichtung_url: "https://www.sv-musterdorf.example/install?schluessel=" + "1f".repeat(24),
};

async function oeffnen(antworten = {}, optionen = {}) {
  return seiteOeffnen(browser, server.basis, { antworten: { ...standard, ...antworten }, ...optionen });
}

async function zuSchritt2(s) {
  await s.page.click("#s-start [data-zu='1']");
  await s.page.click("[data-schritt='1'] [data-zu='2']");
}

async function zugangEingeben(s, { host = "ssh.hosting-beispiel.example", port = "22", benutzer = "u1234", passwort = "geheim" } = {}) {
  await s.page.fill("#host", host);
  await s.page.fill("#port", port);
  await s.page.fill("#benutzer", benutzer);
  await s.page.fill("#passwort", passwort);
}

async function anmelden(s) {
  await zugangEingeben(s);
  await s.klick("#b-verbinden");
  await s.klick("#b-fp-ok");
}

const eintraege = (s) => s.page.$$eval("#o-liste > *", (l) => l.map((e) => `${e.tagName}:${e.textContent}`));

async function bisSchritt4(s) {
  await zuSchritt2(s);
  await anmelden(s);
  await s.klick("#b-o-waehlen");
  await s.page.fill("#domain", "www.sv-musterdorf.example");
  await s.klick("#b-pruefen");
  await s.page.click("#b-domain-weiter");
}

const schrittSichtbar = (s, n) => s.page.locator(`[data-schritt='${n}']`).isVisible();

test("the port field is converted as the webview converts a text to a number", async () => {
  const faelle = [
    ["", 22], ["0", 22], ["abc", 22], [" 2222 ", 2222], ["0x50", 80], ["22.5", 22.5], ["-1", -1], ["70000", 70000],
  ];
  // The host rejects what is no 16-bit port with its argument error; the fake does the same.
  const s = await oeffnen({
    setup_verbinden: (a) => (Number.isInteger(a.port) && a.port >= 0 && a.port <= 65535
      ? { fingerabdruck: FP, schluesseltyp: "ED25519" }
      : new Fehler("invalid args `port` for command `setup_verbinden`")),
  });
  try {
    await zuSchritt2(s);
    for (const [eingabe, erwartet] of faelle) {
      await zugangEingeben(s, { port: eingabe });
      await s.klick("#b-verbinden");
      const gesendet = s.aufrufeVon("setup_verbinden").at(-1);
      assert.equal(gesendet.port, erwartet, JSON.stringify(eingabe));
      const fehler = Number.isInteger(erwartet) && erwartet <= 65535 && erwartet >= 0 ? "" : "invalid args `port` for command `setup_verbinden`";
      assert.equal(await s.text("err2"), fehler, JSON.stringify(eingabe));
    }
  } finally {
    await s.schliessen();
  }
});

test("connecting takes two calls: the fingerprint first without the password, then the login", async () => {
  const zweiter = [new Fehler("Der Fingerabdruck des Servers hat sich geändert. Bitte noch einmal verbinden und den neuen Fingerabdruck prüfen."), null];
  const s = await oeffnen({
    setup_verbinden: (a, n) => {
      if (n === 1) return new Fehler("Server nicht gefunden. Bitte den Servernamen prüfen.");
      if (a.fingerabdruck === undefined) return { fingerabdruck: FP, schluesseltyp: "ECDSA <nistp256>" };
      return zweiter.shift();
    },
  });
  try {
    await zuSchritt2(s);
    await zugangEingeben(s, { host: " ssh.hosting-beispiel.example ", port: "2222" });
    await s.klick("#b-verbinden");
    assert.equal(await s.text("err2"), "Server nicht gefunden. Bitte den Servernamen prüfen.");
    assert.equal(await s.sichtbar("fp"), false);
    assert.equal(await s.page.inputValue("#passwort"), "geheim");

    await s.klick("#b-verbinden");
    assert.deepEqual(s.aufrufeVon("setup_verbinden")[1],
      { host: " ssh.hosting-beispiel.example ", port: 2222, benutzer: "u1234", passwort: "" });
    assert.equal(await s.sichtbar("fp"), true);
    assert.equal(await s.sichtbar("b-fp-ok"), true);
    assert.equal(await s.text("fp"), `Verbunden. Fingerabdruck des Servers (ECDSA <nistp256>):${FP}`
      + "Stimmt er mit der Angabe im Kundenmenü des Hosters überein? Falls dort keiner steht, einfach weiter.");
    assert.deepEqual(await s.page.$$eval("#fp *", (l) => l.map((e) => e.tagName)), ["BR", "CODE", "BR"]);
    assert.equal(await s.page.textContent("#fp code"), FP);
    assert.equal(await s.page.inputValue("#passwort"), "geheim");

    // A refused login keeps the password and the view.
    await s.klick("#b-fp-ok");
    assert.match(await s.text("err2"), /^Der Fingerabdruck des Servers hat sich geändert/);
    assert.equal(await s.page.inputValue("#passwort"), "geheim");
    assert.equal(await s.sichtbar("zugang"), true);
    assert.deepEqual(s.aufrufeVon("setup_ordner_liste"), []);

    await s.klick("#b-fp-ok");
    assert.deepEqual(s.aufrufeVon("setup_verbinden")[3], {
      host: " ssh.hosting-beispiel.example ", port: 2222, benutzer: "u1234", passwort: "geheim", fingerabdruck: FP,
    });
    assert.equal(await s.text("err2"), "");
    assert.equal(await s.page.inputValue("#passwort"), "");
    assert.equal(await s.sichtbar("zugang"), false);
    assert.equal(await s.sichtbar("ordnerwahl"), true);
    assert.deepEqual(s.aufrufeVon("setup_ordner_liste"), [{ pfad: "" }]);
    // No call but the confirmed one ever carried the password.
    assert.deepEqual(s.aufrufeVon("setup_verbinden").map((a) => a.passwort), ["", "", "geheim", "geheim"]);

    await s.page.click("#b-o-zurueck");
    assert.equal(await s.sichtbar("zugang"), true);
    assert.equal(await s.sichtbar("fp"), true);
  } finally {
    await s.schliessen();
  }
});

test("back at the access data after a login, the same data need no second login; changed data do", async () => {
  const s = await oeffnen();
  try {
    await zuSchritt2(s);
    await anmelden(s);
    const nachAnmeldung = s.aufrufeVon("setup_verbinden").length;
    await s.page.click("#b-o-zurueck");
    assert.equal(await s.page.inputValue("#passwort"), "");

    // Same host, port and user, empty password: back to the folders without a login; the
    // folder view's connection lists its folder again.
    await s.klick("#b-fp-ok");
    assert.equal(s.aufrufeVon("setup_verbinden").length, nachAnmeldung);
    assert.deepEqual(s.aufrufeVon("setup_ordner_liste"), [{ pfad: "" }, { pfad: "/" }]);
    assert.equal(await s.text("err2"), "");
    assert.equal(await s.sichtbar("ordnerwahl"), true);
    assert.equal(await s.sichtbar("zugang"), false);

    // A password typed again, another user or another port logs in anew. Each case starts
    // from a login with the data it leaves as they are, so only its own change differs.
    const faelle = [
      [{ passwort: "neu" }, { benutzer: "u1234", port: 22, passwort: "neu" }],
      [{ benutzer: "u9999", passwort: "" }, { benutzer: "u9999", port: 22, passwort: "" }],
      [{ port: "2222", passwort: "" }, { benutzer: "u1234", port: 2222, passwort: "" }],
    ];
    for (const [eingabe, erwartet] of faelle) {
      await s.page.click("#b-o-zurueck");
      await zugangEingeben(s);
      await s.klick("#b-fp-ok");
      assert.equal(await s.sichtbar("ordnerwahl"), true, JSON.stringify(eingabe));
      await s.page.click("#b-o-zurueck");
      const vorher = s.aufrufeVon("setup_verbinden").length;
      for (const [feld, wert] of Object.entries(eingabe)) await s.page.fill(`#${feld}`, wert);
      await s.klick("#b-fp-ok");
      assert.equal(s.aufrufeVon("setup_verbinden").length, vorher + 1, JSON.stringify(eingabe));
      const letzter = s.aufrufeVon("setup_verbinden").at(-1);
      for (const [k, v] of Object.entries(erwartet)) assert.equal(letzter[k], v, JSON.stringify(eingabe));
      assert.equal(letzter.fingerabdruck, FP);
    }
  } finally {
    await s.schliessen();
  }
});

test("the way back to the folders needs the folder view's connection: not after a refused login, a drop or the clean-up", async () => {
  const ABGELEHNT = "Anmeldung abgelehnt. Bitte Benutzername und Passwort prüfen.";
  // A back end as the real one keeps it: one stored connection, kept by a refused login,
  // broken by a drop, ended by the clean-up.
  let gespeichert = null;
  let abgerissen = false;
  const s = await oeffnen({
    setup_verbinden: (a) => {
      if (a.fingerabdruck === undefined) return { fingerabdruck: FP, schluesseltyp: "ED25519" };
      if (a.passwort !== "geheim") return new Fehler(ABGELEHNT);
      gespeichert = a.benutzer;
      abgerissen = false;
      return { fingerabdruck: FP, schluesseltyp: "ED25519" };
    },
    setup_ordner_liste: (a) => {
      if (!gespeichert) return new Fehler("Keine Verbindung zum Server. Bitte zurück zu Schritt 2.");
      if (abgerissen) return new Fehler("[Session(-13)] socket disconnected");
      return { pfad: a.pfad === "" ? `/home/${gespeichert}` : a.pfad, ordner: [], eintraege: 0 };
    },
    setup_aufraeumen: () => {
      gespeichert = null;
      return null;
    },
  });
  // Back at the access data, the password emptied, "Fingerabdruck stimmt – weiter": it must
  // log in (and be refused without a password), never show the folders.
  const zurueckOhnePasswort = async (fall) => {
    const vorher = s.aufrufeVon("setup_verbinden").length;
    await s.page.fill("#passwort", "");
    await s.klick("#b-fp-ok");
    assert.equal(s.aufrufeVon("setup_verbinden").length, vorher + 1, fall);
    assert.equal(s.aufrufeVon("setup_verbinden").at(-1).passwort, "", fall);
    assert.equal(await s.text("err2"), ABGELEHNT, fall);
    assert.equal(await s.sichtbar("zugang"), true, fall);
    assert.equal(await s.sichtbar("ordnerwahl"), false, fall);
  };
  try {
    await zuSchritt2(s);
    // Logged in as u9999; then u1234 with a wrong password is refused, so the stored
    // connection is still u9999's.
    await zugangEingeben(s, { benutzer: "u9999" });
    await s.klick("#b-verbinden");
    await s.klick("#b-fp-ok");
    assert.equal(await s.text("o-pfad"), "/home/u9999");
    await s.page.click("#b-o-zurueck");
    await zugangEingeben(s, { passwort: "falsch" });
    await s.klick("#b-fp-ok");
    assert.equal(await s.text("err2"), ABGELEHNT);
    await zurueckOhnePasswort("after a refused login");

    // The connection of u1234's folder view drops.
    await zugangEingeben(s);
    await s.klick("#b-fp-ok");
    assert.equal(await s.text("o-pfad"), "/home/u1234");
    await s.page.click("#b-o-zurueck");
    abgerissen = true;
    await zurueckOhnePasswort("after the connection dropped");
    await zugangEingeben(s);
    await s.klick("#b-fp-ok");
    assert.equal(await s.sichtbar("ordnerwahl"), true);
    assert.equal(await s.text("err2b"), "");

    // Through to the end, "Fertig – Admin öffnen", and into the wizard again.
    await s.klick("#b-o-waehlen");
    await s.page.fill("#domain", "www.sv-musterdorf.example");
    await s.klick("#b-pruefen");
    await s.page.click("#b-domain-weiter");
    await s.klick("#b-uebertragen");
    await s.klick("#b-fertig");
    await s.page.waitForFunction(() => document.getElementById("s-start").checkVisibility());
    assert.equal(s.aufrufeVon("setup_aufraeumen").length, 1);
    await zuSchritt2(s);
    await s.page.click("#b-o-zurueck");
    const listen = s.aufrufeVon("setup_ordner_liste").length;
    await zurueckOhnePasswort("after the clean-up");
    assert.equal(s.aufrufeVon("setup_ordner_liste").length, listen, "nothing asked of an ended connection");
  } finally {
    await s.schliessen();
  }
});

test("the folder browser: root, parent of a trailing slash, names as text, empty folders, failures", async () => {
  const boese = "<img src=x onerror=\"document.title='x'\">";
  const ordner = {
    "": { pfad: "/", ordner: ["home", boese], eintraege: 3 },
    "/home": { pfad: "/home", ordner: [], eintraege: 0 },
    "/": { pfad: "/", ordner: [], eintraege: 0 },
    [`/${boese}`]: { pfad: "/a/b/", ordner: ["c"], eintraege: 1 },
  };
  const s = await oeffnen({
    setup_ordner_liste: (a) => ordner[a.pfad] ?? new Fehler("[SFTP(2)] no such file"),
  });
  try {
    await zuSchritt2(s);
    await anmelden(s);
    assert.equal(await s.text("o-pfad"), "/");
    assert.equal(await s.text("o-anzahl"), "3 Einträge");
    assert.deepEqual(await eintraege(s), ["BUTTON:📁  home", `BUTTON:📁  ${boese}`]);
    assert.equal(await s.page.$$eval("#o-liste img", (l) => l.length), 0);

    await s.page.click("#o-liste button >> nth=1");
    await s.page.waitForFunction(() => document.getElementById("o-pfad").textContent === "/a/b/");
    assert.equal(await s.text("o-anzahl"), "1 Einträge");
    assert.deepEqual(await eintraege(s), ["BUTTON:⬆  eine Ebene höher", "BUTTON:📁  c"]);
    for (const [nr, ziel] of [[0, "/a"], [1, "/a/b/c"]]) {
      await s.page.click(`#o-liste button >> nth=${nr}`);
      await s.page.waitForFunction((n) => document.getElementById("err2b").textContent !== "", null);
      assert.equal(s.aufrufeVon("setup_ordner_liste").at(-1).pfad, ziel);
      // A failed listing keeps the last good view.
      assert.equal(await s.text("err2b"), "[SFTP(2)] no such file");
      assert.equal(await s.text("o-pfad"), "/a/b/");
      assert.deepEqual(await eintraege(s), ["BUTTON:⬆  eine Ebene höher", "BUTTON:📁  c"]);
    }

    await s.page.evaluate(() => oeffneOrdner("/home"));
    assert.equal(await s.text("err2b"), "");
    assert.equal(await s.text("o-anzahl"), "leer");
    assert.deepEqual(await eintraege(s), ["BUTTON:⬆  eine Ebene höher", "P:Keine Unterordner."]);
    await s.page.click("#o-liste button");
    await s.page.waitForFunction(() => document.getElementById("o-pfad").textContent === "/");
    assert.equal(s.aufrufeVon("setup_ordner_liste").at(-1).pfad, "/");
    assert.notEqual(await s.page.title(), "x");
  } finally {
    await s.schliessen();
  }
});

test("creating a folder opens it; a failure keeps the name in the field", async () => {
  const s = await oeffnen({
    setup_ordner_anlegen: (a, n) => (n === 1 ? new Fehler("Ordner konnte nicht angelegt werden: [SFTP(3)] permission denied") : a.eltern.replace(/\/$/, "") + "/" + a.name),
  });
  try {
    await zuSchritt2(s);
    await anmelden(s);
    await s.page.fill("#o-neu", "klubwerk");
    await s.klick("#b-o-neu");
    assert.equal(await s.text("err2b"), "Ordner konnte nicht angelegt werden: [SFTP(3)] permission denied");
    assert.equal(await s.page.inputValue("#o-neu"), "klubwerk");
    await s.klick("#b-o-neu");
    assert.deepEqual(s.aufrufeVon("setup_ordner_anlegen").at(-1), { eltern: "/", name: "klubwerk" });
    assert.equal(s.aufrufeVon("setup_ordner_liste").at(-1).pfad, "/klubwerk");
    assert.equal(await s.page.inputValue("#o-neu"), "");
    assert.equal(await s.text("err2b"), "");
  } finally {
    await s.schliessen();
  }
});

test("choosing a folder: public is refused, a non-empty folder needs a second click", async () => {
  const PUBLIC = "Das ist ein Ordner „public“. Gewählt wird der Ordner für das ganze CMS – meist der Ordner darüber. „public“ entsteht beim Installieren von selbst.";
  const NICHT_LEER = "Der Ordner ist nicht leer. Dateien mit gleichem Namen werden überschrieben – bitte keine bestehende Website wählen. Zum Bestätigen noch einmal auf „Diesen Ordner verwenden“ klicken.";
  const liste = {
    "": { pfad: "/", ordner: [], eintraege: 0 },
    "/www/public": { pfad: "/www/public", ordner: [], eintraege: 0 },
    "/www/public/": { pfad: "/www/public/", ordner: [], eintraege: 4 },
    "/www": { pfad: "/www", ordner: ["public"], eintraege: 2 },
    "/leer/": { pfad: "/leer/", ordner: [], eintraege: 0 },
  };
  const s = await oeffnen({ setup_ordner_liste: (a) => liste[a.pfad] });
  const waehlen = async () => { await s.page.click("#b-o-waehlen"); };
  try {
    await zuSchritt2(s);
    await anmelden(s);
    for (const p of ["/www/public", "/www/public/"]) {
      await s.page.evaluate((x) => oeffneOrdner(x), p);
      for (let i = 0; i < 2; i++) {
        await waehlen();
        assert.equal(await s.text("o-warnung"), PUBLIC, p);
        assert.equal(await s.sichtbar("o-warnung"), true);
        assert.equal(await schrittSichtbar(s, 2), true, p);
      }
    }
    await s.page.evaluate(() => oeffneOrdner("/www"));
    assert.equal(await s.sichtbar("o-warnung"), false);
    await waehlen();
    assert.equal(await s.text("o-warnung"), NICHT_LEER);
    // Opening a folder in between asks again.
    await s.page.evaluate(() => oeffneOrdner("/www"));
    await waehlen();
    assert.equal(await s.text("o-warnung"), NICHT_LEER);
    assert.equal(await schrittSichtbar(s, 2), true);
    await waehlen();
    assert.equal(await schrittSichtbar(s, 3), true);
    assert.equal(await s.text("ziel-ordner"), "/www/public");

    for (const [p, ziel] of [["", "/public"], ["/leer/", "/leer/public"]]) {
      await s.page.click("[data-schritt='3'] [data-zu='2']");
      await s.page.evaluate((x) => oeffneOrdner(x), p);
      await waehlen();
      assert.equal(await s.text("ziel-ordner"), ziel);
    }
    await s.page.fill("#domain", "klub.example");
    await s.klick("#b-pruefen");
    assert.equal(s.aufrufeVon("setup_domain_pruefen").at(-1).ordner, "/leer/");
  } finally {
    await s.schliessen();
  }
});

test("domain verdicts: the problem lines in order, the success line and its SSL hint", async () => {
  const faelle = [
    {
      name: "three problems",
      antwort: { ...DOMAIN_OK, php: "8.2.7", php_ok: false, fehlende_erweiterungen: ["intl", "<gd>"], schreibbar: false },
      fehler: "PHP 8.2.7 ist zu alt – bitte im Kundenmenü PHP 8.3 oder neuer einstellen.\nFehlende PHP-Erweiterungen: intl, <gd>\nDer Ordner ist nicht beschreibbar.",
    },
    { name: "only not writable", antwort: { ...DOMAIN_OK, schreibbar: "ja" }, fehler: "Der Ordner ist nicht beschreibbar." },
    { name: "command fails", antwort: new Fehler("Die Domain zeigt nicht auf den Ordner.\nzweite Zeile"), fehler: "Die Domain zeigt nicht auf den Ordner.\nzweite Zeile" },
    { name: "https", antwort: DOMAIN_OK, ok: "✓ Die Domain zeigt auf den richtigen Ordner (https://www.sv-musterdorf.example, PHP 8.3.4)." },
    {
      name: "http only",
      antwort: { ...DOMAIN_OK, adresse: "http://sv-musterdorf.example", php: "8.4.1" },
      ok: "✓ Die Domain zeigt auf den richtigen Ordner (http://sv-musterdorf.example, PHP 8.4.1). Hinweis: noch ohne SSL – bitte im Kundenmenü einschalten.",
    },
  ];
  let antwort;
  const s = await oeffnen({ setup_domain_pruefen: () => antwort });
  try {
    await zuSchritt2(s);
    await anmelden(s);
    await s.klick("#b-o-waehlen");
    await s.page.fill("#domain", " https://Www.SV-Musterdorf.example/ ");
    for (const f of faelle) {
      antwort = f.antwort;
      await s.klick("#b-pruefen");
      assert.deepEqual(s.aufrufeVon("setup_domain_pruefen").at(-1), { ordner: "/", domain: " https://Www.SV-Musterdorf.example/ " });
      assert.equal(await s.page.innerText("#err3"), f.fehler ?? "", f.name);
      assert.equal(await s.sichtbar("pruef-ok"), Boolean(f.ok), f.name);
      assert.equal(await s.sichtbar("b-domain-weiter"), Boolean(f.ok), f.name);
      if (f.ok) assert.equal(await s.text("pruef-ok"), f.ok, f.name);
    }
    await s.page.click("#b-domain-weiter");
    assert.equal(await schrittSichtbar(s, 4), true);
  } finally {
    await s.schliessen();
  }
});

test("a transfer that fails while unpacking resumes with unpacking only", async () => {
  const halt = offen();
  const s = await oeffnen({
    setup_paket_holen: { ...PAKET, quelle: "Produktwebseite", version: "1.4.0", hinweis: "<b>Hinweis</b> vom Server" },
    setup_hochladen: async () => { await halt.p; return null; },
    setup_entpacken: (a, n) => (n === 1 ? new Fehler("Entpacken fehlgeschlagen: Datei kaputt") : null),
  });
  try {
    await bisSchritt4(s);
    assert.equal(await s.text("fort-text"), "Bereit");
    await s.page.click("#b-uebertragen");
    await s.page.waitForFunction(() => document.getElementById("paket-info").textContent !== "");
    assert.equal(await s.page.isDisabled("#b-zurueck4"), true);
    assert.equal(await s.page.isDisabled("#b-uebertragen"), true);
    // Until the upload's first figure: its text, no number, not what the line showed before.
    assert.equal(await s.text("fort-text"), "Wird hochgeladen");
    assert.equal(await s.text("fort-zahl"), "");
    assert.equal(await s.text("paket-info"), "Version V1.4.0 (neueste von der Produktwebseite) – <b>Hinweis</b> vom Server");
    halt.loesen();
    await s.page.waitForFunction(() => !document.getElementById("b-uebertragen").disabled);
    assert.equal(await s.text("err4"), "Entpacken fehlgeschlagen: Datei kaputt");
    assert.equal(await s.text("b-uebertragen"), "Erneut versuchen");
    assert.equal(await s.page.isDisabled("#b-zurueck4"), false);
    assert.deepEqual(s.befehle().filter((b) => b.startsWith("setup_") && !b.match(/verbinden|ordner|domain/)),
      ["setup_paket_holen", "setup_hochladen", "setup_entpacken"]);
    assert.deepEqual(s.aufrufeVon("setup_paket_holen"), [{ domain: "www.sv-musterdorf.example" }]);
    assert.deepEqual(s.aufrufeVon("setup_hochladen"), [{ ordner: "/", pfad: PAKET.pfad }]);

    await s.klick("#b-uebertragen");
    assert.deepEqual(s.aufrufeVon("setup_entpacken"), [{ sha256: PAKET.sha256 }, { sha256: PAKET.sha256 }]);
    assert.equal(s.aufrufeVon("setup_paket_holen").length, 1);
    assert.equal(s.aufrufeVon("setup_hochladen").length, 1);
    assert.equal(await schrittSichtbar(s, 5), true);
    assert.equal(await s.text("b-uebertragen"), "Erneut versuchen");
    // Mode "neu": neither packing nor the local texts.
    assert.equal(s.aufrufeVon("lokal_einpacken").length, 0);
    assert.deepEqual(await s.page.$$eval("[data-schritt='5'] [data-modus]", (l) => l.map((e) => `${e.dataset.modus}:${!e.hidden}`)),
      ["neu:true", "lokal:false"]);
  } finally {
    await s.schliessen();
  }
});

test("choosing another folder uploads and unpacks again; the same folder resumes", async () => {
  const liste = {
    "": { pfad: "/", ordner: ["neu"], eintraege: 1 },
    "/neu": { pfad: "/neu", ordner: [], eintraege: 0 },
  };
  const s = await oeffnen({
    setup_ordner_liste: (a) => liste[a.pfad],
    setup_entpacken: (a, n) => (n < 3 ? new Fehler("Entpacken fehlgeschlagen") : null),
  });
  const zurueckZuOrdnern = async () => {
    await s.page.click("#b-zurueck4");
    await s.page.click("[data-schritt='3'] [data-zu='2']");
    assert.equal(await s.sichtbar("ordnerwahl"), true);
  };
  const uebertragen = async () => {
    await s.klick("#b-pruefen");
    await s.page.click("#b-domain-weiter");
    await s.klick("#b-uebertragen");
  };
  const gesendet = () => s.aufrufe.filter((a) => /paket_holen|hochladen|entpacken/.test(a.befehl)).map((a) => [a.befehl, a.args]);
  try {
    await zuSchritt2(s);
    await anmelden(s);
    await s.klick("#b-o-waehlen"); // the root is not empty: first a warning
    await s.klick("#b-o-waehlen");
    await s.page.fill("#domain", "sv-musterdorf.example");
    await uebertragen();
    assert.deepEqual(gesendet().map((g) => g[0]), ["setup_paket_holen", "setup_hochladen", "setup_entpacken"]);

    // Confirmed before and no folder opened since: one click goes on.
    await zurueckZuOrdnern();
    await s.klick("#b-o-waehlen");
    await uebertragen();
    assert.deepEqual(gesendet().slice(3), [["setup_entpacken", { sha256: PAKET.sha256 }]], "same folder resumes");

    await zurueckZuOrdnern();
    await s.page.click("#o-liste button >> text=neu");
    await s.page.waitForFunction(() => document.getElementById("o-pfad").textContent === "/neu");
    await s.klick("#b-o-waehlen");
    await uebertragen();
    assert.deepEqual(gesendet().slice(4), [
      ["setup_hochladen", { ordner: "/neu", pfad: PAKET.pfad }],
      ["setup_entpacken", { sha256: PAKET.sha256 }],
    ], "another folder: upload and unpack there, the package is kept");
    assert.equal(await schrittSichtbar(s, 5), true);
  } finally {
    await s.schliessen();
  }
});

test("progress events set the step text, the percentage and the bar, whatever screen is shown", async () => {
  const faelle = [
    [{ schritt: "hochladen", aktuell: 1, gesamt: 3 }, "Wird hochgeladen", 33],
    [{ schritt: "laden", aktuell: 1, gesamt: 200 }, "Paket wird geladen", 1],
    [{ schritt: "hochladen", aktuell: 57, gesamt: 200 }, "Wird hochgeladen", 29],
    [{ schritt: "entpacken", aktuell: 2, gesamt: 3 }, "Wird auf dem Server entpackt", 67],
    [{ schritt: "vorbereitet", aktuell: 5, gesamt: 5 }, "Vorbereitete Website wird hochgeladen", 100],
    [{ schritt: "entpacken", aktuell: 9, gesamt: 0 }, "Wird auf dem Server entpackt", 0],
    [{ schritt: "entpacken", aktuell: 12, gesamt: 10 }, "Wird auf dem Server entpackt", 100],
    [{ schritt: "<b>neu</b>", aktuell: 1, gesamt: 4 }, "<b>neu</b>", 25],
    [{ schritt: "constructor", aktuell: 1, gesamt: 8 }, "constructor", 13],
  ];
  const s = await oeffnen();
  try {
    for (const [payload, text, prozent] of faelle) {
      await s.ereignis("setup-fortschritt", payload);
      const stand = await s.page.evaluate(() => ({
        text: document.getElementById("fort-text").textContent,
        zahl: document.getElementById("fort-zahl").textContent,
        breite: document.getElementById("fort-balken").style.width,
        kinder: document.getElementById("fort-text").children.length,
      }));
      assert.deepEqual(stand, { text, zahl: `${prozent} %`, breite: `${prozent}%`, kinder: 0 }, JSON.stringify(payload));
    }
    assert.equal(await s.sichtbar("s-start"), true);
  } finally {
    await s.schliessen();
  }
});

test("opening the installer appends the kind: the chosen one in mode neu, verein in mode lokal", async () => {
  const adresse = standard.setup_einrichtung_url;
  const faelle = [
    { name: "neu, default", modus: "neu", waehlen: null, art: "verein" },
    { name: "neu, demo", modus: "neu", waehlen: "demo", art: "demo" },
    { name: "lokal ignores demo", modus: "lokal", waehlen: "demo", art: "verein" },
  ];
  for (const f of faelle) {
    const s = await oeffnen({
      lokal_status: { vorhanden: true, eingerichtet: true, version: "1.3.5", paket_version: "1.3.5", laeuft: false, ordner: "/x" },
      lokal_pruefen: [],
      lokal_einpacken: { pfad: "/tmp/v.zip", groesse: 10, news: 1, seiten: 2, dateien: 3, version: "1.3.5" },
    });
    try {
      await s.page.click("#s-start [data-zu='1']");
      if (f.waehlen) await s.page.check(`input[name=art][value=${f.waehlen}]`);
      if (f.modus === "lokal") {
        await s.page.click("[data-schritt='1'] [data-zu='0']");
        await s.page.click("#b-zu-lokal");
        await s.page.waitForFunction(() => !document.getElementById("b-lokal-hoch").hidden);
        await s.page.click("#b-lokal-hoch");
        await anmelden(s);
      } else {
        await s.page.click("[data-schritt='1'] [data-zu='2']");
        await anmelden(s);
      }
      await s.klick("#b-o-waehlen");
      await s.page.fill("#domain", "sv-musterdorf.example");
      await s.klick("#b-pruefen");
      await s.page.click("#b-domain-weiter");
      await s.klick("#b-uebertragen");
      assert.equal(await schrittSichtbar(s, 5), true, f.name);
      const texte = await s.page.$$eval("[data-schritt='5'] [data-modus]", (l) => l.filter((e) => !e.hidden).map((e) => e.dataset.modus));
      assert.deepEqual(texte, [f.modus], f.name);
      await s.klick("#b-einrichten");
      await s.klick("#b-einrichten");
      assert.deepEqual(s.aufrufeVon("extern_oeffnen"), [{ url: `${adresse}&art=${f.art}` }, { url: `${adresse}&art=${f.art}` }], f.name);
      assert.equal(await s.text("err5"), "", f.name);
    } finally {
      await s.schliessen();
    }
  }
});

test("finishing stores the site address before the last /install? and connects to it", async () => {
  const faelle = [
    {
      name: "domain and path with install",
      url: "https://install.sv-install.example/install/install?schluessel=" + "ab".repeat(24),
      website: "https://install.sv-install.example/install",
    },
    { name: "plain http", url: "http://sv-musterdorf.example/install?schluessel=k", website: "http://sv-musterdorf.example" },
  ];
  for (const f of faelle) {
    const s = await oeffnen({ setup_einrichtung_url: f.url, setup_aufraeumen: null });
    try {
      const anfragen = [];
      await s.context.route("**/api/v1/instance", async (route) => {
        anfragen.push(route.request().url());
        await route.fulfill({ status: 200, contentType: "application/json", headers: { "access-control-allow-origin": "*" }, body: "{\"name\":\"SV Install\"}" });
      });
      await bisSchritt4(s);
      await s.klick("#b-uebertragen");
      await s.klick("#b-fertig");
      await s.page.waitForFunction(() => document.getElementById("s-start").checkVisibility());
      assert.deepEqual(s.aufrufeVon("setup_aufraeumen"), [{ ordner: "/" }], f.name);
      assert.equal(await s.page.evaluate(() => localStorage.getItem("clubUrl")), f.website, f.name);
      assert.equal(await s.page.inputValue("#url"), f.website, f.name);
      // connect() reaches open_club only for an address the page's policy lets it check.
      if (f.website.startsWith("https:")) {
        for (let i = 0; i < 100 && s.aufrufeVon("open_club").length === 0; i++) await new Promise((ok) => setTimeout(ok, 20));
        assert.deepEqual(anfragen, [new URL("/api/v1/instance", f.website).href], f.name);
        assert.deepEqual(s.aufrufeVon("open_club"), [{ url: f.website, title: "SV Install" }], f.name);
      } else {
        await s.page.waitForFunction(() => document.getElementById("err").textContent !== "");
        assert.equal(await s.text("err"), "Unter dieser Adresse wurde kein Klubwerk CMS gefunden. Bitte Adresse prüfen.");
      }
    } finally {
      await s.schliessen();
    }
  }
});

test("finishing that fails leaves clubUrl alone and step 5 shown with the error", async () => {
  const s = await oeffnen({ setup_einrichtung_url: new Fehler("Keine Domain geprüft.") });
  try {
    await bisSchritt4(s);
    await s.klick("#b-uebertragen");
    await s.klick("#b-fertig");
    assert.equal(await s.text("err5"), "Keine Domain geprüft.");
    assert.equal(await schrittSichtbar(s, 5), true);
    assert.equal(await s.page.evaluate(() => localStorage.getItem("clubUrl")), null);
    assert.deepEqual(s.aufrufeVon("setup_aufraeumen"), []);
  } finally {
    await s.schliessen();
  }
});

// What the user sees and does in a window of the default size and in narrow ones: error lines
// and main buttons in view, a card that fits, Enter in the last field, the focus after a
// screen change.
import { test, before, after } from "node:test";
import assert from "node:assert/strict";
import { seitenServerStarten, browserStarten, seiteOeffnen, Fehler } from "./hilfe.mjs";

let server, browser;
before(async () => {
  server = await seitenServerStarten();
  browser = await browserStarten();
});
after(async () => {
  await browser?.close();
  server?.beenden();
});

// The window's default inner size.
const STANDARD = { width: 760, height: 680 };
const FP = "SHA256:" + "q".repeat(43);
const FALSCH = "Anmeldung fehlgeschlagen. Bitte Benutzername und Passwort prüfen.";
const standard = {
  setup_verbinden: (a) => (a.passwort === "" ? { fingerabdruck: FP, schluesseltyp: "ED25519" } : null),
  setup_ordner_liste: (a) => ({ pfad: a.pfad === "" ? "/" : a.pfad, ordner: ["klubwerk", "alt"], eintraege: 2 }),
  setup_ordner_anlegen: (a) => "/" + a.name,
  setup_domain_pruefen: {
    adresse: "https://www.sv-musterdorf.example", fehlende_erweiterungen: [], ok: true,
    ordner: "/klubwerk", php: "8.3.4", php_ok: true, schreibbar: true,
  },
  lokal_status: { vorhanden: true, eingerichtet: true, version: "1.3.5", paket_version: "1.3.5", laeuft: false, ordner: "/x" },
  lokal_pruefen: [{ name: "PHP", ok: false, hinweis: "fehlt", link: "https://www.php.net/downloads", link_text: "" }],
};

async function oeffnen(antworten = {}, groesse = STANDARD) {
  const s = await seiteOeffnen(browser, server.basis, { antworten: { ...standard, ...antworten } });
  await s.page.setViewportSize(groesse);
  return s;
}

async function zugang(s) {
  await s.page.click("#s-start [data-zu='1']");
  await s.page.click("[data-schritt='1'] [data-zu='2']");
  await s.page.fill("#host", "ssh.hosting-beispiel.example");
  await s.page.fill("#benutzer", "u1234");
  await s.page.fill("#passwort", "geheim");
}

async function bisOrdner(s) {
  await zugang(s);
  await s.klick("#b-verbinden");
  await s.klick("#b-fp-ok");
}

async function bisDomain(s) {
  await bisOrdner(s);
  await s.klick("#b-o-waehlen");
  await s.klick("#b-o-waehlen");
}

// Wholly inside the window, as the user sees it now.
const imFenster = (s, id) => s.page.evaluate((id) => {
  const r = document.getElementById(id).getBoundingClientRect();
  return r.height > 0 && r.top >= 0 && r.bottom <= innerHeight + 0.5
    ? true : `${id}: ${Math.round(r.top)}…${Math.round(r.bottom)} of ${innerHeight}`;
}, id);

test("at the default size an error line that fills and a main button that appears are in view", async () => {
  const faelle = [
    {
      name: "wrong password", id: "err2",
      antworten: { setup_verbinden: (a) => (a.passwort === "" ? { fingerabdruck: FP, schluesseltyp: "ED25519" } : new Fehler(FALSCH)) },
      tun: async (s) => { await zugang(s); await s.klick("#b-verbinden"); await s.klick("#b-fp-ok"); },
    },
    {
      name: "changed host key", id: "err2",
      antworten: { setup_verbinden: (a, n) => (n === 1 ? { fingerabdruck: FP, schluesseltyp: "ED25519" } : new Fehler("Der Fingerabdruck des Servers hat sich geändert.\nBitte erneut verbinden.")) },
      tun: async (s) => { await zugang(s); await s.klick("#b-verbinden"); await s.klick("#b-fp-ok"); },
    },
    { name: "fingerprint shown", id: "b-fp-ok", tun: async (s) => { await zugang(s); await s.klick("#b-verbinden"); } },
    {
      name: "folder not created", id: "err2b",
      antworten: { setup_ordner_anlegen: new Fehler("Ordner konnte nicht angelegt werden: Permission denied") },
      tun: async (s) => { await bisOrdner(s); await s.page.fill("#o-neu", "neu"); await s.klick("#b-o-neu"); },
    },
    {
      name: "domain problems", id: "err3",
      antworten: { setup_domain_pruefen: { adresse: "", fehlende_erweiterungen: ["intl", "gd"], php: "8.1.2", php_ok: false, schreibbar: false } },
      tun: async (s) => { await bisDomain(s); await s.klick("#b-pruefen"); },
    },
    { name: "domain passed", id: "b-domain-weiter", tun: async (s) => { await bisDomain(s); await s.klick("#b-pruefen"); } },
    {
      name: "local start refused", id: "err-lokal",
      antworten: { lokal_pruefen: [], lokal_starten: new Fehler("PHP fehlt\nPort belegt\nSpeicherort fehlt") },
      tun: async (s) => {
        await s.page.click("#b-zu-lokal");
        await s.page.waitForFunction(() => !document.getElementById("b-lokal-start").disabled);
        await s.klick("#b-lokal-start");
      },
    },
  ];
  for (const f of faelle) {
    const s = await oeffnen(f.antworten);
    try {
      await f.tun(s);
      await s.page.waitForFunction((id) => document.getElementById(id).textContent !== "", f.id);
      assert.equal(await imFenster(s, f.id), true, f.name);
    } finally {
      await s.schliessen();
    }
  }
});

test("every screen fits every window width down to 320 px", async () => {
  const lang = "/home/u1234/" + "verein".repeat(15);
  const s = await oeffnen({
    setup_ordner_liste: () => ({ pfad: lang, ordner: ["a".repeat(90), "klubwerk"], eintraege: 2 }),
    setup_paket_holen: { version: "1.3.5", quelle: "neu", pfad: "/p.zip", sha256: "ab".repeat(32), groesse: 9, hinweis: "h".repeat(90) },
  });
  try {
    const masse = () => s.page.evaluate(() => {
      const m = document.querySelector("main");
      const r = m.getBoundingClientRect();
      return { links: r.left, rechts: r.right, fenster: innerWidth, seite: document.documentElement.scrollWidth };
    });
    // Every screen and view with long content: a fingerprint, a long path and folder name, the
    // package line, an unbroken error text.
    await bisDomain(s);
    await s.page.evaluate((text) => {
      for (const id of ["fp", "paket-info", "o-warnung", "pruef-ok"]) {
        document.getElementById(id).textContent = text;
        document.getElementById(id).hidden = false;
      }
      for (const e of document.querySelectorAll(".err")) e.textContent = text;
      for (const id of ["b-fp-ok", "b-domain-weiter", "b-lokal-pruefen", "b-lokal-browser", "lokal-browser-hinweis", "b-lokal-hoch"]) {
        document.getElementById(id).hidden = false;
      }
    }, "Keine Verbindung: " + lang);
    const ansichten = [["s-start"], ["s-lokal"], ...[1, 2, 3, 4, 5].map((n) => ["s-assistent", n])];
    for (const breite of [320, 360, 480, 589, 700]) {
      await s.page.setViewportSize({ width: breite, height: 680 });
      for (const [sektion, schritt] of ansichten) {
        for (const ansicht of schritt === 2 ? ["zugang", "ordnerwahl"] : [null]) {
          await s.page.evaluate(([sektion, schritt, ansicht]) => {
            for (const id of ["s-start", "s-lokal", "s-assistent"]) document.getElementById(id).hidden = id !== sektion;
            for (const b of document.querySelectorAll("[data-schritt]")) b.hidden = Number(b.dataset.schritt) !== schritt;
            if (ansicht) for (const id of ["zugang", "ordnerwahl"]) document.getElementById(id).hidden = id !== ansicht;
          }, [sektion, schritt ?? 0, ansicht]);
          const m = await masse();
          const wo = `${breite} px, ${sektion} ${schritt ?? ""} ${ansicht ?? ""}`;
          assert.ok(m.links >= 0 && m.rechts <= m.fenster + 0.5, `${wo}: card ${m.links}…${m.rechts}`);
          assert.ok(m.seite <= m.fenster, `${wo}: page ${m.seite} wide`);
        }
      }
    }
  } finally {
    await s.schliessen();
  }
});

test("Enter in the password, new-folder and domain fields does what the step's main button does", async () => {
  const faelle = [
    { feld: "passwort", weg: zugang, befehl: "setup_verbinden", args: { host: "ssh.hosting-beispiel.example", port: 22, benutzer: "u1234", passwort: "" } },
    { feld: "o-neu", weg: async (s) => { await bisOrdner(s); await s.page.fill("#o-neu", "klubwerk"); }, befehl: "setup_ordner_anlegen", args: { eltern: "/", name: "klubwerk" } },
    { feld: "domain", weg: async (s) => { await bisDomain(s); await s.page.fill("#domain", "www.sv.example"); }, befehl: "setup_domain_pruefen", args: { ordner: "/", domain: "www.sv.example" } },
  ];
  for (const f of faelle) {
    const s = await oeffnen();
    try {
      await f.weg(s);
      const vorher = s.aufrufeVon(f.befehl).length;
      await s.page.focus("#" + f.feld);
      await s.page.keyboard.press("Enter");
      await s.page.waitForFunction(() => ![...document.querySelectorAll("button")].some((b) => b.disabled));
      assert.deepEqual(s.aufrufeVon(f.befehl).slice(vorher), [f.args], f.feld);
      // Another key does nothing.
      await s.page.keyboard.press("a");
      assert.equal(s.aufrufeVon(f.befehl).length, vorher + 1, f.feld);
    } finally {
      await s.schliessen();
    }
  }
  // A held Enter while the command runs sends it once: the busy button does not click.
  const s = await oeffnen({ setup_domain_pruefen: () => new Promise(() => {}) });
  try {
    await bisDomain(s);
    await s.page.focus("#domain");
    for (let i = 0; i < 3; i++) await s.page.keyboard.press("Enter");
    assert.equal(s.aufrufeVon("setup_domain_pruefen").length, 1);
  } finally {
    await s.schliessen();
  }
});

test("after a screen change the focus is in that screen's first field", async () => {
  const s = await oeffnen();
  const fokus = () => s.page.evaluate(() => document.activeElement.id || document.activeElement.tagName);
  try {
    await s.page.click("#s-start [data-zu='1']");
    await s.page.click("[data-schritt='1'] [data-zu='2']");
    assert.equal(await fokus(), "host");
    await s.page.fill("#host", "ssh.hosting-beispiel.example");
    await s.page.fill("#passwort", "geheim");
    await s.klick("#b-verbinden");
    // The confirmation that just appeared takes the focus, so Enter confirms.
    assert.equal(await fokus(), "b-fp-ok");
    await s.klick("#b-fp-ok");
    assert.equal(await fokus(), "o-neu");
    await s.page.click("#b-o-zurueck");
    assert.equal(await fokus(), "host");
    await s.page.evaluate(() => document.getElementById("b-fp-ok").click());
    await s.page.waitForFunction(() => !document.getElementById("ordnerwahl").hidden);
    await s.page.click("#b-o-waehlen");
    await s.page.click("#b-o-waehlen");
    assert.equal(await fokus(), "domain");
    await s.page.click("[data-schritt='3'] [data-zu='2']");
    assert.equal(await fokus(), "o-neu");
    await s.page.click("#b-o-zurueck");
    await s.page.click("#zugang [data-zu='1']");
    await s.page.click("[data-schritt='1'] [data-zu='0']");
    assert.equal(await fokus(), "url");
  } finally {
    await s.schliessen();
  }
});

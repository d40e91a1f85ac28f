// The install wizard in the real program, against a real sshd and PHP's built-in server
// serving the chosen folder's "public" as the SFTP user: access data, the fingerprint before
// any password leaves the PC, the folder browser, creating and choosing a folder, and the
// domain check up to its verdict on a hoster's PHP that is too old (Debian 12's PHP 8.2).
import assert from "node:assert/strict";
import { createHash } from "node:crypto";
import fs from "node:fs";
import path from "node:path";
import { test } from "node:test";

import { freierPort, programmStarten } from "./lib/webdriver.mjs";
import {
  Seite, altePhp, benutzerIds, bisWahr, istRoot, phpFehlendeErweiterungen, phpStarten, phpVersion, sshFingerabdruck,
  sshdStarten,
} from "./assistent-hilfe.mjs";

// The folder step's lines: one per child element of the list.
const listenZeilen = (seite) => seite.sitzung.ausfuehren("return [...document.getElementById('o-liste').children].map((e) => e.textContent)");

async function schritt(name, arbeit) {
  try {
    return await arbeit();
  } catch (e) {
    e.message = `${name}: ${e.message}`;
    throw e;
  }
}

test("wizard: access data, fingerprint, folders and the domain check against real peers", {
  skip: istRoot ? false : "needs root: the test sshd creates its user with useradd and runs sshd",
  timeout: 300000,
}, async () => {
  let sshd, php, p, ordner;
  try {
    sshd = await sshdStarten(["--benutzer", "kwassistent"]);
    const erwartet = await sshFingerabdruck(sshd.schluessel);
    const benutzer = await benutzerIds(sshd.benutzer);
    const anhang = `${process.pid}-${Date.now()}`;
    const name = `Vereinsseite ${anhang}`;
    ordner = `${sshd.home}/${name}`;
    // Nothing may listen on the domain's port until the site is "pointed" at the folder.
    const phpPort = await freierPort();

    p = await programmStarten();
    const s = p.sitzung;
    await s.zeitlimits({ pageLoad: 10000, script: 30000 });
    const seite = new Seite(s);
    await s.warteAuf("return document.readyState === 'complete' && document.documentElement.dataset.skript === 'ok'");

    await schritt("start screen to the access form", async () => {
      await seite.klicken("Noch keine Website? Neue Website installieren …");
      await seite.klicken("Los geht's");
      assert.equal((await seite.zustand("#zugang h2")).text, "1. Zugang zum Webhosting");
      await seite.tippen("#host", "127.0.0.1");
      await seite.tippen("#port", ` ${sshd.port} `);
      await seite.tippen("#benutzer", sshd.benutzer);
      await seite.tippen("#passwort", sshd.passwort);
    });

    await schritt("Verbinden shows the server's fingerprint, sent without the password", async () => {
      await seite.klicken("Verbinden");
      const fp = await bisWahr("fingerprint box", async () => {
        const z = await seite.zustand("#fp code");
        const fehler = (await seite.zustand("#err2")).text;
        if (fehler) throw new Error(`err2: ${fehler}`);
        return z?.sichtbar && z.text ? z : false;
      }, { frist: 60000 });
      assert.equal(fp.text, erwartet.fingerabdruck, "the fingerprint ssh-keygen gives for the peer's host key");
      const box = (await seite.zustand("#fp")).innen;
      assert.match(box, new RegExp(`^Verbunden\\. Fingerabdruck des Servers \\(${erwartet.typ}\\):\\n`), box);
      assert.equal((await seite.zustand("#passwort")).wert, sshd.passwort, "the password stays until it was used");

      // The server saw a connection, but no login: no user name, no password attempt.
      const log = sshd.protokoll();
      assert.match(log, /Connection from 127\.0\.0\.1 port \d+ on 127\.0\.0\.1 port \d+/, log);
      assert.doesNotMatch(log, /password/i, log);
      assert.equal(log.includes(sshd.benutzer), false, `the user name reached the server before the confirmation:\n${log}`);
    });

    await schritt("confirming logs in and opens the start folder", async () => {
      await seite.klicken("Fingerabdruck stimmt – weiter");
      await bisWahr("the start folder", async () => {
        const fehler = (await seite.zustand("#err2")).text || (await seite.zustand("#err2b")).text;
        if (fehler) throw new Error(`error line: ${fehler}`);
        const pfad = await seite.zustand("#o-pfad");
        return pfad.sichtbar && pfad.text === sshd.home;
      }, { frist: 60000 });
      assert.equal((await seite.zustand("#zugang")).sichtbar, false);
      assert.equal((await seite.zustand("#passwort")).wert, "", "the password field is emptied after the login");
      const log = sshd.protokoll();
      assert.equal(log.match(/Accepted password for kwassistent from 127\.0\.0\.1/g)?.length, 1, log);
      assert.doesNotMatch(log, /Failed password/, log);
      assert.equal((await listenZeilen(seite))[0], "⬆  eine Ebene höher");
    });

    await schritt("back at the access data: the folders again on the same connection; after a drop, a new login", async () => {
      const angenommen = () => sshd.protokoll().match(/Accepted password for kwassistent from 127\.0\.0\.1/g)?.length;
      const zurueckUndWeiter = async () => {
        await seite.klicken("Zurück zum Zugang");
        await seite.klicken("Fingerabdruck stimmt – weiter");
        await seite.warteAufAntwort("b-fp-ok");
      };
      await zurueckUndWeiter();
      assert.equal((await seite.zustand("#err2")).text, "");
      assert.equal((await seite.zustand("#ordnerwahl")).sichtbar, true);
      assert.equal((await seite.zustand("#o-pfad")).text, sshd.home);
      assert.equal(angenommen(), 1, "no second login");

      // The server ends the session: the stored connection is gone, so the page logs in, and
      // the emptied password is refused instead of a folder view whose listings fail.
      await sshd.sitzungenBeenden();
      await zurueckUndWeiter();
      assert.equal((await seite.zustand("#err2")).text, "Anmeldung abgelehnt. Bitte Benutzername und Passwort prüfen.");
      assert.equal((await seite.zustand("#zugang")).sichtbar, true);
      assert.equal((await seite.zustand("#ordnerwahl")).sichtbar, false);
      await seite.tippen("#passwort", sshd.passwort);
      await seite.klicken("Fingerabdruck stimmt – weiter");
      await bisWahr("the start folder after the new login", async () => {
        const fehler = (await seite.zustand("#err2")).text || (await seite.zustand("#err2b")).text;
        if (fehler) throw new Error(`error line: ${fehler}`);
        return (await seite.zustand("#ordnerwahl")).sichtbar && (await seite.zustand("#o-pfad")).text === sshd.home;
      }, { frist: 60000 });
      assert.equal(angenommen(), 2);
    });

    await schritt("Anlegen creates the folder and shows it", async () => {
      await seite.tippen("#o-neu", `  ${name}  `);
      await seite.klicken("Anlegen");
      await bisWahr("the new folder shown", async () => {
        const fehler = (await seite.zustand("#err2b")).text;
        if (fehler) throw new Error(`err2b: ${fehler}`);
        return (await seite.zustand("#o-pfad")).text === ordner;
      }, { frist: 60000 });
      assert.equal((await seite.zustand("#o-anzahl")).text, "leer");
      assert.deepEqual(await listenZeilen(seite), ["⬆  eine Ebene höher", "Keine Unterordner."]);
      assert.equal((await seite.zustand("#o-neu")).wert, "");
      const st = fs.statSync(ordner);
      assert.ok(st.isDirectory());
      assert.equal(st.uid, benutzer.uid, "created over SFTP by the user");
    });

    await schritt("one level up lists the new folder, and opening it goes back in", async () => {
      await seite.klicken("⬆ eine Ebene höher");
      await bisWahr("the start folder again", async () => (await seite.zustand("#o-pfad")).text === sshd.home);
      assert.ok((await listenZeilen(seite)).includes(`📁  ${name}`), JSON.stringify(await listenZeilen(seite)));
      await seite.klicken(`📁 ${name}`);
      await bisWahr("the new folder again", async () => (await seite.zustand("#o-pfad")).text === ordner);
    });

    await schritt("choosing the empty folder shows step 3 with its public folder", async () => {
      await seite.klicken("Diesen Ordner verwenden");
      await bisWahr("step 3", async () => (await seite.zustand('[data-schritt="3"]')).sichtbar);
      assert.equal((await seite.zustand("#o-warnung")).sichtbar, false);
      assert.equal((await seite.zustand("#ziel-ordner")).text, `${ordner}/public`);
    });

    const domain = `127.0.0.1:${phpPort}`;
    await schritt("a check before the domain serves the folder places the files and names the folder", async () => {
      await seite.tippen("#domain", domain);
      await seite.klicken("Prüfen");
      await seite.warteAufAntwort("b-pruefen", { frist: 120000 });
      const fehler = (await seite.zustand("#err3")).text;
      const m = new RegExp(`^Die Domain ist nicht erreichbar \\((.+)\\)\\. Zeigt die Domain im Kundenmenü des Hosters auf „${
        ordner.replace(/[.*+?^${}()|[\]\\]/g, "\\$&")}/public“\\? Änderungen brauchen manchmal ein paar Minuten\\.$`).exec(fehler);
      assert.ok(m, fehler);
      assert.ok(m[1].includes(String(phpPort)), `the HTTP client's text names the port: ${m[1]}`);
      // The check made "public" and put the script and the key file in place over SFTP.
      for (const [datei, modus] of [["public", 0o755], ["public/setup-entpacken.php", 0o644], ["setup-schluessel.txt", 0o644]]) {
        const st = fs.statSync(path.join(ordner, datei));
        assert.equal(st.uid, benutzer.uid, `${datei} belongs to the SFTP user`);
        assert.equal(st.mode & 0o777, modus, datei);
      }
      assert.match(fs.readFileSync(path.join(ordner, "public/setup-entpacken.php"), "utf8"), /^<\?php\r\n/);
      assert.equal((await seite.zustand("#b-domain-weiter")).sichtbar, false);
    });

    await schritt("with the domain serving public/ on PHP 8.2, the check reaches the script over HTTP and finds it too old", async () => {
      php = await phpStarten({ docroot: path.join(ordner, "public"), ...benutzer, port: phpPort, programm: altePhp,
        protokoll: path.join(p.umgebung.wurzel, "php-s.log") });
      await seite.klicken("Prüfen");
      await seite.warteAufAntwort("b-pruefen", { frist: 120000 });
      const fehler = (await seite.zustand("#err3")).text;

      const log = php.protokoll();
      const tls = log.indexOf("Invalid request (Unsupported SSL request)");
      const anfrage = /\[200\]: GET \/setup-entpacken\.php\?schluessel=([0-9a-f]{48})&aktion=pruefen$/m.exec(log);
      assert.ok(tls >= 0 && anfrage && tls < anfrage.index, `HTTPS first, then HTTP:\n${log}`);
      assert.equal(log.match(/GET \/setup-entpacken\.php/g).length, 1, log);
      // The key file on the server holds the digest of the key the check sent, not the key.
      assert.equal(fs.readFileSync(path.join(ordner, "setup-schluessel.txt"), "utf8"),
        createHash("sha256").update(anfrage[1]).digest("hex"));

      // The version line first; then, one per line, what else this PHP lacks.
      const version = phpVersion(altePhp);
      assert.match(version, /^8\.2\.\d+$/);
      const fehlend = phpFehlendeErweiterungen(altePhp);
      assert.equal(fehler, [`PHP ${version} ist zu alt – bitte im Kundenmenü PHP 8.3 oder neuer einstellen.`,
        ...(fehlend.length ? [`Fehlende PHP-Erweiterungen: ${fehlend.join(", ")}`] : [])].join("\n"));
      assert.equal((await seite.zustand("#pruef-ok")).sichtbar, false);
      assert.equal((await seite.zustand("#b-domain-weiter")).sichtbar, false);
    });
  } finally {
    await p?.schliessen().catch(() => {});
    await php?.beenden().catch(() => {});
    await sshd?.beenden().catch(() => {});
    if (ordner) fs.rmSync(ordner, { recursive: true, force: true });
  }
});

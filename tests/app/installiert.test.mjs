// `cmake --install` of the build folder into a temporary prefix, and the installed copy at
// work: started through bin/klubwerk-cms, it finds its resources beside the installed
// executable and runs the PC check and the local site on the installed PHP runtime and package.
import assert from "node:assert/strict";
import { execFileSync } from "node:child_process";
import fs from "node:fs";
import os from "node:os";
import path from "node:path";
import { test } from "node:test";

import { bauOrdner, programmPid, programmStarten } from "./lib/webdriver.mjs";
import { Seite, bisWahr, lokalerServer, programmBeenden } from "./assistent-hilfe.mjs";

const ALLES_DA = "Alles vorhanden – PHP, Erweiterungen, Speicherort und lokaler Webserver.";

test("the installed copy: layout, PC check and local start from the prefix", { timeout: 240000 }, async (t) => {
  const bau = bauOrdner();
  assert.ok(fs.existsSync(path.join(bau, "cmake_install.cmake")), `${bau} is no configured build folder (KLUBWERK_BAU)`);
  const prefix = fs.mkdtempSync(path.join(os.tmpdir(), "klubwerk-prefix-"));
  let p;
  t.after(async () => {
    if (p) await programmBeenden(p, path.join(prefix, "bin/klubwerk-cms"));
    fs.rmSync(prefix, { recursive: true, force: true });
  });
  execFileSync("cmake", ["--install", bau, "--prefix", prefix], { stdio: "pipe" });

  const ordner = path.join(prefix, "lib/klubwerk-cms");
  const programm = path.join(ordner, "klubwerk-cms");
  const start = path.join(prefix, "bin/klubwerk-cms");
  assert.equal(fs.readlinkSync(start), "../lib/klubwerk-cms/klubwerk-cms", "a relative link, so the prefix can move");
  assert.equal(fs.realpathSync(start), programm);
  for (const datei of [programm, path.join(ordner, "resources/php/php")]) {
    fs.accessSync(datei, fs.constants.X_OK);
  }
  for (const datei of ["paket.zip", "paket.json", "php/php.ini"]) {
    assert.ok(fs.readFileSync(path.join(ordner, "resources", datei)).equals(fs.readFileSync(path.join(bau, "resources", datei))), datei);
  }
  // The runtime's own loader and libraries came along.
  assert.ok(fs.readdirSync(path.join(ordner, "resources/php/lib")).length > 0);

  p = await programmStarten({ binary: start });
  const s = p.sitzung;
  await s.zeitlimits({ pageLoad: 10000, script: 180000 });
  await s.warteAuf("return document.documentElement.dataset.skript === 'ok'");
  const pid = programmPid(p.treiber.pid, start);
  assert.equal(fs.readlinkSync(`/proc/${pid}/exe`), programm, "the installed executable runs");

  // The PC check of the local screen, as the user starts it.
  await new Seite(s).klicken("Erst auf dem PC vorbereiten, später hochladen …");
  await bisWahr("the passed PC check", async () => {
    const fehler = await s.ausfuehren("return document.getElementById('err-lokal').textContent");
    if (fehler) throw new Error(`err-lokal: ${fehler}`);
    const liste = await s.ausfuehren("return [...document.getElementById('lokal-liste').children].map((li) => li.className + ' ' + li.textContent)");
    if (liste.some((z) => z.startsWith("fehlt "))) throw new Error(liste.join("\n"));
    return liste.length === 1 && liste[0] === `ok ${ALLES_DA}`;
  }, { frist: 90000 });

  const gestartet = await s.aufrufen("lokal_starten");
  assert.ok(typeof gestartet.ok === "string", JSON.stringify(gestartet));
  const server = lokalerServer(pid);
  assert.ok(server, "PHP's server runs as the program's child");
  assert.ok(server.exe.startsWith(path.join(ordner, "resources/php") + "/"), `the installed runtime: ${server.exe}`);
  const antwort = await fetch(`http://127.0.0.1:${server.port}/api/v1/instance`);
  assert.equal(antwort.status, 200);
  const version = JSON.parse(fs.readFileSync(path.join(ordner, "resources/paket.json"), "utf8")).version;
  assert.equal((await antwort.json()).version, version, "the site unpacked from the installed package");

  // The desktop shortcut starts the installed program.
  const verknuepfungen = fs.readdirSync(p.umgebung.desktop).filter((f) => f.endsWith(".desktop"));
  assert.equal(verknuepfungen.length, 1);
  const eintrag = fs.readFileSync(path.join(p.umgebung.desktop, verknuepfungen[0]), "utf8");
  assert.match(eintrag, new RegExp(`^Exec=.*${programm.replace(/[.*+?^${}()|[\]\\]/g, "\\$&")}.*--lokal-browser$`, "m"), eintrag);
});

test("the installed copy has a menu entry that starts it and the icon in every size", async (t) => {
  const bau = bauOrdner();
  // A blank in the prefix: Exec must quote the path.
  const prefix = path.join(fs.mkdtempSync(path.join(os.tmpdir(), "klubwerk-menue-")), "mit leer");
  t.after(() => fs.rmSync(path.dirname(prefix), { recursive: true, force: true }));
  execFileSync("cmake", ["--install", bau, "--prefix", prefix], { stdio: "pipe" });

  const datei = path.join(prefix, "share/applications/klubwerk-cms.desktop");
  execFileSync("desktop-file-validate", [datei], { stdio: "pipe" });
  const zeilen = fs.readFileSync(datei, "utf8").split("\n").filter((z) => z !== "");
  assert.equal(zeilen[0], "[Desktop Entry]");
  const eintrag = Object.fromEntries(zeilen.slice(1).map((z) => [z.slice(0, z.indexOf("=")), z.slice(z.indexOf("=") + 1)]));
  assert.deepEqual([eintrag.Type, eintrag.Name, eintrag.Terminal], ["Application", "Klubwerk CMS", "false"]);
  const start = path.join(prefix, "bin/klubwerk-cms");
  assert.equal(eintrag.Exec, `"${start}"`);
  assert.equal(fs.realpathSync(start), path.join(prefix, "lib/klubwerk-cms/klubwerk-cms"));
  fs.accessSync(start, fs.constants.X_OK);

  // The theme's lookup of Icon: hicolor/NxN/apps/NAME.png, a PNG of that size.
  for (const n of [16, 24, 32, 48, 64, 256]) {
    const bild = fs.readFileSync(path.join(prefix, `share/icons/hicolor/${n}x${n}/apps`, `${eintrag.Icon}.png`));
    assert.equal(bild.subarray(1, 4).toString(), "PNG", `${n}`);
    assert.deepEqual([bild.readUInt32BE(16), bild.readUInt32BE(20)], [n, n], `${n}`);
  }
});

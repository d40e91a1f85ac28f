// The real program under Xvfb, driven by WebKitWebDriver: the window main, the page under the
// served policy, the bridge and its refusals, storage across starts, the failed start.
import assert from "node:assert/strict";
import { execFileSync, spawn } from "node:child_process";
import fs from "node:fs";
import http from "node:http";
import path from "node:path";
import { after, before, describe, test } from "node:test";

import { programmPfad, programmPid, programmStarten, umgebungBauen, warten } from "./lib/webdriver.mjs";
import { dreimalBeenden, webProzesse, xWindows } from "./fenster-hilfe.mjs";

describe("the program with its page", () => {
  let p;
  before(async () => {
    p = await programmStarten();
    await p.sitzung.warteAuf("return document.readyState === 'complete' && document.documentElement.dataset.skript");
  });
  after(async () => {
    await p?.schliessen();
  });

  test("main is titled, 760 × 680 and centred", async () => {
    assert.equal(await p.sitzung.titel(), "Klubwerk CMS");
    const rect = await p.sitzung.fensterRechteck();
    assert.equal(rect.width, 760);
    assert.equal(rect.height, 680);
    const [breite, hoehe] = await p.sitzung.ausfuehren("return [screen.width, screen.height]");
    assert.ok(Math.abs(rect.x - (breite - 760) / 2) <= 1, `x ${rect.x} on a screen ${breite} wide`);
    assert.ok(Math.abs(rect.y - (hoehe - 680) / 2) <= 1, `y ${rect.y} on a screen ${hoehe} high`);
    assert.equal(await p.sitzung.adresse(), "app://localhost/index.html");
  });

  test("the window carries the program icon in its six sizes", async (t) => {
    let baum;
    try {
      baum = execFileSync("xwininfo", ["-root", "-children"]).toString();
    } catch {
      t.skip("xwininfo (x11-utils) is not installed");
      return;
    }
    // Other programs' windows may share the display: take the one of this process.
    const pid = programmPid(p.treiber.pid);
    const ids = [...baum.matchAll(/^\s+(0x[0-9a-f]+) "Klubwerk CMS"/gm)].map((m) => m[1]).filter((id) =>
      execFileSync("xprop", ["-id", id, "_NET_WM_PID"]).toString().trim().endsWith(` = ${pid}`));
    assert.equal(ids.length, 1, baum);
    const icon = execFileSync("xprop", ["-len", "100000000", "-id", ids[0], "_NET_WM_ICON"], { maxBuffer: 1 << 28 }).toString();
    const groessen = [...icon.matchAll(/Icon \((\d+) x (\d+)\)/g)].map((m) => [Number(m[1]), Number(m[2])]);
    assert.deepEqual(groessen.map(([b]) => b).sort((a, b) => a - b), [16, 24, 32, 48, 64, 256]);
    assert.ok(groessen.every(([b, h]) => b === h));
  });

  test("the inline script ran, and the served policy is the one enforced", async () => {
    assert.equal(await p.sitzung.ausfuehren("return document.documentElement.dataset.skript"), "ok");
    // The style element applies only through its nonce; a script or style without hash or
    // nonce is refused, which the page's own policy ('unsafe-inline') alone would allow.
    const r = await p.sitzung.ausfuehrenAsync(`
      const fertig = arguments[0];
      const verstoesse = [];
      document.addEventListener("securitypolicyviolation", (e) => verstoesse.push(e.violatedDirective));
      const s = document.createElement("script");
      s.textContent = "window.__eingeschleust = true;";
      document.body.appendChild(s);
      const st = document.createElement("style");
      st.textContent = "body { margin: 31px !important; }";
      document.head.appendChild(st);
      setTimeout(() => fertig({
        eingeschleust: window.__eingeschleust === true,
        rand: getComputedStyle(document.body).marginTop,
        nonce: document.querySelector("style").nonce,
        verstoesse,
      }), 300);`);
    assert.equal(r.eingeschleust, false);
    assert.match(r.nonce, /^\d+$/);
    assert.equal(r.rand, "0px", "the page's own style element applies, the injected one does not");
    assert.ok(r.verstoesse.some((v) => v.startsWith("script-src")), JSON.stringify(r.verstoesse));
    assert.ok(r.verstoesse.some((v) => v.startsWith("style-src")), JSON.stringify(r.verstoesse));
  });

  test("the page may fetch http only from the loopback names the policy lists", async () => {
    const server = http.createServer((_, res) => {
      res.writeHead(200, { "access-control-allow-origin": "*", "content-type": "text/plain" });
      res.end("da");
    });
    await new Promise((r) => server.listen(0, "127.0.0.1", r));
    try {
      const port = server.address().port;
      const r = await p.sitzung.ausfuehrenAsync(`
        const [port, fertig] = arguments;
        const verstoesse = [];
        document.addEventListener("securitypolicyviolation", (e) => verstoesse.push([e.violatedDirective, e.blockedURI]));
        const holen = (u) => fetch(u).then((a) => a.text(), (e) => "abgelehnt");
        (async () => {
          const erlaubt = await holen("http://127.0.0.1:" + port + "/");
          const fremd = await holen("http://127.0.0.2:" + port + "/");
          setTimeout(() => fertig({ erlaubt, fremd, verstoesse }), 100);
        })();`, [port]);
      assert.equal(r.erlaubt, "da");
      assert.equal(r.fremd, "abgelehnt");
      assert.ok(r.verstoesse.some(([d, u]) => d.startsWith("connect-src") && u.includes("127.0.0.2")), JSON.stringify(r.verstoesse));
    } finally {
      server.close();
    }
  });

  test("the logo is served from the program's own origin", async () => {
    const breite = await p.sitzung.warteAuf(
      "const i = document.querySelector('img.logo'); return i && i.complete && i.naturalWidth");
    assert.equal(breite, 900);
  });

  test("the folder sign of the folder list is drawn in colour, not as an empty box", async () => {
    // In the page's own font, as the folder list draws it; a missing glyph is a box in the
    // fill colour, an emoji font's folder is yellow.
    const bunt = await p.sitzung.ausfuehren(`
      const c = document.createElement("canvas");
      c.width = c.height = 64;
      const g = c.getContext("2d");
      g.fillStyle = "#000";
      g.font = "48px " + getComputedStyle(document.body).fontFamily;
      g.textBaseline = "top";
      g.fillText("\u{1F4C1}", 4, 4);
      const d = g.getImageData(0, 0, 64, 64).data;
      let n = 0;
      for (let i = 0; i < d.length; i += 4) {
        if (d[i + 3] > 128 && Math.max(d[i], d[i + 1], d[i + 2]) - Math.min(d[i], d[i + 1], d[i + 2]) > 80) n++;
      }
      return n;`);
    assert.ok(bunt > 100, `${bunt} coloured pixels: no colour emoji font (fonts-noto-color-emoji)`);
  });

  test("commands through the bridge get the dispatcher's exact texts", async () => {
    const faelle = [
      ["name not in the table", "gibt_es_nicht", {}, "Command gibt_es_nicht not found"],
      ["name in another case", "Lokal_status", {}, "Command Lokal_status not found"],
      ["missing key", "open_club", { url: "https://verein.example" }, "command open_club missing required key title"],
      ["port too large", "setup_verbinden", { host: "h", port: 65536, benutzer: "b", passwort: "p" },
        "invalid args `port` for command `setup_verbinden`: invalid value: integer `65536`, expected u16"],
      ["port as text", "setup_verbinden", { host: "h", port: "22", benutzer: "b", passwort: "p" },
        "invalid args `port` for command `setup_verbinden`: invalid type: string \"22\", expected u16"],
      ["text of the wrong type", "extern_oeffnen", { url: 5 },
        "invalid args `url` for command `extern_oeffnen`: invalid type: integer `5`, expected a string"],
    ];
    for (const [name, befehl, args, text] of faelle) {
      assert.deepEqual(await p.sitzung.aufrufen(befehl, args), { err: text }, name);
    }
  });

  test("events reach the page's listeners in order; a handler that stopped listening gets none", async () => {
    // The PC check reports each step as an event and ends with an empty text.
    const r = await p.sitzung.ausfuehrenAsync(`
      const fertig = arguments[0];
      const texte = [], gestoppt = [];
      (async () => {
        await window.klubwerk.listen("lokal-fortschritt", (e) => texte.push([e.event, e.payload]));
        const stopp = await window.klubwerk.listen("lokal-fortschritt", (e) => gestoppt.push(e.payload));
        stopp();
        const liste = await window.klubwerk.invoke("lokal_pruefen", {});
        setTimeout(() => fertig({ texte, gestoppt, schluessel: Object.keys(liste[0]) }), 200);
      })().catch((e) => fertig({ fehler: String(e) }));`);
    assert.equal(r.fehler, undefined);
    assert.ok(r.texte.length >= 2, JSON.stringify(r.texte));
    assert.ok(r.texte.every(([name, text]) => name === "lokal-fortschritt" && typeof text === "string"));
    assert.equal(r.texte.at(-1)[1], "");
    assert.deepEqual(r.gestoppt, []);
    // Answers keep their field order across the bridge.
    assert.deepEqual(r.schluessel, ["name", "ok", "hinweis", "link", "link_text"]);
  });

  test("window.klubwerk is one frozen object with invoke, listen and how the page started", async () => {
    const r = await p.sitzung.ausfuehren(`
      const k = window.klubwerk;
      let ersetzt = true;
      try { window.klubwerk = {}; } catch {}
      ersetzt = window.klubwerk !== k;
      return { frozen: Object.isFrozen(k) && Object.isFrozen(k.start), keys: Object.keys(k), ersetzt,
               arten: [typeof k.invoke, typeof k.listen], start: k.start };`);
    assert.deepEqual(r, {
      frozen: true, keys: ["invoke", "listen", "start"], ersetzt: false, arten: ["function", "function"],
      start: { umschalt: false, nachAbsturz: false },
    });
  });

  test("a message without this launch's token is not allowed", async () => {
    const r = await p.sitzung.ausfuehrenAsync(`
      const fertig = arguments[0];
      window.webkit.messageHandlers.klubwerk
        .postMessage(JSON.stringify({ token: "0".repeat(32), command: "lokal_status", args: {} }))
        .then((t) => fertig(t), (e) => fertig("rejected: " + e));`);
    assert.deepEqual(JSON.parse(r), { err: "Command lokal_status not allowed by ACL" });
  });

  test("main does not leave the program's own origin", async () => {
    await p.sitzung.zeitlimits({ pageLoad: 1500 });
    // Refused by the navigation rule before any connection is made.
    await p.sitzung.navigieren("http://127.0.0.1:9/").catch(() => {});
    await p.sitzung.ausfuehren("window.location.href = 'http://127.0.0.1:9/woanders'; return true;");
    // The own origin inside a foreign address is still foreign: a server that answers shows
    // whether the request left.
    const anfragen = [];
    const server = http.createServer((req, res) => {
      anfragen.push(req.url);
      res.writeHead(200, { "content-type": "text/html" });
      res.end("<!doctype html><title>fremd</title>");
    });
    await new Promise((r) => server.listen(0, "127.0.0.1", r));
    try {
      const fremd = `http://127.0.0.1:${server.address().port}/?u=app://localhost/`;
      await p.sitzung.navigieren(fremd).catch(() => {});
      await p.sitzung.ausfuehren("window.location.href = arguments[0]; return true;", [`${fremd}index.html`]);
      await new Promise((r) => setTimeout(r, 300));
      assert.deepEqual(anfragen, []);
    } finally {
      server.close();
    }
    assert.equal(await p.sitzung.adresse(), "app://localhost/index.html");
    assert.equal(await p.sitzung.ausfuehren("return typeof window.klubwerk"), "object");
  });
});

test("addresses reach the system's default handler as one value, never through a shell", async () => {
  const p = await programmStarten();
  try {
    await p.sitzung.warteAuf("return document.documentElement.dataset.skript");
    const adresse = "https://verein.example/a b?x=1;touch ${HOME}/geknackt&y='z'$(id)";
    assert.deepEqual(await p.sitzung.aufrufen("extern_oeffnen", { url: adresse }), { ok: null });
    for (let i = 0; i < 50 && p.umgebung.geoeffnet().length === 0; i++) await new Promise((r) => setTimeout(r, 100));
    assert.deepEqual(p.umgebung.geoeffnet(), [adresse]);
    assert.equal(fs.existsSync(path.join(p.umgebung.home, "geknackt")), false);
  } finally {
    await p.schliessen();
  }
});

test("a page of another origin gets no bridge and none of the program's own assets", async () => {
  const server = http.createServer((_, res) => {
    res.writeHead(200, { "content-type": "text/html" });
    res.end(`<!doctype html><title>x</title><script>
      const mh = window.webkit && window.webkit.messageHandlers;
      document.title = [typeof window.klubwerk, typeof (mh && mh.klubwerk)].join("/");
      fetch("app://localhost/index.html").then(() => document.title += "/geladen", () => document.title += "/abgelehnt");
    </script>`);
  });
  await new Promise((r) => server.listen(0, "127.0.0.1", r));
  const p = await programmStarten();
  try {
    await p.sitzung.warteAuf("return document.documentElement.dataset.skript");
    const url = `http://127.0.0.1:${server.address().port}/`;
    assert.deepEqual(await p.sitzung.aufrufen("open_club", { url, title: "Verein" }), { ok: null });
    let titel;
    for (let i = 0; i < 100 && !titel; i++) {
      for (const h of await p.sitzung.fenster()) {
        await p.sitzung.fensterWechseln(h);
        const t = await p.sitzung.titel();
        if ((await p.sitzung.adresse()).startsWith(url) && /\/(geladen|abgelehnt)$/.test(t)) titel = t;
      }
      if (!titel) await new Promise((r) => setTimeout(r, 100));
    }
    assert.equal(titel, "undefined/undefined/abgelehnt");
  } finally {
    await p.schliessen();
    server.close();
  }
});

test("the page's storage survives a restart", async () => {
  const umgebung = umgebungBauen();
  try {
    const erster = await programmStarten({ umgebung });
    try {
      await erster.sitzung.warteAuf("return document.documentElement.dataset.skript");
      await erster.sitzung.ausfuehren("localStorage.setItem('clubUrl', 'https://verein.example'); return true;");
      // The per-user data folder, private to the user, holds the webview's storage.
      const ordner = path.join(umgebung.daten, "de.klubwerk-cms.client");
      assert.equal(fs.statSync(ordner).mode & 0o777, 0o700);
      assert.ok(fs.existsSync(path.join(ordner, "webview")));
    } finally {
      await erster.schliessen();
    }
    const zweiter = await programmStarten({ umgebung });
    try {
      await zweiter.sitzung.warteAuf("return document.documentElement.dataset.skript");
      assert.equal(await zweiter.sitzung.ausfuehren("return localStorage.getItem('clubUrl')"), "https://verein.example");
    } finally {
      await zweiter.schliessen();
    }
  } finally {
    umgebung.aufraeumen();
  }
});

test("without a display the start fails with its text and a non-zero code", async () => {
  const umgebung = umgebungBauen();
  try {
    const env = { ...umgebung.env };
    delete env.DISPLAY;
    delete env.WAYLAND_DISPLAY;
    const kind = spawn(programmPfad(), [], { env, stdio: ["ignore", "pipe", "pipe"] });
    let fehler = "";
    kind.stderr.on("data", (d) => (fehler += d));
    const code = await new Promise((r) => kind.on("exit", (c) => r(c)));
    assert.notEqual(code, 0);
    assert.match(fehler, /^Klubwerks-CMS konnte nicht gestartet werden: .+/);
  } finally {
    umgebung.aufraeumen();
  }
});

test("main reloads its page when its web process ends, without its start sequence, and shows the error text when it ends again soon", async () => {
  // A stored address that the page's start sequence would check: no load after an end does.
  const anfragen = [];
  const server = http.createServer((req, res) => {
    anfragen.push(req.url);
    res.writeHead(404);
    res.end();
  });
  await new Promise((r) => server.listen(0, "127.0.0.1", r));
  const p = await programmStarten();
  const programm = programmPid(p.treiber.pid);
  try {
    await p.sitzung.warteAuf("return document.documentElement.dataset.skript === 'ok'");
    await p.sitzung.ausfuehren("localStorage.setItem('clubUrl', arguments[0]); return true;", [`http://localhost:${server.address().port}`]);
    await dreimalBeenden({
      label: "main",
      prozesse: () => webProzesse(programm),
      ausgabe: () => p.treiber.ausgabe.join(""),
      // Well past the 400 ms after which the start sequence would connect.
      neuGeladen: () => warten(2000),
    });
    assert.deepEqual(anfragen, [], "the stored address is not checked");
    assert.ok((await xWindows(programm)).some((w) => w.title === "Klubwerk CMS" && w.mapped), "main stays");
  } finally {
    await p.schliessen();
    server.close();
    // Without its session the driver may leave the program running.
    try {
      process.kill(programm, "SIGTERM");
    } catch {}
  }
});
